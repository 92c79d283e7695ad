#include <gtest/gtest.h>

#include "color_TestSupport.h"
#include "fpga/LayoutVsyncFrames.h"
#include "model/group_TestSupport.h"

using colortest::Bytes;
using colortest::fpgaFrames;
using colortest::header;
using colortest::hexBytes;

namespace {

struct LayoutVsyncFrames : ::testing::Test {
    grouptest::Chassis chassis;
    void SetUp() override { grouptest::helper().clearOutputGroups(); }
    void TearDown() override {
        grouptest::helper().clearOutputGroups();
        grouptest::helper().getDeviceParam().setDeviceMode(0);
    }
};

TEST_F(LayoutVsyncFrames, LayoutFrames) {
    ASSERT_NE(chassis.addNetportBoard(17, 4), nullptr);
    ASSERT_NE(chassis.addNetportBoard(18, 4), nullptr);
    COutputGroup a{3, 1, 1}, b{4, 1, 0}, mapped{5, 1, 2};
    a.setEnableLayout(1);
    const uint8_t data[3] = {0xA1, 0xA2, 0xA3};

    EXPECT_TRUE(setLayout_ex({&a}, 45, 7, data, 3, false).empty());
    EXPECT_TRUE(setLayout_ex({&a}, 0xFFFF, 7, nullptr, kMaxLayoutBytes + 1, false).empty());
    std::vector<uint8_t> big(kMaxLayoutBytes + 1);
    EXPECT_TRUE(setLayout_ex({&a}, 0xFFFF, 7, big.data(), big.size(), false).empty());
    const auto all = fpgaFrames(setLayout_ex({&a, &b, &mapped, nullptr}, 0xFFFF, 7, data, 3, false));
    ASSERT_EQ(all.size(), 16u);  // two groups times eight net ports
    EXPECT_EQ(all[0].size(), 31u);
    EXPECT_EQ(all[0][16], 0x8A);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i][5], i < 8 ? 3 : 4);
        EXPECT_EQ(Bytes(all[i].begin() + 21, all[i].end()), (Bytes{7, 0, 2, 2, 0, 0, 7, 0xA1, 0xA2, 0xA3}));
        EXPECT_EQ(all[i][3], 0);
    }

    // Enable frames: the group's own enable AND the value.
    EXPECT_EQ(fpgaFrames(enableLayout_ex({&a, &b, &mapped}, 1)),
              (std::vector<Bytes>{hexBytes(header(1, 3, 9) + "8a ffff 0000 0100 01 01"),
                                  hexBytes(header(1, 4, 9) + "8a ffff 0000 0100 01 00")}));
    const auto update = fpgaFrames(updateLayout_ex({&a}, 0xFFFF, 7, data, 3, false));
    ASSERT_EQ(update.size(), 10u);
    EXPECT_EQ(update.front()[24], 0);
    EXPECT_EQ(update.back()[24], 1);

    // A disabled layout is followed by the receiving-card broadcast.
    const auto og = enableOGLayout_ex({&b});
    ASSERT_EQ(og.size(), 2u);
    EXPECT_EQ(og.back()->debug, "makeRcvCardBroadcastFrame");
    EXPECT_EQ(og.back()->controlType, 3);
}

TEST_F(LayoutVsyncFrames, VsyncSources) {
    CInputBoardSimulator* board = chassis.addInputBoard(3, {0, 1});
    ASSERT_NE(board, nullptr);
    COutputGroup* g = grouptest::helper().newOutputGroup(1, 1);
    ASSERT_NE(g, nullptr);
    g->setVsyncMode(2);
    g->setFrameInterval(0, 60.0);
    const uint8_t idx = g->getGroupIdx();
    auto frames = fpgaFrames(setVsync_ex());
    ASSERT_EQ(frames.size(), 1u);
    const float custom = g->getVsyncInfo().customFreq;
    ASSERT_EQ(custom, 60.0f);
    EXPECT_EQ(frames[0], hexBytes(header(1, idx, 18) + "34 000000 02 05ca1f00 00000000 00 0000 00 00"));
    EXPECT_EQ(g->getVsyncInfo().current.mode, 2);

    // An input video with a live signal: kind 0, its FPGA slot and index.
    g->setVsyncMode(0);
    g->setVsyncSource(3, 0x11, 0, 0x11, 1);
    frames = fpgaFrames(setVsync_ex());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][20], 0);
    EXPECT_EQ(frames[0][29], 1);
    EXPECT_EQ(frames[0][30] | frames[0][31] << 8, board->getFpgaSlot());
    EXPECT_EQ(frames[0][32], 1);

    // Working mode 1 and no layers with a live input: kind 2.
    grouptest::helper().getDeviceParam().setDeviceMode(1);
    frames = fpgaFrames(setVsync_ex());
    EXPECT_EQ(frames[0][20], 2);
    EXPECT_EQ(frames[0][29], 0);
    EXPECT_EQ(frames[0][30], 0);  // fresh frame: nothing of the previous source
}

}  // namespace
