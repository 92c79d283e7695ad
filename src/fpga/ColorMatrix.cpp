/*
 * Computes how much of each screen primary reproduces each source primary, then packs the result
 * in fixed point. Colour sets become tristimulus rows, and the source rows times the inverse of
 * the target rows give the conversion. Chromaticities alone carry no luminance, so that is first
 * solved from the white point. calcColorTransformCoef chains these steps and normalises the
 * product; packGamutCoef encodes nine coefficients separately. Failures travel up as false
 * together with an identity matrix, so a caller that ignores the result still holds usable
 * numbers.
 */
#include "fpga/ColorMatrix.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "util/Wire.h"

// White luminance is about the sum of the three primaries, as in the first row: 33.08 + 100 +
// 11.45 = 144.53. The conversion itself uses only the first nine values; the white ones matter to
// isSameColorSet.
const SColorSet kScreenPresetSets[kScreenPresetCount] = {
    {{33.08f, 0.68f, 0.32f, 100.0f, 0.265f, 0.69f, 11.45f, 0.15f, 0.06f, 144.53f, 0.3127f, 0.3290f}},
    {{29.73f, 0.64f, 0.33f, 100.0f, 0.30f, 0.60f, 10.09f, 0.15f, 0.06f, 139.82f, 0.3127f, 0.3290f}},
    {{29.73f, 0.64f, 0.33f, 100.0f, 0.30f, 0.60f, 10.09f, 0.15f, 0.06f, 139.82f, 0.3127f, 0.3290f}},
    {{47.39f, 0.64f, 0.33f, 100.0f, 0.21f, 0.71f, 12.00f, 0.15f, 0.06f, 159.39f, 0.3127f, 0.3290f}},
    {{81.75f, 0.60f, 0.33f, 100.0f, 0.148f, 0.60f, 43.00f, 0.15f, 0.16f, 224.75f, 0.3127f, 0.3290f}},
    {{50.98f, 0.67f, 0.33f, 100.0f, 0.21f, 0.71f, 19.54f, 0.14f, 0.08f, 170.52f, 0.310f, 0.316f}},
    {{31.41f, 0.64f, 0.33f, 100.0f, 0.29f, 0.60f, 10.09f, 0.15f, 0.06f, 141.51f, 0.3127f, 0.3290f}},
    {{38.74f, 0.708f, 0.292f, 100.0f, 0.170f, 0.797f, 8.75f, 0.131f, 0.046f, 147.49f, 0.3127f, 0.3290f}},
};

namespace {

bool allFinite(const float* m, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(m[i])) return false;
    }
    return true;
}

// Tristimulus rows (X, Y, Z) of the three primaries of a colour set.
void tristimulusRows(const SColorSet& s, float out[9]) {
    // A y of 0 is not tested here: the division yields infinity or NaN, which the callers detect
    // through allFinite or a failed inversion.
    for (int i = 0; i < 3; ++i) {
        const float l = s.v[3 * i];
        const float x = s.v[3 * i + 1];
        const float y = s.v[3 * i + 2];
        out[3 * i] = l * x / y;
        out[3 * i + 1] = l;
        out[3 * i + 2] = l * (1.0f - x - y) / y;
    }
}

}  // namespace

void setIdentity3x3(float m[9]) {
    for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
}

bool CColorSpaceTransForm::isSameColorSet(const SColorSet& a, const SColorSet& b) const {
    for (int i = 0; i < 12; ++i) {
        // Written as a negated less-than so that a NaN counts as a difference; a plain
        // greater-or-equal test would let it pass as equal.
        if (!(std::fabs(a.v[i] - b.v[i]) < 0.000001f)) return false;
    }
    return true;
}

bool CColorSpaceTransForm::invertMatrix3x3(const float in[9], float out[9]) const {
    float a[9];
    // Working on a copy leaves the input unchanged and lets in and out be the same array.
    std::memcpy(a, in, sizeof(a));
    setIdentity3x3(out);
    // A pivot lost in single-precision rounding counts as zero: coincident
    // primaries leave one a few ulps off zero, not exactly zero.
    float scale = 0.0f;
    for (int i = 0; i < 9; ++i) scale = std::max(scale, std::fabs(a[i]));
    // The threshold is relative, so the units of the matrix do not matter: with a largest element
    // of 200, a pivot of 0.0002 or less counts as zero.
    const float tiny = scale * 1e-6f;
    for (int i = 0; i < 3; ++i) {
        // Copied out because the loop below overwrites this element with 1 while the rest of the
        // row still has to be divided by the old value.
        const float pivot = a[3 * i + i];
        if (!std::isfinite(pivot) || std::fabs(pivot) <= tiny) {
            setIdentity3x3(out);
            return false;
        }
        for (int c = 0; c < 3; ++c) {
            a[3 * i + c] /= pivot;
            out[3 * i + c] /= pivot;
        }
        for (int r = 0; r < 3; ++r) {
            if (r == i) continue;
            // Also needs a copy: the subtraction at c == i clears this very element before the row
            // is finished.
            const float f = a[3 * r + i];
            for (int c = 0; c < 3; ++c) {
                a[3 * r + c] -= f * a[3 * i + c];
                out[3 * r + c] -= f * out[3 * i + c];
            }
        }
    }
    if (!allFinite(out, 9)) {
        setIdentity3x3(out);
        return false;
    }
    return true;
}

bool CColorSpaceTransForm::solveMatrix3x3(const float p[9], const float v[3], float out[3]) const {
    float inv[9];
    if (!invertMatrix3x3(p, inv)) {
        out[0] = out[1] = out[2] = 0.0f;
        return false;
    }
    for (int r = 0; r < 3; ++r) out[r] = inv[3 * r] * v[0] + inv[3 * r + 1] * v[1] + inv[3 * r + 2] * v[2];
    return allFinite(out, 3);
}

void CColorSpaceTransForm::multiplyMatrix3x3(const float a[9], const float b[9], float out[9]) const {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
        }
    }
}

bool CColorSpaceTransForm::calcSetToSetMatrix(const SColorSet& src, const SColorSet& dst, float out[9]) const {
    if (isSameColorSet(src, dst)) {
        setIdentity3x3(out);
        return true;
    }
    float n[9];
    float m[9];
    float mInv[9];
    tristimulusRows(src, n);
    tristimulusRows(dst, m);
    if (!allFinite(n, 9) || !invertMatrix3x3(m, mInv)) {
        setIdentity3x3(out);
        return false;
    }
    // Colours are row vectors, so the wanted T satisfies N = T * M, hence the inverse goes on the
    // right. Swapping the factors gives a different matrix.
    multiplyMatrix3x3(n, mInv, out);
    if (!allFinite(out, 9)) {
        setIdentity3x3(out);
        return false;
    }
    return true;
}

bool CColorSpaceTransForm::calcChromaToSetMatrix(const SColorChroma& src, const SColorSet& dst, float out[9],
                                                 bool enable) const {
    if (!enable) {
        setIdentity3x3(out);
        return true;
    }
    const float* c = src.v;
    // Each column is one primary scaled to Y = 1, and w is the white point scaled the same way.
    // The middle row of ones makes the solved luminances add up to 1; BT.709 chromaticities give
    // about 0.213, 0.715 and 0.072.
    const float p[9] = {c[0] / c[1], c[2] / c[3], c[4] / c[5], 1.0f, 1.0f, 1.0f,
                        (1.0f - c[0] - c[1]) / c[1], (1.0f - c[2] - c[3]) / c[3], (1.0f - c[4] - c[5]) / c[5]};
    const float w[3] = {c[6] / c[7], 1.0f, (1.0f - c[6] - c[7]) / c[7]};
    float l[3];
    if (!allFinite(p, 9) || !allFinite(w, 3) || !solveMatrix3x3(p, w, l)) {
        setIdentity3x3(out);
        return false;
    }
    // The white luminance of 1 is a filler that no step of the matrix calculation reads. The
    // luminances are relative, so against a target with green = 100 the raw matrix comes out
    // small; normalizeCoef later divides that scale away.
    const SColorSet source = {{l[0], c[0], c[1], l[1], c[2], c[3], l[2], c[4], c[5], 1.0f, c[6], c[7]}};
    return calcSetToSetMatrix(source, dst, out);
}

void CColorSpaceTransForm::limitColumnSums(float t[9]) {
    const float limit = 1.0f + 1.0f / 1048576.0f;
    for (int c = 0; c < 3; ++c) {
        if (t[c] + t[3 + c] + t[6 + c] > limit) {
            float others = 0.0f;
            for (int r = 0; r < 3; ++r) {
                if (r != c) others += t[3 * r + c];
            }
            // Only the diagonal gives way, so the off-diagonal shares keep their values: a column
            // of 0.90, 0.08 and 0.03 in channel 0 sums to 1.01 and its diagonal becomes 0.89.
            t[3 * c + c] = 1.0f - others;
        }
    }
}

bool CColorSpaceTransForm::normalizeCoef(float t[9], const float k[9], bool enable) const {
    if (!enable) return true;
    const float s0 = k[0] + k[3] + k[6];
    const float s1 = k[1] + k[4] + k[7];
    const float s2 = k[2] + k[5] + k[8];
    const float e = std::max({std::max(s0, 0.0f), s1, s2});
    // Also catches NaN sums: nothing to scale by, so convert nothing.
    if (!(e > 0.0f) || !std::isfinite(e)) {
        setIdentity3x3(t);
        return false;
    }
    // Adding 0.5 before floor rounds negatives to the nearest step as well: -0.12346 becomes
    // -0.1235.
    for (int i = 0; i < 9; ++i) t[i] = std::floor(t[i] / e * 10000.0f + 0.5f) / 10000.0f;
    // Needed after the rounding, which can raise each of three elements by up to 0.00005 and so
    // push a full column past 1.
    limitColumnSums(t);
    if (!allFinite(t, 9)) {
        setIdentity3x3(t);
        return false;
    }
    return true;
}

void CColorSpaceTransForm::calcColorTransformCoef(const SColorChroma& src, const SColorSet& screen,
                                                  const SColorSet& beforeCali, bool bHDRAndAutoCali,
                                                  bool bNeedConvertSAToTarget, bool useBeforeCali,
                                                  float out[9]) const {
    bool ok = true;
    if (bHDRAndAutoCali) {
        logging::info("CColorSpaceTransForm::calcColorTransformCoef bHDRAndAutoCali = {}", bHDRAndAutoCali);
        float t1[9];
        float t2[9];
        ok &= calcChromaToSetMatrix(src, screen, t1, bNeedConvertSAToTarget);
        if (useBeforeCali) ok &= calcSetToSetMatrix(screen, beforeCali, t2);
        else setIdentity3x3(t2);
        // With row vectors the left factor acts first: source to screen, then screen to the state
        // before calibration. Either factor may be the identity when its step is switched off.
        multiplyMatrix3x3(t1, t2, out);
        float decider[9];
        std::memcpy(decider, out, sizeof(decider));
        ok &= normalizeCoef(out, decider, true);
    } else {
        logging::info("CColorSpaceTransForm::calcColorTransformCoef bHDRAndAutoCali = {},bNeedConvertSAToTarget = {}",
                     bHDRAndAutoCali, bNeedConvertSAToTarget);
        ok &= calcChromaToSetMatrix(src, screen, out, bNeedConvertSAToTarget);
        float decider[9];
        std::memcpy(decider, out, sizeof(decider));
        // With conversion off, out is already the identity and is left as it is; the HDR branch
        // normalises in every case.
        ok &= normalizeCoef(out, decider, bNeedConvertSAToTarget);
    }
    if (!ok || !allFinite(out, 9)) {
        logging::warn("CColorSpaceTransForm::calcColorTransformCoef degenerate colorimetry, identity used");
        setIdentity3x3(out);
    }
}

void packGamutCoef(SGamutCoefWire* dst, const float* coef) {
    if (dst == nullptr || coef == nullptr) return;
    // Wire order: m00, m11, m22, then m01, m02, m10, m12, m20, m21 with
    // sign flag bits 0 to 5.
    static constexpr int kOrder[9] = {0, 4, 8, 1, 2, 3, 5, 6, 7};
    wire::ByteWriter w(dst->bytes, sizeof(dst->bytes));
    // Starts from the byte already in the block, so bits set by an earlier pack remain; a caller
    // that reuses a block has to clear it first.
    uint8_t flags = dst->bytes[18];
    for (int i = 0; i < 9; ++i) {
        const float c = coef[kOrder[i]];
        // Nothing non-finite or beyond the 32-bit range reaches the conversion.
        const double magnitude = std::isfinite(c) ? std::fabs(static_cast<double>(c)) * 16384.0 : 0.0;
        // The fraction is truncated: 1.0 becomes 16384 (0x4000) and 0.5 becomes 8192 (0x2000).
        int32_t v = static_cast<int32_t>(std::min(magnitude, static_cast<double>(std::numeric_limits<int32_t>::max())));
        // A negative off-diagonal is sent in two's complement and also flagged: -0.25 becomes
        // 0xF000 with its bit set. Diagonal elements, and negatives no larger than 0.0001, go out
        // as plain magnitudes.
        if (i >= 3 && std::isfinite(c) && static_cast<double>(c) < -0.0001) {
            v = -v;
            flags = static_cast<uint8_t>(flags | (1u << (i - 3)));
        }
        w.put16be(static_cast<size_t>(2 * i), static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF));
    }
    w.put8(18, flags);
}
