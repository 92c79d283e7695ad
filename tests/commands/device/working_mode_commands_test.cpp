// Working mode and fibre mode: the model preparation, the FPGA blocks for
// every output group, the save and upload, and the monitoring switch.

#include <gtest/gtest.h>

#include "commands/admin_TestSupport.h"
#include "commands/device/WorkingModeCommands.h"
#include "model/state/BasicData.h"
#include "support/LogCapture.h"

using namespace admintest;
using L = std::vector<std::string>;
using Ids = std::set<uint32_t>;

namespace {

// The working mode is bits 16 to 23 of the misc info word. The byte above it holds the fibre mode,
// which the last test reads with a shift of 24.
uint8_t storedMode(CDeviceSimulatorHelper& model) {
    return static_cast<uint8_t>((model.getDeviceParam().getMiscInfo() >> 16) & 0xFF);
}

struct WorkingModeTest : AdminTest {
    WorkingModeTest() {
        // The starting modes matter to the cases: working mode 0 is the "last" value of the first
        // transition, and fibre mode 1 makes the first 0 sent a change.
        model().getDeviceParam().setDeviceMode(0);
        model().getDeviceParam().setFiberMode(1);
        // Clearing the groups returns effects that the caller has to carry out. This is done
        // before the two groups are added, so every case has exactly groups 0 and 1.
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
        model().addOutputGroup(0, 0, 0);
        model().addOutputGroup(1, 0, 2);  // not displayed: still written
    }
    ~WorkingModeTest() override { carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups()); }
    std::vector<FrameWrapperPtr> setMode(uint8_t mode) { return harness.send(frame(0x0068, 0x01, {mode}, 0x04)); }
};

}  // namespace

TEST(WorkingModeIds, EveryChangeWritesTheWorkingModeBlock) {
    struct Case {
        uint8_t last, mode;
        Ids ids;
    };
    // There are three sets: one for entering mode 1, one for leaving it, and a short one for
    // changes that do not touch it. The mode being left makes no difference on entry (0 to 1 and 2
    // to 1 agree). An unlisted mode such as 9 is not rejected here and gets the short set.
    const Case cases[] = {
        {0, 1, Ids{0, 3, 7, 12, 15, 23, 40, 50, 64, 72}},
        {2, 1, Ids{0, 3, 7, 12, 15, 23, 40, 50, 64, 72}},
        {1, 0, Ids{7, 12, 23, 40, 64, 72}},
        {1, 2, Ids{7, 12, 23, 40, 64, 72}},
        {0, 2, Ids{12, 23, 72}},
        {2, 0, Ids{12, 23, 72}},
        {0, 9, Ids{12, 23, 72}},
    };
    for (const Case& c : cases) {
        // Collecting the ids in a set means that neither their order nor a repeated block counts
        // in the comparison.
        Ids ids;
        for (EFpgaParamBlock block : workingModeParamIds(c.last, c.mode)) ids.insert(fpgaParamBlockId(block));
        EXPECT_EQ(ids, c.ids) << int{c.last} << int{c.mode};
    }
}

TEST_F(WorkingModeTest, TransitionsPrepareTheModelWriteSaveAndSwitchMonitoring) {
    struct Step {
        uint8_t mode;
        const char* preparation;  // log line of the model preparation, or null
        Ids ids;
        L post;
        uint32_t monitoring;
    };
    // Each step starts from the mode the previous one left, so the order cannot be changed freely.
    // Going from 1 to 2 also runs the exit preparation, though it does not return to 0. Steps with
    // a preparation save and upload everything, the others only the basic data. Monitoring is 0 in
    // mode 2 and 257 in modes 0 and 1.
    const Step steps[] = {
        {1, "enterBypassModePretreated", Ids{0, 3, 7, 12, 15, 23, 40, 50, 64, 72}, L{"save all", "upload all"}, 257},
        {0, "exitBypassModePretreated", Ids{7, 12, 23, 40, 64, 72}, L{"save all", "upload all"}, 257},
        {2, nullptr, Ids{12, 23, 72}, L{"save basic", "upload blocks 103"}, 0},
        {0, nullptr, Ids{12, 23, 72}, L{"save basic", "upload blocks 103"}, 257},
        {1, "enterBypassModePretreated", Ids{0, 3, 7, 12, 15, 23, 40, 50, 64, 72}, L{"save all", "upload all"}, 257},
        {2, "exitBypassModePretreated", Ids{7, 12, 23, 40, 64, 72}, L{"save all", "upload all"}, 0},
    };
    uint8_t last = 0;
    for (const Step& s : steps) {
        context.fpga.clear();
        context.monitoring.clear();
        post.clear();
        testsupport::LogCapture log;
        EXPECT_TRUE(setMode(s.mode).empty());  // no answer even when asked
        EXPECT_EQ(storedMode(model()), s.mode);
        EXPECT_TRUE(log.contains("setDeviceWorkingMode last=" + std::to_string(last) + ", mode=" +
                                 std::to_string(s.mode)));
        // The text searched for is common to the enter and exit lines, so a step without a
        // preparation must log neither.
        EXPECT_EQ(log.contains("BypassModePretreated"), s.preparation != nullptr) << int{s.mode};
        if (s.preparation != nullptr) {
            EXPECT_TRUE(log.contains(s.preparation)) << int{s.mode};
        }
        // One write carries all the blocks for both groups, rather than one write for each group.
        ASSERT_EQ(context.fpga.size(), 1u);
        EXPECT_EQ(context.fpga[0].ids, s.ids) << int{s.mode};
        EXPECT_EQ(context.fpga[0].groups, (std::vector<uint8_t>{0, 1}));
        EXPECT_EQ(post.lines(), s.post) << int{s.mode};
        EXPECT_EQ(context.monitoring, std::vector<uint32_t>{s.monitoring}) << int{s.mode};
        last = s.mode;
    }
}

TEST_F(WorkingModeTest, TheSameModeOnlyLogs) {
    // Brings the device into mode 1 first; the effects of that change are then cleared, so only
    // those of the repeated frame are left to check.
    setMode(1);
    context.fpga.clear();
    context.monitoring.clear();
    post.clear();
    testsupport::LogCapture log;
    setMode(1);
    EXPECT_TRUE(log.contains("setDeviceWorkingMode last=1, mode=1"));
    EXPECT_FALSE(log.contains("BypassModePretreated"));
    EXPECT_TRUE(context.fpga.empty());
    EXPECT_TRUE(context.monitoring.empty());
    EXPECT_TRUE(post.lines().empty());
    // An empty payload reads as mode 0.
    harness.send(frame(0x0068, 0x01, {}));
    // The mode was 1 before, so reading 0 shows that the empty payload was acted on and not
    // ignored.
    EXPECT_EQ(storedMode(model()), 0);
}

TEST_F(WorkingModeTest, AFibreModeChangeWritesItsBlockOnce) {
    // The same value goes out twice on purpose: the first 0 changes the starting value 1, the
    // second changes nothing. Both traces are cleared at the top of each pass, so what is checked
    // after the loop comes from the second frame alone.
    for (uint8_t fiberMode : {0, 0}) {
        context.fpga.clear();
        post.clear();
        EXPECT_TRUE(harness.send(frame(0x0068, 0x02, {fiberMode}, 0x04)).empty());
        EXPECT_EQ((model().getDeviceParam().getMiscInfo() >> 24) & 0xFF, 0u);
    }
    // The second frame held the stored value: nothing at all.
    EXPECT_TRUE(context.fpga.empty());
    EXPECT_TRUE(post.lines().empty());

    harness.send(frame(0x0068, 0x02, {1}));
    ASSERT_EQ(context.fpga.size(), 1u);
    EXPECT_EQ(context.fpga[0].ids, Ids{13});
    // The fibre block is written without naming a group, unlike the working mode blocks, which
    // list every output group.
    EXPECT_TRUE(context.fpga[0].groups.empty());
    EXPECT_EQ(post.lines(), (L{"save basic", "upload blocks 103"}));  // no fibre boards here
}
