/*
 * These tests drive the save queue by hand: a test sets a fake clock, asks for saves and runs
 * passes at chosen times. Requests become jobs whose ordering decides which ones collapse into
 * one. Once a pass finds the batch due, the model is snapshotted through the loop object and the
 * jobs are written to a work directory and packed as one indexed package. Later tests cover what
 * keeps jobs back, such as a service that is not ready, a refused snapshot or a held load, and how
 * pending work is described during a stop.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/mapping/BaseStoreParam.h"
#include "params/save/SaveParamJob.h"
#include "params/SaveTestFixture.h"

namespace fs = std::filesystem;
using paramtest::SaveFixture;

namespace {
// A fixed base time in milliseconds; the offsets added to it are what the tests measure.
constexpr int64_t T0 = 1700000000000;
}

TEST(SaveParamJob, OrdersByTypeThenKeysAndIgnoresTheText) {
    SSaveParamJob basic, basic2, groups, groupsOne, monitorA, monitorB, boardA, boardB;
    basic.type = basic2.type = ESaveParamType_Basic;
    groups.type = groupsOne.type = ESaveParamType_OutputGroups;
    groupsOne.outputGroups = {0};
    monitorA.type = monitorB.type = ESaveParamType_MonitorBase;
    monitorA.monitorParams = "a";
    monitorB.monitorParams = "b";
    boardA.type = boardB.type = ESaveParamType_InputBoard;
    boardA.inputBoards = {SBoardKey{3, 0x12}};
    boardB.inputBoards = {SBoardKey{4, 0x12}};
    // Equality is built from the less-than operator alone: two jobs are the same when neither
    // sorts before the other.
    auto equal = [](const SSaveParamJob& a, const SSaveParamJob& b) { return !(a < b) && !(b < a); };
    EXPECT_TRUE(equal(basic, basic2));
    EXPECT_TRUE(basic < groups);
    EXPECT_TRUE(groups < groupsOne);  // a proper prefix is smaller
    // The text is no part of the key, so a newer monitor text does not make a second job.
    EXPECT_TRUE(equal(monitorA, monitorB));
    EXPECT_TRUE(boardA < boardB);
    EXPECT_TRUE(equal(boardA, boardA));
}

TEST_F(SaveFixture, RepeatedRequestsCollapseAndWaitForTheQuietPeriod) {
    passAt(T0);
    EXPECT_TRUE(thread->requestSave({ESaveKind::Basic})) << "taken: nothing is held";
    now = T0 + 1000;
    EXPECT_TRUE(thread->requestSave({ESaveKind::Basic}));
    EXPECT_EQ(thread->pendingCount(), 1u);
    // The quiet period is 3 s and restarts with a repeated request: the second came at 1000, so
    // 3999 is one millisecond early and 4000 is due.
    EXPECT_FALSE(passAt(T0 + 3999));
    EXPECT_TRUE(passAt(T0 + 4000));
    EXPECT_EQ(thread->batchCount(), 1u);
    EXPECT_EQ(indices(), std::vector<uint32_t>{0});
    EXPECT_FALSE(passAt(T0 + 9000));  // nothing pending
}

TEST_F(SaveFixture, SteadyRequestsDelayASaveByAtMostThirtySeconds) {
    int64_t t = T0;
    // Requests come every 2 s, the last at 28000, so the quiet period alone would hold the batch
    // until 31000. The pass at 30000 succeeds because the limit counts from the first request.
    for (; t < T0 + 30000; t += 2000) {
        now = t;
        thread->requestSave({ESaveKind::Basic});
        EXPECT_FALSE(thread->runPendingIfReady()) << t - T0;
    }
    EXPECT_TRUE(passAt(T0 + 30000));
    EXPECT_EQ(thread->packageCount(), 1u);
}

TEST_F(SaveFixture, NothingIsSavedBeforeReadyAndClockSetBackCountsAsDue) {
    ready = false;
    now = T0;
    thread->requestSave({ESaveKind::Basic});
    EXPECT_FALSE(passAt(T0 + 10000));
    ready = true;
    EXPECT_TRUE(passAt(T0 + 10000));  // its time is long past

    now = T0 + 20000;
    thread->requestSave({ESaveKind::Security});
    // The request is stamped 15 s ahead of this pass. If the negative age counted as "not yet
    // quiet", the save would wait until the clock caught up.
    EXPECT_TRUE(passAt(T0 + 5000));  // the clock went back behind the request
}

TEST_F(SaveFixture, SaveAllSupersedesTheBatchAndWritesTheModelsMonitorText) {
    // No monitor save is requested here, so the text found in the package can only come from the
    // model, through the save of everything.
    own.state.setMonitorParams(R"({"monitor":"model"})");
    now = T0;
    thread->requestSave({ESaveKind::Basic});
    thread->requestSave({ESaveKind::OutputGroups});
    thread->requestSave({ESaveKind::All});
    ASSERT_TRUE(passAt(T0 + 3000));
    const std::string dir = thread->workDir();
    const std::string monitor = COpProcessorParamFile::findMonitorParamFile(dir);
    ASSERT_FALSE(monitor.empty());
    EXPECT_EQ(paramtest::readFile(monitor), R"({"monitor":"model"})");
    EXPECT_FALSE(COpProcessorParamFile::findSecureParamFile(dir).empty());
    EXPECT_EQ(thread->pendingCount(), 0u);
}

TEST_F(SaveFixture, TheBatchSnapshotsTheModelTheThreadIsHanded) {
    CDeviceSimulatorHelper handedModel;
    const char name[64] = "own model";
    handedModel.getDeviceParam().setDeviceName(name);
    ASSERT_NE(handedModel.addOutputGroup(3, 1, 0), nullptr);
    // The fixture's own model lacks group 3, so a group 3 file in the package proves which model
    // was read.
    ASSERT_EQ(own.state.getOutputGroup(3), nullptr);
    SSaveThreadEnv env;
    // The model is passed by pointer and must outlive the thread; being declared earlier, it is
    // destroyed later.
    env.model = &handedModel;
    env.loop = &modelTurns;
    env.nowMs = [this] { return now.load(); };
    env.isReady = [] { return true; };
    CSaveProcessorParamThread handed(env);
    now = T0;
    handed.onMonitorSaveParams("own text");
    handed.requestSave({ESaveKind::Basic});
    handed.requestSave({ESaveKind::OutputGroups});
    now = T0 + 3000;
    ASSERT_TRUE(handed.runPendingIfReady());
    EXPECT_EQ(handedModel.getMonitorParams(), "own text");
    EXPECT_EQ(own.state.getMonitorParams(), "");
    const std::string dir = handed.workDir();
    EXPECT_EQ(paramtest::readFile(COpProcessorParamFile::findMonitorParamFile(dir)), "own text");
    const std::string basic = paramtest::readFile(COpProcessorParamFile::findBasicParamFile(dir));
    // The name is stored in encoded form, so the search uses the same encoding.
    EXPECT_NE(basic.find(CBaseStoreParam::stringToText("own model")), std::string::npos);
    std::vector<std::string> groups;
    for (const auto& entry : fs::directory_iterator(dir + "/outputGroup")) groups.push_back(entry.path().filename());
    EXPECT_EQ(groups, std::vector<std::string>{"og3_pos0"});
}

TEST_F(SaveFixture, OnlyTheNewestMonitorTextIsWritten) {
    now = T0;
    thread->onMonitorSaveParams("first");
    now = T0 + 1000;
    thread->onMonitorSaveParams("second");
    EXPECT_EQ(thread->pendingCount(), 1u);
    // Due 3 s after the second text, not the first.
    ASSERT_TRUE(passAt(T0 + 4000));
    EXPECT_EQ(paramtest::readFile(COpProcessorParamFile::findMonitorParamFile(thread->workDir())), "second");
    EXPECT_EQ(own.state.getMonitorParams(), "second");
}

TEST_F(SaveFixture, ABatchRunsInTypeOrderAndPacksOnceWithTheCount) {
    thread->setSaveCount(5);
    now = T0;
    thread->onMonitorSaveParams("m");
    thread->requestSave({ESaveKind::PreviewBoard});
    thread->requestSave({ESaveKind::Basic});
    ASSERT_TRUE(passAt(T0 + 3000));
    // Three jobs share one snapshot, so the parts of a package show the model at a single moment.
    EXPECT_EQ(snapshots.load(), 1);  // one visit to the model's thread per batch
    // The package takes the count as it stood, 5, and the count then moves on to 6.
    EXPECT_EQ(indices(), std::vector<uint32_t>{5});
    EXPECT_EQ(thread->getSaveCount(), 6u);
}

TEST_F(SaveFixture, AnEmptySlotQueuesNothing) {
    thread->requestSave({.kind = ESaveKind::InputBoard, .slot = 99, .boardType = 0x11});
    thread->requestSave({.kind = ESaveKind::OutputBoard, .slot = 99, .boardType = 0x84});
    EXPECT_EQ(thread->pendingCount(), 0u);
}

TEST_F(SaveFixture, SaveOfOneGroupIsTheSaveOfAll) {
    thread->requestSave({.kind = ESaveKind::OutputGroup, .group = 1});
    thread->requestSave({ESaveKind::OutputGroups});
    // Were the single group queued under a key of its own, as a job listing group 0 differs from
    // one listing none, two jobs would be pending.
    EXPECT_EQ(thread->pendingCount(), 1u);
}

TEST_F(SaveFixture, ACleanStopWritesPendingJobs) {
    now = T0;
    thread->requestSave({ESaveKind::Basic});
    // The clock still reads T0, so the stop writes without waiting out the quiet period.
    thread->stop();
    EXPECT_EQ(thread->pendingCount(), 0u);
    EXPECT_EQ(indices(), std::vector<uint32_t>{0});

    makeThread();
    ready = false;
    thread->requestSave({ESaveKind::Basic});
    thread->stop();  // not ready: nothing of ours to write
    EXPECT_EQ(indices(), std::vector<uint32_t>{0});
}

TEST_F(SaveFixture, ASnapshotTheModelThreadDroppedKeepsTheJobs) {
    SSaveThreadEnv env;
    // Returning false without calling the work stands for a loop that no longer runs what it is
    // given. The pass must then report failure and keep its job queued.
    testsupport::RunnerLoopDoor stopped([](const std::function<void()>&) { return false; });
    env.model = &own.state;
    env.loop = &stopped;
    env.nowMs = [this] { return now.load(); };
    env.isReady = [] { return true; };
    CSaveProcessorParamThread refused(env);
    now = T0;
    refused.requestSave({ESaveKind::Basic});
    now = T0 + 3000;
    EXPECT_FALSE(refused.runPendingIfReady());
    EXPECT_EQ(refused.pendingCount(), 1u);
    EXPECT_TRUE(packages().empty());
}

// While a package waits to be loaded, saves are held: retried on the
// back-off (5 s, doubling to 60 s), never written, not even at a stop; the
// hold ends with a retry that loads or with a backup the hosts loaded.
TEST_F(SaveFixture, HeldSavesWaitForTheLoadOrARestoredBackup) {
    now = T0;
    std::vector<int64_t> retries;
    bool loads = false;
    thread->holdSavesUntilLoaded([&] {
        retries.push_back(now.load() - T0);
        return loads;
    });
    // The request waits with the held saves, and its answer says the change
    // will not survive the held load.
    EXPECT_FALSE(thread->requestSave({ESaveKind::Basic}));
    // The waits are 5, 10, 20 and 40 s, then 60 instead of 80, which gives retries at 5000, 15000,
    // 35000, 75000 and 135000. The passes at 3000 and 14999 fall before a retry is due and add
    // none.
    for (int64_t at : {3000, 5000, 14999, 15000, 35000, 75000, 135000}) passAt(T0 + at);
    EXPECT_EQ(retries, (std::vector<int64_t>{5000, 15000, 35000, 75000, 135000}));
    EXPECT_TRUE(packages().empty());
    thread->stop();
    EXPECT_TRUE(packages().empty());
    EXPECT_EQ(thread->pendingCount(), 1u);

    for (bool restored : {false, true}) {
        SCOPED_TRACE(restored ? "a backup restored" : "the load retried");
        makeThread();
        now = T0;
        retries.clear();
        // In the backup case a retry would fail, so only endHold can lift the hold there.
        loads = !restored;
        thread->holdSavesUntilLoaded([&] {
            retries.push_back(now.load() - T0);
            return loads;
        });
        thread->requestSave({ESaveKind::Basic});
        if (restored) thread->endHold();
        passAt(T0 + 5000);
        EXPECT_FALSE(thread->savesHeld());
        // With the hold ended before the first pass, the load is not tried again; otherwise the
        // one retry at 5000 succeeds.
        EXPECT_EQ(retries.size(), restored ? 0u : 1u);
        passAt(T0 + 10000);
        EXPECT_EQ(thread->pendingCount(), 0u);
    }
}

// The watchdog's last line names the saves a stuck stop leaves unwritten.
TEST_F(SaveFixture, PendingSavesAreNamedForTheWatchdogsLastLine) {
    EXPECT_EQ(thread->describePending(), "");
    SSaveParamJob basic, board, groups;
    basic.type = ESaveParamType_Basic;
    board.type = ESaveParamType_InputBoard;
    board.inputBoards = {SBoardKey{3, 0x12}};
    groups.type = ESaveParamType_OutputGroups;
    groups.outputGroups = {0, 2};
    thread->addSaveJob(board);
    thread->addSaveJob(groups);
    thread->addSaveJob(basic);
    // Jobs are named in type order, not in the order they were added.
    EXPECT_EQ(thread->describePending(), "basic, output groups 0 2, input board slot 3");
}

// The loop's last turn takes a final snapshot for the stop to write: until
// it is on disk the watchdog's line names it, during the write included.
TEST_F(SaveFixture, TheFinalSnapshotIsNamedUntilTheStopHasWrittenIt) {
    passAt(T0);
    EXPECT_TRUE(thread->requestSave({ESaveKind::Basic}));
    thread->takeFinalSnapshot();
    EXPECT_EQ(thread->describePending(), "the final snapshot (basic)");
    // This request comes after the snapshot was taken, so it is queued separately and listed
    // behind it.
    EXPECT_TRUE(thread->requestSave({ESaveKind::Security}));
    EXPECT_EQ(thread->describePending(), "the final snapshot (basic), security");
    std::vector<std::string> namedWhileWriting;
    // The guard calls this at file steps of the write, which lets the test read the description
    // midway; returning 0 lets the step go ahead.
    FileFaultGuard watch([&](EFileStep, const std::string&) {
        namedWhileWriting.push_back(thread->describePending());
        return 0;
    });
    thread->stop();
    watch.release();
    ASSERT_FALSE(namedWhileWriting.empty());
    // Only the first step is checked, when neither package is finished yet.
    EXPECT_EQ(namedWhileWriting.front(), "the final snapshot (basic), security");
    EXPECT_EQ(thread->describePending(), "");
    EXPECT_EQ(thread->packageCount(), 2u);  // the final snapshot, then what came after it
}

// A batch waits for the model's snapshot on the loop with its jobs out of
// the queue: while it waits (a stuck loop) they are still named.
TEST_F(SaveFixture, ABatchWaitingForTheLoopIsNamedAmongThePendingSaves) {
    std::string namedWhileWaiting;
    // The description is read before the work runs, at the point where a stuck loop would leave
    // the batch waiting. Returning true reports that the work was done.
    LoopAs waitingLoop{*this, [&](const std::function<void()>& work) {
        namedWhileWaiting = thread->describePending();
        work();
        return true;
    }};
    passAt(T0);
    EXPECT_TRUE(thread->requestSave({ESaveKind::Basic}));
    EXPECT_TRUE(passAt(T0 + 4000));
    EXPECT_EQ(namedWhileWaiting, "basic");
    EXPECT_EQ(thread->describePending(), "");  // written
}
