#include <gtest/gtest.h>

#include <chrono>

#include "core/loop/LoopThread.h"
#include "fpga/FpgaParamLink.h"

#ifndef NDEBUG
// The driver's pauses (the FPGA taking in EDIDs, the gray range) hold the
// thread that waits for them: on the main loop they would hold every host
// and the stop, so a caller that pauses there is caught at once.
TEST(FpgaDriverPauseDeathTest, APauseOnTheMainLoopAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CFpgaParamLink driver{{}};
            loopthread::bindCurrent();
            driver.pause(std::chrono::milliseconds(1));
        },
        "a wait on the main loop's thread");
}
#endif
