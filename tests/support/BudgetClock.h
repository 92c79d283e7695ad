#pragma once
// Holds the log budgets' clock (platform/Log.h) still for the object's life:
// no second passes unless the test moves it, so a test counts the lines a
// site writes, never time. Moving it an hour gives every site its burst
// again (for a table of cases that reach one site each). One at a time.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/Log.h"
#include "platform/SteadyClock.h"

namespace testsupport {

class BudgetClock {
public:
    static constexpr int64_t kSecond = 1'000'000'000;

    BudgetClock() {
        logging::setBudgetClock(SteadyClock([] { return SteadyClock::time_point(std::chrono::nanoseconds(s_now.load())); }));
    }
    ~BudgetClock() { logging::setBudgetClock(SteadyClock()); }
    BudgetClock(const BudgetClock&) = delete;
    BudgetClock& operator=(const BudgetClock&) = delete;

    void advance(int64_t nanoseconds) { s_now.fetch_add(nanoseconds); }
    void passSecond() { advance(kSecond); }
    // Every site has its burst again.
    void refill() { advance(3600 * kSecond); }

private:
    // Starts well before the steady clock's now: the real clock, once back,
    // finds every budget full.
    static inline std::atomic<int64_t> s_now{0};
};

}  // namespace testsupport
