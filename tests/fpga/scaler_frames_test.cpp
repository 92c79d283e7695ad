// Scaler coefficients (taps, Lanczos phases, quantisation), their frames,
// and the hot-backup choice of a layer's video.

#include <numeric>

#include "fpga/ScalerFrames.h"
#include "fpga2_TestSupport.h"
#include "model/state/HotBackupPairs.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/DeviceModel.h"

using namespace fpga2test;
using colortest::fpgaFrame;
using colortest::fpgaFrames;

namespace {

// Fixture with two input boards and one output group. Slot 5 feeds the layer, and slot 6 holds the
// video that the hot-backup tests use as its partner.
struct ScalerFrames : FrameFixture {
    COutputGroup* group = nullptr;
    CInputBoardSimulator* board = nullptr;
    void SetUp() override {
        FrameFixture::SetUp();
        board = chassis.addInputBoard(5, {0, 1});
        chassis.addInputBoard(6, {0});
        group = model().addOutputGroup(0, 1, 1);
    }
    // One input layer showing video 0 of slot 5 (clip w x h) in a window.
    void showLayer(uint16_t clipW, uint16_t clipH, int32_t winW, int32_t winH, uint8_t flag = 0x08) {
        SVideoClipBlock clip;
        clip.width = clipW;
        clip.height = clipH;
        // The clip is set on the same video that the layer names below by slot 5, type 0x11 and
        // index 0. The clip is the scaler's input size and the layer's window its output size.
        board->getInputPort(0)->getVideoSource()->setClipRect(clip);
        SOGLayerInfo layer;
        layer.layerId = 1;
        layer.boardSlot = 5;
        layer.boardType = 0x11;
        layer.videoType = 0x11;
        layer.videoIdx = 0;
        layer.flag = flag;
        layer.width = winW;
        layer.height = winH;
        group->layers().setOGLayers({layer});
    }
};

std::array<ScalerPhase, kScalerPhases> table(int32_t in, int32_t out, bool vertical) {
    // Takes the tap count from scalerTaps, so the table is computed with the count the tests
    // expect for the same sizes. The table starts zeroed, and the tests rely on unused taps
    // reading 0.
    SScalerFilterParam p;
    p.inputSize = in;
    p.outputSize = out;
    p.taps = scalerTaps(in, out, vertical);
    std::array<ScalerPhase, kScalerPhases> t{};
    calcScalerCoef(p, t);
    return t;
}

}  // namespace

TEST(ScalerCoefficients, TapsGrowWithTheDownscalingRatio) {
    struct Case {
        int32_t in, out;
        bool vertical;
        int32_t taps;
    };
    // The counts fit 4 * in / out, never below 4 and capped at 16 horizontally and 8 vertically.
    // 1080 to 720 gives 4 * 1.5 = 6, 3840 to 100 would give 153 and stops at 16, and an output
    // size of 0 gives no taps instead of a division by zero.
    const Case cases[] = {{1920, 3840, false, 4}, {1920, 1920, false, 4}, {3840, 960, false, 16},
                          {3840, 100, false, 16}, {2160, 540, true, 8},   {1080, 720, true, 6},
                          {1920, 0, false, 0}};
    for (const Case& c : cases) EXPECT_EQ(scalerTaps(c.in, c.out, c.vertical), c.taps) << c.in << "->" << c.out;
}

TEST(ScalerCoefficients, EveryPhaseSumsToOneInTwelveFractionBits) {
    const auto up = table(1920, 3840, false);
    // Phase 0 lies exactly on an input sample, so that sample gets the full weight 4096 = 1.0 and
    // its neighbours get none.
    EXPECT_EQ((std::vector<int16_t>(up[0].begin(), up[0].begin() + 4)), (std::vector<int16_t>{0, 4096, 0, 0}));
    struct Case {
        int32_t in, out;
        bool vertical;
    };
    for (const Case& c : {Case{1920, 3840, false}, Case{3840, 960, false}, Case{2160, 540, true}, Case{1080, 720, true},
                          Case{1280, 1920, false}}) {
        const auto t = table(c.in, c.out, c.vertical);
        const int32_t taps = scalerTaps(c.in, c.out, c.vertical);
        for (int i = 0; i < kScalerPhases; ++i) {
            const int sum = std::accumulate(t[i].begin(), t[i].begin() + taps, 0);
            // 12 fraction bits make 1.0 equal to 4096. Rounding each coefficient may leave the sum
            // off by one; a larger error would change the picture's brightness.
            EXPECT_NEAR(sum, 4096, 1) << c.in << "->" << c.out << " phase " << i;
            for (int j = taps; j < kScalerMaxTaps; ++j) EXPECT_EQ(t[i][j], 0);
        }
    }
}

TEST_F(ScalerFrames, UpscalingGivesOneFourTapFramePerDirection) {
    showLayer(1920, 1080, 3840, 2160);
    const auto frames = fpgaFrames(buildDynamicScalerParam_ex(scalerParts(model()), {group}, false));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(group->getScalerLayerCount(), 1);
    for (int direction = 0; direction < 2; ++direction) {
        const Bytes& f = frames[direction];
        // 53 bytes of head, then 64 phases of 4 taps at 2 bytes each: 53 + 512 = 565. The header's
        // 549 leaves out its own 16 bytes.
        ASSERT_EQ(f.size(), 565u);
        // Byte 23 is the direction, 0 for horizontal and 1 for vertical. 4000 and 0400 are low
        // byte first: 64 phases and 4 taps.
        const std::string head = colortest::header(1, group->getActiveCanvasIdx(), 549) +
                                 "18 0000 07 0000 01 0" + std::to_string(direction) +
                                 " 01 00 0000000000000000000000 4000 0400 01 01 0c 000000000000000000";
        EXPECT_EQ(colortest::hexOf(Bytes(f.begin(), f.begin() + 53)), colortest::hexOf(hexBytes(head)));
        EXPECT_EQ(colortest::hexOf(Bytes(f.begin() + 53, f.begin() + 61)), "0000001000000000");  // phase 0: 0, 4096, 0, 0
    }
}

TEST_F(ScalerFrames, DownscalingCutsLongTablesIntoChunks) {
    showLayer(3840, 2160, 960, 540);
    const auto frames = fpgaFrames(buildDynamicScalerParam_ex(scalerParts(model()), {group}, false));
    // Horizontal: 16 taps, 1024 coefficients in two chunks; vertical: 8 taps, one chunk.
    ASSERT_EQ(frames.size(), 3u);
    const int expected[3][4] = {{0, 2, 0, 16}, {0, 2, 1, 16}, {1, 1, 0, 8}};  // direction, chunks, chunk, taps
    for (size_t i = 0; i < frames.size(); ++i) {
        // A chunk holds 512 coefficients, so each frame has 53 + 1024 = 1077 bytes. 64 phases of
        // 16 taps fill two chunks, and 64 phases of 8 taps fill one.
        ASSERT_EQ(frames[i].size(), 1077u) << i;
        EXPECT_EQ(frames[i][23], expected[i][0]);
        EXPECT_EQ(frames[i][24], expected[i][1]);
        EXPECT_EQ(frames[i][25], expected[i][2]);
        EXPECT_EQ(frames[i][39], expected[i][3]);
    }
}

TEST_F(ScalerFrames, BypassModeScalesNothingAndTheHotBackupTablesAreEmpty) {
    showLayer(3840, 2160, 960, 540);
    setPairs(1, {{1, video(5, 0x11, 0x11, 0), video(6, 0x11, 0x11, 0)}});
    // In device mode 1 the same 4:1 reduction gets the 4-tap tables of unscaled video, one frame
    // per direction, instead of the 16 and 8 taps it gets otherwise.
    basic().setDeviceMode(1);
    const auto frames = fpgaFrames(buildDynamicScalerParam_ex(scalerParts(model()), {group}, false));
    ASSERT_EQ(frames.size(), 2u);
    for (const Bytes& f : frames) {
        EXPECT_EQ(f.size(), 565u);
        EXPECT_EQ(f[39], 4);
    }
    EXPECT_TRUE(buildHotBackupDynamicScalerParam_ex(scalerParts(model()), {group}, 0).empty());
}

TEST_F(ScalerFrames, HotBackupTablesUseThePartnerVideo) {
    showLayer(1920, 1080, 3840, 2160);
    EXPECT_TRUE(buildHotBackupDynamicScalerParam_ex(scalerParts(model()), {group}, 0).empty())
        << "no pairs enabled";
    // Pairs alone are not enough: the list stays empty until the global enable is set below.
    setPairs(0, {{1, video(5, 0x11, 0x11, 0), video(6, 0x11, 0x11, 0)}});
    EXPECT_TRUE(buildHotBackupDynamicScalerParam_ex(scalerParts(model()), {group}, 0).empty()) << "hot backup off";
    basic().setInputHotBackupGlobalEnable(1);
    SVideoClipBlock clip;
    clip.width = 3840;
    clip.height = 2160;
    // The partner's size comes from its own port in slot 6, so its clip is set there and not
    // through the layer.
    chassis.tree()->getInputPortSimulator(6, 0x11, 0, true)->getVideoSource()->setClipRect(clip);
    const auto frames = fpgaFrames(buildHotBackupDynamicScalerParam_ex(scalerParts(model()), {group}, 0));
    // The partner's 3840 x 2160 clip into the 3840 x 2160 window: 4 taps.
    ASSERT_EQ(frames.size(), 2u);
    // Byte 22 is 3 in the partner's tables and 1 in the layer's own tables.
    EXPECT_EQ(frames[0][22], 3);
    EXPECT_EQ(frames[0][39], 4);
}

TEST_F(ScalerFrames, LayersWithoutTheirSourceGetNoTables) {
    // The same layer gives two frames with the default flag 0x08; with flag 0 it gives none.
    showLayer(1920, 1080, 3840, 2160, 0x00);
    EXPECT_TRUE(buildDynamicScalerParam_ex(scalerParts(model()), {group}, false).empty());
}

TEST_F(ScalerFrames, ActualLayerVideoFollowsTheLayerBackupStates) {
    CDeviceSimulatorHelper& h = model();
    const SVideoId master = video(5, 0x11, 0x11, 0);
    const SVideoId backup = video(6, 0x11, 0x11, 0);
    setPairs(0, {{1, master, backup}});
    // v goes in as the layer's configured video and may come back as its partner, so it is set to
    // master again after a call that can change it. The last argument picks which of the two
    // videos is asked for.
    SVideoId v = master;
    EXPECT_FALSE(GetHotBackupActualLayerVideoInfo(basic(), model().layerBackupMap(), 0, v, 0)) << "hot backup off, which 0";
    EXPECT_EQ(v, master);
    EXPECT_TRUE(GetHotBackupActualLayerVideoInfo(basic(), model().layerBackupMap(), 0, v, 1));
    EXPECT_EQ(v, master);

    basic().setInputHotBackupGlobalEnable(1);
    uint8_t state = 0;
    EXPECT_FALSE(h.layerBackupMap().findState(100, master, state));
    // A lookup that finds nothing still writes the state: the 0 set above becomes 255, so callers
    // must go by the return value.
    EXPECT_EQ(state, 255);
    h.layerBackupMap().set(100, master, 1);  // key 100: away from any group's layers
    ASSERT_TRUE(h.layerBackupMap().findState(100, master, state));
    EXPECT_EQ(state, 1);
    // This lookup takes no layer key and still finds the entry stored under key 100.
    EXPECT_TRUE(h.layerBackupMap().findStateAnyLayer(master, state));
    SVideoId partner;
    // The pair is searched from both sides: asking with the backup gives the master.
    ASSERT_TRUE(findHotBackupVideoInfo(basic(), backup, partner));
    EXPECT_EQ(partner, master);
    EXPECT_TRUE(findHotBackupEnable(basic(), backup));

    v = master;
    EXPECT_TRUE(GetHotBackupActualLayerVideoInfo(basic(), model().layerBackupMap(), 100, v, 1));
    EXPECT_EQ(v, backup) << "state 1 = switched: the partner is shown";
    v = master;
    // With the layer switched, asking for 0 still gives the configured video, and the call returns
    // true because hot backup is now on.
    EXPECT_TRUE(GetHotBackupActualLayerVideoInfo(basic(), model().layerBackupMap(), 100, v, 0));
    EXPECT_EQ(v, master);
    h.layerBackupMap().set(100, SVideoId{}, 0);
}
