/*
 * Checks the red, green and blue gains that shift the screen's white to a requested colour
 * temperature. CColorTempGain takes one of two paths: without usable measurements it interpolates
 * between the gains of fixed anchor temperatures, and with measured primaries it computes gains
 * for a row of the white-point locus. The helpers prepare a group for either path and read its
 * gains back, while expected values come from gainsForWhite or are plain unit gains. Neutral
 * requests and unsolvable input both give gains of 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "color_TestSupport.h"
#include "fpga/ColorTemperature.h"

namespace {

const SPrimary* defaults() { return CColorTempGain::kDefaultPrimaries; }

void expectGains(const SColorGains& got, const SColorGains& want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 1e-5f) << what;
    EXPECT_NEAR(got.g, want.g, 1e-5f) << what;
    EXPECT_NEAR(got.b, want.b, 1e-5f) << what;
}

// Table-path expectations are computed from the default primaries, so they follow the anchor table
// if its white points change.
SColorGains anchorGains(int row) {
    const SWhitePoint& w = kColorTempAnchors[row];
    return CColorTempGain::gainsForWhite(w.x, w.y, defaults()[0], defaults()[1], defaults()[2]);
}

// A group with measured screen primaries (mode 1) and no stored matrix.
void calibrate(COutputGroup& g, float redY) {
    colortest::plainGroup(g);
    g.colour().setAfterCaliScreenLxyMode(1);
    SOGScreenLxy lxy;
    // Four L, x, y triplets: red, green, blue and white, whose 3250 is the sum of the other three
    // luminances. Index 2 is red's y, which redY replaces after the copy so that a caller can
    // spoil the measurement with 0.
    const float measured[12] = {1000, 0.69f, 0.30f, 2000, 0.17f, 0.72f, 250, 0.135f, 0.05f, 3250, 0.3f, 0.31f};
    std::memcpy(lxy.values, measured, sizeof(measured));
    lxy.values[2] = redY;
    g.colour().setAfterCaliScreenCustomLxy(lxy);
    // An all-zero matrix counts as none stored, so the measured primaries are used unmixed.
    const uint8_t zeros[36] = {};
    g.colour().setGamutConversionCoeff(zeros, sizeof(zeros));
}

SColorGains gainsOf(const COutputGroup* g, uint16_t kelvin) {
    // Starting from 0 shows that the call really writes the gains, even where it answers with
    // neutral ones.
    SColorGains out{0, 0, 0};
    CColorTempGain(g != nullptr ? &g->colour() : nullptr).getColorTempGain(kelvin, out.r, out.g, out.b);
    return out;
}

}  // namespace

TEST(ColorTemperature, LocusRowsFollowThePlanckianAndDaylightCurves) {
    struct Row {
        uint32_t kelvin;
        float x, y;
    };
    const Row rows[] = {{2000, 0.5269f, 0.4133f}, {3000, 0.4366f, 0.4042f}, {4000, 0.3823f, 0.3838f},
                        {6500, 0.3127f, 0.3290f}, {11000, 0.2737f, 0.2858f}};
    for (const Row& r : rows) {
        // Rows are 100 K apart and start at 2000 K: 6500 K is row 65 - 20 = 45, and 11000 K is row
        // 90.
        const SWhitePoint w = CColorTempGain::locusRow(static_cast<int>(r.kelvin / 100 - 20));
        EXPECT_EQ(w.kelvin, r.kelvin);
        EXPECT_NEAR(w.x, r.x, 0.0005f) << r.kelvin;
        EXPECT_NEAR(w.y, r.y, 0.0005f) << r.kelvin;
    }
    EXPECT_EQ(CColorTempGain::locusRow(45).x, 0.3127f);
}

TEST(ColorTemperature, NeutralTemperaturesGiveUnitGainsOnBothPaths) {
    COutputGroup table{0, 1, 1};
    colortest::plainGroup(table);
    COutputGroup measured{1, 1, 1};
    calibrate(measured, 0.30f);
    // A temperature of 0 is treated like 6500 K. The comparisons are exact, so a computed gain
    // that merely comes close to 1 would fail.
    for (uint16_t kelvin : {6500, 0}) {
        for (const COutputGroup* g : {&table, &measured}) {
            const SColorGains k = gainsOf(g, kelvin);
            EXPECT_EQ(k.r, 1.0f);
            EXPECT_EQ(k.g, 1.0f);
            EXPECT_EQ(k.b, 1.0f);
        }
    }
}

TEST(ColorTemperature, TablePathInterpolatesBetweenAnchors) {
    COutputGroup g{0, 1, 1};
    colortest::plainGroup(g);
    // 9000 K lies between the 7500 K (row 12) and 9200 K (row 13) anchors.
    const SColorGains lo = anchorGains(12);
    const SColorGains hi = anchorGains(13);
    // (9000 - 7500) / (9200 - 7500), about 0.88 of the way from lo to hi.
    const float f = 1500.0f / 1700.0f;
    expectGains(gainsOf(&g, 9000), {lo.r + (hi.r - lo.r) * f, lo.g + (hi.g - lo.g) * f, lo.b + (hi.b - lo.b) * f},
                "9000 K");
    // Beyond the table's ends the end anchors stand.
    expectGains(gainsOf(&g, 12000), anchorGains(14), "12000 K");
    expectGains(gainsOf(&g, 10000), anchorGains(14), "10000 K");
    expectGains(gainsOf(&g, 1500), anchorGains(0), "1500 K");
    expectGains(gainsOf(&g, 2000), anchorGains(0), "2000 K");
    expectGains(gainsOf(&g, 3000), anchorGains(4), "3000 K");
    // Warm white drops blue; cool white drops red. The largest gain is 1.
    const SColorGains warm = gainsOf(&g, 3000);
    const SColorGains cool = gainsOf(&g, 9000);
    // 3000 K falls on an anchor, so its largest gain is exactly 1. 9000 K is interpolated and may
    // carry a rounding error, hence the tolerance on the next line.
    EXPECT_EQ(std::max({warm.r, warm.g, warm.b}), 1.0f);
    EXPECT_NEAR(std::max({cool.r, cool.g, cool.b}), 1.0f, 1e-6f);
    EXPECT_LT(warm.b, warm.r);
    EXPECT_LT(cool.r, cool.b);
}

TEST(ColorTemperature, CalibratedPathUsesTheLocusRowOfTheTemperature) {
    COutputGroup g{0, 1, 1};
    calibrate(g, 0.30f);
    SPrimary r, gr, b;
    ASSERT_TRUE(CColorTempGain(&g.colour()).getCorrectedPrimaries(r, gr, b));
    EXPECT_NEAR(r.l, 1000.0f, 0.01f);
    EXPECT_NEAR(r.x, 0.69f, 1e-5f);
    EXPECT_NEAR(gr.y, 0.72f, 1e-5f);
    // The same row arithmetic as the locus test, but with this group's corrected primaries in
    // place of the defaults.
    const auto locus = [&](int kelvin) {
        const SWhitePoint w = CColorTempGain::locusRow(kelvin / 100 - 20);
        return CColorTempGain::gainsForWhite(w.x, w.y, r, gr, b);
    };
    // Requests are held to 2000-11000 K and then rounded down to a whole 100 K: 2099 uses the 2000
    // K row and 5050 the 5000 K row, with no interpolation between rows.
    expectGains(gainsOf(&g, 12000), locus(11000), "12000 K");
    expectGains(gainsOf(&g, 2099), locus(2000), "2099 K");
    expectGains(gainsOf(&g, 1000), locus(2000), "1000 K");
    expectGains(gainsOf(&g, 5050), locus(5000), "5050 K");
    const SColorGains k = gainsOf(&g, 5050);
    EXPECT_NEAR(std::max({k.r, k.g, k.b}), 1.0f, 1e-6f);
}

TEST(ColorTemperature, StoredMatrixMixesThePrimaries) {
    COutputGroup g{0, 1, 1};
    calibrate(g, 0.30f);
    // Half of the green output comes from red.
    const float c[9] = {1, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1};
    // The coefficients are handed over as the raw bytes of nine floats, 9 * 4 = 36.
    uint8_t bytes[36];
    std::memcpy(bytes, c, sizeof(bytes));
    g.colour().setGamutConversionCoeff(bytes, sizeof(bytes));
    SPrimary r, gr, b;
    ASSERT_TRUE(CColorTempGain(&g.colour()).getCorrectedPrimaries(r, gr, b));
    EXPECT_NEAR(r.x, 0.69f, 1e-5f);
    EXPECT_NEAR(gr.l, 1500.0f, 0.01f);  // 0.5 * 1000 + 0.5 * 2000
    // Red's x of 0.69 pulls the mixed green above its measured 0.17. Red's own row is 1, 0, 0, so
    // its x stays as measured.
    EXPECT_GT(gr.x, 0.17f);
}

TEST(ColorTemperature, MissingMeasurementsFallBackToTheTable) {
    COutputGroup g{0, 1, 1};
    // Chromaticity is divided by y, so a y of 0 makes the whole measurement unusable and the gains
    // must equal those of an uncalibrated group.
    calibrate(g, 0.0f);  // a measured y of 0
    COutputGroup plain{1, 1, 1};
    colortest::plainGroup(plain);
    expectGains(gainsOf(&g, 9000), gainsOf(&plain, 9000), "y 0");
    // No group at all: neutral.
    const SColorGains none = gainsOf(nullptr, 9000);
    EXPECT_EQ(none.r, 1.0f);
    EXPECT_EQ(none.g, 1.0f);
    EXPECT_EQ(none.b, 1.0f);
}

TEST(ColorTemperature, UnreachableWhiteGivesUnitGains) {
    const SPrimary p[3] = {{100, 0.6f, 0.3f}, {200, 0.3f, 0.6f}, {50, 0.15f, 0.06f}};
    // White on the green primary: a zero denominator.
    const SColorGains onGreen = CColorTempGain::gainsForWhite(0.3f, 0.6f, p[0], p[1], p[2]);
    EXPECT_EQ(onGreen.r, 1.0f);
    EXPECT_EQ(onGreen.g, 1.0f);
    EXPECT_EQ(onGreen.b, 1.0f);
    // A y of 0 in a single primary is enough to give up the solution, and the channels with valid
    // primaries get 1 as well.
    const SPrimary flat{100, 0.3f, 0.0f};
    const SColorGains zeroY = CColorTempGain::gainsForWhite(0.31f, 0.32f, flat, p[1], p[2]);
    EXPECT_EQ(zeroY.r, 1.0f);
    EXPECT_EQ(zeroY.b, 1.0f);
}
