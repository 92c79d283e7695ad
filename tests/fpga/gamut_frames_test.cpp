/*
 * Checks the gamut conversion frame of an output group, both as whole bytes and through the steps
 * that choose its contents. Most tests change colour settings on a plain group, run the builder
 * through frames() and compare the bytes, or the coefficients that the builder stored in the
 * group. Others call CScreenColorConfirm directly to check the choice of source colour space,
 * screen colorimetry and brightness index. Several tests reuse one group for a series of steps, so
 * settings from an earlier step still hold in the later ones and the steps cannot be reordered
 * freely.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "color_TestSupport.h"
#include "fpga/GamutFrames.h"
#include "model/board/InputBoardSimulator.h"
#include "model/group_TestSupport.h"

using colortest::Bytes;
using colortest::fpgaFrames;
using colortest::header;
using colortest::hexBytes;

namespace {

// Nineteen bytes: nine two-byte coefficients and a closing zero byte. The three ones of the
// identity come first, so the diagonal is sent ahead of the other six coefficients.
constexpr const char* kIdentity = "4000 4000 4000 0000 0000 0000 0000 0000 0000 00";

// The 51-byte frame: header, 0x5C, three zeros, HDR, EOTF, matrix, index, nine zeros.
Bytes gamutFrame(int group, int hdr, int eotf, const std::string& matrix, int index) {
    char mid[16];
    std::snprintf(mid, sizeof(mid), "%02x %02x ", hdr, eotf);
    char tail[8];
    std::snprintf(tail, sizeof(tail), " %02x ", index);
    // With the 16-byte header in front, HDR lands at byte 20, EOTF at 21, the matrix at 22 to 40
    // and the index at 41. The tests below use these offsets directly.
    return hexBytes(header(1, group, 35) + " 5c 000000 " + mid + matrix + tail + "000000000000000000");
}

// Holds one group that is not in the model's own list; the builder gets it by pointer, so the
// fixture must outlive the call.
struct GamutFrames : grouptest::OwnModelTest {
    COutputGroup group{0, 1, 1};
    void SetUp() override { colortest::plainGroup(group); }
    std::vector<Bytes> frames(std::vector<COutputGroup*> groups) {
        return fpgaFrames(buildGamutConversionCoefficient_ex(model().boardTree(), groups));
    }
    // Precise colour on with an after-calibration preset.
    void preset(COutputGroupColour& g, uint8_t row, uint16_t bright) {
        // Mode 2 takes the screen from a preset row, whereas mode 1 takes the custom values. The
        // brightness is set apart from the row, so a test can vary one without the other.
        g.setPreciseColorEnable(1);
        g.setAfterCaliScreenLxyMode(2);
        g.setAfterCaliScreenColorSpace(row);
        g.setAfterCaliScreenColorSpaceBright(bright);
    }
};

// Reads one of the nine floats back from the group, where they are kept as 36 raw bytes; i must be
// 0 to 8. Unlike the frame, this shows the coefficients before they are packed into two bytes
// each.
float storedCoeff(const COutputGroupColour& g, int i) {
    uint8_t bytes[36];
    g.getGamutConversionCoeff(bytes, sizeof(bytes));
    float c[9];
    std::memcpy(c, bytes, sizeof(c));
    return c[i];
}

}  // namespace

TEST_F(GamutFrames, PreciseColourOffSendsTheIdentityAndNoBrightnessIndex) {
    group.colour().setHdrMode(3);  // HDR enable without a video: mode 2 and above
    const auto out = frames({&group});
    ASSERT_EQ(out.size(), 1u);
    // The HDR flag follows the mode even with precise colour off, while EOTF stays 0 and 255
    // stands for no brightness index.
    EXPECT_EQ(out[0], gamutFrame(0, 1, 0, kIdentity, 255)) << colortest::hexOf(out[0]);
    EXPECT_EQ(storedCoeff(group.colour(), 0), 1.0f);
    EXPECT_EQ(storedCoeff(group.colour(), 1), 0.0f);
}

TEST_F(GamutFrames, MeasuringColourSpaceSendsTheIdentityWithoutHdr) {
    preset(group.colour(), 0, 2400);
    group.colour().setHdrMode(6);
    // Measuring overrides the settings above: mode 6 would otherwise give HDR 1 and EOTF 3, and
    // the preset a brightness index. The index sent here is 0, not the 255 of the case with
    // precise colour off.
    group.colour().setSenderTestMode(0, 1);
    const auto out = frames({&group});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], gamutFrame(0, 0, 0, kIdentity, 0)) << colortest::hexOf(out[0]);
}

TEST_F(GamutFrames, HdrModesChooseEotfRangeAndBrightnessIndex) {
    group.colour().setPreciseColorEnable(1);
    group.colour().setHdrMode(6);
    // No screen colorimetry (only the BT.2020 source accepts the default):
    // no conversion, but the 1000 cd/m2 default picks index 7.
    auto out = frames({&group});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], gamutFrame(0, 1, 3, kIdentity, 7)) << colortest::hexOf(out[0]);

    // BT.2020 source onto the DCI-P3 default screen: converted, EOTF 2, no index.
    group.colour().setHdrMode(2);
    out = frames({&group});
    ASSERT_EQ(out.size(), 1u);
    // Only the first 22 bytes of this frame are compared, so its identity matrix is a filler. The
    // real matrix is checked merely for being different from the identity.
    const Bytes head = gamutFrame(0, 1, 2, kIdentity, 255);
    EXPECT_EQ(Bytes(out[0].begin(), out[0].begin() + 22), Bytes(head.begin(), head.begin() + 22));
    EXPECT_EQ(out[0][41], 255);
    EXPECT_NE(Bytes(out[0].begin() + 22, out[0].begin() + 41), hexBytes(kIdentity));

    // A 2400 cd/m2 preset at half group brightness: 1200, index 9.
    preset(group.colour(), 7, 2400);
    group.colour().setHdrMode(5);
    group.colour().setBright(5000);
    out = frames({&group});
    ASSERT_EQ(out.size(), 1u);
    // Bytes 20, 21 and 41 are HDR, EOTF and index. Mode 5 gives EOTF 3 like mode 6, and it is with
    // EOTF 3 that an index is chosen.
    EXPECT_EQ(out[0][20], 1);
    EXPECT_EQ(out[0][21], 3);
    EXPECT_EQ(out[0][41], 9);
}

TEST_F(GamutFrames, BrightnessIndexCoversTheWholeList) {
    struct Case {
        uint16_t screen;
        uint16_t groupBright;
        uint8_t eotf;
        uint8_t index;
    };
    // Group brightness is in units of 1/10000, so 2400 at 5000 is 1200. A value between two
    // entries takes the higher one: 300 gives index 0 and 301 already gives 1. The last case
    // repeats 1200 with EOTF 2, which gives 255 whatever the brightness.
    const Case cases[] = {
        {300, 10000, 3, 0},   {301, 10000, 3, 1},     {10000, 10000, 3, 31},
        // Brighter than the list's last entry is still its last entry.
        {20000, 10000, 3, 31}, {2400, 5000, 3, 9},    {2400, 5000, 2, 255},
    };
    float identity[9];
    setIdentity3x3(identity);
    for (const Case& c : cases) {
        preset(group.colour(), 0, c.screen);
        group.colour().setBright(c.groupBright);
        // Starts at a value that no case expects, so a call that left the index untouched would
        // fail.
        uint8_t index = 77;
        CScreenColorConfirm(model().boardTree(), &group).confirmScreenBriListIndex(c.eotf, index, identity);
        EXPECT_EQ(index, c.index) << c.screen << " " << c.groupBright;
    }
    uint8_t index = 77;
    // Without a group there is no brightness to look up, and the index is set to 255 even for EOTF
    // 3.
    CScreenColorConfirm(model().boardTree(), nullptr).confirmScreenBriListIndex(3, index, identity);
    EXPECT_EQ(index, 255);
}

TEST_F(GamutFrames, MeasuredScreenBrightnessIsTheConvertedWhite) {
    group.colour().setPreciseColorEnable(1);
    group.colour().setAfterCaliScreenLxyMode(1);
    SOGScreenLxy lxy;
    // Four triples of brightness, x and y, for red, green, blue and white. The first three
    // brightnesses add up to the fourth: 600 + 1800 + 200 = 2600.
    const float measured[12] = {600, 0.68f, 0.32f, 1800, 0.265f, 0.69f, 200, 0.15f, 0.06f, 2600, 0.3127f, 0.329f};
    std::memcpy(lxy.values, measured, sizeof(measured));
    group.colour().setAfterCaliScreenCustomLxy(lxy);
    // Halving each primary halves the white to 1300. An index taken from the measured 2600 without
    // the matrix would be a higher one.
    const float halfDiagonal[9] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
    uint8_t index = 0;
    CScreenColorConfirm(model().boardTree(), &group).confirmScreenBriListIndex(3, index, halfDiagonal);
    // 300, then 300 + 900, then 1200 + 100: 1300 cd/m2.
    EXPECT_EQ(index, 10);
}

TEST_F(GamutFrames, SourceAndScreenOutsideTheTablesCountAsMissing) {
    CScreenColorConfirm confirm(model().boardTree(), &group);
    SColorChroma chroma;
    // Both start at 9 so that the first rejected mode shows they are cleared on failure, not just
    // left alone.
    uint8_t eotf = 9, row = 9;
    for (uint8_t mode : {0, 11, 14, 16, 255}) {
        group.colour().setOutputColorSpace(mode);
        EXPECT_FALSE(confirm.selectSourceColorSpace(false, chroma, eotf, row)) << int(mode);
        EXPECT_EQ(eotf, 0);
        EXPECT_EQ(row, 0);
    }
    group.colour().setOutputColorSpace(8);
    ASSERT_TRUE(confirm.selectSourceColorSpace(false, chroma, eotf, row));
    EXPECT_EQ(chroma.v[0], 0.68f);
    // Mode 15 takes the group's custom chromaticity instead of a table row, which is why its
    // neighbours 14 and 16 are rejected above but 15 is not.
    group.colour().setOutputColorSpace(15);
    SOGChromaticity custom;
    custom.rx = 0.7f;
    group.colour().setCustomOutputColorSpace(custom);
    ASSERT_TRUE(confirm.selectSourceColorSpace(false, chroma, eotf, row));
    EXPECT_EQ(chroma.v[0], 0.7f);

    SColorSet screen{};
    group.colour().setAfterCaliScreenLxyMode(2);
    // Row 8 is refused and row 7 accepted. The last argument is 0 in both calls, so the row comes
    // from the group's preset and not from the caller.
    group.colour().setAfterCaliScreenColorSpace(8);
    EXPECT_FALSE(confirm.confirmScreenColorCordinate(false, screen, 0));
    group.colour().setAfterCaliScreenColorSpace(7);
    ASSERT_TRUE(confirm.confirmScreenColorCordinate(false, screen, 0));
    EXPECT_EQ(screen.v[0], 38.74f);
    // With no screen chosen, the first argument decides: false reports a missing screen, true
    // falls back to the default given by the last argument. That default 7 is not the same screen
    // as preset row 7: the first value is 33.08 here and 38.74 above.
    group.colour().setAfterCaliScreenLxyMode(0);
    EXPECT_FALSE(confirm.confirmScreenColorCordinate(false, screen, 7));
    EXPECT_TRUE(confirm.confirmScreenColorCordinate(true, screen, 7));
    EXPECT_EQ(screen.v[0], 33.08f);
}

TEST_F(GamutFrames, OnlyDisplayableGroupsGetFramesInOrder) {
    COutputGroup second{1, 1, 1};
    COutputGroup mapped{2, 1, 2};
    colortest::plainGroup(second);
    colortest::plainGroup(mapped);
    // The null entry and the group of canvas type 2 are dropped without a frame, and the other two
    // keep the order of the list. Byte 5 of the header is the group index.
    const auto out = frames({&group, nullptr, &mapped, &second});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][5], 0);
    EXPECT_EQ(out[1][5], 1);
}

TEST_F(GamutFrames, OneGroupsMissingColorimetryLeavesTheNextOnesConversion) {
    // First group: precise colour on but no output colour space.
    group.colour().setPreciseColorEnable(1);
    COutputGroup second{1, 1, 1};
    colortest::plainGroup(second);
    preset(second.colour(), 0, 1000);
    second.colour().setOutputColorSpace(1);
    // Both groups must go through one call, with the failing one first, since the test is about
    // state carried from one group to the next.
    const auto out = frames({&group, &second});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Bytes(out[0].begin() + 22, out[0].begin() + 41), hexBytes(kIdentity));
    EXPECT_NE(Bytes(out[1].begin() + 22, out[1].begin() + 41), hexBytes(kIdentity));
    EXPECT_NEAR(storedCoeff(second.colour(), 3), 0.178f, 0.002f);
}

TEST_F(GamutFrames, LayerVideoDecidesHdrAndMissingVideoSkipsTheGroup) {
    grouptest::Chassis chassis{own.tree};
    CInputBoardSimulator* board = chassis.addInputBoard(3, {2});
    ASSERT_NE(board, nullptr);
    // The input's HDR description: with HDR mode 1 the group takes its settings from the layer's
    // video rather than from the mode.
    uint8_t hdr[35] = {};
    hdr[5] = 2;   // EOTF range the input signals
    hdr[33] = 7;  // DCI-P3
    hdr[34] = 1;  // HDR
    board->getInputPort(2)->getVideoSource()->setHdrInfo(hdr);
    group.layers().setOGLayers({colortest::videoLayer(3, 0x11, 2)});
    group.colour().setHdrMode(1);
    group.colour().setPreciseColorEnable(1);

    SColorChroma chroma;
    uint8_t eotf = 0, row = 0;
    ASSERT_TRUE(CScreenColorConfirm(model().boardTree(), &group).selectSourceColorSpace(true, chroma, eotf, row));
    EXPECT_EQ(eotf, 2);
    // The source row is one above the code in the HDR info: 7 becomes 8.
    EXPECT_EQ(row, 8);

    auto out = frames({&group});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][20], 1);
    EXPECT_EQ(out[0][21], 2);

    // The layer names a video that is not plugged: no frame for the group.
    group.layers().setOGLayers({colortest::videoLayer(4, 0x11, 2)});
    EXPECT_TRUE(frames({&group}).empty());
}

TEST_F(GamutFrames, AutoCalibrationAppliesTheBeforeCalibrationScreen) {
    group.colour().setPreciseColorEnable(1);
    group.colour().setHdrMode(2);  // BT.2020 source
    group.colour().setAfterCaliScreenLxyMode(1);
    SOGScreenLxy screen;
    std::memcpy(screen.values, kScreenPresetSets[0].v, sizeof(screen.values));
    group.colour().setAfterCaliScreenCustomLxy(screen);
    // The baseline for the steps below. The two cases that must change nothing are compared with
    // the whole frame, the last one only by its matrix at bytes 22 to 40.
    const Bytes plain = frames({&group}).at(0);

    // Auto-calibration without a before-calibration screen: the same matrix.
    group.colour().setHdrDynamicCaliEnable(1);
    group.colour().setBeforeCaliScreenLxyMode(0);
    EXPECT_EQ(frames({&group}).at(0), plain);
    // With one equal to the screen: still the same.
    group.colour().setBeforeCaliScreenLxyMode(1);
    group.colour().setBeforeCaliScreenCustomLxy(screen);
    EXPECT_EQ(frames({&group}).at(0), plain);
    // A different one changes the matrix.
    SOGScreenLxy other;
    std::memcpy(other.values, kScreenPresetSets[3].v, sizeof(other.values));
    group.colour().setBeforeCaliScreenCustomLxy(other);
    const Bytes calibrated = frames({&group}).at(0);
    EXPECT_NE(Bytes(calibrated.begin() + 22, calibrated.begin() + 41), Bytes(plain.begin() + 22, plain.begin() + 41));
    // The calibration changes the matrix alone; EOTF is still that of the BT.2020 mode.
    EXPECT_EQ(calibrated[21], 2);
}
