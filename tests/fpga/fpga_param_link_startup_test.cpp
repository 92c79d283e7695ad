#include <gtest/gtest.h>

#include "fpga/FpgaParamIds.h"
#include "fpga/PortDisableFrames.h"
#include "param_TestSupport.h"
#include "support/LogCapture.h"

using namespace paramtest;
using std::chrono::milliseconds;

namespace {

const Bytes kInvalidHead{0x01, 0xF0, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0, 0, 0, 0, 0, 0, 0x7A, 0x05, 0x00};

// Index of the first frame with the label at or after from; frames.size() if none.
size_t find(const std::vector<FrameWrapperPtr>& frames, const std::string& label, size_t from = 0) {
    for (size_t i = from; i < frames.size(); ++i) {
        if (frames[i]->debug == label) return i;
    }
    return frames.size();
}

}  // namespace

// The start-up write: outputs blanked, 1 s, the start-up blocks of every
// group in one batch (canvas-type-2 group first); then the enable pass.
TEST_F(ParamLink, StartUpWriteAndEnablePass) {
    chassis.addNetportBoard(17, 10);
    chassis.addNetportBoard(18, 10);
    model.addOutputGroup(0, 1, 1);
    model.addOutputGroup(1, 1, 2);
    testsupport::LogCapture log;
    const CFpgaParamLink::GroupRefs groups = driver.currentGroups();
    ASSERT_EQ(groups, (CFpgaParamLink::GroupRefs{0, 1}));

    driver.writeStartUp(groups);
    auto frames = drain();
    ASSERT_GE(frames.size(), kInvalidFrameCount + 1);
    for (size_t i = 0; i < kInvalidFrameCount; ++i) {
        ASSERT_EQ(frames[i]->debug, "setInvalidFrame") << i;
        ASSERT_EQ(frames[i]->bufferSize, 1450);
        const Bytes b = fpgaBytes(frames[i]);
        ASSERT_EQ(Bytes(b.begin(), b.begin() + 17), kInvalidHead);
        ASSERT_TRUE(std::all_of(b.begin() + 17, b.end(), [](uint8_t v) { return v == 0; }));
    }
    // One port-disable frame for the one LED board type, every net port set.
    const Bytes disable = fpgaBytes(frames[kInvalidFrameCount]);
    EXPECT_EQ(frames[kInvalidFrameCount]->debug, "disableNetport_ex");
    EXPECT_EQ(disable[16], 0x38);
    EXPECT_EQ(disable[4], 0);
    EXPECT_EQ(disable[21], 0xFF);
    EXPECT_EQ(disable[22], 0x03);
    EXPECT_EQ(find(frames, "disableNetport_ex", kInvalidFrameCount + 1), frames.size());

    const auto pauses = takePauses();
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses.front(), milliseconds(1000));
    // The EDID and gray-range pauses of the start-up blocks follow.
    EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(1000), milliseconds(50), milliseconds(20)}));

    // The group frames: batch start per group (type-2 group first), ..., batch end.
    const size_t start = find(frames, "setBatchStart_ex");
    ASSERT_LT(start + 1, frames.size());
    EXPECT_EQ(fpgaBytes(frames[start])[5], 1);
    EXPECT_EQ(fpgaBytes(frames[start + 1])[5], 0);
    const size_t end = find(frames, "setBatchEnd_ex", start);
    ASSERT_LT(end + 1, frames.size());
    const uint16_t number = batchNumber(frames[start]);
    EXPECT_EQ(batchNumber(frames[end]), number);
    EXPECT_EQ(batchNumber(frames[end + 1]), number);
    for (size_t i = start + 2; i < end; ++i) {
        EXPECT_NE(command(frames[i]), 0x48) << i;
        EXPECT_NE(command(frames[i]), 0x49) << i;
    }
    EXPECT_TRUE(log.contains("SetParamToFpga end"));

    // The enable pass: 0x48, 0x81 per group, 0x49, one number; then one
    // port-disable frame per valid output board with header byte 4 = 1.
    driver.enableScreens(groups);
    frames = drain();
    const std::vector<uint8_t> commands{0x48, 0x48, 0x81, 0x81, 0x49, 0x49, 0x38, 0x38};
    std::vector<uint8_t> got;
    for (const auto& f : frames) got.push_back(command(f));
    ASSERT_EQ(got, commands);
    EXPECT_EQ(batchNumber(frames[0]), batchNumber(frames[5]));
    EXPECT_GT(batchNumber(frames[0]), number);
    for (size_t i : {6u, 7u}) {
        EXPECT_EQ(frames[i]->debug, "setDisableOutputPort_ex");
        EXPECT_EQ(fpgaBytes(frames[i])[4], 1);
    }
}

TEST_F(ParamLink, WithoutLedBoardsTheBlankingIsOnlyTheInvalidFrames) {
    model.addOutputGroup(0, 1, 1);
    driver.writeStartUp(driver.currentGroups());
    const auto frames = drain();
    ASSERT_GT(frames.size(), kInvalidFrameCount);
    EXPECT_EQ(find(frames, "setInvalidFrame", kInvalidFrameCount), frames.size());
    EXPECT_NE(frames[kInvalidFrameCount]->debug, "disableNetport_ex");
    EXPECT_EQ(find(frames, "disableNetport_ex"), frames.size());
    EXPECT_TRUE(disableNetport_ex(model.boardTree(), 1).empty());
}

// A group deleted during the 1 s blanking pause is not written.
TEST_F(ParamLink, GroupDeletedDuringTheStartUpPauseIsSkipped) {
    model.addOutputGroup(0, 1, 1);
    model.addOutputGroup(1, 1, 1);
    const auto groups = driver.currentGroups();
    onPause = [this] { carryOutModelEffects(unwiredModelServiceDefaults(), model.deleteOutputGroup(0)); };
    driver.writeStartUp(groups);
    driver.enableScreens(groups);
    onPause = nullptr;
    const auto frames = drain();
    for (const auto& f : frames) {
        if (f->debug == "setBatchStart_ex" || f->debug == "setBatchEnd_ex" || f->debug == "enableScreen_ex") {
            EXPECT_EQ(fpgaBytes(f)[5], 1) << f->debug;
        }
    }
    EXPECT_EQ(countOf(frames, "enableScreen_ex"), 1u);
}
