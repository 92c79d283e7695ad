#pragma once
// The monitoring manager that the application context owns. Nothing is
// captured or analysed yet: it keeps the switch the host last chose, and a
// receiver-capture pause asked for is logged and counted, so that callers
// that hold the capture off can be built and checked. Built and destroyed on
// the thread that builds the context; the switch and the pause are
// thread-safe.

#include <atomic>
#include <cstdint>

class MonitorManager {
public:
    MonitorManager() = default;
    ~MonitorManager() = default;

    // The switch as one value: bytes switch, enableCaptureRecv,
    // enableCaptureDevice, enableCaputreBoard, first byte lowest.
    void monitorSwitchFun(uint32_t value);
    uint32_t getMonitorSwitch() const { return m_switch.load(); }

    // When monitoring and receiver capture are on, stops the receiver capture
    // and restarts it after the given time; with the capture off it only
    // counts the request.
    void pauseRecvCapture(int milliseconds);
    uint64_t recvCapturePauses() const { return m_recvCapturePauses.load(); }
    bool recvCaptureRunning() const { return m_recvCaptureRunning.load(); }

private:
    std::atomic<uint32_t> m_switch{0};
    std::atomic<uint64_t> m_recvCapturePauses{0};
    std::atomic<bool> m_recvCaptureRunning{false};
};

MonitorManager* createMonitorManager();
void destroyMonitorManager(MonitorManager* manager);
