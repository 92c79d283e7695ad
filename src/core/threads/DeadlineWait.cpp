#include "core/threads/DeadlineWait.h"

#include <chrono>
#include "platform/Locks.h"

namespace {

const std::chrono::steady_clock::time_point& steadyOrigin() {
    static const auto origin = std::chrono::steady_clock::now();
    return origin;
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

}  // namespace

int64_t CDeadlineWait::nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - steadyOrigin())
        .count();
}

int64_t CDeadlineWait::nowUsRoundedUp() {
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - steadyOrigin()).count();
    return (ns + 999) / 1000;
}

bool CDeadlineWait::until(int64_t deadlineUs, const std::atomic<bool>& go) {
    const int64_t sleepUntilUs = deadlineUs - kSpinUs;
    if (go.load() && nowUs() < sleepUntilUs) {
        // An absolute deadline: time lost before the sleep starts is not added to it.
        platform::UniqueLock lock(m_mutex);
        m_wake.wait_until(lock, steadyOrigin() + std::chrono::microseconds(sleepUntilUs),
                          [&go] { return !go.load(); });
    }
    while (go.load(std::memory_order_relaxed) && nowUs() < deadlineUs) cpuRelax();
    return go.load();
}

void CDeadlineWait::wake() {
    {
        // Taken so a waiter between its flag check and its sleep cannot miss it.
        platform::LockGuard lock(m_mutex);
    }
    m_wake.notify_all();
}
