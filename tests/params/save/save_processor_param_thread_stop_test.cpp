// An ordinary stop: the loop's last work snapshots what is pending, a batch
// whose snapshot the ending loop dropped is no failure, and the stop writes
// both without a back-off.

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/mapping/BaseStoreParam.h"
#include "params/SaveTestFixture.h"
#include "support/LogCapture.h"

using paramtest::SaveFixture;

namespace {

constexpr int64_t kStopT0 = 1700000000000;

bool basicFileHolds(const std::string& dir, const std::string& text) {
    const std::string basic = paramtest::readFile(COpProcessorParamFile::findBasicParamFile(dir));
    return basic.find(CBaseStoreParam::stringToText(text)) != std::string::npos;
}

struct SaveStopTest : SaveFixture {
    void setName(const char* text) {
        char name[64] = {};
        std::snprintf(name, sizeof(name), "%s", text);
        own.state.getDeviceParam().setDeviceName(name);
    }
};

}  // namespace

// The loop's final snapshot takes the change hosts were shown; once the
// loop is gone a due batch neither fails nor backs off, and the stop writes
// the final snapshot and then what was asked after it.
TEST_F(SaveStopTest, TheStopWritesTheFinalSnapshotAndNoBatchFailsForTheEndedLoop) {
    testsupport::LogCapture log;
    now = kStopT0;
    setName("shown to hosts");
    ASSERT_TRUE(thread->requestSave({ESaveKind::Basic}));
    thread->takeFinalSnapshot();  // the test's thread plays the loop's last turn
    EXPECT_EQ(thread->pendingCount(), 0u);
    {
        LoopAs ended(*this, [](const std::function<void()>&) { return false; });
        // A job ending during the stop asks for another save.
        ASSERT_TRUE(thread->requestSave({ESaveKind::Security}));
        EXPECT_FALSE(passAt(kStopT0 + 60000));
        EXPECT_EQ(thread->pendingCount(), 1u);
        thread->stop();
    }
    EXPECT_EQ(thread->failedBatchCount(), 0u);
    EXPECT_FALSE(log.contains("save batch failed"));
    EXPECT_EQ(thread->pendingCount(), 0u);
    EXPECT_EQ(indices(), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(basicFileHolds(thread->workDir(), "shown to hosts"));
}

// A batch under way when the loop ends: its snapshot is dropped with the
// loop's queue. That is a stop, not a failed save: no critical line, the
// waiter is answered by the stop's batch, which writes the package.
TEST_F(SaveStopTest, ABatchWhoseSnapshotTheEndingLoopDroppedIsWrittenByTheStop) {
    testsupport::LogCapture log;
    setName("in flight");
    std::promise<void> entered;
    std::promise<void> loopEnded;
    std::shared_future<void> ended = loopEnded.get_future().share();
    std::atomic<int> calls{0};
    LoopAs held(*this, [&](const std::function<void()>& work) {
        if (calls++ != 0) {
            work();
            return true;
        }
        entered.set_value();
        ended.wait();
        return false;  // dropped: the loop has ended
    });
    thread->start();
    std::future<bool> written = std::async(std::launch::async, [this] { return thread->saveAllParamNow(); });
    entered.get_future().wait();
    thread->takeFinalSnapshot();  // the loop's last turn, the batch's snapshot still queued
    loopEnded.set_value();
    {
        LoopAs gone(*this, [](const std::function<void()>&) { return false; });
        thread->stop();
    }
    EXPECT_TRUE(written.get());
    EXPECT_EQ(thread->failedBatchCount(), 0u);
    EXPECT_FALSE(log.contains("save batch failed"));
    EXPECT_FALSE(log.contains("did not run the snapshot"));
    EXPECT_EQ(indices(), std::vector<uint32_t>{0});
    EXPECT_TRUE(basicFileHolds(thread->workDir(), "in flight"));
}
