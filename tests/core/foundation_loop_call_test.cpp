#include <gtest/gtest.h>

#include "core/loop/LoopCall.h"

// Without a running loop the work is dropped, not run on the caller's
// thread; a scoped runner takes over for its life and the previous comes back.
TEST(LoopCall, DroppedWithoutALoopScopedRunnerInBetween) {
    int runs = 0;
    EXPECT_FALSE(runOnLoop([&] { ++runs; }));
    EXPECT_EQ(runs, 0);
    {
        CScopedLoopRunner inlineRunner(CScopedLoopRunner::inlineRunner);
        EXPECT_TRUE(runOnLoop([&] { ++runs; }));
        {
            int seen = 0;
            CScopedLoopRunner counting([&seen](const std::function<void()>&) {
                ++seen;
                return false;
            });
            EXPECT_FALSE(runOnLoop([&] { ++runs; }));
            EXPECT_EQ(seen, 1);
        }
        EXPECT_TRUE(runOnLoop([&] { ++runs; }));
    }
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(runOnLoop([&] { ++runs; }));
    EXPECT_EQ(runs, 2);
}
