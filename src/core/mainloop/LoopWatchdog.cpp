#include "core/mainloop/LoopWatchdog.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "platform/Log.h"

#include "core/logging/LogSetup.h"
#include "core/loop/LoopHoldMeter.h"
#include "core/threads/ThreadLaunch.h"
#include "core/threads/ThreadName.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

namespace {

std::atomic<int> g_stopSignal{0};
std::atomic<int> g_stopWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the stop handler stores from a signal handler");

void onStopSignal(int signal) {
    const int savedErrno = errno;
    int expected = 0;
    g_stopSignal.compare_exchange_strong(expected, signal);
    const int fd = g_stopWakeFd.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

// How long the last line may take to reach the log before the process ends
// without it (the writer may be behind a pipe nobody drains).
constexpr std::chrono::milliseconds kLastLineFlush{2000};

// Runs `work` on a thread of its own and waits for it at most `bound`: true
// when it ended in time; a helper still running then is left to itself (it
// holds nothing of the caller's). With no thread to spare the work runs on
// the caller.
bool runBounded(std::function<void()> work, std::chrono::milliseconds bound) {
    struct SDone {
        platform::Mutex mutex;
        platform::Condition changed;
        bool done = false;
    };
    auto state = std::make_shared<SDone>();
    try {
        platform::Thread helper = threadlaunch::launch([state, work] {
            work();
            platform::LockGuard lock(state->mutex);
            state->done = true;
            state->changed.notify_all();
        });
        helper.detach();
    } catch (const std::system_error&) {
        work();
        return true;
    }
    platform::UniqueLock lock(state->mutex);
    return state->changed.wait_for(lock, bound, [&state] { return state->done; });
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a stop signal";
    }
}

}  // namespace

CLoopWatchdog::CLoopWatchdog(const CLoopHoldMeter& meter, SEnv env) : m_meter(meter), m_env(std::move(env)) {
    if (!m_env.endProcess) m_env.endProcess = [](const std::string& line) { endStuckProcess(line); };
}

CLoopWatchdog::~CLoopWatchdog() {
    {
        platform::LockGuard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.awaitEnd();
}

bool CLoopWatchdog::start() {
    try {
        m_thread = threadlaunch::launch([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CLoopWatchdog::run() {
    setThreadName("LoopWatchdog");
    platform::UniqueLock lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        check();
        lock.lock();
        m_wake.wait_for(lock, m_env.pollEvery, [this] { return m_stop; });
    }
}

CLoopWatchdog::Clock::time_point CLoopWatchdog::now() const { return m_env.clock.now(); }

void CLoopWatchdog::noteStopTaken() { m_stopTaken.store(true); }

std::string CLoopWatchdog::savesLine() const {
    const std::string pending = m_env.pendingSaves ? m_env.pendingSaves() : std::string();
    return pending.empty() ? "no save was waiting" : "saves not written: " + pending;
}

void CLoopWatchdog::check() {
    if (m_ended) return;
    const Clock::time_point at = now();
    m_checks.fetch_add(1);
    const bool stopTaken = m_stopTaken.load();
    const uint64_t turns = m_meter.turns();
    if (!m_seenTurns || turns != m_lastTurns) {
        m_seenTurns = true;
        m_lastTurns = turns;
        m_turnSeenAt = at;
        m_reported = false;
    } else if (!stopTaken && !m_reported && at - m_turnSeenAt >= kStuckAfter) {
        m_reported = true;
        m_stuckReports.fetch_add(1);
        const std::string entry = m_meter.currentEntry();
        const auto held = std::chrono::duration_cast<std::chrono::seconds>(at - m_turnSeenAt).count();
        // Written by a helper: a log writer that is behind must not keep the
        // watchdog from the stop it bounds.
        runBounded(
            [held, entry] {
                logging::error("loop watchdog: the loop has not turned for {} s; it is running {}", held,
                               entry.empty() ? std::string("nothing the hold meter names") : entry);
            },
            kLastLineFlush);
    }
    const int signal = loopstop::requestedSignal();
    if (signal == 0) return;
    if (!m_stopSeen) {
        m_stopSeen = true;
        m_stopSeenAt = at;
    }
    const auto waited = at - m_stopSeenAt;
    std::string line;
    if (!stopTaken && waited >= kStopBound) {
        const std::string entry = m_meter.currentEntry();
        line = std::string("loop watchdog: ") + signalName(signal) + " not taken: the loop is stuck in " +
               (entry.empty() ? std::string("nothing the hold meter names") : entry) + "; ending the process (status " +
               std::to_string(kStuckExitStatus) + ") without the clean stop; " + savesLine();
    } else if (stopTaken && waited >= kStopEndBound) {
        line = std::string("loop watchdog: the stop after ") + signalName(signal) + " has not ended in " +
               std::to_string(kStopEndBound.count()) + " s; ending the process (status " +
               std::to_string(kStuckExitStatus) + "); " + savesLine();
    }
    if (line.empty()) return;
    m_ended = true;
    m_env.endProcess(line);
}

void CLoopWatchdog::endStuckProcess(const std::string& line) {
    // Nothing here may wait for long: the log writer may itself be what is
    // stuck (a standard output nobody reads), so the line and the flush go
    // to a thread of their own, and standard error gets the line directly
    // when they do not end in time.
    const bool logged = runBounded(
        [line] {
            logging::critical("{}", line);
            finishServiceLogging();
        },
        kLastLineFlush);
    if (!logged) {
        const std::string text = "TamrikService: " + line + "\n";
        runBounded(
            [text] {
                [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
            },
            std::chrono::seconds(1));
    }
    ::_exit(kStuckExitStatus);
}

namespace loopstop {

bool installStopSignals(int wakeFd) {
    g_stopWakeFd.store(wakeFd);
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        bool ok = true;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
        return ok;
    }();
    return installed;
}

int requestedSignal() { return g_stopSignal.load(); }

void requestForTest(int signal) { g_stopSignal.store(signal); }

void resetForTest() { g_stopSignal.store(0); }

}  // namespace loopstop
