// Layer hot backup and the input clip refresh: following the FPGA's switches,
// switching in bypass mode, the layer-backup map and clip rectangles.

#include <gtest/gtest.h>

#include "model/reactions_TestSupport.h"

using grouptest::LogCapture;
using reactiontest::ReactionTest;

namespace {

using GroupWrite = std::pair<std::set<uint8_t>, std::vector<uint8_t>>;
using GroupUpload = std::tuple<std::string, uint8_t, uint16_t, uint16_t>;

// The input board whose first two videos back each other up.
constexpr uint8_t kBackupBoardSlot = 3;

// Plays the FPGA and the input signals against the state. A test reports layer records or sets
// signals, runs a reaction, and hands the effects it returns to a fake service that records the
// writes. The layer or map change is read from the model, the resulting writes from the fake.
class HotBackup : public ReactionTest {
protected:
    void SetUp() override {
        ReactionTest::SetUp();
        board = chassis.addInputBoard(kBackupBoardSlot, {0, 1, 2});
        ASSERT_NE(board, nullptr);
    }

    // The FPGA's twelve layer records: all empty but the ones given.
    void reportFpgaLayers(const std::map<size_t, SFpgaLayerRecord>& records) {
        // Records are appended, so the list is emptied first. The unused places are filled with
        // empty records because a record's place tells which layer it is about: place 6 is the
        // first layer of group 1.
        h().clearFpgaLayerList();
        for (size_t i = 0; i < 12; ++i) {
            auto it = records.find(i);
            h().addFpgaLayerRecord(it != records.end() ? it->second : SFpgaLayerRecord{});
        }
    }
    static SFpgaLayerRecord shows(uint8_t videoIdx, bool switched) {
        SFpgaLayerRecord r;
        // Bit 0 is set in every record made here and bit 1 carries the switch flag: 1 for
        // unswitched, 3 for switched.
        r.flags = static_cast<uint8_t>(1 | (switched ? 2 : 0));
        r.fpgaSlot = kBackupBoardSlot;
        r.fpgaBoardType = reactiontest::kVideo;
        r.videoType = reactiontest::kVideo;
        r.videoIndex = videoIdx;
        return r;
    }
    SVideoId shownVideo(const COutputGroup* g) const {
        SOGLayerInfo l;
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed lookup is
        // reported and the function goes on.
        EXPECT_TRUE(g->layers().getOGLayerInfo(0, l, EOGLayerSourceType_Video));
        return videoOfLayer(l);
    }

    CInputBoardSimulator* board = nullptr;
};

}  // namespace

// The FPGA reports a layer's partner: the layer follows when the two are
// partners under the current global enable, and not after the layers were
// rebuilt while hot backup was off.
TEST_F(HotBackup, LayerFollowsTheFpgasBackupVideo) {
    // One combination of enables, and whether the layer then moves to the reported partner. With
    // the global enable off, the outcome turns on whether the backup map was rebuilt since.
    struct Case {
        const char* name;
        bool globalEnabled;
        bool entryEnabled;
        bool rebuiltWhileOff;
        bool follows;
    };
    const Case cases[] = {
        {"enabled", true, true, false, true},
        {"entry disabled", true, false, false, false},
        {"globally off, pair ignoring enables", false, false, false, true},
        {"globally off, layers rebuilt since", false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, and SetUp runs only once for all of them, so the state is
        // put back by hand.
        reactiontest::resetModelState(h(), services);
        testsupport::FakeModelServices fake;
        LogCapture log;
        COutputGroup* g = groupShowing(0, {video(kBackupBoardSlot, 0)});
        pair(video(kBackupBoardSlot, 0), video(kBackupBoardSlot, 1), c.entryEnabled, c.globalEnabled);
        // Has to come after pair(), which sets the global enable: the case is about a rebuild made
        // while that enable is already off.
        if (c.rebuiltWhileOff) h().updateLayerBackupMap();
        // Place 0 is the first layer of group 0. The FPGA reports video 1 there while the model
        // still shows video 0.
        reportFpgaLayers({{0, shows(1, false)}});

        carryOutModelEffects(fake, h().autoSetSubBoardLayerInfo());

        EXPECT_EQ(shownVideo(g), c.follows ? video(kBackupBoardSlot, 1) : video(kBackupBoardSlot, 0));
        EXPECT_EQ(log.count("change layerVideo"), c.follows ? 1u : 0u);
        if (c.follows) {
            // Only the layer change's blocks: the switch flag's {0, 15} are among them.
            ASSERT_EQ(fake.groupFpgaParams.size(), 1u);
            EXPECT_EQ(fake.groupFpgaParams[0], (GroupWrite{{0, 14, 15, 23, 28}, {0}}));
            EXPECT_EQ(fake.groupUploads, (std::vector<GroupUpload>{{"content", 0, 0, 0}}));
            EXPECT_EQ(fake.uploads, (std::vector<std::vector<uint16_t>>{{4299, 971, 113}}));
        }
        // Holds for the cases that follow and for those that don't: a layer change is written to
        // its group, never without one.
        EXPECT_TRUE(fake.fpgaParams.empty());
    }
}

TEST_F(HotBackup, SwitchFlagChangesUpdateTheMapOnce) {
    COutputGroup* g = groupShowing(1, {video(kBackupBoardSlot, 0)});
    ASSERT_NE(g, nullptr);
    pair(video(kBackupBoardSlot, 0), video(kBackupBoardSlot, 1), true, true);
    // Six positions per group: 1 * 6 + 0 = 6, the same number as the place of the record reported
    // below.
    const int32_t key = CLayerBackupMap::key(1, 0);

    struct Step {
        bool switched;
        std::vector<GroupWrite> writes;
        uint8_t state;
    };
    // The steps build on each other. The first finds no map entry, so the lookup gives 255 rather
    // than 0; an entry appears only once the flag has changed.
    const Step steps[] = {
        {false, {}, 255},                  // group 1 starts at 0: nothing new
        {true, {{{0, 15}, {1}}}, 1},      // 0 -> 1
        {true, {}, 1},                     // repeated
        {false, {{{0, 15}, {1}}}, 0},     // back
    };
    for (const Step& s : steps) {
        testsupport::FakeModelServices fake;
        // The reported video is the one the layer already shows, so the switch flag is the only
        // news and just blocks 0 and 15 are written.
        reportFpgaLayers({{6, shows(0, s.switched)}});
        carryOutModelEffects(fake, h().autoSetSubBoardLayerInfo());
        EXPECT_EQ(fake.groupFpgaParams, s.writes) << "switched " << s.switched;
        uint8_t state = 0;
        // The result is not checked here because a failed lookup also sets the state, to 255,
        // which the first step expects.
        h().layerBackupMap().findState(key, video(kBackupBoardSlot, 0), state);
        EXPECT_EQ(state, s.state) << "switched " << s.switched;
    }
    uint8_t state = 0;
    EXPECT_FALSE(h().layerBackupMap().findState(77, video(kBackupBoardSlot, 0), state));
    EXPECT_EQ(state, 255);
}

TEST_F(HotBackup, NothingFollowsInBypassMode) {
    COutputGroup* g = groupShowing(0, {video(kBackupBoardSlot, 0)});
    pair(video(kBackupBoardSlot, 0), video(kBackupBoardSlot, 1), true, true);
    record().setDeviceMode(1);
    // Reports both a partner video and a set switch flag. Either would cause a write outside
    // bypass mode, so the empty list covers both.
    reportFpgaLayers({{0, shows(1, true)}});
    carryOutModelEffects(services, h().autoSetSubBoardLayerInfo());
    EXPECT_EQ(shownVideo(g), video(kBackupBoardSlot, 0));
    EXPECT_TRUE(services.groupFpgaParams.empty());
}

// In bypass mode the service switches a layer whose master lost its signal
// to a partner that has one, and back the same way.
TEST_F(HotBackup, BypassSwitchesToThePartnerWithASignal) {
    COutputGroup* g = groupShowing(0, {video(kBackupBoardSlot, 0)});
    pair(video(kBackupBoardSlot, 0), video(kBackupBoardSlot, 1), true, true);
    record().setDeviceMode(1);

    struct Step {
        const char* name;
        bool master, backup;  // signals of videos 0 and 1
        SVideoId shown;
        size_t writes;
    };
    // The shown video carries over from step to step. The layer moves when its video has no signal
    // and the partner has one; with neither signal it stays where it is and nothing is written.
    const Step steps[] = {
        {"both have a signal", true, true, video(kBackupBoardSlot, 0), 0},
        {"master lost", false, true, video(kBackupBoardSlot, 1), 1},
        {"unchanged", false, true, video(kBackupBoardSlot, 1), 0},
        {"backup lost, master back", true, false, video(kBackupBoardSlot, 0), 1},
        {"neither", false, false, video(kBackupBoardSlot, 0), 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A new fake for each step, so the count covers that step's writes alone, while signals
        // and layer stay as the previous step left them.
        testsupport::FakeModelServices fake;
        setSignal(board, 0, s.master);
        setSignal(board, 1, s.backup);
        carryOutModelEffects(fake, h().dealBypassHotBackup());
        EXPECT_EQ(shownVideo(g), s.shown);
        // Stops the test on a wrong count, because the first write is indexed next.
        ASSERT_EQ(fake.groupFpgaParams.size(), s.writes);
        if (s.writes != 0) {
            EXPECT_EQ(fake.groupFpgaParams[0], (GroupWrite{{0, 15, 50}, {0}}));
            EXPECT_EQ(fake.uploads, (std::vector<std::vector<uint16_t>>{{4299, 971, 113}}));
        }
    }
}

// Group indices past the first two keep their own layer keys and bypass
// positions (keys past 127 and positions past the twelfth).
TEST_F(HotBackup, EveryGroupIndexHasItsOwnKeys) {
    // Group 40's two layers have keys 40 * 6 = 240 and 241, beyond what a signed byte holds.
    COutputGroup* high = groupShowing(40, {video(kBackupBoardSlot, 0), video(kBackupBoardSlot, 2)});
    COutputGroup* low = groupShowing(0, {video(kBackupBoardSlot, 2)});
    ASSERT_NE(high, nullptr);
    ASSERT_NE(low, nullptr);
    // The groups' layers get their map entries from this rebuild, with state 0.
    h().updateLayerBackupMap();
    uint8_t state = 9;
    EXPECT_TRUE(h().layerBackupMap().findState(CLayerBackupMap::key(40, 1), video(kBackupBoardSlot, 2), state));
    EXPECT_EQ(state, 0);
    EXPECT_TRUE(h().layerBackupMap().findState(CLayerBackupMap::key(40, 0), video(kBackupBoardSlot, 0), state));
    // Key 0 belongs to group 0, which shows video 2. Finding video 0 there would mean that group
    // 40's entry had landed on another group's key.
    EXPECT_FALSE(h().layerBackupMap().findState(CLayerBackupMap::key(0, 0), video(kBackupBoardSlot, 0), state));

    pair(video(kBackupBoardSlot, 0), video(kBackupBoardSlot, 1), true, true);
    record().setDeviceMode(1);
    // Only group 40 shows video 0. Group 0 shows video 2, which has no partner here, so the single
    // write names group 40.
    setSignal(board, 0, false);
    carryOutModelEffects(services, h().dealBypassHotBackup());
    SOGLayerInfo l;
    ASSERT_TRUE(high->layers().getOGLayerInfo(0, l, EOGLayerSourceType_Video));
    EXPECT_EQ(videoOfLayer(l), video(kBackupBoardSlot, 1));
    EXPECT_EQ(services.groupFpgaParams, (std::vector<GroupWrite>{{{0, 15, 50}, {40}}}));
}

// A connected input whose clip is not the whole frame gets the whole frame,
// and the FPGA hears of a clip the video source rescaled itself.
TEST_F(HotBackup, ClipFollowsTheSignal) {
    struct Case {
        const char* name;
        uint16_t width, height;
        bool bypass;
        std::vector<std::set<uint8_t>> writes;
    };
    // In bypass mode block 14 is left out and only block 50 is written.
    const Case cases[] = {
        {"same frame", 1920, 1080, false, {}},
        {"smaller signal", 1280, 720, false, {{14, 50}}},
        {"smaller signal in bypass", 1280, 720, true, {{50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reactiontest::resetModelState(h(), services);
        record().setDeviceMode(c.bypass ? 1 : 0);
        // Goes to the shared services, not to the case's own fake, so that the rescale still
        // waiting from the first signal is not counted below.
        carryOutModelEffects(services, h().dealInputClipChanges());  // the first signal's rescale is told once
        testsupport::FakeModelServices fake;
        setSignal(board, 0, true, c.width, c.height);
        carryOutModelEffects(fake, h().dealInputClipChanges());
        const SVideoClipBlock clip = board->getInputPort(0)->getVideoSource()->getClipInfo();
        EXPECT_EQ(clip.x, 0);
        EXPECT_EQ(clip.y, 0);
        EXPECT_EQ(clip.width, c.width);
        EXPECT_EQ(clip.height, c.height);
        EXPECT_EQ(fake.fpgaParams, c.writes);
        // The fake keeps the writes of the first run, so an equal list means that the second run
        // added none.
        carryOutModelEffects(fake, h().dealInputClipChanges());
        EXPECT_EQ(fake.fpgaParams, c.writes) << "an unchanged report writes nothing";
        // The reset at the top of the loop does not plug a new board, so the signal is put back to
        // 1920 x 1080 and its rescale used up; otherwise the next case would start from this one's
        // frame.
        setSignal(board, 0, true, 1920, 1080);
        carryOutModelEffects(fake, h().dealInputClipChanges());
    }
}

TEST_F(HotBackup, ClipRectangleIsResetToTheWholeFrame) {
    // Uses up the waiting rescales first, so that the write seen at the end comes from the clip
    // set below.
    carryOutModelEffects(services, h().dealInputClipChanges());  // the first signals' rescale
    testsupport::FakeModelServices fake;
    CVideoSource* source = board->getInputPort(1)->getVideoSource();
    // Starts from the current clip and narrows it to 800 x 600 at x = 100, which lies inside the
    // 1920 x 1080 frame. The signal itself does not change, so only the clip can cause the reset.
    SVideoClipBlock part = source->getClipInfo();
    part.x = 100;
    part.width = 800;
    part.height = 600;
    ASSERT_EQ(source->setClipRect(part), 1);
    carryOutModelEffects(fake, h().dealInputClipChanges());
    const SVideoClipBlock clip = source->getClipInfo();
    EXPECT_EQ(clip.x, 0);
    EXPECT_EQ(clip.width, 1920);
    EXPECT_EQ(clip.height, 1080);
    // The same two blocks as for a smaller signal outside bypass mode, sent in one write.
    EXPECT_EQ(fake.fpgaParams, (std::vector<std::set<uint8_t>>{{14, 50}}));
}
