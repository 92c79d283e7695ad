#pragma once
// The capture threads of the monitoring service. IDataCaptureBase runs
// captureOnce() again and again on a thread of its own while it runs; each
// cycle ends with its own wait, which a stop cuts short.
// DeviceDataCaptureThread samples the main board's health (chip temperature,
// memory, CPU, the file systems "/" and "/data") about every ten seconds and
// hands each sample to MonitorDataHandingManager.
//
// start() and stop() come from the capture's owner, never from the capture
// thread itself. stop() never waits for the thread: the capture checks its
// flag between cards, and a library call under way may take seconds. The
// thread reports when it has gone (its end report); a start while it is
// still finishing lets it carry on rather than making a second one.

#include <atomic>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include "platform/Thread.h"

class MonitorDataCaptureManager;

class IDataCaptureBase {
public:
    // Through the owner's monitoring service a cycle reaches its hand-over
    // manager.
    IDataCaptureBase(MonitorDataCaptureManager* owner, std::string name);
    // Tells the thread to stop and waits until it has left its cycle: only
    // off the loop (the capture manager's launcher and teardown, tests).
    virtual ~IDataCaptureBase();
    IDataCaptureBase(const IDataCaptureBase&) = delete;
    IDataCaptureBase& operator=(const IDataCaptureBase&) = delete;

    // Starts the thread at once (requestStart and launchThread); a thread
    // still finishing its last cycle after a stop carries on instead.
    void start();
    // Tells the thread to stop and returns: it ends after the library call
    // under way, never waited for here. Harmless when none runs.
    void stop();
    // The wish to run: true when a thread must still be made for it (the
    // caller then calls launchThread, off the loop), false when a thread
    // runs or is finishing and simply carries on.
    bool requestStart();
    // Makes the thread a requestStart asked for; false when none was made
    // (no longer wanted, one runs already, or the system had no thread:
    // logged, the capture then stays off until it is started again).
    bool launchThread();
    // Called on the capture's thread once it has stopped, as its last act
    // on this object (the owner's report that the thread is gone).
    void setEndReport(std::function<void()> report);
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    // No thread of this object runs (none was made, or the last one ended).
    bool threadEnded() const;
    const std::string& name() const { return m_name; }

protected:
    virtual void onThreadStart() {}
    virtual void captureOnce() = 0;
    // Waits `steps` times 200 ms, or less when a stop comes; false once a
    // stop was asked for.
    bool waitSteps(int steps);
    // Stops the thread and waits until it has left its cycle: every derived
    // destructor first, so that no cycle runs on a half-destroyed object.
    void endThread();

    MonitorDataCaptureManager* m_owner;

private:
    void threadBody();

    std::atomic<bool> m_running{false};
    std::string m_name;
    mutable platform::Mutex m_stopMutex;  // the flags below; never held across a cycle or a launch
    platform::Condition m_stopCond;
    bool m_alive = false;         // a thread runs its cycles or is finishing the last one
    bool m_launchQueued = false;  // requestStart asked for a thread not made yet
    std::function<void()> m_endReport;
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
