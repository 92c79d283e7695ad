#include <gtest/gtest.h>

#include <thread>

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "core/loop/LoopThread.h"
#include "core/system/HealthReadings.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceMonitoringInfo.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "platform/LoopThreadMark.h"
#include "support/LoopThreadStandIn.h"
#include "support/TempDataRoot.h"

// The housekeeping timer asks for the health probes on its own thread; they
// write the monitoring record the loop reads, so they must reach the model on
// the loop. Run in a child process with the loop bound to the test thread:
// probing on the timer's thread would trip the model's loop check.
TEST(HealthProbesDeathTest, TimerThreadProbesDoNotTouchTheModelOffTheLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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

// The start-up job refreshes the storage figures right after the device is
// ready, while the loop already copies them for hosts: the job reads the
// backup folder on its own thread and sets the figures on the loop. Run in a
// child process with a stand-in loop bound to its thread: a setter reached
// from the job's thread would trip the model's loop check.
TEST(HealthProbesDeathTest, StartUpStorageFiguresAreSetOnTheLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::TempDataRoot root;
            testsupport::LoopThreadStandIn loop;
            loop.runAndWait([] { loopthread::bindCurrent(); });
            CAppServices services(*getAppContext(), getAppContext()->fpgaDriver(), loop);
            services.updateStorageUsage();  // on the start-up job's thread, the test's
            bool set = false;
            loop.runAndWait([&set] {
                const auto storage = getAppContext()->model().getDeviceMonitoringInfo().getStorageUsage();
                set = storage.count(CDeviceMonitoringInfo::kStorageManualBackUp) == 1 &&
                      storage.count(CDeviceMonitoringInfo::kStorageImageLib) == 1;
                platform::markLoopThread(platform::ThreadId());
            });
            std::exit(set ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
