/*
 * Checks the frames that carry layout data and those that choose a group's vsync source, and the
 * search for a usable mosaic cell. Boards are plugged into a simulated chassis, groups are
 * configured through their ports, and the builders then turn that state into frames compared byte
 * by byte. The vsync test changes one group step by step and rebuilds after each change, so its
 * later checks depend on the settings left by the earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "color_TestSupport.h"
#include "fpga/LayoutVsyncFrames.h"
#include "model/board/VideoSource.h"
#include "model/group_TestSupport.h"
#include "model/DeviceModel.h"

using colortest::Bytes;
using colortest::fpgaFrames;
using colortest::header;
using colortest::hexBytes;

namespace {

// The groups and the device mode belong to a model that has to be emptied around each test.
// Clearing the groups returns effects, which are carried out here with the unwired defaults.
struct LayoutVsyncFrames : grouptest::OwnModelTest {
    grouptest::Chassis chassis{own.tree};
    void SetUp() override { carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups()); }
    void TearDown() override {
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
        // A failed ASSERT leaves a test body early, possibly with mode 1 still set, so the mode is
        // put back here and not just in the test.
        model().getDeviceParam().setDeviceMode(0);
    }
    std::list<FrameWrapperPtr> vsyncFrames() {
        return buildVsync_ex(model().boardTree(), model().getDeviceParam(), model().outputGroupList());
    }
};

TEST_F(LayoutVsyncFrames, LayoutFrames) {
    // Two boards of four net ports give the eight ports that slot 0xFFFF reaches.
    ASSERT_NE(chassis.addNetportBoard(17, 4), nullptr);
    ASSERT_NE(chassis.addNetportBoard(18, 4), nullptr);
    COutputGroup a{3, 1, 1}, b{4, 1, 0}, mapped{5, 1, 2};
    a.ports().setEnableLayout(1);
    const uint8_t data[3] = {0xA1, 0xA2, 0xA3};

    // Slot 45 holds no board, so nothing is built. The next two calls go one byte over the size
    // limit, with and without data.
    EXPECT_TRUE(buildLayout_ex(model().boardTree(), {&a}, 45, 7, data, 3, false).empty());
    EXPECT_TRUE(buildLayout_ex(model().boardTree(), {&a}, 0xFFFF, 7, nullptr, kMaxLayoutBytes + 1, false).empty());
    std::vector<uint8_t> big(kMaxLayoutBytes + 1);
    EXPECT_TRUE(buildLayout_ex(model().boardTree(), {&a}, 0xFFFF, 7, big.data(), big.size(), false).empty());
    const auto all =
        fpgaFrames(buildLayout_ex(model().boardTree(), {&a, &b, &mapped, nullptr}, 0xFFFF, 7, data, 3, false));
    // The group built with 2 as its last argument and the null entry add nothing.
    ASSERT_EQ(all.size(), 16u);  // two groups times eight net ports
    EXPECT_EQ(all[0].size(), 31u);
    EXPECT_EQ(all[0][16], 0x8A);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i][5], i < 8 ? 3 : 4);
        // The caller's three bytes end the frame, at 28 to 30, which gives the size of 31.
        EXPECT_EQ(Bytes(all[i].begin() + 21, all[i].end()), (Bytes{7, 0, 2, 2, 0, 0, 7, 0xA1, 0xA2, 0xA3}));
        EXPECT_EQ(all[i][3], 0);
    }

    // Enable frames: the group's own enable AND the value.
    EXPECT_EQ(fpgaFrames(enableLayout_ex(model().getDeviceParam(), {&a, &b, &mapped}, 1)),
              (std::vector<Bytes>{hexBytes(header(1, 3, 9) + "8a ffff 0000 0100 01 01"),
                                  hexBytes(header(1, 4, 9) + "8a ffff 0000 0100 01 00")}));
    const auto update =
        fpgaFrames(updateLayout_ex(model().boardTree(), model().getDeviceParam(), {&a}, 0xFFFF, 7, data, 3, false));
    // Eight data frames stand between an enable frame with 0 and one with 1, so the layout is off
    // while its data is replaced.
    ASSERT_EQ(update.size(), 10u);
    EXPECT_EQ(update.front()[24], 0);
    EXPECT_EQ(update.back()[24], 1);

    // A disabled layout is followed by the receiving-card broadcast.
    const auto og = enableOGLayout_ex(model().getDeviceParam(), {&b});
    ASSERT_EQ(og.size(), 2u);
    EXPECT_EQ(og.back()->debug, "makeRcvCardBroadcastFrame");
    EXPECT_EQ(og.back()->controlType, 3);
}

TEST_F(LayoutVsyncFrames, VsyncSources) {
    CInputBoardSimulator* board = chassis.addInputBoard(3, {0, 1});
    ASSERT_NE(board, nullptr);
    COutputGroup* g = model().newOutputGroup(1, 1);
    ASSERT_NE(g, nullptr);
    g->ports().setVsyncMode(2);
    g->ports().setFrameInterval(0, 60.0);
    const uint8_t idx = g->identity().getGroupIdx();
    auto frames = fpgaFrames(vsyncFrames());
    ASSERT_EQ(frames.size(), 1u);
    const float custom = g->ports().getVsyncInfo().customFreq;
    ASSERT_EQ(custom, 60.0f);
    // Bytes 21 to 24 hold the period: 05ca1f00 is 0x001FCA05, or 2083333, which is 125000000 / 60
    // without its fraction.
    EXPECT_EQ(frames[0], hexBytes(header(1, idx, 18) + "34 000000 02 05ca1f00 00000000 00 0000 00 00"));
    EXPECT_EQ(g->ports().getVsyncInfo().current.mode, 2);
    // Frequencies whose period is not a 32-bit tick count give 0.
    for (double hz : {0.01, -60.0, 0.0, std::nan("")}) {
        g->ports().setFrameInterval(0, hz);
        const auto f = fpgaFrames(vsyncFrames());
        EXPECT_EQ(Bytes(f[0].begin() + 21, f[0].begin() + 25), Bytes(4, 0)) << hz;
    }
    // Replaces the NaN left by the loop with a usable frequency.
    g->ports().setFrameInterval(0, 60.0);

    // An input video with a live signal: kind 0, its FPGA slot and index.
    g->ports().setVsyncMode(0);
    g->ports().setVsyncSource(3, 0x11, 0, 0x11, 1);
    frames = fpgaFrames(vsyncFrames());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][20], 0);
    EXPECT_EQ(frames[0][29], 1);
    // The frame names the board by its FPGA slot, which is read from the board and not taken from
    // chassis slot 3.
    EXPECT_EQ(frames[0][30] | frames[0][31] << 8, board->getFpgaSlot());
    EXPECT_EQ(frames[0][32], 1);

    // Working mode 1 and no layers with a live input: kind 2.
    model().getDeviceParam().setDeviceMode(1);
    frames = fpgaFrames(vsyncFrames());
    EXPECT_EQ(frames[0][20], 2);
    EXPECT_EQ(frames[0][29], 0);
    EXPECT_EQ(frames[0][30], 0);  // fresh frame: nothing of the previous source
    model().getDeviceParam().setDeviceMode(0);

    // A double-canvas group: the same frame again for its partner.
    COutputGroup* partner = model().newOutputGroup(1, 2);
    ASSERT_NE(partner, nullptr);
    g->ports().setDoubleCanvasValid(1);
    g->ports().setDoubleCanvasMapCanvas(partner->identity().getGroupIdx());
    frames = fpgaFrames(vsyncFrames());
    // The partner is a group of the model as well, yet the total is two: it gets the copy and no
    // frame of its own.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1][5], partner->identity().getGroupIdx());
    // Byte 5 is the group index. Once it is made equal, the whole frames can be compared.
    frames[1][5] = frames[0][5];
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(partner->ports().getVsyncInfo().current.mode, 0);
}

TEST_F(LayoutVsyncFrames, MosaicCellsInOrder) {
    SMosaicSource out;
    // A null source gives false, as does a mosaic in which no cell has a live input.
    EXPECT_FALSE(findMosaicValidInput(model().boardTree(), nullptr, out));
    CInputBoardSimulator* board = chassis.addInputBoard(3, {0, 1, 2, 3});
    ASSERT_NE(board, nullptr);
    // The default mosaic: four cells of slot 17, none plugged.
    CVideoSource mosaic(0x25);
    EXPECT_FALSE(findMosaicValidInput(model().boardTree(), &mosaic, out));

    // Cells ordered by x, then y; the first whose port exists with a live
    // signal wins (the cell at x 0 names a port the board does not have).
    auto cell = [](uint8_t videoIdx, int32_t x, int32_t y) {
        SVideoMosaicCell c;
        c.slot = 3;
        c.boardType = 0x11;
        c.videoType = 0x11;
        c.videoIdx = videoIdx;
        c.x = x;
        c.y = y;
        return c;
    };
    // The cells are passed in reverse. Sorted, they are video 9 at (0, 0), 1 at (1920, 0) and 2 at
    // (1920, 1080). Port 9 does not exist on the board, so video 1 is found before 2.
    mosaic.setMosaic({3840, 2160, 2, 2}, {cell(2, 1920, 1080), cell(1, 1920, 0), cell(9, 0, 0)});
    ASSERT_TRUE(findMosaicValidInput(model().boardTree(), &mosaic, out));
    EXPECT_EQ(out.videoIdx, 1);
    EXPECT_EQ(out.fpgaSlot, board->getFpgaSlot());
    EXPECT_EQ(out.fpgaBoardType, board->getFpgaBoardType());
}

}  // namespace
