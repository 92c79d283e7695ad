// The monitoring's switches asked on the loop run on the lane of the
// services object that was asked, on that object's pool: a services object
// made after another is gone posts through its own lane, never through one
// that still holds the first object.

#include <gtest/gtest.h>

#include <memory>

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "fpga/FpgaParamLink.h"
#include "platform/LoopThreadMark.h"
#include "platform/Thread.h"
#include "support/LogCapture.h"
#include "support/Waits.h"

TEST(AppServicesMonitoringLane, EachServicesObjectRunsTheSwitchesAskedOnTheLoopOnItsOwnLane) {
    testsupport::LogCapture log;
    const char* const switchedOff = "monitorSwitchFun switch flag: 0 enableCaptureRecv: 0";
    for (size_t made = 1; made <= 2; ++made) {
        // On the heap: the first object's memory is freed, never reused.
        auto services = std::make_unique<CAppServices>(*getAppContext(), getAppContext()->fpgaDriver());
        // Asked on the loop: the switch goes to the lane and returns at once.
        platform::markLoopThread(platform::currentThreadId());
        services->switchMonitoring(0);
        platform::markLoopThread(platform::ThreadId());
        ASSERT_TRUE(testsupport::waitUntil([&] { return log.count(switchedOff) == made; })) << made;
    }
}
