// Backups: the schedule, the manual backup's checks and answers, and the
// rename, restore and delete jobs handed to the backup thread one at a time.

#include <gtest/gtest.h>

#include "commands/admin_TestSupport.h"
#include "commands/device/BackupCommands.h"
#include "model/state/BasicData.h"
#include "platform/WorkBoundary.h"
#include "support/FailingAlloc.h"
#include "support/LogCapture.h"

using namespace admintest;
using L = std::vector<std::string>;

namespace {

// Builds the eight bytes that name a backup: the type in the first, three zero bytes, then the
// file id with its low byte first. target(1, 0x01020304) gives 1, 0, 0, 0, 4, 3, 2, 1.
std::vector<uint8_t> target(uint8_t type, uint32_t fileId) {
    return {type, 0, 0, 0, static_cast<uint8_t>(fileId), static_cast<uint8_t>(fileId >> 8),
            static_cast<uint8_t>(fileId >> 16), static_cast<uint8_t>(fileId >> 24)};
}

// Reads the answer's status from bytes 20 and 21, low byte first, so 13 arrives as 0x0D, 0x00. The
// expectation alone would not stop the function, so the second size check keeps answers[0] from
// being read when there is none; 0xFFFF then matches no status the cases expect.
uint16_t statusOf(const std::vector<FrameWrapperPtr>& answers) {
    EXPECT_EQ(answers.size(), 1u);
    if (answers.size() != 1) return 0xFFFF;
    return static_cast<uint16_t>(answers[0]->data[20] | answers[0]->data[21] << 8);
}

// Starts each case from an all-zero schedule, so the first one sent counts as a change, and from
// pack state 3, so that a reset to 0 by an accepted backup can be told from a state left alone.
struct BackupTest : AdminTest {
    BackupTest() {
        model().getDeviceParam().setBackUpData(0, 0, 0);
        model().getDeviceParam().getImageLibInfo().setPackZipState(3);
    }
    // The default request id 0x0050 is what the recorded line "target 80" shows in decimal.
    std::vector<FrameWrapperPtr> manual(const std::vector<uint8_t>& name, uint16_t requestId = 0x0050) {
        return harness.send(frame(0x0020, 0x02, name, 0x04, requestId));
    }
};

}  // namespace

TEST(BackupName, NamesThatCouldLeaveTheBackupDirectoryAreRefused) {
    struct Case {
        std::vector<uint8_t> field;
        std::optional<std::string> name;
    };
    // An empty field is accepted and gives an empty string, which the comparison keeps apart from
    // the nullopt of a refused name.
    const Case cases[] = {
        {textField("bk1", 32), std::string("bk1")},
        {textField("\xB1\xB8\xB7\xDD", 32), std::string("\xE5\xA4\x87\xE4\xBB\xBD")},  // GBK to UTF-8
        {textField("", 32), std::string("")},
        {textField("a\x80", 32), std::nullopt},  // not GBK
        {textField("../x", 32), std::nullopt},
        {textField("a/b", 32), std::nullopt},
        {textField("a\\b", 32), std::nullopt},
        {textField("..", 32), std::nullopt},
        {textField("a\tb", 32), std::nullopt},
        {textField("a\x7F", 32), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backUpNameFromField(c.field.data()), c.name) << std::string(c.field.begin(), c.field.end());
    }
}

// The converter of a valid name that cannot be had for want of memory (its
// malloc in iconv_open failing) is an allocation failure, not a refused name.
TEST(BackupName, AConverterShortOfMemoryThrowsRatherThanRefusingTheName) {
    if (!testalloc::mallocFailureAvailable()) GTEST_SKIP() << "malloc is not wrapped in this build";
    // Built before the failure is armed, so that its own allocations are not counted and the first
    // malloc hit is the converter's.
    const std::vector<uint8_t> field = textField("\xB1\xB8\xB7\xDD", 32);
    ASSERT_EQ(backUpNameFromField(field.data()), std::string("\xE5\xA4\x87\xE4\xBB\xBD"));
    testalloc::failNthMallocOnThisThread(1);  // the converter's, the first the name makes
    EXPECT_THROW(backUpNameFromField(field.data()), std::bad_alloc);
    // True means that the armed failure really struck, so the exception above came from it.
    EXPECT_TRUE(testalloc::disarmMalloc());
    // The failure must leave nothing behind: the same name converts again, and a name that is not
    // GBK is still refused rather than thrown on.
    EXPECT_EQ(backUpNameFromField(field.data()), std::string("\xE5\xA4\x87\xE4\xBB\xBD"));
    EXPECT_EQ(backUpNameFromField(textField("a\x80", 32).data()), std::nullopt);
}

// Each malloc of a manual backup with a valid name failing in turn: the
// request ends (at its boundary, for one) but its name is never refused.
TEST_F(BackupTest, EachMallocOfAManualBackupFailingNeverRefusesItsName) {
    if (!testalloc::mallocFailureAvailable()) GTEST_SKIP() << "malloc is not wrapped in this build";
    const std::vector<uint8_t> name = textField("\xB1\xB8\xB7\xDD", 32);
    uint64_t runs = 0;
    // Run n fails the n-th malloc, and the sweep ends with the first run that finishes before its
    // n-th. If a request made 40 mallocs, runs 1 to 40 would each lose one and run 41 would go
    // through whole. The upper bound only keeps a sweep that never gets there from running on.
    for (uint64_t n = 1; n < 100000; ++n) {
        context.backUpThread.calls.clear();
        // An accepted run resets the pack state to 0, so it is put back for each run to start
        // alike.
        model().getDeviceParam().getImageLibInfo().setPackZipState(3);
        testsupport::LogCapture log;
        testalloc::failNthMallocOnThisThread(n);
        (void)workboundary::attempt([&] { (void)manual(name); });
        // Disarmed before anything is checked, so that the log search and the expectations cannot
        // meet the failure themselves.
        const bool failed = testalloc::disarmMalloc();
        ++runs;
        EXPECT_FALSE(log.contains("backup name refused")) << n;
        if (!failed) break;
    }
    std::printf("malloc sweep manual backup: %llu runs\n", static_cast<unsigned long long>(runs));
    // More than one run proves that at least one malloc was made to fail; a single run would mean
    // the sweep tested nothing.
    EXPECT_GT(runs, 1u);
    // The calls left are those of the last run, the one no failure touched, so the backup must
    // have been handed on under its converted name.
    ASSERT_FALSE(context.backUpThread.calls.empty());
    EXPECT_EQ(context.backUpThread.calls.back(), "manual 1 \xE5\xA4\x87\xE4\xBB\xBD");
}

TEST_F(BackupTest, AManualBackupIsHandedOnWithItsReplyTarget) {
    const std::vector<FrameWrapperPtr> answers = manual(textField("bk1", 32));
    ASSERT_EQ(answers.size(), 1u);
    // The request id 0x0050 comes back low byte first as 0x50, 0x00 in bytes 8 and 9. The resize
    // fills the rest with zeros, which makes the status in bytes 20 and 21 zero.
    std::vector<uint8_t> expected = {0xEF, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x85, 0x50, 0x00, 0x20, 0x00, 0x02};
    expected.resize(36, 0);
    EXPECT_EQ(readstest::bytesOf(answers[0]), expected);
    // The order counts: the reply target has to be set before the job is requested.
    EXPECT_EQ(context.backUpThread.calls, (L{"target 80", "manual 1 bk1"}));
    EXPECT_EQ(model().getDeviceParam().getImageLibInfo().getPackZipState(), 0);
}

TEST_F(BackupTest, ManualBackupRefusals) {
    struct Case {
        const char* what;
        int32_t count;
        uint32_t remain;
        std::string name;
        bool busy, refuse;
        uint16_t status;
        const char* log;
    };
    // Each row puts one obstacle in the way and lets the other checks pass. Four backups are still
    // under the limit of five, for example, so the second row can only fail on the remaining
    // space.
    const Case cases[] = {
        {"five backups", 5, 1000, "bk1", false, false, 12, "The data backup capacity has reached its max 5 files"},
        {"no space", 4, 0, "bk1", false, false, 12, "The data backup capacity has reached its maximum value"},
        {"hostile name", 0, 1000, "../x", false, false, 10, "backup name refused"},
        {"name not GBK", 0, 1000, "a\x80", false, false, 10, "backup name refused"},
        {"job pending", 0, 1000, "bk1", true, false, 13, "a backup job is unfinished"},
        {"request refused", 0, 1000, "bk1", false, true, 13, "a backup job is unfinished"},
    };
    for (const Case& c : cases) {
        // The context lives through all rows, so every setting is written again for each; a busy
        // flag left from one row would otherwise decide the next.
        context.manualBackUps = c.count;
        context.remainSize = c.remain;
        context.backUpThread.busy = c.busy;
        context.backUpThread.refuse = c.refuse;
        context.backUpThread.calls.clear();
        model().getDeviceParam().getImageLibInfo().setPackZipState(3);
        testsupport::LogCapture log;
        EXPECT_EQ(statusOf(manual(textField(c.name, 32))), c.status) << c.what;
        EXPECT_TRUE(log.contains(c.log)) << c.what;
        const L calls = context.backUpThread.calls;
        // The reply target may already have been set when the refusal comes, but a "manual" line
        // would mean that the job was started after all.
        EXPECT_TRUE(calls.empty() || calls == L{"target 80"}) << c.what;
        // The export state of a job that may still be packing is left alone.
        if (!c.refuse) {
            EXPECT_EQ(model().getDeviceParam().getImageLibInfo().getPackZipState(), 3) << c.what;
        }
    }
}

TEST_F(BackupTest, RenameRestoreAndDeleteRequestTheirJobsWithoutAnswers) {
    // The target's eight bytes read as one number, low byte first: the type 1 ends up in the lower
    // half and the file id in the upper.
    const uint64_t value = (uint64_t{0x01020304} << 32) | 1;
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        L calls;
        L imageLib;
    };
    // Only the delete touches the image library, dropping the usage of file id 16909060, which is
    // 0x01020304 in decimal. The restore has to request its image library skip before it sets the
    // reply target.
    const Case cases[] = {
        {"rename", frame(0x0020, 0x03, concat(target(1, 0x01020304), textField("new", 32)), 0x04),
         L{"target 9029", "rename 5 " + std::to_string(value) + " new"}, L{}},
        {"restore", frame(0x0020, 0x04, target(1, 0x01020304), 0x04),
         L{"skip image library 0", "target 9029", "file job 3 " + std::to_string(value)}, L{}},
        {"delete", frame(0x0020, 0x05, target(1, 0x01020304), 0x04),
         L{"target 9029", "delete 2 " + std::to_string(value)}, L{"delete usage 16909060"}},
    };
    for (const Case& c : cases) {
        context.backUpThread.calls.clear();
        context.imageLib.clear();
        EXPECT_TRUE(harness.send(c.request).empty()) << c.what;
        EXPECT_EQ(context.backUpThread.calls, c.calls) << c.what;
        EXPECT_EQ(context.imageLib, c.imageLib) << c.what;
    }
}

TEST_F(BackupTest, AJobIsNeverReplacedWhileUnfinished) {
    const std::vector<std::vector<uint8_t>> requests = {
        frame(0x0020, 0x03, concat(target(1, 7), textField("new", 32))),
        frame(0x0020, 0x04, target(1, 7)),
        frame(0x0020, 0x05, target(1, 7)),
    };
    // The first pass has the thread busy, the second has it idle but refusing the request; both
    // must end in the same log line and without an answer.
    for (bool busy : {true, false}) {
        context.backUpThread.busy = busy;
        context.backUpThread.refuse = !busy;
        for (const std::vector<uint8_t>& request : requests) {
            context.backUpThread.calls.clear();
            context.imageLib.clear();
            testsupport::LogCapture log;
            EXPECT_TRUE(harness.send(request).empty());
            EXPECT_TRUE(log.contains("a backup job is unfinished")) << busy;
            // These two calls only prepare a job and may come before the refusal. A rename, delete
            // or file job line would mean that the unfinished job had been replaced.
            for (const std::string& call : context.backUpThread.calls) {
                EXPECT_TRUE(call == "target 9029" || call == "skip image library 0") << call;
            }
            // Checked for the busy pass only: a delete turned away there must not have dropped the
            // image library's usage of a file that still exists.
            if (busy) {
                EXPECT_TRUE(context.imageLib.empty());
            }
        }
    }
    // A hostile new name never reaches the thread.
    context.backUpThread = RecordingBackUp{};
    testsupport::LogCapture log;
    harness.send(frame(0x0020, 0x03, concat(target(1, 7), textField("..\\evil", 32))));
    EXPECT_TRUE(log.contains("backup name refused"));
    // Not even a reply target is allowed here, so the name has to be checked before anything is
    // set on the thread.
    EXPECT_TRUE(context.backUpThread.calls.empty());
}

TEST_F(BackupTest, TheScheduleIsSavedOnAChangeAndPlannedWheneverOn) {
    struct Step {
        std::vector<uint8_t> payload;
        L calls;
        L post;
    };
    // The steps build on each other. The first changes the all-zero schedule, so it is saved,
    // uploaded and planned; the second repeats it and is only planned again; the third clears the
    // first byte, which is a change to save but leaves nothing to plan.
    const Step steps[] = {
        {{1, 0, 0, 0, 1, 3, 30, 0}, L{"target 9029", "plan"}, L{"save basic", "upload blocks 132"}},
        {{1, 0, 0, 0, 1, 3, 30, 0}, L{"target 9029", "plan"}, L{}},
        {{0, 0, 0, 0, 1, 3, 30, 0}, L{}, L{"save basic", "upload blocks 132"}},
    };
    for (const Step& s : steps) {
        context.backUpThread.calls.clear();
        post.clear();
        EXPECT_TRUE(harness.send(frame(0x0020, 0x01, s.payload, 0x04)).empty());
        EXPECT_EQ(context.backUpThread.calls, s.calls);
        EXPECT_EQ(post.lines(), s.post);
    }
    EXPECT_EQ(model().getDeviceParam().getBackUpFrequency(), 1);
    // The hour-like pair 3 and 30 is kept in one number with the first byte lowest: 3 + 30 * 256 =
    // 7683. Switching the schedule off in the last step has not cleared it.
    EXPECT_EQ(model().getDeviceParam().getBackUpTime(), 3u | (30u << 8));
}

TEST_F(BackupTest, TheDualDeviceFlagTakesBitZeroAndIsAlwaysUploaded) {
    struct Step {
        uint8_t flag;
        uint8_t bit;
    };
    // The repeated 1 shows that an unchanged flag is still saved and uploaded, unlike the
    // schedule. The 2 has bit 0 clear, so it switches the flag off although it is not zero.
    for (const Step& s : {Step{1, 1}, Step{1, 1}, Step{2, 0}}) {
        post.clear();
        EXPECT_TRUE(harness.send(frame(0x0021, 0x01, {s.flag, 0, 0, 0, 0}, 0x04)).empty());
        EXPECT_EQ(model().getDeviceParam().getFuncSwitch() & 1, s.bit);
        EXPECT_EQ(post.lines(), (L{"save basic", "upload blocks 96"}));
    }
}

// A restore ends a hold of the stored settings (the hosts chose what it
// loads), so it is never refused while they are held; the schedule, a
// stored setting, is.
TEST_F(BackupTest, WhileTheStoredSettingsAreHeldBackARestoreStillGoesOnAndTheScheduleIsRefused) {
    context.held = true;
    const uint64_t value = (uint64_t{0x01020304} << 32) | 1;
    context.backUpThread.calls.clear();
    EXPECT_TRUE(harness.send(frame(0x0020, 0x04, target(1, 0x01020304), 0x04)).empty());
    // The same calls as for a restore with nothing held.
    EXPECT_EQ(context.backUpThread.calls,
              (L{"skip image library 0", "target 9029", "file job 3 " + std::to_string(value)}));
    context.backUpThread.calls.clear();
    // An accepted schedule gets no answer, so the one answer here is itself the sign of a refusal,
    // with status 10; nothing may be planned, saved or uploaded.
    const std::vector<FrameWrapperPtr> answers = harness.send(frame(0x0020, 0x01, {1, 0, 0, 0, 1, 3, 30, 0}, 0x04));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->data[20] | (answers[0]->data[21] << 8), 10);
    EXPECT_TRUE(context.backUpThread.calls.empty());
    EXPECT_TRUE(post.lines().empty());
}
