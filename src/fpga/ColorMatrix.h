#pragma once
// The gamut conversion matrix of an output group: from a source colour space
// (chromaticities) to the LED screen's colorimetry (luminance and x, y per
// primary), normalised so that no output channel exceeds full scale, and its
// 19-byte fixed-point wire block (14 fraction bits, big-endian fields).
//
// Matrices are 9 floats, row-major; a colour is a row vector, so m[r][c] is
// the share of input channel r in output channel c. Single precision
// throughout. Degenerate colorimetry (a zero pivot, a y of 0, coincident
// primaries) never yields infinities or NaNs: the conversion falls back to
// the identity. Stateless; callers make a temporary on their own thread.

#include <cstdint>

#pragma pack(push, 1)
// Red x, y, green x, y, blue x, y, white x, y.
struct SColorChroma {
    float v[8];
};
// Red luminance, x, y, then green, blue and white likewise.
struct SColorSet {
    float v[12];
};
// The matrix on the wire: diagonal first, then the off-diagonal elements,
// then their sign flags.
struct SGamutCoefWire {
    uint8_t bytes[19];
};
#pragma pack(pop)
static_assert(sizeof(SColorChroma) == 32, "chromaticity set is 8 floats");
static_assert(sizeof(SColorSet) == 48, "colour set is 12 floats");
static_assert(sizeof(SGamutCoefWire) == 19, "gamut coefficient block is 19 bytes");

// Preset screen colorimetry, luminance relative to green = 100; selected by
// the after-calibration colour space of an output group.
constexpr int kScreenPresetCount = 8;
extern const SColorSet kScreenPresetSets[kScreenPresetCount];

// The identity matrix.
void setIdentity3x3(float m[9]);

class CColorSpaceTransForm {
public:
    // All twelve values within 0.000001.
    bool isSameColorSet(const SColorSet& a, const SColorSet& b) const;
    // Gauss-Jordan without pivoting. A zero (or non-finite) pivot or a
    // non-finite result gives the identity and false.
    bool invertMatrix3x3(const float in[9], float out[9]) const;
    // out = P^-1 * v (column vectors); false (out zero) for a singular P.
    bool solveMatrix3x3(const float p[9], const float v[3], float out[3]) const;
    // out = a * b; out may not alias a or b.
    void multiplyMatrix3x3(const float a[9], const float b[9], float out[9]) const;
    // N * M^-1 with N, M the primaries' tristimulus rows of src and dst;
    // equal sets give the identity. false (identity) when degenerate.
    bool calcSetToSetMatrix(const SColorSet& src, const SColorSet& dst, float out[9]) const;
    // The source luminances that add up to its white point, then the
    // set-to-set matrix; disabled gives the identity.
    bool calcChromaToSetMatrix(const SColorChroma& src, const SColorSet& dst, float out[9], bool enable) const;
    // Divides by the largest column sum of k (the first clamped at 0), rounds
    // to four decimals and caps every column sum at 1. A divisor that is not
    // positive gives the identity and false.
    bool normalizeCoef(float t[9], const float k[9], bool enable) const;
    // A column summing above 1 + 2^-20 gets its diagonal lowered so that it
    // sums to exactly 1.
    static void limitColumnSums(float t[9]);
    // The group's coefficients; the identity (one log line) when any step
    // meets degenerate colorimetry.
    void calcColorTransformCoef(const SColorChroma& src, const SColorSet& screen, const SColorSet& beforeCali,
                                bool bHDRAndAutoCali, bool bNeedConvertSAToTarget, bool useBeforeCali,
                                float out[9]) const;
};

// Encodes the nine coefficients (row-major) into the wire block; the sign
// flags are ORed into the block's flag byte. Null pointers do nothing.
void packGamutCoef(SGamutCoefWire* dst, const float* coef);
