/*
 * Feeds main-board reports and plug events into a model of the test's own and checks what reaches
 * the device record, the output groups and the recording services. A report goes in through the
 * main board of the tree, and the same timing is then read back from the record, from group 0 and
 * from the preview loopback. Plug handling returns effects, which show up in the services once
 * carryOutModelEffects has run.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "model/board_TestSupport.h"
#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "support/FakeModelServices.h"
#include "support/OwnModel.h"

using namespace boardtest;

namespace {

// A main-board report fed through the tree reaches the device record and
// output group 0; the preview list and plug events reach the groups.
class BoardGroupLinks : public ::testing::Test {
protected:
    // Group 0 has to exist before any report is fed, as its ports are where the timing is looked
    // for.
    void SetUp() override {
        group = own.state.addOutputGroup(0, 1, 0);
        ASSERT_NE(group, nullptr);
    }

    // 60 Hz output (period 2,083,333 of the 125 MHz clock), multiple 2.
    SFpgaBoardInfo timedRecord() const {
        // Multiple and period are written twice, at offsets 50 and 55, with equal values. The 3
        // and 5 further down come back as the zero-delay frame count and effect layer.
        SFpgaBoardInfo r = mainRecord(16, 4, 24, 4);
        r.set8(50, 2);
        r.set32(51, 2083333);
        r.set8(55, 2);
        r.set32(56, 2083333);
        r.set8(60, 3);
        r.set8(62, 5);
        r.set8(63, 1);
        r.set8(81, 1);
        return r;
    }

    testsupport::OwnModel own;
    CDeviceSimulator& tree = own.tree;
    SBoardPlugInfo plug;
    COutputGroup* group = nullptr;
};

}  // namespace

TEST_F(BoardGroupLinks, MainBoardVsyncReachesTheDeviceRecordAndGroupZero) {
    CMainBoardSimulator* main = tree.getMainBoard(true);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->dealFpgaBoardInfo(timedRecord()));

    const uint64_t packed = own.state.getDeviceParam().getCurVsyncInfo();
    EXPECT_EQ(packed & 0xFF, 2u);
    float freq = 0.0f;
    // Shifting out the multiple leaves the float's bits; the copy through memcpy turns them back
    // into a frequency, 125,000,000 / 2,083,333 or about 60.00001.
    const uint32_t bits = static_cast<uint32_t>(packed >> 8);
    std::memcpy(&freq, &bits, sizeof(freq));
    EXPECT_NEAR(freq, 60.0f, 0.001f);

    EXPECT_EQ(group->ports().getFreqMultInfo().currentMultiple, 2);
    EXPECT_NEAR(group->ports().getCurrentVsyncFreq(), 60.0f, 0.01f);
    const SOGZeroDelayStatus zero = group->ports().getZeroDelayStatus();
    EXPECT_EQ(zero.frameCount, 3);
    EXPECT_EQ(zero.effectLayer, 5);
    EXPECT_EQ(zero.condition, 1);
    // The same report again changes nothing.
    EXPECT_FALSE(main->dealFpgaBoardInfo(timedRecord()));
}

TEST_F(BoardGroupLinks, LoopbackSourcesTakeGroupZerosCanvasAndVsync) {
    ASSERT_TRUE(tree.getMainBoard(true)->dealFpgaBoardInfo(timedRecord()));
    SPreviewLoopback loop;
    ASSERT_TRUE(boardlinks::group0Loopback(&own.state, loop));
    EXPECT_EQ(loop.width, static_cast<uint16_t>(group->ports().getCanvas().width));
    EXPECT_EQ(loop.height, static_cast<uint16_t>(group->ports().getCanvas().height));
    EXPECT_EQ(loop.colourFlags, group->colour().getBitWidth());
    const SOGVsyncInfo vsync = group->ports().getVsyncInfo();
    // The loopback carries raw bytes of the vsync structure, 12 further in: byte 0 matches offset
    // 12 and byte 6 offset 18. Byte 4 is expected to be zero outright.
    uint8_t raw[sizeof(vsync)];
    std::memcpy(raw, &vsync, sizeof(vsync));
    EXPECT_EQ(loop.vsyncBytes[0], raw[12]);
    EXPECT_EQ(loop.vsyncBytes[4], 0);
    EXPECT_EQ(loop.vsyncBytes[6], raw[18]);

    carryOutModelEffects(unwiredModelServiceDefaults(), own.state.clearOutputGroups());
    // The pointer refers to a group that has just been removed from the model. Without group 0 the
    // loopback must report failure.
    group = nullptr;
    EXPECT_FALSE(boardlinks::group0Loopback(&own.state, loop));
}

TEST_F(BoardGroupLinks, InputPlugEventsUpdateLayersAndCheckPresetScenesWithCyclingPaused) {
    testsupport::FakeModelServices services;
    // Leaves a gap at index 1, so the uploads below must carry the group's index rather than its
    // position.
    ASSERT_NE(own.state.addOutputGroup(2, 1, 0), nullptr);
    carryOutModelEffects(services, dealBoardPlugChanges(own.state, 1, 0, 0, 1, 0));
    EXPECT_EQ(services.cycling, (std::vector<std::string>{"pause", "resume"}));
    // The layer block of each group, named by its group; the preview lists once.
    using Upload = std::tuple<std::string, uint8_t, uint16_t, uint16_t>;
    const std::vector<Upload> layerBlocks = {{"blocks", 0, 54, 0}, {"blocks", 2, 54, 0}};
    // Guards the range of two taken below; uploads after the first two are not compared.
    ASSERT_GE(services.groupUploads.size(), 2u);
    EXPECT_EQ(std::vector<Upload>(services.groupUploads.begin(), services.groupUploads.begin() + 2), layerBlocks);
    ASSERT_FALSE(services.uploads.empty());
    EXPECT_EQ(services.uploads[0], (std::vector<uint16_t>{4299, 971}));
    ASSERT_EQ(services.fpgaParams.size(), 1u);
    EXPECT_EQ(services.fpgaParams[0], (std::set<uint8_t>{23, 28}));
}
