#include "platform/Thread.h"

#include <atomic>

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
    while (left > 0 && !g_failuresToCome.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

void beforeJoin() { TAMRIK_ASSERT_OFF_LOOP_THREAD("thread join"); }

void beforeFutureWait() { TAMRIK_ASSERT_OFF_LOOP_THREAD("future wait"); }

}  // namespace threadhome

void sleepUnscaled(std::chrono::nanoseconds wait) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("sleep");
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

}  // namespace platform
