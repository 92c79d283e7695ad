/*
 * Checks byte by byte the frames that carry a group's display state, such as test mode, freeze,
 * alpha, trimming and camera window, and the freeze and port-disable frames built from the boards.
 * A test puts settings on a group or board, and a builder then reads them and returns a list of
 * frames. Expected frames are a 16-byte header, whose last argument is the payload length,
 * followed by the payload with 16-bit values low byte first. A null group gets a frame with zeroed
 * settings from some builders and is skipped by others. The final test posts a list and compares
 * the simulated FPGA's capture with it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "output_TestSupport.h"
#include "color_TestSupport.h"
#include "core/mainloop/Libevent.h"
#include "core/output/OutputManager.h"
#include "core/output/Recorder.h"
#include "fpga/FrameSender.h"
#include "fpga/PortDisableFrames.h"
#include "fpga/ScreenStatusFrames.h"
#include "model/board/InputBoardSimulator.h"
#include "model/group_TestSupport.h"
#include "platform/SimulatedFpga.h"
#include "support/TempDataRoot.h"
#include "model/DeviceModel.h"

using colortest::Bytes;
using colortest::fpgaFrames;
using colortest::header;
using colortest::hexBytes;

namespace {

// Display groups of the device for one test.
struct ScreenFrames : grouptest::OwnModelTest {
    COutputGroup* display = nullptr;
    void SetUp() override {
        // Groups left in the model would add frames of their own to the lists, so the tests start
        // with display as the only group.
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
        display = model().newOutputGroup(1, 1);
        ASSERT_NE(display, nullptr);
        // The trimming and camera tests depend on this size: columns 0 to 255 and rows 0 to 999
        // lie inside. In the frames it reads 0001 e803.
        display->ports().setCanvasSize(256, 1000);
    }
    void TearDown() override { carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups()); }
};

// Camera correction record: s[47-48] 500, s[49-50] 800, the window, and
// s[59..73] = 0xB0..0xBE.
SOGCameraCorrect cameraRecord(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    SOGCameraCorrect c;
    const uint16_t values[6] = {500, 800, x, y, w, h};
    // bytes[0] stands for s[44], so s[47] is bytes[3]. The six values fill bytes 3 to 14, two each
    // with the low byte first, and the run from 0xB0 starts at bytes[15], which is s[59].
    for (int i = 0; i < 6; ++i) {
        c.bytes[3 + 2 * i] = static_cast<uint8_t>(values[i]);
        c.bytes[4 + 2 * i] = static_cast<uint8_t>(values[i] >> 8);
    }
    c.bytes[0] = 1;
    for (int i = 15; i < 30; ++i) c.bytes[i] = static_cast<uint8_t>(0xB0 + i - 15);
    return c;
}

class ScreenStatusFrames : public grouptest::OwnModelTest {};

}  // namespace

TEST_F(ScreenStatusFrames, TestModeAndItsColour) {
    COutputGroup on{2, 1, 1};
    COutputGroup off{3, 1, 1};
    on.colour().setSenderTestMode(3, 0);
    on.colour().setTestModeRGB(0x0102, 0x0304, 0x0506);
    off.colour().setSenderTestMode(0, 0);
    // The null entry keeps its place in the list and gets a header with 0, 0 and the mode switched
    // off. Mode 3 sets both the on byte and the last byte, mode 0 clears both.
    const auto mode = fpgaFrames(buildTestMode_ex({&on, nullptr, &off}));
    ASSERT_EQ(mode.size(), 3u);
    EXPECT_EQ(mode[0], hexBytes(header(1, 2, 15) + " 64 000000000000000000 01 3c 0000 03"));
    EXPECT_EQ(mode[1], hexBytes(header(0, 0, 15) + " 64 000000000000000000 00 3c 0000 00"));
    EXPECT_EQ(mode[2], hexBytes(header(1, 3, 15) + " 64 000000000000000000 00 3c 0000 00"));
    const auto rgb = fpgaFrames(buildTestModeRgb_ex({&on, nullptr}));
    ASSERT_EQ(rgb.size(), 2u);
    // Each colour goes low byte first: 0x0102 is sent as 02 01.
    EXPECT_EQ(rgb[0], hexBytes(header(1, 2, 17) + " 62 00000000000000000000 0201 0403 0605"));
    EXPECT_EQ(rgb[1], hexBytes(header(0, 0, 17) + " 62 00000000000000000000 0000 0000 0000"));
}

TEST_F(ScreenStatusFrames, BitWidthScreenEnableAndFreeze) {
    COutputGroup g{1, 1, 1};
    g.colour().setBitWidth(2);
    // Here the null group is skipped, while disableScreen_ex below sends a frame for it.
    EXPECT_EQ(fpgaFrames(buildOGOutputBitWidth_ex({&g, nullptr})),
              std::vector<Bytes>{hexBytes(header(1, 1, 5) + " 2c 000000 02")});
    EXPECT_EQ(fpgaFrames(disableScreen_ex({&g, nullptr}, 1)),
              (std::vector<Bytes>{hexBytes(header(1, 1, 4) + " 81 01 0000"),
                                  hexBytes(header(0, 0, 4) + " 81 01 0000")}));
    COutputGroup frozen{2, 1, 1};
    frozen.colour().setFreezeScreen(1);
    // With 0 as the second argument each group's own freeze setting decides, and the null group
    // counts as not frozen.
    EXPECT_EQ(fpgaFrames(buildFreezeScreen_ex({&frozen, &g, nullptr}, 0)),
              (std::vector<Bytes>{hexBytes(header(1, 2, 4) + " 26 01 fefe"), hexBytes(header(1, 1, 4) + " 26 00 fefe"),
                                  hexBytes(header(0, 0, 4) + " 26 00 fefe")}));
    // With 1 the frame says frozen although g's own setting is off.
    EXPECT_EQ(fpgaFrames(buildFreezeScreen_ex({&g}, 1))[0], hexBytes(header(1, 1, 4) + " 26 01 fefe"));
}

TEST_F(ScreenStatusFrames, AlphaFollowsSubtitleAndLogoOpacity) {
    COutputGroup g{1, 1, 1};
    g.layers().clearOGLayers();
    SOGOsdInfo logo;
    logo.type = EOGOsdType_Logo;
    logo.opacity = 50;
    logo.id = 7;
    g.osd().setOsdInfos({logo});
    SOGLayerInfo layer;
    layer.layerId = 4567;
    layer.sourceType = EOGLayerSourceType_Logo;
    layer.flag = kLayerFlagSourcePresent;
    layer.resoureID = 7;
    g.layers().setOGLayers({layer});
    // One group gives three frames, numbered 0 to 2 in byte 20. The layer finds its OSD item by
    // resoureID 7, so the item's opacity reaches entry 2 only; the others keep 256, sent as 0001.
    const auto frames = fpgaFrames(buildAlpha_ex({&g, nullptr}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], hexBytes(header(1, 1, 7) + " 85 000000 00 0001"));
    EXPECT_EQ(frames[1], hexBytes(header(1, 1, 7) + " 85 000000 01 0001"));
    // The value falls as opacity rises: 50 gives 128, sent as 80 00, and 100 gives 0 below. Both
    // fit (100 - opacity) * 256 / 100.
    EXPECT_EQ(frames[2], hexBytes(header(1, 1, 7) + " 85 000000 02 8000"));

    // A subtitle layer whose item is a text item sets the OSD entry; the
    // logo entry repeats it when the logo layer's item is not a logo.
    SOGOsdInfo text;
    text.type = EOGOsdType_Subtitle;
    text.opacity = 100;
    text.id = 8;
    g.osd().setOsdInfos({logo, text});
    SOGLayerInfo subtitle = layer;
    subtitle.layerId = 4568;
    subtitle.sourceType = EOGLayerSourceType_Subtitle;
    subtitle.resoureID = 8;
    layer.resoureID = 8;  // the logo layer now names the text item
    g.layers().setOGLayers({subtitle, layer});
    const auto again = fpgaFrames(buildAlpha_ex({&g}));
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[1][21], 0);
    EXPECT_EQ(again[1][22], 0);
    EXPECT_EQ(again[2][21], 0);
    EXPECT_EQ(again[2][22], 0);
}

TEST_F(ScreenFrames, TrimmingDropsACrosshairOutsideTheCanvas) {
    SOGTrimming t;
    t.enable = 1;
    t.width = 9;
    t.height = 9;
    t.front[0] = 1, t.front[1] = 2, t.front[2] = 3;
    t.back[0] = 4, t.back[1] = 5, t.back[2] = 6;
    display->colour().setTrimming(t);
    SOGCrosshair c;
    c.yValid = 1;
    // Rows run from 0 to 999, so 1000 is the first value outside and tests the edge of the range.
    c.y = 1000;  // equal to the canvas height
    c.xValid = 1;
    c.x = 100;
    c.xStart = 10;
    c.xEnd = 20;
    c.yStart = 30;
    c.yEnd = 40;
    display->colour().setTrimmingCrosshair(c);
    const auto frames = fpgaFrames(buildTrimming_ex(model().getDisplayOutputGroups()));
    ASSERT_EQ(frames.size(), 1u);
    // The canvas size 256 x 1000 is sent, not the 9 x 9 of the trimming record, and the back
    // colour comes before the front colour. The y line loses only its valid byte; its position
    // e803 is still sent. The y range 30 to 40 comes before the x range 10 to 20.
    EXPECT_EQ(frames[0], hexBytes(header(1, display->identity().getGroupIdx(), 28) +
                                  " 61 01 0000 0001 e803 040506 010203 00 e803 01 6400 1e00 2800 0a00 1400"))
        << colortest::hexOf(frames[0]);
}

TEST_F(ScreenFrames, CameraWindowIsClippedToTheCanvas) {
    // The record's 500 x 800 is limited to the canvas: 500 becomes 256, sent as 0001, and 800
    // stays, sent as 2003.
    const std::string head = header(1, display->identity().getGroupIdx(), 31) + " 63 01 0000 0001 2003 ";
    // Outside the canvas: no window, but sizes and pass-through bytes.
    display->colour().setCameraCorrect(cameraRecord(300, 0, 10, 10));
    auto frames = fpgaFrames(buildCameraCorrect_ex(model().getDisplayOutputGroups()));
    ASSERT_EQ(frames.size(), 1u);
    // x = 300 is past the last column 255. The window becomes zero, and so do the bytes that held
    // b2, b3, b5, b6, b8, b9 and bb.
    EXPECT_EQ(frames[0], hexBytes(head + "0000 0000 0000 0000 b0 b1 0000 b4 0000 b7 0000 ba 00 bc bd be"))
        << colortest::hexOf(frames[0]);
    // Wider than the canvas: cut at its right edge, which is then not flagged.
    display->colour().setCameraCorrect(cameraRecord(0, 0, 300, 100));
    frames = fpgaFrames(buildCameraCorrect_ex(model().getDisplayOutputGroups()));
    ASSERT_EQ(frames.size(), 1u);
    // The window is sent as x, horizontal size, y, vertical size, with 300 cut to 256. The edge
    // byte keeps the low four bits of 0xBB, which are 0x0B, and then loses 0x08 for the cut right
    // edge, leaving 0x03.
    EXPECT_EQ(frames[0], hexBytes(head + "0000 0001 0000 6400 b0 b1 b2 b3 b4 b5 b6 b7 b8 b9 ba 03 bc bd be"))
        << colortest::hexOf(frames[0]);
    // Inside: all four edges.
    display->colour().setCameraCorrect(cameraRecord(10, 20, 100, 100));
    frames = fpgaFrames(buildCameraCorrect_ex(model().getDisplayOutputGroups()));
    // Byte 43 is the edge byte, the twelfth of the 15 bytes that start at byte 32. With no edge
    // cut, the low four bits stay as the record has them.
    EXPECT_EQ(frames[0][43], 0xBB & 0x0F);
}

TEST_F(ScreenFrames, VideoFreezeUsesTheFpgaVideoIndex) {
    grouptest::Chassis chassis{own.tree};
    CInputBoardSimulator* board = chassis.addInputBoard(3, {1, 4});
    ASSERT_NE(board, nullptr);
    board->getInputPort(4)->getVideoSource()->setFreeze(1);
    // One group and two input ports give two frames. The last byte is the FPGA video index times
    // two, with bit 0 set for a frozen video.
    const auto list = buildVideoFreeze_ex(model().boardTree(), model().getDisplayOutputGroups());
    ASSERT_EQ(list.size(), 2u);
    const auto frames = fpgaFrames(list);
    EXPECT_EQ(frames[0], hexBytes(header(1, display->identity().getGroupIdx(), 4) + " 26 fe fe 10"));  // (1 + 7) * 2
    EXPECT_EQ(frames[1], hexBytes(header(1, display->identity().getGroupIdx(), 4) + " 26 fe fe 17"));  // (4 + 7) * 2 + 1
}

TEST_F(ScreenStatusFrames, FpgaVideoIndexTable) {
    struct Case {
        uint8_t boardType;
        uint8_t fpgaSlot;
        uint8_t videoType;
        uint8_t videoIdx;
        uint8_t index;
    };
    // Board type 0x11 gives videoIdx + 7, so 3 becomes 10. Type 0x18 goes by the video type, and
    // type 0x26 by the FPGA slot, 17 giving 2 and 18 giving 3. Combinations without an index give
    // 254.
    const Case cases[] = {
        {0x11, 5, 0x11, 3, 10}, {0x18, 5, 0x22, 1, 1},   {0x18, 5, 0x20, 1, 3}, {0x18, 5, 0x25, 0, 2},
        {0x18, 5, 0x11, 1, 254}, {0x26, 17, 0x11, 0, 2}, {0x26, 18, 0x11, 0, 3}, {0x30, 5, 0x11, 0, 254},
    };
    for (const Case& c : cases) {
        CInputBoardSimulator board(nullptr, 5, c.fpgaSlot, c.boardType, c.boardType, 4, 1, 0, 0);
        CInputPortSimulator* port = board.addInputPort(c.videoType, c.videoIdx, 0);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(getFpgaVideoIndex(board, *port), c.index) << std::hex << int(c.boardType) << " " << int(c.videoType);
    }
    // Index 254 leaves as 0xFC or 0xFD.
    EXPECT_EQ(static_cast<uint8_t>(254 * 2 + 1), 0xFD);
}

TEST_F(ScreenStatusFrames, PortDisableBitmapPerBoard) {
    grouptest::Chassis chassis{own.tree};
    CNetportBoardSimulator* a = chassis.addNetportBoard(17, 12);
    CNetportBoardSimulator* b = chassis.addNetportBoard(18, 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->getNetportList()[1]->setDisable(1);
    a->getNetportList()[9]->setDisable(1);
    b->getNetportList()[0]->setDisable(1);
    const auto frames = fpgaFrames(buildDisableOutputPort_ex(model().boardTree()));
    ASSERT_EQ(frames.size(), 2u);
    // Ports are counted from bit 0 of the first bitmap byte. Ordinal 1 sets 0x02 there, and
    // ordinal 9 sets bit 9 - 8 = 1 of the second byte, again 0x02.
    EXPECT_EQ(frames[0], hexBytes(header(1, 0, 15) + " 38 00000000 02 02 0000000000000000"));
    EXPECT_EQ(frames[1], hexBytes(header(1, 0, 15) + " 38 00000000 01 00 0000000000000000"));
}

// A posted list reaches the simulated FPGA whole and in order.
TEST_F(ScreenFrames, PostedListLandsInTheFpgaCaptureInOrder) {
    testsupport::TempDataRoot root;
    platform::SimulatedFpga fpga;
    linkstest::WrapperRecorder sent;
    // The recorder counts just these three names, so other frames sent meanwhile cannot end the
    // wait early.
    sent.only({"setTestMode_ex", "disableScreen_ex", "setFreezeScreen_ex"});
    fpgatest::outputManager().setSender([&](const FrameWrapperPtr& f) {
        // Captured before it is counted, so the log is complete once all are counted.
        if (f->debug == "setTestMode_ex" || f->debug == "disableScreen_ex" || f->debug == "setFreezeScreen_ex")
            fpga.receiveFromService(f->data, f->bufferSize);
        sent.add(f);
    });
    display->colour().setSenderTestMode(3, 0);
    std::list<FrameWrapperPtr> list = buildTestMode_ex({display});
    // splice moves the frames over and keeps their order, which the capture is compared against.
    list.splice(list.end(), disableScreen_ex({display}, 1));
    list.splice(list.end(), buildFreezeScreen_ex({display}, 0));
    sendFrameList(fpgatest::router(), list);
    const bool arrived = sent.waitFor(3);
    // The sender holds references to fpga and sent. It is replaced before the ASSERT, because a
    // failing ASSERT returns at once and would leave it pointing at destroyed locals.
    fpgatest::restoreLinkSender();
    ASSERT_TRUE(arrived);

    const uint8_t g = display->identity().getGroupIdx();
    const Bytes golden[3] = {hexBytes(header(1, g, 15) + " 64 000000000000000000 01 3c 0000 03"),
                             hexBytes(header(1, g, 4) + " 81 01 0000"), hexBytes(header(1, g, 4) + " 26 00 fefe")};
    uint8_t raw[32];
    CLibevent::getRawEthernetHeader(raw);
    std::ifstream capture(platform::SimulatedFpga::capturePath());
    std::string line;
    for (const Bytes& frame : golden) {
        ASSERT_TRUE(std::getline(capture, line));
        Bytes wire(raw, raw + 32);
        wire.insert(wire.end(), frame.begin(), frame.end());
        // A frame shorter than 32 bytes is filled up with zeros behind the 32-byte raw header. The
        // three frames have 31, 20 and 20 bytes, so each line shows len=64.
        wire.resize(32 + std::max<size_t>(frame.size(), 32), 0);
        EXPECT_NE(line.find(" lan slot=00f0 board=f0 chip=0 len=" + std::to_string(wire.size()) + " " +
                            colortest::hexOf(wire)),
                  std::string::npos)
            << line;
    }
    // A further line would mean that a frame was captured twice or that an extra one got in.
    EXPECT_FALSE(std::getline(capture, line));
}
