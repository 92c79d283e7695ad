/*
 * The checks made before a thread is started, joined or waited for, the signal mask held while one
 * is made, and the mark that gives a join its bound. The ending body sets the mark under its
 * mutex; awaitEndWithin waits for that mark and joins only afterwards, since std::thread has no
 * timed join.
 */
#include "platform/Thread.h"
#include "platform/SignalSafeWait.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstring>

#include "platform/Locks.h"
#include "platform/LoopThreadMark.h"

namespace {
std::atomic<int> g_failuresToCome{0};
}  // namespace

namespace platform {

ThreadId currentThreadId() { return std::this_thread::get_id(); }

unsigned hardwareThreads() { return std::thread::hardware_concurrency(); }

void failThreadStarts(int count) { g_failuresToCome.store(count > 0 ? count : 0); }

namespace threadhome {

void beforeStart() {
    // A loop door; not under the lock rule: making a thread waits for no
    // other thread, so an owner may start its thread under its own lock.
    static SLoopDoor door{"thread start", __FILE__, __LINE__};
    if (onMarkedLoopThread()) loopDoorReached(door);
    int left = g_failuresToCome.load();
    // A failed exchange reloads `left`, so racing starts never take the count below zero: with one
    // failure to come, one of two starts throws and the other leaves the loop with 0.
    while (left > 0 && !g_failuresToCome.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// A new thread inherits its maker's mask, so blocking here for the length of the creation is
// enough. The destructor puts back the saved mask rather than unblocking the four, so a signal the
// maker had already blocked stays blocked.
StopSignalsHeldBack::StopSignalsHeldBack() noexcept {
    static_assert(sizeof(sigset_t) <= sizeof(m_saved));
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGIO}) sigaddset(&stop, signal);
    sigset_t saved;
    m_held = ::pthread_sigmask(SIG_BLOCK, &stop, &saved) == 0;
    if (m_held) std::memcpy(m_saved, &saved, sizeof(saved));
}

StopSignalsHeldBack::~StopSignalsHeldBack() {
    if (!m_held) return;
    sigset_t saved;
    std::memcpy(&saved, m_saved, sizeof(saved));
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void beforeJoin() { TAMRIK_ASSERT_OFF_LOOP_THREAD("thread join"); }

void beforeFutureWait() { TAMRIK_ASSERT_OFF_LOOP_THREAD("future wait"); }

struct EndMark {
    Mutex mutex;
    Condition changed;
    bool ended = false;
};

std::shared_ptr<EndMark> newEndMark() { return std::make_shared<EndMark>(); }

void markEnded(EndMark& mark) noexcept {
    {
        LockGuard lock(mark.mutex);
        mark.ended = true;
    }
    mark.changed.notify_all();
}

bool waitEnded(EndMark& mark, std::chrono::nanoseconds bound) {
    UniqueLock lock(mark.mutex);
    // The predicate covers a body that ended before the wait began, as well as spurious wake-ups.
    return mark.changed.wait_for(lock, bound, [&mark] { return mark.ended; });
}

}  // namespace threadhome

bool Thread::awaitEndWithin(std::chrono::nanoseconds bound) {
    if (!m_thread.joinable()) return true;
    threadhome::beforeJoin();
    // A thread made before it had a mark (none: every start sets one) is joined as before.
    if (m_end && !threadhome::waitEnded(*m_end, bound)) return false;
    // With the mark set the body has returned, so only the thread's own exit is left to wait for.
    m_thread.join();
    return true;
}

void sleepUnscaled(std::chrono::nanoseconds wait) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("sleep");
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

bool waitForFlagInSignalHandler(const std::atomic<bool>& flag, std::chrono::milliseconds bound) noexcept {
    constexpr long kLookEveryMs = 10;
    const timespec look{0, kLookEveryMs * 1000000L};
    // Time is counted in nominal 10 ms steps, not read from a clock: a bound of 25 looks at 0, 10,
    // 20 and 30, then gives up.
    for (long waited = 0; !flag.load(); waited += kLookEveryMs) {
        if (waited >= bound.count()) return false;
        ::nanosleep(&look, nullptr);
    }
    return true;
}

}  // namespace platform
