/*
 * Checks the frames that adjust a whole group's picture: hue, saturation and contrast, screen
 * enable, background, added delay and the fade between canvases. Settings are put on output
 * groups, the builders turn them into frames, and the bytes are compared with written-out hex
 * whose numbers are low byte first. The builders differ in what they do with a null group, sending
 * a neutral frame or leaving it out, so each is checked with one. The fade test needs groups that
 * the model itself holds, because that builder looks up the partner canvas in the model's list.
 */
#include <gtest/gtest.h>

#include "color_TestSupport.h"
#include "fpga/GroupPictureFrames.h"
#include "model/group_TestSupport.h"
#include "model/DeviceModel.h"

using colortest::Bytes;
using colortest::fpgaFrames;
using colortest::header;
using colortest::hexBytes;

namespace {

// Clears the model's groups before and after each test and puts the device mode back to 0, because
// a test here sets it to 1 and the mode changes what the delay frame carries.
struct GroupPictureFrames : grouptest::OwnModelTest {
    void SetUp() override { carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups()); }
    void TearDown() override {
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
        model().getDeviceParam().setDeviceMode(0);
    }
};

TEST_F(GroupPictureFrames, PictureAdjustCodes) {
    // Hue -2 degrees: code 0x8800, sine and cosine of 2 degrees; saturation
    // 25000 is clamped to 19920 (254).
    COutputGroup g{2, 1, 1};
    // Hue is in 1/1024 degree, so -2048 is -2 degrees. The code is 2 * 16 << 6 = 0x0800 with bit
    // 15 as the sign, which gives 0x8800.
    g.colour().setHue(-2048);
    g.colour().setSaturation(25000);
    g.colour().setBrightCompensation(5);
    g.colour().setContrast(10000);
    const auto frames = fpgaFrames(buildPictureAdjust_ex({&g, nullptr}));
    ASSERT_EQ(frames.size(), 2u);
    // Saturation and contrast are scaled so that 10000 becomes 128, and the compensation 5 is sent
    // as 5 * 4 = 20 = 0x14. The sine is sent as a magnitude, bc2300 = 0x0023BC; the sign is only
    // in the hue code.
    EXPECT_EQ(frames[0], hexBytes(header(1, g.getActiveCanvasIdx(), 17) + "8c ff 000000 01 0088 fe 14 80 60ff03 bc2300"));
    // Null entry: neutral values without a group.
    EXPECT_EQ(frames[1], hexBytes(header(0, 0, 17) + "8c ff 000000 00 0000 80 00 80 ffff03 000000"));

    struct Case {
        int32_t hue;
        uint32_t sat;
        int32_t comp;
        uint16_t code;
        uint8_t satByte, compByte;
    } cases[] = {
        {0, 10000, 0, 0x0000, 128, 0},
        {40000, 0, 100, 30 * 16 << 6, 0, 120},               // clamped to 30 degrees and +30
        {-40000, 19919, -100, 0x8000 | 30 * 16 << 6, 254, 0x88},  // -30 * 4 = -120
    };
    // 40000 exceeds 30 degrees = 30720, so the code stops at 0x7800, or 0xF800 when negative. Sine
    // and cosine must fit in 18 bits, hence the limit 0x40000.
    for (const auto& c : cases) {
        const SPictureAdjustCode code = pictureAdjustCode(c.hue, c.sat, c.comp, 10000);
        EXPECT_EQ(code.hueCode, c.code) << c.hue;
        EXPECT_EQ(code.saturation, c.satByte) << c.hue;
        EXPECT_EQ(code.brightCompensation, c.compByte) << c.hue;
        EXPECT_EQ(code.cosine < 0x40000u && code.sine < 0x40000u, true);
    }
    // A cosine of 1 is sent as 0x3FFFF, since 0x40000 would need a nineteenth bit.
    EXPECT_EQ(pictureAdjustCode(0, 0, 0, 0).cosine, 0x3FFFFu);

    // Measuring the colour space: neutral values, the group kept.
    g.colour().setSenderTestMode(0, 1);
    // Byte for byte the payload of the null entry, but the header still names the group.
    EXPECT_EQ(fpgaFrames(buildPictureAdjust_ex({&g}))[0],
              hexBytes(header(1, g.getActiveCanvasIdx(), 17) + "8c ff 000000 00 0000 80 00 80 ffff03 000000"));
}

TEST_F(GroupPictureFrames, ScreenBackgroundAndDelay) {
    COutputGroup a{3, 1, 0}, b{4, 1, 2};
    a.colour().setScreenEnable(1);
    a.colour().setBlackFadeTime(0x1234);
    a.ports().setCanvasSize(0x10780, 1080);  // low 16 bits are sent
    a.colour().setAddedDelayCnt(7);
    b.colour().setAddedDelayCnt(9);

    // A null group yields a frame with a zero header and the screen off, whereas the background
    // builder below skips it.
    EXPECT_EQ(fpgaFrames(enableScreen_ex({&a, nullptr})),
              (std::vector<Bytes>{hexBytes(header(1, 3, 4) + "81 01 3412"), hexBytes(header(0, 0, 4) + "81 00 0000")}));
    // The width 0x10780 loses its upper bits and is sent as 0x0780 = 1920.
    EXPECT_EQ(fpgaFrames(buildBackground_ex({nullptr, &a})),
              (std::vector<Bytes>{hexBytes(header(1, 3, 28) + "15 00000000000000 8007 3804" + std::string(32, '0'))}));

    const auto delay = fpgaFrames(buildAddedDelayCnt_ex(model().getDeviceParam(), {&a, &b, nullptr}));
    ASSERT_EQ(delay.size(), 1u);  // canvas type 2 and null are skipped
    EXPECT_EQ(delay[0], hexBytes(header(1, 3, 50) + "46 0000000000000000 07" + std::string(80, '0')));
    model().getDeviceParam().setDeviceMode(1);
    // Device mode 1 still sends the frame but with a delay of 0; byte 25 is where the 07 stood.
    EXPECT_EQ(fpgaFrames(buildAddedDelayCnt_ex(model().getDeviceParam(), {&a}))[0][25], 0);
}

TEST_F(GroupPictureFrames, FadeBetweenCanvases) {
    // The empty second argument in the calls below does not mean no groups: the groups come from
    // the model's list, so this one gets its frame.
    COutputGroup* g = model().newOutputGroup(1, 1);
    ASSERT_NE(g, nullptr);
    g->colour().setFadeInOutStatus(1);
    g->colour().setFadeInOutTime(500);
    const uint8_t idx = g->identity().getGroupIdx();

    // Value 1 without a double canvas: flag 1 and 1000 ms of the missing
    // partner.
    EXPECT_EQ(fpgaFrames(buildFadeInOut_ex(model().outputGroupList(), {}, 1)),
              (std::vector<Bytes>{hexBytes(header(1, idx, 10) + "86 0000000000 00 01 e803")}));
    // Value 0: own time; flag only while the canvas is switched.
    EXPECT_EQ(fpgaFrames(buildFadeInOut_ex(model().outputGroupList(), {}, 0))[0],
              hexBytes(header(1, idx, 10) + "86 0000000000 00 00 f401"));
    g->ports().setCanvasSwitchState(1);
    EXPECT_EQ(fpgaFrames(buildFadeInOut_ex(model().outputGroupList(), {}, 0))[0],
              hexBytes(header(1, idx, 10) + "86 0000000000 00 01 f401"));

    // Canvas mode 1 with the other canvas selected: byte 23 is left 0, not
    // carried over from another group.
    COutputGroup* partner = model().newOutputGroup(1, 1);
    ASSERT_NE(partner, nullptr);
    partner->colour().setFadeInOutTime(300);
    g->ports().setDoubleCanvasValid(1);
    g->ports().setDoubleCanvasMapCanvas(partner->identity().getGroupIdx());
    g->ports().setDoubleCanvasMode(1);
    g->ports().setDoubleCanvasSwitchMode(2);
    const auto frames = fpgaFrames(buildFadeInOut_ex(model().outputGroupList(), {}, 1));
    ASSERT_GE(frames.size(), 1u);
    // The time is now the partner's, 300 = 0x012C, where the group's own 500 would be f401. The
    // switch state set earlier is still 1, yet the flag at byte 23 stays 0.
    EXPECT_EQ(frames[0], hexBytes(header(1, idx, 10) + "86 0000000000 02 00 2c01"));
}

}  // namespace
