// Scaler windows: the seven layer frames, the piece frames of the layer
// split, the bypass-mode pairs, the hot-backup variant and the order of the
// collected layer scaler frames.

#include "fpga/LayerScalerFrames.h"
#include "fpga2_TestSupport.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "support/LogCapture.h"
#include "model/DeviceModel.h"

using namespace fpga2test;
using colortest::fpgaFrames;
using colortest::header;
using colortest::hexOf;

namespace {

// Frame fields are little-endian: bytes 80 07 read as 0x0780, which is 1920. at() throws on a
// frame too short for the field, so a truncated frame fails the test.
uint16_t u16(const Bytes& f, size_t at) { return static_cast<uint16_t>(f.at(at) | f.at(at + 1) << 8); }

// Output window {x, y, w, h} and target sizes of a frame's record.
std::vector<int> outputOf(const Bytes& f) {
    // The record stores its window axis by axis, as x, width, y, height at bytes 52, 54, 56 and
    // 58, so the offsets are reordered here to give x, y, w, h.
    return {u16(f, 52), u16(f, 56), u16(f, 54), u16(f, 58), u16(f, 66), u16(f, 81)};
}

// Gives each test one group with a 1920 x 1080 canvas and one input board in slot 5 with ports 0
// to 2. Both pointers are null until SetUp has run.
struct LayerScalerFrames : FrameFixture {
    COutputGroup* group = nullptr;
    CInputBoardSimulator* board = nullptr;
    void SetUp() override {
        FrameFixture::SetUp();
        board = chassis.addInputBoard(5, {0, 1, 2});
        group = model().addOutputGroup(0, 1, 1);
        group->ports().setCanvasSize(1920, 1080);
        // The source clip equals the canvas, so a full-canvas layer needs no scaling and its
        // input, output and target sizes all come out as 1920 x 1080.
        for (uint8_t idx : {0, 1, 2}) {
            SVideoClipBlock clip;
            clip.width = 1920;
            clip.height = 1080;
            board->getInputPort(idx)->getVideoSource()->setClipRect(clip);
        }
    }
    // Slot 5 must match the board added in SetUp, and videoIdx must be one of its ports 0 to 2.
    // sourceType keeps its default, which the warning text below prints as 0.
    static SOGLayerInfo layer(int32_t id, uint8_t videoIdx, SRect window) {
        SOGLayerInfo l;
        l.layerId = id;
        l.boardSlot = 5;
        l.boardType = 0x11;
        l.videoType = 0x11;
        l.videoIdx = videoIdx;
        l.flag = 0x08;
        l.x = window.x;
        l.y = window.y;
        l.width = window.width;
        l.height = window.height;
        return l;
    }
};

}  // namespace

TEST_F(LayerScalerFrames, NoLayersGiveSevenInvalidFrames) {
    group->layers().clearOGLayers();
    // The null group adds no frames. The seven come from the real group, one for each layer
    // position whether used or not.
    const auto frames = fpgaFrames(buildScalerParam_ex(scalerParts(model()), {group, nullptr}, 0));
    ASSERT_EQ(frames.size(), 7u);
    for (size_t u = 0; u < frames.size(); ++u) {
        char text[80];
        std::snprintf(text, sizeof(text), "1a 00 00 00 %02x00 00 01", static_cast<int>(u));
        // The 16-byte header, 8 bytes of text and 72 zero bytes make 96, so the payload is the 80
        // given to header(). Byte 20 holds the layer index and byte 22 the validity, 0 here.
        EXPECT_EQ(hexOf(frames[u]), hexOf(hexBytes(header(1, group->getActiveCanvasIdx(), 80) + text + std::string(144, '0'))));
    }
}

TEST_F(LayerScalerFrames, OneFullCanvasLayerGetsItsFrameAndTwoHalves) {
    group->layers().setOGLayers({layer(1, 0, {0, 0, 1920, 1080})});
    const auto frames = fpgaFrames(buildScalerParam_ex(scalerParts(model()), {group}, 0));
    ASSERT_EQ(frames.size(), 9u);
    // Sizes are little-endian: 8007 is 1920 and 3804 is 1080. The string starts at byte 40 of the
    // frame, after the board bytes.
    const std::string window =
        "00 000000 0000 8007 0000 3804 0000 8007 0000 3804 00 00 8007 0000 8007 0000 0000 0000 0000 00"
        " 3804 0000 3804 0000 0000 0000 0000 00 00000000";
    EXPECT_EQ(hexOf(frames[0]), hexOf(hexBytes(header(1, group->getActiveCanvasIdx(), 80) +
                                               "1a 00 00 00 0000 01 01 0000000000000000 0500 11 00 11 00 0000" + window)));
    for (size_t u = 1; u < 7; ++u) EXPECT_EQ(frames[u][22], 0) << u;
    // Pieces: set counters 0 and 1, halves of the canvas, whole-layer targets.
    EXPECT_EQ(frames[7][18], 0);
    EXPECT_EQ(frames[8][18], 1);
    EXPECT_EQ(frames[7][22], 5);
    // A piece narrows the output window to 960 but keeps the layer's 1920 x 1080 as target sizes,
    // so both halves share one scale.
    EXPECT_EQ(outputOf(frames[7]), (std::vector<int>{0, 0, 960, 1080, 1920, 1080}));
    EXPECT_EQ(outputOf(frames[8]), (std::vector<int>{960, 0, 960, 1080, 1920, 1080}));
    EXPECT_EQ(group->getScalerLayerCount(), 1);
}

TEST_F(LayerScalerFrames, ACoveredLayerKeepsItsLayerFrameButGetsNoPiece) {
    // Layers are listed bottom first, so the second one hides the 800 x 600 window of the first
    // completely.
    group->layers().setOGLayers({layer(1, 0, {100, 100, 800, 600}), layer(2, 1, {0, 0, 1920, 1080})});
    const auto frames = fpgaFrames(buildScalerParam_ex(scalerParts(model()), {group}, 0));
    ASSERT_EQ(frames.size(), 9u);
    EXPECT_EQ(frames[0][22], 1);
    EXPECT_EQ(frames[1][22], 1);
    for (size_t i = 7; i < 9; ++i) EXPECT_EQ(u16(frames[i], 20), 1) << "pieces of the upper layer only";
}

TEST_F(LayerScalerFrames, BypassModeSendsTwoFramesPerLayer) {
    basic().setDeviceMode(1);
    group->layers().setOGLayers({layer(1, 0, {0, 0, 640, 360}), layer(2, 1, {640, 0, 640, 360}), layer(3, 2, {0, 360, 640, 360})});
    const auto frames = fpgaFrames(buildScalerParam_ex(scalerParts(model()), {group}, 0));
    // Seven layer frames plus two for each of the three layers make 13.
    ASSERT_EQ(frames.size(), 13u);
    for (size_t i = 0; i < 6; ++i) {
        const Bytes& f = frames[7 + i];
        EXPECT_EQ(f[18], i);
        // Byte 18 counts on from 0 to 5 while the layer index repeats within a pair: 0, 0, 1, 1,
        // 2, 2.
        EXPECT_EQ(u16(f, 20), i / 2);
        EXPECT_EQ(f[22], 5);
        EXPECT_EQ(f[32], 5) << "board bytes in both";
        // The window fields start at byte 40. The first frame of a pair fills them, the second
        // leaves them all zero.
        const bool zeroWindow = std::all_of(f.begin() + 40, f.end(), [](uint8_t b) { return b == 0; });
        EXPECT_EQ(zeroWindow, i % 2 == 1) << i;
    }
    // The hot-backup variant sends seven empty frames in bypass mode.
    const auto hot = fpgaFrames(buildHotBackupScalerParam_ex(scalerParts(model()), {group}, 0));
    ASSERT_EQ(hot.size(), 7u);
    for (const Bytes& f : hot) EXPECT_EQ(f[22], 2);
}

TEST_F(LayerScalerFrames, ALayerOutsideTheCanvasIsInvalidAndWarned) {
    testsupport::LogCapture log;
    // The canvas covers columns 0 to 1919, so a layer starting at x 1920 overlaps it by nothing,
    // and no piece frames follow the seven.
    group->layers().setOGLayers({layer(1, 0, {1920, 0, 100, 100})});
    const auto frames = fpgaFrames(buildScalerParam_ex(scalerParts(model()), {group}, 0));
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(frames[0][22], 0);
    // The slot byte stays 0 as well, unlike the failed hot-backup substitution below, which keeps
    // slot 5.
    EXPECT_EQ(frames[0][32], 0);
    EXPECT_TRUE(log.contains("setScalerParam_ex: layer=0 not in opBoard, sourceType=0, slot=5, boardType=17"));
    EXPECT_TRUE(log.contains("setScalerParam_ex: op.w=1920, op.h=1080, layer.x=1920, layer.y=0, layer.w=100, layer.h=100"));
}

TEST_F(LayerScalerFrames, HotBackupWindowsWithoutAPartnerAreInvalidButFilled) {
    testsupport::LogCapture log;
    group->layers().setOGLayers({layer(1, 0, {0, 0, 1920, 1080})});
    const auto frames = fpgaFrames(buildHotBackupScalerParam_ex(scalerParts(model()), {group}, 0));
    ASSERT_EQ(frames.size(), 7u) << "no piece frame for a failed substitution";
    EXPECT_EQ(frames[0][22], 2);
    EXPECT_EQ(frames[0][32], 5);
    EXPECT_TRUE(log.contains("cur video noValid HotBackup"));
}

TEST_F(LayerScalerFrames, SameSizeNeverExtends) {
    SScalerWindow w;
    // With input and output equal there is nothing to scale, so the result is false although the
    // edge extension is possible in the last call.
    EXPECT_FALSE(getInputAndOutputInfo(&w, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080},
                                       {0, 0, 1920, 1080}, false, true));
    EXPECT_EQ(w.scaling, 0);
    EXPECT_EQ(w.hExtended, 0);
    EXPECT_FALSE(getInputAndOutputInfo(nullptr, {}, {}, {0, 0, 10, 10}, {0, 0, 10, 10}, false, true));
    SScalerWindow untouched;
    untouched.inX = 77;
    // The last two rectangles do not overlap. The call must return before it writes to the window,
    // and the 77 set beforehand shows that it did.
    EXPECT_FALSE(getInputAndOutputInfo(&untouched, {0, 0, 10, 10}, {}, {0, 0, 10, 10}, {20, 20, 5, 5}, false, true));
    EXPECT_EQ(untouched.inX, 77);
    // A downscaled piece away from the edges is extended.
    EXPECT_TRUE(getInputAndOutputInfo(&w, {960, 540, 960, 540}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080},
                                      {0, 0, 480, 270}, false, true));
    EXPECT_EQ(w.hExtended, 1);
    // Input 960 x 540 goes to 480 x 270, half size. The piece starts inside the source, so there
    // is room to move its left edge 8 pixels out, from 960 to 952.
    EXPECT_EQ(w.inX, 960 - 8);
}

TEST_F(LayerScalerFrames, CollectedFramesComeInTheirFixedOrder) {
    // Without layers there are no piece frames, which keeps both runs of 0x1A frames at seven and
    // the total at 16.
    group->layers().clearOGLayers();
    std::vector<uint8_t> commands;
    for (const Bytes& f : fpgaFrames(buildLayerScalerFrames_ex(scalerParts(model()), {group})))
        commands.push_back(f[16]);
    std::vector<uint8_t> expected = {0x52};
    expected.insert(expected.end(), 7, 0x1A);
    expected.push_back(0x53);
    expected.insert(expected.end(), 7, 0x1A);
    EXPECT_EQ(commands, expected);
}
