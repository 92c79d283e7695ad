// The paced wait: never ends before its deadline, and ends at once when its
// flag is cleared.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "core/threads/DeadlineWait.h"

TEST(DeadlineWaitTest, NeverEndsBeforeItsDeadline) {
    // Passed, inside the spun stretch, and beyond it (slept, then spun).
    CDeadlineWait wait;
    const std::atomic<bool> go{true};
    for (int64_t aheadUs : {int64_t{-100}, int64_t{0}, CDeadlineWait::kSpinUs / 2, CDeadlineWait::kSpinUs,
                            CDeadlineWait::kSpinUs + 1, int64_t{200}, int64_t{3000}}) {
        for (int round = 0; round < 20; ++round) {
            const int64_t deadline = CDeadlineWait::nowUs() + aheadUs;
            EXPECT_TRUE(wait.until(deadline, go));
            EXPECT_GE(CDeadlineWait::nowUs(), deadline) << "ahead " << aheadUs << " us";
        }
    }
}

TEST(DeadlineWaitTest, ClearingTheFlagEndsTheWait) {
    CDeadlineWait wait;
    std::atomic<bool> go{false};
    // Already cleared: no wait at all, however far the deadline.
    EXPECT_FALSE(wait.until(CDeadlineWait::nowUs() + 3'600'000'000LL, go));

    go = true;
    std::promise<bool> result;
    std::thread waiter([&] { result.set_value(wait.until(CDeadlineWait::nowUs() + 3'600'000'000LL, go)); });
    auto done = result.get_future();
    // Asleep or not yet: either way the wait must see the flag.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    go = false;
    wait.wake();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(done.get());
    waiter.join();
}
