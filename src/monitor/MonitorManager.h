#pragma once
// The monitoring manager that the application context owns. Nothing is
// captured or analysed yet: it keeps the switch the host last chose. Built
// and destroyed on the thread that builds the context; the switch is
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

private:
    std::atomic<uint32_t> m_switch{0};
};

MonitorManager* createMonitorManager();
void destroyMonitorManager(MonitorManager* manager);
