/*
 * Finds the red, green and blue gains that make a set of primaries show the white of a given
 * colour temperature. getColorTempGain chooses between two routes: a group with calibration data
 * uses its corrected primaries and the computed locus, other groups use default primaries and the
 * anchor table. Both end in gainsForWhite, which solves the mixing equations and scales the
 * largest gain to 1. Where there is no usable solution, the default-constructed gains are
 * returned.
 */
#include "fpga/ColorTemperature.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "fpga/ColorMatrix.h"
#include "model/output_group/OutputGroupColor.h"

// Rows must stay in ascending kelvin order, as the search in calcGainFromTable stops at the first
// one that is high enough. The 6500 row serves only as an end point for interpolation, because a
// request for exactly 6500 returns earlier.
const SWhitePoint kColorTempAnchors[kAnchorRowCount] = {
    {2000, 0.5172f, 0.4229f}, {2275, 0.4972f, 0.4182f}, {2500, 0.4771f, 0.4134f}, {2700, 0.4600f, 0.4104f},
    {3000, 0.4370f, 0.4039f}, {3300, 0.4171f, 0.3961f}, {3700, 0.3947f, 0.3849f}, {4000, 0.3805f, 0.3776f},
    {4500, 0.3609f, 0.3634f}, {5000, 0.3452f, 0.3515f}, {6000, 0.3222f, 0.3316f}, {6500, 0.3136f, 0.3235f},
    {7500, 0.3004f, 0.3102f}, {9200, 0.2862f, 0.2940f}, {10000, 0.2807f, 0.2882f},
};

const SPrimary CColorTempGain::kDefaultPrimaries[3] = {
    {1100.0f, 0.678f, 0.317f},
    {2230.0f, 0.169f, 0.694f},
    {300.0f, 0.138f, 0.066f},
};

namespace {

constexpr uint32_t kNeutral = 6500;
constexpr uint32_t kLocusFirst = 2000;
constexpr uint32_t kLocusLast = 11000;
constexpr uint32_t kTableLast = 10000;

SWhitePoint computeLocusRow(int i) {
    const uint32_t kelvin = kLocusFirst + 100u * static_cast<uint32_t>(i);
    // Row 45 (2000 + 45 * 100) holds the D65 white point as fixed numbers instead of the formula's
    // result.
    if (kelvin == kNeutral) return {kelvin, 0.3127f, 0.3290f};
    const double t = kelvin;
    double x = 0.0;
    double y = 0.0;
    if (kelvin < 4000) {
        // Cubic-spline approximation of the Planckian locus (Kim et al.).
        x = -0.2661239e9 / (t * t * t) - 0.2343589e6 / (t * t) + 0.8776956e3 / t + 0.179910;
        y = -0.9549476 * x * x * x - 1.37418593 * x * x + 2.09137015 * x - 0.16748867;
    } else {
        // CIE daylight locus.
        if (kelvin <= 7000) x = -4.6070e9 / (t * t * t) + 2.9678e6 / (t * t) + 0.09911e3 / t + 0.244063;
        else x = -2.0064e9 / (t * t * t) + 1.9018e6 / (t * t) + 0.24748e3 / t + 0.237040;
        y = -3.0 * x * x + 2.87 * x - 0.275;
    }
    return {kelvin, static_cast<float>(x), static_cast<float>(y)};
}

const std::array<SWhitePoint, kLocusRowCount>& locusTable() {
    // Built once on first use; C++ guarantees that concurrent first callers wait for the finished
    // table.
    static const std::array<SWhitePoint, kLocusRowCount> table = [] {
        std::array<SWhitePoint, kLocusRowCount> rows{};
        for (int i = 0; i < kLocusRowCount; ++i) rows[static_cast<size_t>(i)] = computeLocusRow(i);
        return rows;
    }();
    return table;
}

bool finite3(const SColorGains& g) { return std::isfinite(g.r) && std::isfinite(g.g) && std::isfinite(g.b); }

}  // namespace

SWhitePoint CColorTempGain::locusRow(int i) {
    return locusTable()[static_cast<size_t>(std::clamp(i, 0, kLocusRowCount - 1))];
}

SColorGains CColorTempGain::gainsForWhite(float xw, float yw, const SPrimary& red, const SPrimary& green,
                                          const SPrimary& blue) {
    const SColorGains neutral;
    const SPrimary* p[3] = {&red, &green, &blue};
    double X[3];
    double Z[3];
    double L[3];
    for (int i = 0; i < 3; ++i) {
        const double l = p[i]->l;
        const double x = p[i]->x;
        const double y = p[i]->y;
        if (y == 0.0) return neutral;
        L[i] = l;
        X[i] = l * x / y;
        Z[i] = l * (1.0 - x - y) / y;
    }
    if (static_cast<double>(yw) == 0.0) return neutral;
    const double k = static_cast<double>(xw) / yw;
    const double m = (1.0 - xw - yw) / static_cast<double>(yw);
    // Red is held at 1 and the white requires X = k * Y and Z = m * Y for the mixed light. Each
    // condition gives green as a linear function of blue: g = pz + qz * b from Z, and g = u + v *
    // b from X. Setting them equal yields b.
    const double dz = Z[1] - m * L[1];
    const double dx = X[1] - k * L[1];
    if (dz == 0.0 || dx == 0.0) return neutral;
    const double pz = (m * L[0] - Z[0]) / dz;
    const double qz = (m * L[2] - Z[2]) / dz;
    const double u = (k * L[0] - X[0]) / dx;
    const double v = (k * L[2] - X[2]) / dx;
    if (qz - v == 0.0) return neutral;
    const double b = (u - pz) / (qz - v);
    const double g = pz + qz * b;
    // Dividing by the largest weight keeps every gain at 1 or below while preserving the ratios:
    // 1, 1.25 and 0.8 become 0.8, 1 and 0.64.
    const double top = std::max(b, std::max(g, 1.0));
    if (!std::isfinite(top) || top == 0.0) return neutral;
    const SColorGains out{static_cast<float>(1.0 / top), static_cast<float>(g / top), static_cast<float>(b / top)};
    return finite3(out) ? out : neutral;
}

SColorGains CColorTempGain::calcGainFromLocus(uint32_t kelvin, const SPrimary& red, const SPrimary& green,
                                              const SPrimary& blue) const {
    // Zero has to be caught before the clamp, which would otherwise turn it into 2000 K, a
    // strongly reddish white.
    if (kelvin == kNeutral || kelvin == 0) return {};
    kelvin = std::clamp(kelvin, kLocusFirst, kLocusLast);
    // Integer division drops to the hundred below without interpolating: 5460 gives 54 - 20 = row
    // 34, which is 5400 K.
    const SWhitePoint w = locusRow(static_cast<int>(kelvin / 100 - 20));
    return gainsForWhite(w.x, w.y, red, green, blue);
}

SColorGains CColorTempGain::calcGainFromTable(uint32_t kelvin, const SPrimary& red, const SPrimary& green,
                                              const SPrimary& blue) const {
    if (kelvin == kNeutral || kelvin == 0) return {};
    kelvin = std::clamp(kelvin, kLocusFirst, kTableLast);
    int e = 0;
    while (e < kAnchorRowCount - 1 && kColorTempAnchors[e].kelvin < kelvin) ++e;
    const SWhitePoint& hi = kColorTempAnchors[e];
    const SColorGains ge = gainsForWhite(hi.x, hi.y, red, green, blue);
    // After the clamp only 2000 K stops at row 0, and this return keeps e - 1 from going below the
    // table.
    if (kelvin == hi.kelvin || e == 0) return ge;
    const SWhitePoint& lo = kColorTempAnchors[e - 1];
    const SColorGains gl = gainsForWhite(lo.x, lo.y, red, green, blue);
    const float span = static_cast<float>(hi.kelvin - lo.kelvin);
    const float at = static_cast<float>(kelvin - lo.kelvin);
    // The gains are interpolated, not the chromaticities: 4200 K lies between 4000 and 4500, so
    // the result is 200 / 500, or 40 %, of the way from the lower gains to the upper ones.
    return {(ge.r - gl.r) / span * at + gl.r, (ge.g - gl.g) / span * at + gl.g, (ge.b - gl.b) / span * at + gl.b};
}

bool CColorTempGain::getCorrectedPrimaries(SPrimary& red, SPrimary& green, SPrimary& blue) const {
    if (m_group == nullptr) return false;
    const SOGPreciseColor pc = m_group->getPreciseColor();
    // Stays zero for any other mode; 0 / 0 then gives NaN below, the sum is not finite and the
    // function returns false.
    float set[9] = {};
    if (pc.afterCaliLxyMode == 2) {
        // A preset row outside the table leaves the primaries zero (and fails below).
        if (pc.afterCaliColorSpace < kScreenPresetCount)
            std::memcpy(set, kScreenPresetSets[pc.afterCaliColorSpace].v, sizeof(set));
    } else if (pc.afterCaliLxyMode == 1) {
        std::memcpy(set, pc.afterCaliCustom.values, sizeof(set));
    }
    // Tristimulus values of the primaries.
    double xyz[3][3];
    for (int i = 0; i < 3; ++i) {
        const double l = set[3 * i];
        const double x = set[3 * i + 1];
        const double y = set[3 * i + 2];
        xyz[i][0] = l * x / y;
        xyz[i][1] = l;
        xyz[i][2] = l * (1.0 - x - y) / y;
    }
    float c[9];
    uint8_t stored[sizeof(c)];
    m_group->getGamutConversionCoeff(stored, sizeof(stored));
    std::memcpy(c, stored, sizeof(c));
    double mixed[3][3];
    // A matrix with any diagonal element below 0.01, or NaN, is ignored and the plain primaries
    // are used.
    const bool useMatrix = c[0] >= 0.01f && c[4] >= 0.01f && c[8] >= 0.01f;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Row i tells how much of each physical primary lights up for a full input i, so the
            // mix is that primary as actually seen on the screen.
            mixed[i][k] = useMatrix ? c[3 * i] * xyz[0][k] + c[3 * i + 1] * xyz[1][k] + c[3 * i + 2] * xyz[2][k]
                                    : xyz[i][k];
        }
    }
    SPrimary* out[3] = {&red, &green, &blue};
    // Collected here first so that a failure on a later primary leaves the caller's three values
    // untouched.
    SPrimary result[3];
    for (int i = 0; i < 3; ++i) {
        const double sum = mixed[i][0] + mixed[i][1] + mixed[i][2];
        if (!std::isfinite(sum) || sum < 0.00001) return false;
        result[i] = {static_cast<float>(mixed[i][1]), static_cast<float>(mixed[i][0] / sum),
                     static_cast<float>(mixed[i][1] / sum)};
    }
    for (int i = 0; i < 3; ++i) *out[i] = result[i];
    return true;
}

void CColorTempGain::getColorTempGain(uint16_t kelvin, float& red, float& green, float& blue) const {
    SColorGains gains;
    // Without a group this takes the calibrated branch, where getCorrectedPrimaries fails at once,
    // so every temperature gives the default gains.
    bool calibrated = m_group == nullptr;
    if (m_group != nullptr) {
        const SOGPreciseColor pc = m_group->getPreciseColor();
        const float* v = pc.afterCaliCustom.values;
        // Elements 2, 5 and 8 are the y values of the custom primaries, which
        // getCorrectedPrimaries divides by in mode 1.
        calibrated = pc.afterCaliLxyMode != 0 && v[2] >= 0.0001f && v[5] >= 0.0001f && v[8] >= 0.0001f;
    }
    if (calibrated) {
        SPrimary r, g, b;
        // On failure the gains keep their defaults; there is no second attempt through the anchor
        // table.
        if (getCorrectedPrimaries(r, g, b)) gains = calcGainFromLocus(kelvin, r, g, b);
    } else {
        gains = calcGainFromTable(kelvin, kDefaultPrimaries[0], kDefaultPrimaries[1], kDefaultPrimaries[2]);
    }
    red = gains.r;
    green = gains.g;
    blue = gains.b;
}
