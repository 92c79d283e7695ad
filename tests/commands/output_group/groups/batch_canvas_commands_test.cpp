// Batches of a group's FPGA writes, the canvas lock and the canvas switch.

#include "commands/og_TestSupport.h"
#include "params/save/SaveRequest.h"
#include "platform/Sleep.h"
#include "protocol/HostToArmBaseFrame.h"
#include "support/LogCapture.h"
#include "jobs/ProcessInfoHandle.h"
#include "support/UploadedBlocks.h"
#include "support/HandedLinks.h"

using namespace ogtest;

namespace {

using Write = testsupport::FakePostChangeServices::FpgaWrite;

// A transparency entry for the layer at list position `index`.
std::vector<uint8_t> transparency(uint8_t group, uint32_t index, uint8_t value) {
    // The value goes in at byte 8 of a 12-byte entry. The length 12 is given to the list and to
    // its entry, so the two have to change together.
    return layerList(group, 1, 12, 1, {entry(12, index, {{8, value}})});
}

}  // namespace

// Opening and closing are both sent to group 0 alone; the checks on group 1 show that its half of
// the pair opens, collects and closes with it. What is collected is a set of block ids per group,
// so several changes end in one write for each canvas.
TEST_F(OGCommandTest, ABatchHoldsTheWritesOfBothCanvasesUntilItCloses) {
    COutputGroup* g0 = addGroup(0, 1);
    COutputGroup* g1 = addGroup(1, 2);
    pair(*g0, *g1);
    send(0x1017, 0x00, {0, 1});
    EXPECT_FALSE(g0->isWriteImmediately());
    EXPECT_FALSE(g1->isWriteImmediately()) << "the linked group's batch follows";

    // Layer changes write nothing; their uploads go out at once.
    send(0x1027, 0x14, transparency(0, 7, 5));   // the subtitle layer: block 24
    // Positions 7 and 1 land in different blocks, so the close has to show both ids, 23 and 24,
    // merged into a single write for group 0.
    send(0x1027, 0x14, transparency(0, 1, 5));   // a video layer: block 23
    send(0x1027, 0x14, transparency(1, 8, 9));   // the logo layer of group 1
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(hasLine("upload group 0 54"));

    send(0x1017, 0x00, {0, 0});
    // Fatal on purpose: the two entries are indexed right below.
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(writes()[0], (Write{{23, 24}, {0}, 0}));
    // Group 1 also held what group 0's changes wrote to it as their mirror.
    EXPECT_EQ(writes()[1], (Write{{23, 24}, {1}, 0}));
    EXPECT_TRUE(g0->isWriteImmediately());
    // A second close writes the empty sets.
    send(0x1017, 0x00, {0, 0});
    // The recorder was not cleared after the first close, so its two writes still stand at 0 and
    // 1, and the second close is found at 2 and 3.
    ASSERT_EQ(writes().size(), 4u);
    EXPECT_EQ(writes()[2], (Write{{}, {0}, 0}));
    EXPECT_EQ(writes()[3], (Write{{}, {1}, 0}));
}

// The open flag and the held ids are separate state. A reset flips the flag back to immediate
// writing but neither writes nor drops the ids; they wait for the next close.
TEST_F(OGCommandTest, ABatchOpensWithAnyNonZeroValueAndAResetClosesItKeepingItsIds) {
    COutputGroup* g = addGroup(0);
    send(0x1017, 0x00, {0, 2});
    EXPECT_FALSE(g->isWriteImmediately());
    CHostToArmFrame10 frame("CHostToArmFrame10batch");
    std::vector<FrameWrapperPtr> held;
    // Going straight through a command call holds exactly one known block, which the close below
    // reports as 27, with no uploads or further blocks of a real command mixed in.
    CCommandCall(frame, context, {}, nullptr, held).writeGroupParams(g, {EFpgaParamBlock::NetportBright});
    g->resetToDefault();
    EXPECT_TRUE(g->isWriteImmediately());
    EXPECT_TRUE(writes().empty());
    // The group already writes immediately here, yet the close still sends the held set {27}. A
    // close must therefore not be skipped because the flag looks closed.
    send(0x1017, 0x00, {0, 0});
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0], (Write{{27}, {0}, 0}));
    // A missing group: nothing.
    send(0x1017, 0x00, {5, 0});
    EXPECT_EQ(writes().size(), 1u);
}

// What a deleted group's batch held goes with it: a group made later under
// its index closes an empty batch.
TEST_F(OGCommandTest, ADeletedGroupsBatchGoesWithTheGroup) {
    // The block is held the same way as in the reset test, but the group is then deleted by
    // command instead of being reset. If held ids were kept by index alone, the new group 0 would
    // write block 27 on its first close.
    COutputGroup* g = addGroup(0);
    addGroup(1);
    send(0x1017, 0x00, {0, 1});
    CHostToArmFrame10 frame("CHostToArmFrame10batch");
    std::vector<FrameWrapperPtr> held;
    CCommandCall(frame, context, {}, nullptr, held).writeGroupParams(g, {EFpgaParamBlock::NetportBright});
    send(0x100c, 0x02, {0});
    addGroup(0);
    // Drops whatever the deletion recorded, so the comparison below sees the close alone.
    post.clear();
    send(0x1017, 0x00, {0, 0});
    // The close still produces a write for group 0, but with an empty id set.
    EXPECT_EQ(writes(), (std::vector<Write>{{{}, {0}, 0}}));
}

TEST_F(OGCommandTest, CanvasLockUploadsItsChangeAndKeepsLayerCommandsOffALockedCanvas) {
    COutputGroup* g0 = addGroup(0, 1);
    COutputGroup* g1 = addGroup(1, 2);
    pair(*g0, *g1, 1);
    // The first canvas of a pair starts locked.
    EXPECT_TRUE(send(0x1019, 0x00, {0, 0}, 0x04).empty());
    EXPECT_FALSE(g0->isCanvasLocked());
    send(0x1019, 0x00, {0, 1});
    // One upload comes from the unlock and one from the lock, as the recorder is not cleared
    // between them. Both name group 0; the linked group 1 gets none.
    EXPECT_EQ(lines(), (std::vector<std::string>{"upload group 0 75", "upload group 0 75"}));
    send(0x1019, 0x00, {0, 1});
    EXPECT_EQ(lines().size(), 2u) << "the stored value uploads nothing";
    ASSERT_TRUE(g0->isCanvasLocked());

    // Snapshots taken while the canvas is locked: the order of the layer ids, and the first layer
    // in full. The three layer commands below must leave both as they are.
    const std::vector<int32_t> before = layerIds(*g0);
    const SOGLayerInfo first = g0->layers().getOGLayers()[0];
    std::vector<uint8_t> move(24, 0);
    move[4] = 1;
    move[8] = 1;
    move[12] = 4;
    move.insert(move.end(), {1, 0, 0, 0, 0, 0, 0, 0});
    send(0x1027, 0x04, move);
    send(0x1027, 0x14, transparency(0, 0, 9));
    send(0x1027, 0x16, layerList(0, 1, 12, 1, {entry(12, 0, {{8, 1}})}));
    EXPECT_EQ(layerIds(*g0), before);
    EXPECT_TRUE(g0->layers().getOGLayers()[0] == first);
    // Still the two lock uploads from above, so the layer commands held off by the lock reported
    // nothing either.
    EXPECT_EQ(lines().size(), 2u);
}

// A switch writes in a fixed order: blocks 30 and 65 first, then the base set, and for effect 1 in
// copy mode a third write that repeats the base set with 47 added. The model side is finished when
// the command returns, but the device stays busy until the queued job ends.
TEST_F(OGCommandTest, CanvasSwitchWritesBothCanvasesAroundTheModelSwitch) {
    struct Case {
        const char* what;
        uint8_t switchMode;
        uint8_t effect;
        std::vector<Write> writes;
    };
    const std::set<uint8_t> base = {0, 4, 15, 18, 23, 27, 28, 45, 46, 72};
    std::set<uint8_t> withWait = base;
    withWait.insert(47);
    // The switch mode 0 is copy and 1 is swap. Only the pairing of copy with effect 1 brings the
    // third write; changing either one leaves two.
    const Case cases[] = {
        {"effect 1, copy", 0, 1, {{{30, 65}, {0, 1}, 0}, {base, {0, 1}, 1}, {withWait, {0, 1}, 1}}},
        {"effect 0", 0, 0, {{{30, 65}, {0, 1}, 0}, {base, {0, 1}, 1}}},
        {"effect 1, swap", 1, 1, {{{30, 65}, {0, 1}, 0}, {base, {0, 1}, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        carryOutModelEffects(modelServices, model().clearOutputGroups());
        // The queued job is never run in this test, so the busy flag of the previous case is still
        // set. Without clearing it the next switch would be refused with status 13.
        model().setDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch, false);
        post.clear();
        core.jobs.clear();
        COutputGroup* g0 = addGroup(0, 1);
        COutputGroup* g1 = addGroup(1, 2);
        pair(*g0, *g1);
        g0->ports().setDoubleCanvasSwitchMode(c.switchMode);
        // Freeze is switched on beforehand so that reading 0 afterwards proves the switch cleared
        // it.
        g0->colour().setFreezeScreen(1);
        EXPECT_TRUE(send(0x101a, 0x00, {0, c.effect}, 0x04).empty());
        EXPECT_EQ(writes(), c.writes);
        EXPECT_EQ(g0->ports().getDoubleCanvasInfo().selectedCanvas, c.effect);
        EXPECT_EQ(g0->ports().getCanvasSwitchState(), 0) << "the model switch clears it";
        EXPECT_EQ(g0->colour().getScreenStatus().freeze, 0);
        // The job reports for the canvas-type-2 group; busy until it ends.
        ASSERT_EQ(core.jobs.size(), 1u);
        auto* job = dynamic_cast<CProcessInfoHandle*>(core.jobs[0].get());
        ASSERT_NE(job, nullptr);
        // The command was addressed to group 0, which has canvas type 1, yet the job carries group
        // 1.
        EXPECT_EQ(job->processParam().groupIdx, 1);
        EXPECT_EQ(job->processParam().switchEffect, c.effect);
        EXPECT_EQ(uint16_t{job->processParam().reply.requestId}, 0x1234);
        EXPECT_TRUE(model().getDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch));
    }
}

TEST_F(OGCommandTest, ASecondCanvasSwitchIsRefusedWhileTheFirstRuns) {
    COutputGroup* g0 = addGroup(0, 1);
    COutputGroup* g1 = addGroup(1, 2);
    pair(*g0, *g1);
    send(0x101a, 0x00, {0, 1}, 0x04);
    const size_t written = writes().size();
    const auto busy = send(0x101a, 0x00, {0, 0}, 0x04);
    ASSERT_EQ(busy.size(), 1u);
    // The status is 16 bits with the low byte first, at bytes 20 and 21: 13 arrives as 0x0D, 0x00.
    // Bytes 10 and 11 name the refused command in the same order, 0x1A then 0x10.
    EXPECT_EQ(busy[0][20] | busy[0][21] << 8, 13);
    EXPECT_EQ(busy[0][10] | busy[0][11] << 8, 0x101a);
    EXPECT_EQ(writes().size(), written);
    // The refused frame asked for 0; the value 1 of the running switch has to stay.
    EXPECT_EQ(g0->ports().getDoubleCanvasInfo().selectedCanvas, 1);
    EXPECT_EQ(core.jobs.size(), 1u);
    // Not asked for: refused in silence.
    EXPECT_TRUE(send(0x101a, 0x00, {0, 0}).empty());
}

TEST_F(OGCommandTest, CanvasSwitchWithoutAValidDoubleCanvasIsLoggedAndNeverAnswered) {
    addGroup(0);
    testsupport::LogCapture log;
    EXPECT_TRUE(send(0x101a, 0x00, {0, 1}, 0x04).empty());
    EXPECT_TRUE(log.contains("cannot switch canvas!"));
    EXPECT_TRUE(core.jobs.empty());
    EXPECT_TRUE(writes().empty());
    // The busy flag must stay off here: no job was queued that could clear it, and later switches
    // would be refused.
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch));
}

// Here the double canvas is valid but its partner is absent. The selection is still stored and the
// job still queued, unlike the case above, where neither happens.
TEST_F(OGCommandTest, CanvasSwitchWithoutTheLinkedGroupSelectsTheCanvasAndWritesNothing) {
    COutputGroup* g = addGroup(0, 1);  // a valid double canvas linked to no group
    EXPECT_TRUE(send(0x101a, 0x00, {0, 1}, 0x04).empty());
    EXPECT_EQ(g->ports().getDoubleCanvasInfo().selectedCanvas, 1);
    EXPECT_EQ(g->ports().getCanvasSwitchState(), 0);
    EXPECT_EQ(core.jobs.size(), 1u);
    EXPECT_TRUE(writes().empty());
}

TEST_F(OGCommandTest, TheSwitchJobReportsProgressThenClearsTheBusyFlagOnEveryPath) {
    // Scales waits to zero percent for this scope, so the job's 100 ms steps take no real time.
    platform::ScopedWaitPercent noWaits(0);
    COutputGroup* g0 = addGroup(0, 1);
    COutputGroup* g1 = addGroup(1, 2);
    pair(*g0, *g1);
    send(0x101a, 0x00, {0, 0});
    ASSERT_EQ(core.jobs.size(), 1u);
    auto job = std::dynamic_pointer_cast<CProcessInfoHandle>(core.jobs[0]);
    ASSERT_NE(job, nullptr);
    post.clear();
    CInlineLoopDoor loop;
    testsupport::WorkProgressUploads progress{post, model(), loop};
    const testsupport::HandedFakes fakes{.model = &modelServices, .core = &core, .protocol = &protocol};
    SJobLinks links =
        ogtest::sendingTo(post.handedTo(testsupport::withHandedLinksOnModel<SJobLinks>(fakes, model(), loop)), core);
    // The progress recorder has to be in place before the links are handed to the job, as the job
    // reports through them.
    links.uploads = &progress;
    job->setLinks(links);  // as its worker does
    job->run();
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch));
    // 200 ms without the effect: two 100 ms steps, then done, each block
    // naming kind 22.
    const std::vector<std::string> expected = {
        "upload blocks 96",   "upload blocks 96,4299,113", "save output boards",
        "save groups",        "upload content 0",          "upload content 1",
    };
    EXPECT_EQ(lines(), expected);
    // The upper 16 bits run to 10000 when done. After 100 of 200 ms that is 5000, so the value is
    // 5000 << 16 | 255; the low byte is 255 while running and 0 at the end.
    EXPECT_EQ(progress.values(), (std::vector<uint32_t>{255, 5000u << 16 | 255, 10000u << 16}));
    EXPECT_EQ(progress.kinds(), std::vector<uint8_t>(3, EDeviceWorkStatus_CanvasSwitch));
    for (const SReplyTarget& o : post.origins()) EXPECT_EQ(uint16_t{o.requestId}, 0x1234);

    // The group left before the job ran: the flag is still cleared.
    send(0x101a, 0x00, {0, 0});
    ASSERT_EQ(core.jobs.size(), 2u);
    EXPECT_TRUE(model().getDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch));
    // Group 1 is the one the job reports for, so the job now finds its group gone.
    carryOutModelEffects(modelServices, model().deleteOutputGroup(1));
    CProcessInfoWork(ogtest::sendingTo(post.handedTo(testsupport::withHandedLinksOnModel<SJobLinks>(fakes, model())), core))
        .process(core.jobs[1]);
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch));
}
