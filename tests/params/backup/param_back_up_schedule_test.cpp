// The backup thread's schedule, job slot and flags, on a hand-moved clock.

#include <filesystem>
#include <future>

#include "core/loop/LoopDoor.h"
#include "backup_TestSupport.h"
#include "platform/Sleep.h"
#include "platform/Log.h"
#include "support/BudgetClock.h"
#include "support/LogCapture.h"
#include "support/ServiceFixture.h"
#include "support/OwnModel.h"

using backuptest::at;
using backuptest::BackUpFixture;

class BackUpSchedule : public BackUpFixture {};

TEST_F(BackUpSchedule, NextTimeAfterAChangeOrADueBackUp) {
    const struct {
        int frequency;
        int hour;
        int64_t now;
        int64_t next;
    } cases[] = {
        {1, 2, at(0, 1, 0, 0), at(0, 2, 0, 0)},     // today's time still ahead
        {1, 2, at(0, 2, 0, 3), at(1, 2, 0, 0)},     // passed: tomorrow
        {1, 2, at(0, 2, 0, 0), at(0, 2, 0, 0)},     // exactly now
        {7, 12, at(0, 10, 0, 0), at(7, 12, 0, 0)},  // every 7 days: today's is skipped
        {3, 9, at(0, 23, 0, 0), at(3, 9, 0, 0)},
        {1, 0, at(21, 23, 0, 0), at(22, 0, 0, 0)},  // 31 March: on to 1 April
    };
    for (const auto& c : cases) {
        setSchedule(1, static_cast<uint8_t>(c.frequency), c.hour, 0, 0, at(0, 0, 0, 0));
        now = c.now;
        backUp->updateNextAutoBackUpTime();
        EXPECT_EQ(backUp->getNextAutoBackUpTime(), c.next) << c.frequency << " at " << c.now;
    }
}

TEST_F(BackUpSchedule, FirstTimeAfterLoadingCountsWholePeriodsFromTheStart) {
    // Start three days ago at 08:00, every 2 days at 09:30, now today 10:00:
    // three days ago, yesterday (both past), then tomorrow.
    setSchedule(1, 2, 9, 30, 0, at(-3, 8, 0, 0));
    now = at(0, 10, 0, 0);
    backUp->initNextAutoBackUpTime();
    EXPECT_EQ(backUp->getNextAutoBackUpTime(), at(1, 9, 30, 0));

    // A start that lies ahead (the clock was set back) changes nothing.
    setSchedule(1, 1, 2, 0, 0, at(5, 0, 0, 0));
    backUp->initNextAutoBackUpTime();
    EXPECT_EQ(backUp->getNextAutoBackUpTime(), at(1, 9, 30, 0));
}

TEST_F(BackUpSchedule, AutomaticBackUpIsDueTwoSecondsEarlyAndStartsThreeSecondsLater) {
    moveClockOnSleep = true;
    setSchedule(1, 1, 2, 0, 0, at(-1, 0, 0, 0));
    now = at(0, 1, 0, 0);
    backUp->updateNextAutoBackUpTime();
    ASSERT_EQ(backUp->getNextAutoBackUpTime(), at(0, 2, 0, 0));
    now = at(0, 1, 59, 57);
    EXPECT_FALSE(backUp->checkJob());
    now = at(0, 1, 59, 58);
    ASSERT_TRUE(backUp->runPendingJob());
    EXPECT_EQ(now.load(), at(0, 2, 0, 1));
    EXPECT_EQ(backUp->getNextAutoBackUpTime(), at(1, 2, 0, 0));
    EXPECT_EQ(namesIn(autoDir()), std::vector<std::string>{"backup_idx0.zip"});
    EXPECT_FALSE(backUp->isJobBusy());
    // No request behind it: no request id, no route.
    for (const auto& u : recorder.uploads()) EXPECT_EQ(u.requestId, 0);
    EXPECT_TRUE(params.imageLibExports.empty());
}

TEST_F(BackUpSchedule, NoAutomaticBackUpWithoutPowerFrequencyOrReadiness) {
    const struct {
        uint8_t power;
        uint8_t frequency;
        bool ready;
    } cases[] = {{0, 1, true}, {1, 0, true}, {1, 1, false}};
    for (const auto& c : cases) {
        setSchedule(c.power, c.frequency, 2, 0, 0, at(-1, 0, 0, 0));
        ready = c.ready;
        now = at(0, 3, 0, 0);  // long past any planned time
        EXPECT_FALSE(backUp->runPendingJob()) << int(c.power) << " " << int(c.frequency) << " " << c.ready;
    }
    EXPECT_TRUE(namesIn(autoDir()).empty());
    // A host job still runs before the parameters are ready.
    ready = false;
    ASSERT_TRUE(backUp->requestDeleteBackUp(EBackUpJobType_Delete, makeBackUpRef(1, 3)));
    EXPECT_TRUE(backUp->runPendingJob());
}

TEST_F(BackUpSchedule, ARequestWhileAJobIsPendingIsRefusedNotReplaced) {
    backUp->setReplyTarget(SReplyTarget::of(request(), 41));
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 5)));
    EXPECT_TRUE(backUp->isJobBusy());
    backUp->setReplyTarget(SReplyTarget::of(request(), 42));
    testsupport::LogCapture log;
    EXPECT_FALSE(backUp->requestManualBackUp(EBackUpJobType_Manual, "b1"));
    EXPECT_FALSE(backUp->requestDeleteBackUp(EBackUpJobType_Delete, makeBackUpRef(1, 5)));
    EXPECT_FALSE(backUp->requestRenameBackUp(EBackUpJobType_Rename, makeBackUpRef(1, 5), "x"));
    EXPECT_TRUE(log.contains("request refused"));
    // A due automatic backup does not take the pending request's place.
    setSchedule(1, 1, 2, 0, 0, at(-1, 0, 0, 0));
    now = at(0, 3, 0, 0);
    ASSERT_TRUE(backUp->runPendingJob());
    EXPECT_TRUE(namesIn(autoDir()).empty());
    ASSERT_FALSE(recorder.uploads().empty());
    for (const auto& u : recorder.uploads()) EXPECT_EQ(u.requestId, 41);  // the accepted request's target
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{14}));
    EXPECT_FALSE(backUp->isJobBusy());
}

TEST_F(BackUpSchedule, RequestsTakeOnlyTheirOwnJobTypes) {
    const struct {
        bool (*request)(CParamBackUp&, int32_t);
        int32_t type;
        bool accepted;
    } cases[] = {
        {[](CParamBackUp& b, int32_t t) { return b.requestManualBackUp(t, "b"); }, EBackUpJobType_Auto, false},
        {[](CParamBackUp& b, int32_t t) { return b.requestBackUpFileJob(t, 1); }, EBackUpJobType_Manual, false},
        {[](CParamBackUp& b, int32_t t) { return b.requestBackUpFileJob(t, 1); }, EBackUpJobType_Auto, false},
        {[](CParamBackUp& b, int32_t t) { return b.requestRenameBackUp(t, 1, "b"); }, EBackUpJobType_Delete, false},
        {[](CParamBackUp& b, int32_t t) { return b.requestDeleteBackUp(t, 1); }, EBackUpJobType_None, false},
        {[](CParamBackUp& b, int32_t t) { return b.requestBackUpFileJob(t, 1); }, EBackUpJobType_Export, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.request(*backUp, c.type), c.accepted) << c.type;
        EXPECT_EQ(backUp->isJobBusy(), c.accepted);
    }
}

TEST_F(BackUpSchedule, WaitingForAnExportChecksAtMost301Times) {
    // An accepted export starts unfinished, whatever the last one left.
    backUp->setBackupComplete(true);
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Export, 1));
    EXPECT_FALSE(backUp->isBackupComplete());
    // Its job never ends: the wait gives up after its last check.
    testsupport::LogCapture log;
    backUp->waitBackupFileFinish();
    EXPECT_EQ(sleeps.size(), 301u);
    EXPECT_EQ(log.count("waitBackupFileFinish m_backupComplete false"), 301u);
    EXPECT_TRUE(log.contains("waitTimeoutCnt 0"));
    sleeps.clear();
    backUp->setBackupComplete(true);
    backUp->waitBackupFileFinish();
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
}

// The service stopping ends the wait of an export's taker, and every wait of
// the backup thread, at once (real waits here: nothing else would end them).
TEST(BackUpStop, StoppingEndsTheWaitsOfTheThreadAndOfAnExportsTaker) {
    platform::ScopedWaitPercent fullWaits(100);
    CInlineLoopDoor modelTurns;
    testsupport::OwnModel own;
    CParamBackUp backUp(backuptest::productWaitsEnv(own.state, modelTurns, true));
    ASSERT_TRUE(backUp.requestBackUpFileJob(EBackUpJobType_Export, makeBackUpRef(1, 0)));
    testsupport::LogCapture log;
    std::promise<void> taken;
    std::thread taker([&] {
        backUp.waitBackupFileFinish();
        taken.set_value();
    });
    std::promise<void> slept;
    std::thread sleeper([&] {
        backUp.env().sleepSeconds(120);
        slept.set_value();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("waitTimeoutCnt 300"); }));
    backUp.stop();
    const auto bound = std::chrono::milliseconds(testsupport::kEventWaitMs);
    EXPECT_EQ(slept.get_future().wait_for(bound), std::future_status::ready);
    EXPECT_EQ(taken.get_future().wait_for(bound), std::future_status::ready);
    // Let a failing case end too.
    backUp.setBackupComplete(true);
    taker.join();
    sleeper.join();
}

TEST_F(BackUpSchedule, TheThreadRunsARequestedJob) {
    backUp->start();
    backUp->setReplyTarget(SReplyTarget::of(request(), 9));
    ASSERT_TRUE(backUp->requestDeleteBackUp(EBackUpJobType_Delete, makeBackUpRef(0, 2)));
    (void)testsupport::waitUntil([&] { return !backUp->isJobBusy(); });
    EXPECT_FALSE(backUp->isJobBusy());
    backUp->stop();
    EXPECT_EQ(params.imageLibDeletes, std::vector<uint32_t>{2});
}

// Waits that take no time (the development knob at 0) leave the clock before
// the due moment when the job starts: the next time still comes from the
// due moment, so each due time gives exactly one automatic backup.
TEST_F(BackUpSchedule, ADueBackUpIsPlannedFromItsDueMomentWhateverThePauseTook) {
    const struct {
        int frequency;
        int64_t due;
        int64_t checkedAt;
        int64_t next;
    } cases[] = {
        {1, at(0, 2, 0, 0), at(0, 1, 59, 58), at(1, 2, 0, 0)},
        {1, at(0, 2, 0, 0), at(0, 2, 0, 0), at(1, 2, 0, 0)},
        {3, at(0, 2, 0, 0), at(0, 1, 59, 59), at(3, 2, 0, 0)},
        // Off for days: one backup, then the nearest coming time.
        {1, at(-5, 2, 0, 0), at(0, 9, 0, 0), at(1, 2, 0, 0)},
        {2, at(-5, 2, 0, 0), at(0, 1, 0, 0), at(0, 2, 0, 0)},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(autoDir());
        setSchedule(1, static_cast<uint8_t>(c.frequency), 2, 0, 0, at(-10, 0, 0, 0));
        now = c.due - 86400;
        backUp->planAfterDue(c.due - static_cast<int64_t>(c.frequency) * 86400);
        ASSERT_EQ(backUp->getNextAutoBackUpTime(), c.due) << c.frequency << " due " << c.due;
        now = c.checkedAt;
        for (int pass = 0; pass < 5; ++pass) backUp->runPendingJob();
        EXPECT_EQ(namesIn(autoDir()).size(), 1u) << c.frequency << " due " << c.due;
        EXPECT_EQ(backUp->getNextAutoBackUpTime(), c.next) << c.frequency << " due " << c.due;
    }
}

// The image-library peer is another program: the wait for its library
// takes its time whatever share of the device waits the development knob
// leaves (here none; a peer that has not answered yet gets one 2-s wait).
TEST(BackUpWaits, TheWaitForThePeersLibraryIsNotScaled) {
    testsupport::TempDataRoot root;
    platform::ScopedWaitPercent noWaits(0);
    testsupport::OwnModel own;
    own.state.getDeviceParam().getImageLibInfo().setPackZipState(0);
    CInlineLoopDoor modelTurns;
    CParamBackUp backUp(backuptest::productWaitsEnv(own.state, modelTurns, false));
    SBackUpJobContext context(SReplyTarget{}, backUp.env(), &backUp);
    context.m_backupTime = 3;
    const auto start = std::chrono::steady_clock::now();
    context.waitImbLibPackZipFlish(EBackUpJobType_Manual);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A clock set back (as a host's time command does) or forward is followed:
// a plan left years ahead is made again from the new time; a planned time
// the clock moved past stays due.
TEST_F(BackUpSchedule, AClockSetBackOrForwardIsFollowed) {
    const int64_t thirtyYears = 30 * 365 * 86400LL;
    setSchedule(1, 1, 2, 0, 0, at(-1, 0, 0, 0));
    now = at(0, 10, 0, 0);
    backUp->updateNextAutoBackUpTime();
    ASSERT_EQ(backUp->getNextAutoBackUpTime(), at(1, 2, 0, 0));
    EXPECT_FALSE(backUp->runPendingJob());

    setClock(at(0, 10, 0, 0) - thirtyYears);
    testsupport::LogCapture log;
    EXPECT_FALSE(backUp->runPendingJob());
    EXPECT_TRUE(log.contains("the clock moved by"));
    EXPECT_EQ(backUp->getNextAutoBackUpTime(), at(1, 2, 0, 0) - thirtyYears);
    // Time runs on to that day's 02:00: the backup is made.
    now = at(1, 2, 0, 0) - thirtyYears;
    ASSERT_TRUE(backUp->runPendingJob());
    EXPECT_EQ(namesIn(autoDir()), std::vector<std::string>{"backup_idx0.zip"});
    EXPECT_EQ(backUp->getNextAutoBackUpTime(), at(2, 2, 0, 0) - thirtyYears);

    // Forward past the planned time: that backup runs at the next check.
    setClock(at(5, 12, 0, 0));
    ASSERT_TRUE(backUp->runPendingJob());
    EXPECT_EQ(namesIn(autoDir()).size(), 2u);
    EXPECT_EQ(backUp->getNextAutoBackUpTime(), at(6, 2, 0, 0));
}

// A host's backup logs as its request would: the job's lines and its
// progress thread's spend that host's budget, so a host asking again and
// again writes a burst of each; a job the service asks for itself writes
// every line.
TEST_F(BackUpSchedule, AHostsBackUpsAndTheirProgressLogWithinThatHostsBudget) {
    testsupport::BudgetClock budgets;
    testsupport::LogCapture log;
    const size_t jobs = logging::kBurstLines + 2;
    for (size_t i = 0; i < jobs; ++i) {
        {
            const logging::InputScope request(logging::InputSource::address(0x0700000A));
            ASSERT_TRUE(backUp->requestManualBackUp(EBackUpJobType_Manual, "b" + std::to_string(i)));
        }
        ASSERT_TRUE(runJob());
    }
    EXPECT_EQ(log.count("slowImportPerctent"), logging::kBurstLines);
    EXPECT_EQ(log.count("calculateBackUpPossessTime backupTime"), logging::kBurstLines);

    ASSERT_TRUE(backUp->requestManualBackUp(EBackUpJobType_Manual, "own"));
    ASSERT_TRUE(runJob());
    EXPECT_GT(log.count("slowImportPerctent"), logging::kBurstLines);
    EXPECT_EQ(log.count("calculateBackUpPossessTime backupTime"), logging::kBurstLines + 1);
}
