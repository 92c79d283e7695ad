// Working modes, delay, frequency multiplication and the flash-all-speed
// frame, byte by byte.

#include "fpga/ModeFrames.h"
#include "fpga2_TestSupport.h"
#include "model/DeviceModel.h"

using namespace fpga2test;
using colortest::fpgaFrame;
using colortest::fpgaFrames;
using colortest::header;
using colortest::hexOf;

namespace {

// The recorder keeps frames with these names, so that the counts given to got() are not upset by
// others.
const std::set<std::string> kPosted = {"setDeviceWorkingMode", "setFiberWorkingMode", "A2FOpFlashAllSpeed"};

// Sets up one group over a net port board with two ports. The default layout puts them at x 0 and
// 768, and the area frames below rely on these positions.
struct ModeFrames : FrameFixture {
    COutputGroup* group = nullptr;
    void SetUp() override {
        FrameFixture::SetUp();
        sent.only(kPosted);
        chassis.addNetportBoard(17, 2);
        group = model().addOutputGroup(0, 1, 1);
        group->initDefaultLayout();  // ports at x = 0 and 768
    }
    std::list<FrameWrapperPtr> areaFrames(const std::vector<COutputGroup*>& groups, uint8_t frameIndex) {
        return buildFreqMultArea_ex(model().boardTree(), model().getDeviceParam(), groups, frameIndex);
    }
};

}  // namespace

TEST_F(ModeFrames, DeviceAndFibreWorkingModes) {
    basic().setDeviceMode(1);
    sendDeviceWorkingMode(fpgatest::router(), model().getDeviceParam());
    EXPECT_EQ(hexOf(fpgaFrame(got(1).at(0))), hexOf(hexBytes(header(0, 0, 4) + "55 0000 01")));
    // Pairs of configured and sent fibre mode. 1 and 2 go out as they are, while 3 is sent as 0.
    // The sent value fills both of the last two bytes.
    for (auto [configured, sentMode] : {std::pair{1, 1}, {2, 2}, {3, 0}, {0, 0}}) {
        basic().setFiberMode(static_cast<uint8_t>(configured));
        sendFiberWorkingMode(fpgatest::router(), model().getDeviceParam());
        char tail[32];
        std::snprintf(tail, sizeof(tail), "56 00000000 %02x %02x", sentMode, sentMode);
        EXPECT_EQ(hexOf(fpgaFrame(got(1).at(0))), hexOf(hexBytes(header(0, 0, 7) + tail))) << configured;
    }
}

TEST_F(ModeFrames, LowDelayIsForcedOnInBypassMode) {
    group->colour().setLowDelayEnable(0);
    EXPECT_EQ(fpgaFrame(buildZeroOrLowDelay_ex(model().getDeviceParam(), {group, nullptr}).front()),
              hexBytes(header(1, 0, 7) + "40 00000000 00 00"));
    basic().setDeviceMode(1);
    // The group's own setting is still 0. Device mode 1 alone turns the last byte to 1.
    EXPECT_EQ(fpgaFrame(buildZeroOrLowDelay_ex(model().getDeviceParam(), {group}).front()),
              hexBytes(header(1, 0, 7) + "40 00000000 00 01"));
}

TEST_F(ModeFrames, FrequencyMultiplicationSettings) {
    COutputGroup portless(1, 1, 2, &model());
    // The second frame is not the portless group's, whose index would be 1: it has 0 for both the
    // first header value and the group index.
    auto frames = fpgaFrames(buildFreqMultParam_ex({group, &portless, nullptr}));
    ASSERT_EQ(frames.size(), 2u) << "a group without ports is skipped";
    // Nothing enabled: the remapping values, with bit 0 and alternation set.
    EXPECT_EQ(hexOf(frames[0]), hexOf(hexBytes(header(1, 0, 16) + "35 00000000000000 00 01 01 0000000000")));
    EXPECT_EQ(hexOf(frames[1]), hexOf(hexBytes(header(0, 0, 16) + "35 00000000000000 00 01 01 0000000000")));

    group->ports().setFreqMultEnable(1);
    group->ports().setFreqMultMode(1);
    group->ports().setFreqMultMultiple(3);
    // Enabling sets bit 7, turning 01 into 81, and the byte before it takes the multiple 3.
    EXPECT_EQ(hexOf(fpgaFrame(buildFreqMultParam_ex({group}).front())),
              hexOf(hexBytes(header(1, 0, 16) + "35 00000000000000 03 81 00 0000000000")));
    group->colour().set3DEnable(1);  // 3D wins over frequency multiplication
    // The multiple drops from 3 to 1 and the last setting returns from 0 to 1, though the
    // frequency multiplication values are unchanged in the group.
    EXPECT_EQ(hexOf(fpgaFrame(buildFreqMultParam_ex({group}).front())),
              hexOf(hexBytes(header(1, 0, 16) + "35 00000000000000 01 81 01 0000000000")));
}

TEST_F(ModeFrames, AreaFramesCarryEveryNetportPositionPerFrame) {
    // Valid indexes run from 0 to 9. Both 10 and 11 give an empty list, while kAllFreqMultFrames
    // asks for all ten.
    EXPECT_TRUE(areaFrames({group}, 11).empty());
    EXPECT_TRUE(areaFrames({group}, 10).empty()) << "the block has no frame 10";

    auto frames = fpgaFrames(areaFrames({group}, kAllFreqMultFrames));
    ASSERT_EQ(frames.size(), 10u);
    for (uint8_t f = 0; f < 10; ++f) {
        char tail[64];
        // The tail ends in an x and y pair for each net port: 0000 0000 for the first, and 0003
        // 0000 for the second, since 768 is 0x0300 with its low byte first.
        std::snprintf(tail, sizeof(tail), "37 000000 %02x 00 000000000000 000000 0000 0000 0003 0000", f);
        EXPECT_EQ(hexOf(frames[f]), hexOf(hexBytes(header(1, 0, 23) + tail))) << int(f);
    }

    // Remapped frame 2: its content, colour and offset.
    group->ports().setFrameRemappingEnable(1);
    group->ports().setFreqMultContent(2, 7);
    group->ports().setFreqMultRGB(2, 0x0102, 0x0304, 0x0506);
    // The offset is added to each port's position: x becomes 10 and 778, sent as 0a00 and 0a03,
    // and y becomes 5 for both.
    group->ports().setFreqMultCoordinate(2, 10, 5);
    frames = fpgaFrames(areaFrames({group}, 2));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(hexOf(frames[0]),
              hexOf(hexBytes(header(1, 0, 23) + "37 000000 02 07 020104030605 000000 0a00 0500 0a03 0500")));
}

TEST_F(ModeFrames, FlashAllSpeedFrame) {
    const std::vector<uint8_t> data = {0xAA, 0xBB};
    // The length 2e00 is 46: 26 bytes up to the third value, 16 zero bytes, 2 for the data size
    // and 2 of data.
    A2FOpFlashAllSpeed(fpgatest::router(), model().boardTree(), 0xFFFF, 0x81, 5, 0x21, 1, 2, 3, 2, data.data());
    EXPECT_EQ(hexOf(fpgaFrame(got(1).at(0))),
              hexOf(hexBytes("01 ffff 000000 81 00000000000000 2e00 9e 06 21 000000 01000000 00000000 02000000"
                             " 00000000 03000000 00000000000000000000000000000000 0200 aabb")));
    A2FOpFlashAllSpeed(fpgatest::router(), model().boardTree(), 17, 0x81, 7, 0x21, 0, 0, 0, 0, nullptr);
    // Argument 5 was sent as 6 above, but 7 is sent as 9, so the step is not a fixed one. Null
    // data is accepted with size 0.
    EXPECT_EQ(fpgaFrame(got(1).at(0))[17], 9);

    // One byte over the limit is refused outright and not cut to size.
    const std::vector<uint8_t> big(kMaxFlashAllSpeedData + 1, 0);
    A2FOpFlashAllSpeed(fpgatest::router(), model().boardTree(), 0xFFFF, 0x81, 1, 0x21, 0, 0, 0,
                       static_cast<uint16_t>(big.size()), big.data());
    A2FOpFlashAllSpeed(fpgatest::router(), model().boardTree(), 3, 0x81, 1, 0x21, 0, 0, 0, 0,
                       nullptr);  // no board there
    // Neither the oversized call nor the one to the empty slot 3 may have sent a frame.
    EXPECT_TRUE(got(0).empty());
}
