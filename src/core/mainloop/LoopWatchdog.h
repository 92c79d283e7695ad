#pragma once
// Sees a stuck loop and still ends the process on a stop. A thread of its
// own looks at the loop's hold meter every second: when the loop has not
// turned (no entry began or ended) for kStuckAfter, it writes once, for
// that hold, what the loop is running (the meter's current entry). The stop
// signals (SIGINT, SIGTERM, SIGHUP) are caught by loopstop's handler, which
// wakes the loop and tells the watchdog: when the loop has not taken the
// stop within kStopBound, or the stop it took has not ended the process
// within kStopEndBound, the watchdog writes a critical line (the signal,
// what the loop runs, the saves that will not be written) and ends the
// process with kStuckExitStatus, so that a supervisor restarts it. Being
// stuck is a fault to mend, never a state to wait in: nothing else is tried.
// The clock and the way the process ends are injectable (tests); the thread
// checks every pollEvery of real time.

#include <atomic>
#include <chrono>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <string>
#include "platform/SteadyClock.h"
#include "platform/Thread.h"

class CLoopHoldMeter;

class CLoopWatchdog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kStuckAfter{5};
    static constexpr std::chrono::seconds kStopBound{10};
    static constexpr std::chrono::seconds kStopEndBound{60};
    // EX_SOFTWARE: not a clean stop.
    static constexpr int kStuckExitStatus = 70;

    struct SEnv {
        // The watchdog's clock.
        SteadyClock clock;
        std::chrono::milliseconds pollEvery{1000};
        // The saves still waiting to be written, by name ("" when none);
        // must not wait (a lock it cannot take now is said so).
        std::function<std::string()> pendingSaves;
        // Ends the process after the line (default: endStuckProcess).
        std::function<void(const std::string& line)> endProcess;
    };

    CLoopWatchdog(const CLoopHoldMeter& meter, SEnv env);
    ~CLoopWatchdog();  // stops and joins the thread
    CLoopWatchdog(const CLoopWatchdog&) = delete;
    CLoopWatchdog& operator=(const CLoopWatchdog&) = delete;

    // Starts the thread; false when the system has no thread to spare.
    bool start();
    // One look (the thread's pass; tests may call it with no thread).
    void check();
    // The loop has taken the stop: it no longer turns, and the stop's own
    // work has kStopEndBound to end the process.
    void noteStopTaken();

    uint64_t checks() const { return m_checks.load(); }
    uint64_t stuckReports() const { return m_stuckReports.load(); }

    // Writes the line (critical), lets the log writer write it for a short
    // bounded time, and ends the process with kStuckExitStatus, no
    // destructor or exit handler run (they may wait for the stuck loop).
    [[noreturn]] static void endStuckProcess(const std::string& line);

private:
    void run();
    Clock::time_point now() const;
    std::string savesLine() const;

    const CLoopHoldMeter& m_meter;
    SEnv m_env;
    platform::Thread m_thread;
    platform::Mutex m_mutex;  // guards m_stop (the thread's wait)
    platform::Condition m_wake;
    bool m_stop = false;
    std::atomic<uint64_t> m_checks{0};
    std::atomic<uint64_t> m_stuckReports{0};
    std::atomic<bool> m_stopTaken{false};
    // The thread's own (check() runs on one thread at a time).
    bool m_seenTurns = false;
    uint64_t m_lastTurns = 0;
    Clock::time_point m_turnSeenAt{};
    bool m_reported = false;
    bool m_stopSeen = false;
    Clock::time_point m_stopSeenAt{};
    bool m_ended = false;
};

namespace loopstop {

// Installs the handler of SIGINT, SIGTERM and SIGHUP: it records the signal
// and writes a byte to wakeFd (the loop's wake-up; -1: none). Once per
// process; a later call only changes the descriptor.
bool installStopSignals(int wakeFd);
// The stop signal caught (0: none yet).
int requestedSignal();
// Tests: as if the signal had been caught.
void requestForTest(int signal);
// Tests: forgets a caught signal.
void resetForTest();

}  // namespace loopstop
