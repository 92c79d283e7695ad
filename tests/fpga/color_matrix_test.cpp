/*
 * Checks the 3x3 matrix that carries source colours over to the screen's primaries, and its
 * 19-byte wire form. Cases build a matrix with CColorSpaceTransForm or by hand, then compare the
 * floats directly or send them through packed() and compare bytes. Matrices are row-major
 * float[9], with a row per source primary and a column per screen channel. Input that cannot be
 * solved has to end in the identity, so kIdentityWire is the expected value shared by those cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "color_TestSupport.h"
#include "fpga/ColorMatrix.h"
#include "fpga/GamutFrames.h"

using colortest::Bytes;
using colortest::hexBytes;

namespace {

const SColorChroma& bt709() { return kSourceChromaTable[1]; }

// The block starts zeroed because packGamutCoef ORs its sign flags into byte 18, so stray bits
// there would break the byte comparisons.
Bytes packed(const float m[9]) {
    SGamutCoefWire w{};
    packGamutCoef(&w, m);
    return Bytes(w.bytes, w.bytes + sizeof(w.bytes));
}

// 1.0 is 0x4000, which makes one step 1/16384. The diagonal m[0], m[4], m[8] comes first, then the
// other six in row-major order, then the flag byte.
const Bytes kIdentityWire = hexBytes("4000 4000 4000 0000 0000 0000 0000 0000 0000 00");

}  // namespace

// The columns of p are the primaries as X/Y, 1, Z/Y. Its middle row of ones forces the three
// luminances to add up to the white's Y of 1.
TEST(ColorMatrix, Bt709SourceLuminancesAddUpToItsWhite) {
    const float* c = bt709().v;
    const float p[9] = {c[0] / c[1], c[2] / c[3], c[4] / c[5], 1, 1, 1,
                        (1 - c[0] - c[1]) / c[1], (1 - c[2] - c[3]) / c[3], (1 - c[4] - c[5]) / c[5]};
    const float w[3] = {c[6] / c[7], 1, (1 - c[6] - c[7]) / c[7]};
    float l[3];
    ASSERT_TRUE(CColorSpaceTransForm().solveMatrix3x3(p, w, l));
    EXPECT_NEAR(l[0], 0.2126f, 0.0005f);
    EXPECT_NEAR(l[1], 0.7152f, 0.0005f);
    EXPECT_NEAR(l[2], 0.0722f, 0.0005f);
}

TEST(ColorMatrix, SameGamutGivesANormalisedDiagonal) {
    float m[9];
    CColorSpaceTransForm().calcColorTransformCoef(bt709(), kScreenPresetSets[1], SColorSet{}, false, true, true, m);
    const float largest = std::max({m[0], m[4], m[8]});
    EXPECT_EQ(largest, 1.0f);
    for (int i : {0, 4, 8}) EXPECT_NEAR(m[i], 1.0f, 0.001f) << i;
    // The bound lies below one wire step (about 0.000061), so these elements pack to zero words.
    // The check below skips the 6 diagonal bytes and expects 6 zero words plus a zero flag byte,
    // 13 in all.
    for (int i : {1, 2, 3, 5, 6, 7}) EXPECT_NEAR(m[i], 0.0f, 0.00005f) << i;
    const Bytes wire = packed(m);
    EXPECT_EQ(Bytes(wire.begin() + 6, wire.end()), Bytes(13, 0)) << colortest::hexOf(wire);
}

TEST(ColorMatrix, Bt709IntoDciP3FeedsBlueOnlyFromBlue) {
    float m[9];
    CColorSpaceTransForm().calcColorTransformCoef(bt709(), kScreenPresetSets[0], SColorSet{}, false, true, true, m);
    // Each column adds up to about 1: column 0 is 0.822 + 0.178 + 0. The zeros at 6 and 7 mean
    // that source blue drives the screen's blue channel alone.
    const float expected[9] = {0.822f, 0.033f, 0.017f, 0.178f, 0.966f, 0.072f, 0.0f, 0.0f, 0.911f};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expected[i], 0.002f) << i;
}

TEST(ColorMatrix, WithoutConversionTheResultIsTheIdentity) {
    float m[9];
    // The two screen sets differ, so the identity here can only come from the conversion flag, the
    // fifth argument, being false.
    CColorSpaceTransForm().calcColorTransformCoef(bt709(), kScreenPresetSets[0], kScreenPresetSets[3], false, false,
                                                  true, m);
    EXPECT_EQ(packed(m), kIdentityWire);
    // Equal sets: identity without inverting anything.
    float same[9];
    EXPECT_TRUE(CColorSpaceTransForm().calcSetToSetMatrix(kScreenPresetSets[2], kScreenPresetSets[1], same));
    EXPECT_EQ(packed(same), kIdentityWire);
}

TEST(ColorMatrix, DegenerateColorimetryGivesTheIdentity) {
    CColorSpaceTransForm t;
    float m[9];
    // A screen set of zeros is singular.
    t.calcColorTransformCoef(bt709(), SColorSet{}, SColorSet{}, false, true, true, m);
    EXPECT_EQ(packed(m), kIdentityWire);
    // A source with a y of 0.
    SColorChroma broken = bt709();
    broken.v[3] = 0.0f;
    t.calcColorTransformCoef(broken, kScreenPresetSets[1], SColorSet{}, false, true, true, m);
    EXPECT_EQ(packed(m), kIdentityWire);
    // Coincident primaries on the screen.
    SColorSet flat = kScreenPresetSets[1];
    // Sets hold L, x, y triplets. Green and blue take red's x and y but keep their own luminances
    // at 3 and 6, which leaves three parallel columns and no inverse.
    for (int i : {3, 6}) {
        flat.v[i + 1] = flat.v[1];
        flat.v[i + 2] = flat.v[2];
    }
    t.calcColorTransformCoef(bt709(), flat, SColorSet{}, false, true, true, m);
    EXPECT_EQ(packed(m), kIdentityWire);
    // The auto-calibration branch with a singular before-calibration set.
    t.calcColorTransformCoef(bt709(), kScreenPresetSets[1], SColorSet{}, true, true, true, m);
    EXPECT_EQ(packed(m), kIdentityWire);

    // The determinant is -1, but the first pivot is 0. The inversion reports failure for it and
    // still fills the output with the identity.
    const float zeroPivot[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    float inv[9];
    EXPECT_FALSE(t.invertMatrix3x3(zeroPivot, inv));
    EXPECT_EQ(packed(inv), kIdentityWire);

    // Column sums all negative: nothing to divide by.
    float negative[9] = {-1, -1, -1, 0, 0, 0, 0, 0, 0};
    // Input and output are the same array here, so the identity has to replace the caller's own
    // matrix.
    EXPECT_FALSE(t.normalizeCoef(negative, negative, true));
    EXPECT_EQ(packed(negative), kIdentityWire);
}

TEST(ColorMatrix, InversionUndoesAMatrix) {
    CColorSpaceTransForm t;
    // The determinant is 2 * 11 - 1 * 4 = 18, well away from singular.
    const float a[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    float inv[9];
    float product[9];
    ASSERT_TRUE(t.invertMatrix3x3(a, inv));
    t.multiplyMatrix3x3(a, inv, product);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(product[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-6f) << i;
}

TEST(ColorMatrix, ColumnsAboveOneAreCappedAtExactlyOne) {
    // Column 0 sums to 1.00001, column 1 to 1.0000005, column 2 to 0.9.
    float t[9] = {0.50001f, 0.25f, 0.3f, 0.25f, 0.5000005f, 0.3f, 0.25f, 0.25f, 0.3f};
    const float before[9] = {0.50001f, 0.25f, 0.3f, 0.25f, 0.5000005f, 0.3f, 0.25f, 0.25f, 0.3f};
    // Column 0's excess of 0.00001 comes off t[0] alone, 0.50001 to 0.5. Column 1's excess of
    // 0.0000005 is small enough to be left as it is.
    CColorSpaceTransForm::limitColumnSums(t);
    EXPECT_EQ(t[0] + t[3] + t[6], 1.0f);
    EXPECT_EQ(t[0], 0.5f);
    for (int i = 1; i < 9; ++i) EXPECT_EQ(t[i], before[i]) << i;
}

TEST(ColorMatrix, NormalisingRoundsToFourDecimalsOfTheLargestColumnSum) {
    float t[9] = {0.5f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0.123456f};
    const float k[9] = {0.5f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0.123456f};
    // The largest column sum is 0.5, so 0.123456 becomes 0.246912 and rounds to 0.2469. The 1e-6
    // tolerance tells the rounded value from the unrounded one.
    ASSERT_TRUE(CColorSpaceTransForm().normalizeCoef(t, k, true));
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[4], 0.5f);
    EXPECT_NEAR(t[8], 0.2469f, 1e-6f);
    float untouched[9] = {3, 0, 0, 0, 3, 0, 0, 0, 3};
    // With the last argument false the call succeeds without scaling, so the 3 stays.
    ASSERT_TRUE(CColorSpaceTransForm().normalizeCoef(untouched, untouched, false));
    EXPECT_EQ(untouched[0], 3.0f);
}

TEST(ColorMatrix, WireBlockIsFixedPointBigEndianWithSignFlags) {
    struct Case {
        int element;
        float value;
        const char* wire;
    };
    // Values are scaled by 16384: -0.25 gives -4096, or f000, and 0.125 gives 2048, or 0800.
    // -0.00005 gives a magnitude of 0.8, which truncates to 0.
    const Case cases[] = {
        // m[0][1] = -0.25: two's complement and flag bit 0.
        {1, -0.25f, "4000 4000 4000 f000 0000 0000 0000 0000 0000 01"},
        // Just below zero is sent as its magnitude without a flag.
        {1, -0.00005f, "4000 4000 4000 0000 0000 0000 0000 0000 0000 00"},
        // m[2][1] = -0.5: flag bit 5.
        {7, -0.5f, "4000 4000 4000 0000 0000 0000 0000 0000 e000 20"},
        // m[1][0] positive.
        {3, 0.125f, "4000 4000 4000 0000 0000 0800 0000 0000 0000 00"},
        // Diagonal 0.5; a negative diagonal is its magnitude.
        {0, 0.5f, "2000 4000 4000 0000 0000 0000 0000 0000 0000 00"},
        {4, -0.5f, "4000 2000 4000 0000 0000 0000 0000 0000 0000 00"},
        // Nothing non-finite reaches the conversion.
        {2, std::numeric_limits<float>::quiet_NaN(), "4000 4000 4000 0000 0000 0000 0000 0000 0000 00"},
    };
    for (const Case& c : cases) {
        float m[9];
        setIdentity3x3(m);
        m[c.element] = c.value;
        EXPECT_EQ(packed(m), hexBytes(c.wire)) << c.element << " " << c.value;
    }
    // The flag byte is ORed into what the block held.
    SGamutCoefWire w{};
    // Bit 6 lies outside the six sign flags. m[6] is the fifth off-diagonal element and sets bit
    // 4, so 0x40 | 0x10 = 0x50.
    w.bytes[18] = 0x40;
    float m[9];
    setIdentity3x3(m);
    m[6] = -1.0f;
    packGamutCoef(&w, m);
    EXPECT_EQ(w.bytes[18], 0x50);
    // Nothing is compared after these two calls; they only have to return without touching the
    // null pointer.
    packGamutCoef(nullptr, m);
    packGamutCoef(&w, nullptr);
}
