#pragma once
// A copyable handle on the monotonic clock: reads std::chrono::steady_clock
// unless a test hands it a manual one. Objects that time something take one
// (constructor or setter) instead of reaching a process-wide hook.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

class SteadyClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using NowFn = std::function<time_point()>;

    SteadyClock() = default;  // the steady clock
    explicit SteadyClock(NowFn now) : m_now(std::move(now)) {}

    time_point now() const { return m_now ? m_now() : std::chrono::steady_clock::now(); }
    // Microseconds on the same clock.
    int64_t nowUs() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count();
    }

private:
    NowFn m_now;  // empty: the steady clock
};
