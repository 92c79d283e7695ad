#include <gtest/gtest.h>

#include <thread>

#include "core/loop/LoopThread.h"

namespace {

void touchTheModel() { TAMRIK_ASSERT_LOOP_THREAD(); }

}  // namespace

// Each case binds the loop in a child process (a death test), so that the
// rest of the suite keeps running unbound.
TEST(LoopThreadDeathTest, ModelUseOffTheBoundLoopAbortsInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled out in release builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            loopthread::bindCurrent();
            std::thread other(touchTheModel);
            other.join();
        },
        "used off the main loop's thread");
#endif
}

TEST(LoopThreadDeathTest, TheBoundLoopItselfAndAnUnboundProcessPass) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread before(touchTheModel);  // nothing bound yet: any thread
            before.join();
            loopthread::bindCurrent();
            touchTheModel();
            std::exit(loopthread::onLoopOrUnbound() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
