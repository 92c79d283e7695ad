#include <gtest/gtest.h>

#include <thread>

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "core/loop/LoopThread.h"
#include "core/system/HealthReadings.h"
#include "model/DeviceModel.h"
#include "app/ProcessModel.h"
#include "platform/LoopThreadMark.h"

// The housekeeping timer asks for the health probes on its own thread; they
// write the monitoring record the loop reads, so they must reach the model on
// the loop. Run in a child process with the loop bound to the test thread:
// probing on the timer's thread would trip the model's loop check.
TEST(HealthProbesDeathTest, TimerThreadProbesDoNotTouchTheModelOffTheLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    getDeviceSimulatorHelper();
    EXPECT_EXIT(
        {
            loopthread::bindCurrent();
            CAppServices services(*getAppContext(), getAppContext()->fpgaDriver());
            std::thread timer([&services] { services.runHealthProbes(SHealthReadings{}); });
            timer.join();
            // As the loop does when it stops dispatching: the teardown at
            // exit joins threads.
            platform::markLoopThread(platform::ThreadId());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
