#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/loop/LoopCall.h"
#include "core/loop/LoopThread.h"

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

// Model work of a job: at once while no loop is bound (start-up, unit
// tests), through an installed runner, and dropped once the bound loop no
// longer runs (its queue is gone): never run beside the loop's thread.
TEST(LoopCall, ModelWorkRunsAtOnceOnlyWhileNoLoopIsBound) {
    int runs = 0;
    EXPECT_TRUE(runWithModel([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    {
        int seen = 0;
        CScopedLoopRunner counting([&seen](const std::function<void()>& work) {
            ++seen;
            work();
            return true;
        });
        EXPECT_TRUE(runWithModel([&] { ++runs; }));
        EXPECT_EQ(seen, 1);
    }
    EXPECT_EQ(runs, 2);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread loop(loopthread::bindCurrent);  // bound, then gone: no loop runs
            loop.join();
            int late = 0;
            const bool ran = runWithModel([&] { ++late; });
            std::_Exit(!ran && late == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}
