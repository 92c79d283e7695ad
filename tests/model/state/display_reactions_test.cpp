// Reactions of the displayed groups to input changes: low-delay layer
// states, HDR records, signal changes, frequencies and the capacity check.

#include <gtest/gtest.h>

#include "model/reactions_TestSupport.h"

using grouptest::LogCapture;
using reactiontest::ReactionTest;

namespace {

using GroupWrite = std::pair<std::set<uint8_t>, std::vector<uint8_t>>;
using GroupUpload = std::tuple<std::string, uint8_t, uint16_t, uint16_t>;

constexpr uint8_t kDisplayBoardSlot = 3;

class DisplayReactions : public ReactionTest {};

// Takes the video layers only, in the order the group returns them, so the expected vectors can be
// compared entry by entry.
std::vector<uint8_t> statuses(const COutputGroupLayers& g) {
    std::vector<uint8_t> out;
    for (const SOGLayerInfo& l : g.getOGLayersBySourceType(EOGLayerSourceType_Video, true)) out.push_back(l.status);
    return out;
}

}  // namespace

TEST_F(DisplayReactions, LowDelayBitsFollowTheGroupsMode) {
    struct Case {
        const char* name;
        uint8_t lowDelay;
        bool bypass;
        uint8_t canvasType;
        uint8_t condition, effectLayer;
        uint8_t before;
        std::vector<uint8_t> after;
    };
    // Bit 0x02 says that low delay is on for the group and is set on every layer; bit 0x04 marks
    // the one layer named by effectLayer. So the second case gives {2, 2, 6}, a set condition
    // leaves all at 2, and when low delay is off both bits are cleared, 6 becoming 0.
    const Case cases[] = {
        {"off in normal mode", 0, false, 0, 0, 0, 0x06, {0, 0, 0}},
        {"on, third layer", 1, false, 0, 0, 2, 0x00, {2, 2, 6}},
        {"bypass counts as on", 0, true, 1, 0, 0, 0x04, {6, 2, 2}},
        {"condition set: no low-delay layer", 1, false, 0, 1, 0, 0x06, {2, 2, 2}},
        {"canvas type 2 is off", 1, false, 2, 0, 0, 0x06, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so groups and modes left by the case before must go first.
        reactiontest::resetModelState(h(), services);
        record().setDeviceMode(c.bypass ? 1 : 0);
        COutputGroup* g = groupShowing(0, {video(kDisplayBoardSlot, 0), video(kDisplayBoardSlot, 1), video(kDisplayBoardSlot, 2)}, c.canvasType);
        // getOGLayers() result is edited as a separate list, so the start statuses take effect
        // only through setOGLayers().
        std::vector<SOGLayerInfo> layers = g->layers().getOGLayers();
        for (SOGLayerInfo& l : layers) l.status = c.before;
        g->layers().setOGLayers(layers);
        g->colour().setLowDelayEnable(c.lowDelay);
        g->ports().setZeroDelayStatus(1, c.condition, c.effectLayer);

        testsupport::FakeModelServices fake;
        carryOutModelEffects(fake, h().dealLayerLowVsyncDelayStatus(true));
        EXPECT_EQ(statuses(g->layers()), c.after);
        EXPECT_EQ(fake.groupUploads, (std::vector<GroupUpload>{{"blocks", 0, 54, 0}}));
        // The first call has already brought the statuses in line with the mode, so the upload
        // count must stay at 1.
        carryOutModelEffects(fake, h().dealLayerLowVsyncDelayStatus(true));
        EXPECT_EQ(fake.groupUploads.size(), 1u) << "a second call changes nothing";
        EXPECT_TRUE(fake.fpgaParams.empty());
        EXPECT_TRUE(fake.groupFpgaParams.empty());
    }
}

TEST_F(DisplayReactions, HdrChangesOfShownInputsWriteBlock28) {
    CInputBoardSimulator* board = chassis.addInputBoard(kDisplayBoardSlot, {0, 1});
    groupShowing(0, {video(kDisplayBoardSlot, 0)});
    LogCapture log;
    // Only byte 5 is varied, which is enough for the whole record to count as changed.
    uint8_t hdr[35] = {};
    auto change = [&](uint8_t videoIdx, uint8_t value) {
        hdr[5] = value;
        board->getInputPort(videoIdx)->getVideoSource()->setHdrInfo(hdr);
    };
    struct Step {
        const char* name;
        int videoIdx;  // -1: no change
        uint8_t value;
        size_t writes;
    };
    // The writes column is a running total, as services is not reset between steps. The first
    // sight writes once, input 1 adds nothing because no layer shows it, and input 0 brings the
    // total to 2.
    const Step steps[] = {
        {"first sight of a shown input", -1, 0, 1},
        {"unchanged", -1, 0, 1},
        {"input not shown", 1, 7, 1},
        {"shown input", 0, 7, 2},
    };
    for (const Step& s : steps) {
        if (s.videoIdx >= 0) change(static_cast<uint8_t>(s.videoIdx), s.value);
        carryOutModelEffects(services, h().dealHdrStatusChange());
        EXPECT_EQ(services.fpgaParams.size(), s.writes) << s.name;
    }
    for (const auto& ids : services.fpgaParams) EXPECT_EQ(ids, std::set<uint8_t>{28});
    EXPECT_EQ(log.count("dealHdrStatusChange: hdr info change!"), 2u);
}

// Signal changes rewrite the vsync of the groups that follow the input (or
// any input when low delay or bypass is on), and audio when it follows an
// input. A first sight only records the state.
TEST_F(DisplayReactions, SignalLossRewritesTheGroupsThatDependOnIt) {
    CInputBoardSimulator* board = chassis.addInputBoard(kDisplayBoardSlot, {0, 1, 2});
    record().setAudioSource(1, 0);
    COutputGroup* a = groupShowing(0, {video(kDisplayBoardSlot, 0)});
    COutputGroup* b = groupShowing(1, {video(kDisplayBoardSlot, 2)});
    for (COutputGroup* g : {a, b}) g->ports().setVsyncMode(0);
    // Group 0 takes its vsync from video input 0 and group 1 from video input 2. Input 1 feeds
    // neither, so it can show what happens when an unrelated input changes.
    a->ports().setVsyncSource(kDisplayBoardSlot, reactiontest::kVideo, kDisplayBoardSlot - 1, reactiontest::kVideo, 0);
    b->ports().setVsyncSource(kDisplayBoardSlot, reactiontest::kVideo, kDisplayBoardSlot - 1, reactiontest::kVideo, 2);

    struct Step {
        const char* name;
        uint8_t videoIdx;
        bool connected;
        uint8_t audioType;
        uint8_t lowDelayOfB;
        std::vector<GroupWrite> writes;
    };
    // Each expected write is a set of block ids and the groups it goes to. In the fourth step only
    // group 1 is written, because low delay makes it depend on any input. In the last step vsync
    // (0) and audio (15) share one write, and audio brings in group 1 although its own vsync does
    // not follow input 0.
    const Step steps[] = {
        {"first sight", 0, true, 1, 0, {}},
        {"another input lost", 1, false, 1, 0, {}},
        {"vsync source of group 0 lost", 0, false, 1, 0, {{{0}, {0}}}},
        {"low delay follows any input", 1, true, 1, 1, {{{0}, {1}}}},
        {"audio follows an input", 0, true, 0, 0, {{{0, 15}, {0, 1}}}},
    };
    // The steps form a chain: each signal is compared with what the step before left, so their
    // order matters. Only the fake is new each time, which makes its records belong to one step.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        record().setAudioSource(s.audioType, 0);
        b->colour().setLowDelayEnable(s.lowDelayOfB);
        setSignal(board, s.videoIdx, s.connected);
        testsupport::FakeModelServices fake;
        carryOutModelEffects(fake, h().dealInputSignalChange());
        EXPECT_EQ(fake.groupFpgaParams, s.writes);
        EXPECT_TRUE(fake.fpgaParams.empty());
        // The expected uploads follow from the expected write: id 0 stands for vsync and id 15 for
        // audio. When both occur, 113 goes out before 4299, in two separate uploads.
        const bool vsync = !s.writes.empty() && s.writes[0].first.count(0) != 0;
        const bool audio = !s.writes.empty() && s.writes[0].first.count(15) != 0;
        std::vector<std::vector<uint16_t>> uploads;
        if (audio) uploads.push_back({113});
        if (vsync) uploads.push_back({4299});
        EXPECT_EQ(fake.uploads, uploads);
        std::vector<GroupUpload> groupUploads;
        // Block 85 is uploaded for both groups even when only one of them was rewritten.
        if (vsync) groupUploads = {{"blocks", 0, 85, 0}, {"blocks", 1, 85, 0}};
        EXPECT_EQ(fake.groupUploads, groupUploads);
    }
}

// Each group keeps its own last frequency: two groups at different rates
// write nothing at first sight nor on later reports; a group's own change of
// more than 0.1 writes block 39 for every group.
TEST_F(DisplayReactions, FrequencyIsRememberedPerGroup) {
    COutputGroup* a = groupShowing(0, {});
    COutputGroup* b = groupShowing(1, {});
    const SOGCurrentVsyncSource source{};
    // The groups start at different rates on purpose: with one shared memory, 50 and 60 would look
    // like a change at every pass.
    a->ports().setCurrentVsync(source, 50.0f);
    b->ports().setCurrentVsync(source, 60.0f);
    struct Step {
        float frequencyOfB;
        size_t writes;
    };
    // The second number is a running total. 60 to 60.05 is within 0.1 and silent, 60.05 to 30
    // writes once, and 0.5 adds no write despite the drop of 29.5.
    const Step steps[] = {{60.0f, 0}, {60.0f, 0}, {60.05f, 0}, {30.0f, 1}, {30.0f, 1}, {0.5f, 1}};
    for (const Step& s : steps) {
        b->ports().setCurrentVsync(source, s.frequencyOfB);
        carryOutModelEffects(services, h().dealInputSignalChange());
        EXPECT_EQ(services.fpgaParams.size(), s.writes) << s.frequencyOfB;
    }
    for (const auto& ids : services.fpgaParams) EXPECT_EQ(ids, std::set<uint8_t>{39});
}

TEST_F(DisplayReactions, ResourceRecheckRunsOnceAfterASignalPass) {
    groupShowing(0, {});
    groupShowing(1, {});
    LogCapture log;
    // The request is used up by the first pass, so the second one must not start another check;
    // the log counts of 1 prove it.
    h().setResourceRecheck(true);
    carryOutModelEffects(services, h().dealInputSignalChange());
    carryOutModelEffects(services, h().dealInputSignalChange());
    EXPECT_EQ(log.count("judgeResourceCapacity: judgeResourceCapacity start."), 1u);
    EXPECT_EQ(log.count("judgeResourceCapacity: judgeResourceCapacity finish."), 1u);
    EXPECT_EQ(services.groupUploads, (std::vector<GroupUpload>{{"blocks", 0, 85, 0}, {"blocks", 1, 85, 0}}));
    // Here both codes travel in a single upload, with 4299 first, and no group write goes with
    // them.
    EXPECT_EQ(services.uploads, (std::vector<std::vector<uint16_t>>{{4299, 113}}));
    EXPECT_TRUE(services.groupFpgaParams.empty());
}
