#pragma once
// The capture threads of the monitoring service. IDataCaptureBase runs
// captureOnce() again and again on a thread of its own while it runs; each
// cycle ends with its own wait, which a stop cuts short.
// DeviceDataCaptureThread samples the main board's health (chip temperature,
// memory, CPU, the file systems "/" and "/data") about every ten seconds and
// hands each sample to MonitorDataHandingManager.
//
// start() and stop() come from the capture's owner, never from the capture
// thread itself.

#include <atomic>
#include "platform/Locks.h"
#include <cstdint>
#include <memory>
#include <string>
#include "platform/Thread.h"

class MonitorDataCaptureManager;

class IDataCaptureBase {
public:
    // Through the owner's monitoring service a cycle reaches its hand-over
    // manager.
    IDataCaptureBase(MonitorDataCaptureManager* owner, std::string name);
    virtual ~IDataCaptureBase();
    IDataCaptureBase(const IDataCaptureBase&) = delete;
    IDataCaptureBase& operator=(const IDataCaptureBase&) = delete;

    // Starts the thread; nothing when it runs already.
    void start();
    // Ends the thread and waits for it; harmless when none runs.
    void stop();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    const std::string& name() const { return m_name; }

protected:
    virtual void onThreadStart() {}
    virtual void captureOnce() = 0;
    // Waits `steps` times 200 ms, or less when a stop comes; false once a
    // stop was asked for.
    bool waitSteps(int steps);

    MonitorDataCaptureManager* m_owner;

private:
    void threadBody();

    std::unique_ptr<platform::Thread> m_thread;
    std::atomic<bool> m_running{false};
    std::string m_name;
    platform::Mutex m_stopMutex;
    platform::Condition m_stopCond;
};

class DeviceDataCaptureThread : public IDataCaptureBase {
public:
    explicit DeviceDataCaptureThread(MonitorDataCaptureManager* owner);
    ~DeviceDataCaptureThread() override;

    // The thermal zone's value / 10 (0 and a warning when unreadable).
    static int GetRkChipTemperature();
    // Percent of memory in use, and the kB figures through the pointers.
    static float GetMemoryUsage(int32_t* total, int32_t* available);
    // Percent of CPU busy since the previous call on this object.
    float GetCpuUsage();
    // Percent used of the file system holding path, its size in MiB through
    // the pointer.
    static double GetSingleDiskInfo(const std::string& path, int32_t* capacity);
    // The used share (percent) of a file system of that many bytes, free
    // counted with the superuser's reserve; its MiB through the pointer. In
    // double throughout: below 1 GiB too, and 0 (capacity 0) when the size
    // is not above the free space.
    static double diskShareOf(double totalBytes, double freeBytes, int32_t* capacity);

protected:
    void captureOnce() override;

private:
    void takeSample();

    int64_t m_prevIdle = 0;
    int64_t m_prevTotal = 0;
};
