/*
 * Keeps one process-wide stop flag, which work can poll or sleep on, and a failure flag set just
 * before the process sends itself SIGTERM.
 */
#include "platform/WorkStop.h"
#include "platform/LoopThreadMark.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include "platform/Locks.h"

namespace platform {

namespace {

std::atomic<bool> g_workStopped{false};
std::atomic<bool> g_serviceFailed{false};

platform::Mutex& workStopMutex() {
    static platform::Mutex mutex;
    return mutex;
}

platform::Condition& workStopWake() {
    static platform::Condition wake;
    return wake;
}

void setWorkStop(bool stopped) {
    {
        // Changed under the mutex so that a sleeper cannot find the flag false and then miss the
        // notify before it waits.
        platform::LockGuard lock(workStopMutex());
        g_workStopped.store(stopped);
    }
    workStopWake().notify_all();
}

}  // namespace

void requestWorkStop() { setWorkStop(true); }

bool workStopRequested() { return g_workStopped.load(); }

bool sleepUnlessStopped(std::chrono::milliseconds wait) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("sleepUnlessStopped");
    platform::UniqueLock lock(workStopMutex());
    return !workStopWake().wait_for(lock, wait, [] { return g_workStopped.load(); });
}

void endServiceWithFailure() {
    // Stored before the signal, so whatever the SIGTERM sets off already finds serviceFailed()
    // true.
    g_serviceFailed.store(true);
    ::kill(::getpid(), SIGTERM);
}

bool serviceFailed() { return g_serviceFailed.load(); }

ScopedWorkStop::ScopedWorkStop() { setWorkStop(true); }

ScopedWorkStop::~ScopedWorkStop() { setWorkStop(false); }

}  // namespace platform
