#pragma once
// The capture objects of the monitoring service ("deviceCaptureThread",
// "recvCaptureThread"), created, started, stopped and deleted as the
// monitoring switch says; board changes re-arm the receiving-card search.
//
// Nothing here waits for a capture thread or makes one on the caller's
// thread (the switch comes from the loop): a stop only tells the thread,
// a deleted capture is kept aside until its thread reports that it has
// gone, and threads are made by the manager's launcher thread, which also
// runs the receiving-card capture's delayed restart. A capture whose
// previous thread of the same name is still finishing (inside a library
// call) starts only once that thread has reported. The capture mutex guards
// the tables and is held only to read or change them; capture cycles never
// take it.

#include <atomic>
#include <chrono>
#include "platform/Locks.h"
#include <map>
#include <memory>
#include <optional>
#include <string>
#include "platform/Thread.h"
#include <vector>

#include "monitor/MonitorMessages.h"
#include "monitor/MonitorSubModel.h"

class IDataCaptureBase;

class MonitorDataCaptureManager : public MonitorSubModelManagerBase {
public:
    // Subscribes to "MonitorBoardChange" and starts the launcher thread (when
    // the system has none to give, threads are made on the caller's thread,
    // logged); the destructor stops every capture, waits for their threads
    // (teardown, off the loop) and unsubscribes.
    explicit MonitorDataCaptureManager(MonitorManager* owner);
    ~MonitorDataCaptureManager() override;

    // Starts (true) or stops (false) every capture's thread.
    void enable(bool on) override;
    // Creates (not started) or deletes the receiving-card capture.
    void setRecvCapture(bool on);
    // Creates (not started) or deletes the device capture.
    void setDeviceCapture(bool on);
    void setBoardCapture(bool) {}
    // Makes the receiving-card capture search the output ports again.
    void resetDetectBoardAgainFlag();
    // Whether the next receiving-card pass searches the device and its ports
    // (true at first): kept here, as it outlives the capture objects, which
    // a pause deletes and creates again. The capture clears it once searched.
    bool detectBoardAgainFlag() const { return m_detectBoardAgain.load(std::memory_order_acquire); }
    void setDetectBoardAgainFlag(bool again) { m_detectBoardAgain.store(again, std::memory_order_release); }
    // The receiving-card capture's pause between passes in 200 ms steps
    // (tests shorten it); 50 by default.
    void setRecvCycleSteps(int steps) { m_recvCycleSteps.store(steps < 1 ? 1 : steps); }
    int recvCycleSteps() const { return m_recvCycleSteps.load(); }
    void boardChangeMsg(MonitorMessage::tagMonitorBoardChange message);

    // In `ms` the receiving-card capture is created again and every capture
    // started (the pause's end); a later call moves it, cancel drops it.
    void scheduleRecvRestart(int32_t ms);
    void cancelRecvRestart();
    bool recvRestartPending() const;

    // Whether a capture of that name exists / runs (tests, diagnostics).
    bool hasCapture(const std::string& name) const;
    bool isCaptureRunning(const std::string& name) const;
    // Capture threads made and not yet reported gone (tests, diagnostics).
    int captureThreadsAlive() const;

private:
    void retireLocked(const std::string& name);
    void requestStartLocked(const std::shared_ptr<IDataCaptureBase>& capture);
    // One turn of the launcher: drops captures whose thread has gone, runs a
    // due restart, and makes the threads asked for whose name has no thread
    // still finishing. Called with the lock held; releases it to launch.
    void launcherTurn(platform::UniqueLock& lock);
    void launcherLoop();
    void onCaptureThreadEnded();
    void wakeLauncher(platform::UniqueLock& lock);

    mutable platform::Mutex m_captureMutex;
    platform::Condition m_launcherWake;
    platform::Condition m_threadsGone;
    std::map<std::string, std::shared_ptr<IDataCaptureBase>> m_captureThreads;
    // Deleted captures whose thread may still be finishing its cycle.
    std::vector<std::shared_ptr<IDataCaptureBase>> m_retired;
    std::vector<std::shared_ptr<IDataCaptureBase>> m_toLaunch;
    std::optional<std::chrono::steady_clock::time_point> m_recvRestartDue;
    int m_threadsAlive = 0;
    std::atomic<bool> m_detectBoardAgain{true};
    std::atomic<int> m_recvCycleSteps{50};
    bool m_launcherWork = false;
    bool m_launcherStop = false;
    bool m_hasLauncher = false;
    platform::Thread m_launcher;
};
