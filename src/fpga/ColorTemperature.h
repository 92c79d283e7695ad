#pragma once
// White balance for an output group's colour temperature: three gains, one
// per primary, that move the screen's white onto the chromaticity of the
// temperature (6500 K and 0 are neutral). With calibrated screen colorimetry
// the white point comes from the Planckian/daylight locus and the primaries
// from the calibration (through the group's stored gamut matrix); without it
// from a table of anchor white points, interpolated, and default LED
// primaries. Made per group and call on the caller's thread; reads the model
// without locks.

#include <cstdint>

class COutputGroupColour;

// One primary: luminance (cd/m2) and chromaticity.
struct SPrimary {
    float l = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
};

struct SColorGains {
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
};

// A white point of a colour temperature.
struct SWhitePoint {
    uint32_t kelvin;
    float x;
    float y;
};

constexpr int kLocusRowCount = 91;  // 2000 K to 11000 K in 100 K steps
constexpr int kAnchorRowCount = 15;
extern const SWhitePoint kColorTempAnchors[kAnchorRowCount];

class CColorTempGain {
public:
    explicit CColorTempGain(const COutputGroupColour* group) : m_group(group) {}

    void getColorTempGain(uint16_t kelvin, float& red, float& green, float& blue) const;
    // The calibrated primaries as the stored gamut matrix drives them.
    bool getCorrectedPrimaries(SPrimary& red, SPrimary& green, SPrimary& blue) const;
    SColorGains calcGainFromLocus(uint32_t kelvin, const SPrimary& red, const SPrimary& green,
                                  const SPrimary& blue) const;
    SColorGains calcGainFromTable(uint32_t kelvin, const SPrimary& red, const SPrimary& green,
                                  const SPrimary& blue) const;

    // The locus white point of row i (2000 K + 100 K * i).
    static SWhitePoint locusRow(int i);
    // The gains that make the three primaries add up to white (x, y), the
    // largest 1; 1, 1, 1 when the primaries cannot reach it (a zero or
    // non-finite denominator).
    static SColorGains gainsForWhite(float xw, float yw, const SPrimary& red, const SPrimary& green,
                                     const SPrimary& blue);
    static const SPrimary kDefaultPrimaries[3];

private:
    const COutputGroupColour* m_group;
};
