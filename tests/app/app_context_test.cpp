/*
 * Checks how the application context is wired and how the router's clock runs. The first two cases
 * look at the shared context that getAppContext returns; the third builds a router on a loop of
 * its own, so that it can see the clock of a fresh one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/AppContext.h"
#include "app/BackgroundThreads.h"
#include "app/SiblingLinks.h"
#include "core/FrameInput.h"
#include "core/FrameOutput.h"
#include "core/mainloop/Libevent.h"
#include "core/router/FrameRouter.h"
#include "core/workers/WorkerManager.h"
#include "fpga/FpgaParamLink.h"
#include "jobs/JobLinks.h"
#include "media/MediaLinks.h"
#include "upgrade/UpgradeManager.h"

TEST(AppContext, OneContextWithEveryManagerBuiltAndLoopThreadsNotYetStarted) {
    CAppContext* context = getAppContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(getAppContext(), context);
    EXPECT_NE(context->getFrameRouter(), nullptr);
    EXPECT_NE(context->getUpgradeManager(), nullptr);
    EXPECT_NE(context->getWorkerManager(), nullptr);
    EXPECT_NE(context->getOutputManager(), nullptr);
    EXPECT_NE(context->getMonitorManager(), nullptr);
    EXPECT_NE(context->getCommManager(), nullptr);
    ASSERT_NE(context->getBackgroundThreads(), nullptr);
    // The main loop starts the loop threads; until then they do not exist.
    EXPECT_EQ(context->getBackgroundThreads()->getSaveProcessorParamThread(), nullptr);
    EXPECT_FALSE(context->getUpgradeManager()->isSerialIOLocked());
}

// The FPGA driver and the jobs and media workers it builds are handed the
// router as their send side.
TEST(AppContext, ItsRouterTakesEveryFrameToSend) {
    CAppContext* context = getAppContext();
    // Held as the interface pointer, so that the comparisons below are made on the type the links
    // are handed.
    IFrameOutput* router = context->getFrameRouter();
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(&context->fpgaDriver().frameSender(), router);
    EXPECT_EQ(context->siblingLinks().jobLinks().output, router);
    EXPECT_EQ(context->siblingLinks().mediaLinks().output, router);
}

TEST(FrameRouter, ElapsedTimeStartsNearZeroAndNeverDecreases) {
    CLibevent loop;
    CFrameRouter router(loop);
    int64_t last = router.getElapsedUs();
    EXPECT_GE(last, 0);
    // A fresh router is expected to count from about its own making, so the first reading is below
    // one second.
    EXPECT_LT(last, 1'000'000);
    for (int i = 0; i < 1000; ++i) {
        const int64_t now = router.getElapsedUs();
        // Equal readings pass, since two calls may fall in the same microsecond.
        EXPECT_GE(now, last);
        last = now;
    }
}
