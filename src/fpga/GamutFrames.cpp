/*
 * Turns each output group's colour settings and the HDR record of its first video layer into a
 * frame with a 3x3 colour matrix. The builder settles the HDR flag first, then questions a
 * CScreenColorConfirm in a fixed order: the source space yields the HDR row and EOTF range, the
 * screen set depends on that row, and the brightness index depends on both the EOTF range and the
 * finished matrix. These values live in locals of the loop body, so nothing carries over from one
 * group to the next. Building also writes the matrix into the group, whether or not the frames are
 * sent.
 */
#include "fpga/GamutFrames.h"

#include "platform/Log.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"

// Each row holds x, y pairs for red, green, blue and white. The row number is the code itself for
// precise-colour settings, while the HDR paths name rows 2 and 5 to 9 directly, so reordering rows
// changes both.
const SColorChroma kSourceChromaTable[kSourceChromaCount] = {
    {{0, 0, 0, 0, 0, 0, 0, 0}},
    {{0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f}},
    {{0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 0.3127f, 0.3290f}},
    {{0.60f, 0.33f, 0.148f, 0.60f, 0.15f, 0.16f, 0.3127f, 0.3290f}},
    {{0.67f, 0.33f, 0.21f, 0.71f, 0.14f, 0.08f, 0.310f, 0.316f}},
    {{0.64f, 0.33f, 0.29f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f}},
    {{0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f}},
    {{0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f}},
    {{0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.3290f}},
    {{0.63f, 0.34f, 0.31f, 0.595f, 0.155f, 0.07f, 0.3127f, 0.3290f}},
    {{0.713f, 0.293f, 0.165f, 0.830f, 0.128f, 0.044f, 0.3216f, 0.3376f}},
};

// Must stay ascending, because the index search stops at the first entry that is not below the
// wanted brightness. The steps widen from 100 to 500 after 2000 (index 17) and to 1000 after 8000
// (index 29).
const uint16_t kScreenBrightList[kScreenBrightCount] = {
    300,  400,  500,  600,  700,  800,  900,  1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800,
    1900, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500, 6000, 6500, 7000, 7500, 8000, 9000, 10000};

namespace {

// Lies outside the 11 table rows, so it has to be tested before the range check that rejects
// unknown codes.
constexpr uint8_t kCustomColorSpace = 15;
// Byte offsets into the video's HDR record. The reads go as far as byte 34 without a length check,
// so the record must hold at least 35 bytes.
constexpr size_t kHdrEotfByte = 5;
constexpr size_t kHdrColorSpaceByte = 33;
constexpr size_t kHdrFlagByte = 34;

// Truncation toward zero of a float that may be out of range or not finite.
int32_t truncToInt(double v) {
    // Converting NaN or an out-of-range value to an integer is undefined in C++, hence the checks
    // before the cast. Infinities also end here and give 0, not the integer limits.
    if (!std::isfinite(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The input video on the group's first video layer (plugged, valid boards
// only); hasLayer tells whether there is such a layer at all.
CInputPortSimulator* firstLayerPort(const CDeviceSimulator& tree, const COutputGroupLayers& group, bool* hasLayer) {
    SOGLayerInfo layer;
    const bool found = group.getOGLayerInfo(0, layer, EOGLayerSourceType_Video);
    if (hasLayer != nullptr) *hasLayer = found;
    // A null port can mean no layer or no matching input; only hasLayer tells the two apart, and
    // the frame builder treats them differently.
    if (!found) return nullptr;
    return tree.getInputPortSimulator(layer.boardSlot, layer.boardType, layer.videoIdx, true);
}

const uint8_t* videoHdrRecord(CInputPortSimulator* port) {
    if (port == nullptr || port->getVideoSource() == nullptr) return nullptr;
    return port->getVideoSource()->getHdrInfo();
}

// HDR mode 1 follows the video's signalling: its colour-space code picks the row.
uint8_t rowOfVideoColorSpace(uint8_t code) {
    // The video's codes are not row numbers: code 2 picks row 5 and code 5 picks row 2. Unlisted
    // codes share row 7 with the case where no record is found.
    switch (code) {
        case 2: return 5;
        case 3: return 6;
        case 5: return 2;
        case 6: return 9;
        case 7: return 8;
        default: return 7;
    }
}

SColorSet toColorSet(const SOGScreenLxy& lxy) {
    SColorSet s;
    // Copies raw floats, so the model's values must have the same layout as the set: luminance, x
    // and y for red, green, blue and white in turn.
    std::memcpy(s.v, lxy.values, sizeof(s.v));
    return s;
}

}  // namespace

bool CScreenColorConfirm::selectSourceColorSpace(bool hdrEnable, SColorChroma& out, uint8_t& eotfRange,
                                                 uint8_t& hdrRow) const {
    if (m_group == nullptr) return false;
    if (hdrEnable) {
        // Only the low byte is the HDR mode; the high byte is the dynamic calibration switch,
        // which the frame builder reads.
        const uint8_t mode = static_cast<uint8_t>(m_group->colour().getHdrInfo() & 0xFF);
        uint8_t eotf = 0;
        // EOTF 0 and row 7 stand when mode 1 finds no HDR record, and for modes without a case of
        // their own.
        uint8_t row = 7;
        switch (mode) {
            case 1: {
                const uint8_t* hdr = videoHdrRecord(firstLayerPort(m_tree, m_group->layers(), nullptr));
                if (hdr != nullptr) {
                    eotf = hdr[kHdrEotfByte];
                    row = rowOfVideoColorSpace(hdr[kHdrColorSpaceByte]);
                }
                break;
            }
            // Modes 2 to 4 and 5 to 7 run through the same rows 7, 8 and 6 and differ in the EOTF
            // range, 2 or 3. Mode 6, for example, gives range 3 with row 8.
            case 2: eotf = 2; row = 7; break;
            case 3: eotf = 2; row = 8; break;
            case 4: eotf = 2; row = 6; break;
            case 5: eotf = 3; row = 7; break;
            case 6: eotf = 3; row = 8; break;
            case 7: eotf = 3; row = 6; break;
            default: break;
        }
        eotfRange = eotf;
        hdrRow = row;
        out = kSourceChromaTable[row];
        return true;
    }
    const SOGPreciseColor pc = m_group->colour().getPreciseColor();
    // Without HDR the range is 0, which later makes the brightness index 255, and row 0 keeps the
    // screen lookup from choosing its HDR default.
    eotfRange = 0;
    hdrRow = 0;
    const uint8_t c = pc.outputColorSpace;
    if (c == kCustomColorSpace) {
        static_assert(sizeof(pc.customOutput) == sizeof(out.v), "custom chromaticities are a chromaticity set");
        std::memcpy(out.v, &pc.customOutput, sizeof(out.v));
        return true;
    }
    // Codes outside the table count as no source colour space.
    if (c == 0 || c >= kSourceChromaCount) {
        // The caller still gets defined, all-zero chromaticities; the false result is what clears
        // needConvert in the frame builder.
        out = kSourceChromaTable[0];
        return false;
    }
    out = kSourceChromaTable[c];
    return true;
}

bool CScreenColorConfirm::confirmScreenColorCordinate(bool hdrEnable, SColorSet& out, uint8_t hdrRow) const {
    if (m_group == nullptr) return false;
    const SOGPreciseColor pc = m_group->colour().getPreciseColor();
    switch (pc.afterCaliLxyMode) {
        case 0:
            // A group with no colorimetry chosen still gets preset 0 when HDR is on and the source
            // is row 7; in other cases it counts as having none.
            if (!(hdrEnable && hdrRow == 7)) return false;
            out = kScreenPresetSets[0];
            break;
        case 1: out = toColorSet(pc.afterCaliCustom); break;
        case 2:
            // The code comes from the settings and is used as an array index, so it is checked
            // against the preset count first.
            if (pc.afterCaliColorSpace >= kScreenPresetCount) return false;
            out = kScreenPresetSets[pc.afterCaliColorSpace];
            break;
        default: break;
    }
    const float* v = out.v;
    logging::debug(
        "confirmScreenColorCordinate screen redl={}, redx={}, redy={}, greenl={}, greenx={}, greeny={}, bluel={}, "
        "bluex={}, bluey={}, whitel={}, whitex={}, whitey={}",
        v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
    return true;
}

bool CScreenColorConfirm::getBeforeCaliScreenColorSpace(SColorSet& out) const {
    if (m_group == nullptr) return false;
    const SOGPreciseColor pc = m_group->colour().getPreciseColor();
    // Filled even when the result is false, so callers must go by the return value and not by the
    // contents.
    out = toColorSet(pc.beforeCaliCustom);
    return pc.afterCaliLxyMode != 0 && pc.beforeCaliLxyMode != 0;
}

void CScreenColorConfirm::confirmScreenBriListIndex(uint8_t eotfRange, uint8_t& index, const float coef[9]) const {
    // Range 3 arises from HDR modes 5 to 7, or in mode 1 from the video's own EOTF byte. The other
    // outputs get 255 in place of a list position.
    if (m_group == nullptr || eotfRange != 3) {
        index = 255;
        return;
    }
    const SOGPreciseColor pc = m_group->colour().getPreciseColor();
    uint16_t bright = 0;
    switch (pc.afterCaliLxyMode) {
        case 0: bright = 1000; break;
        case 2: bright = pc.afterCaliColorSpaceBright; break;
        case 1: {
            // Places 0, 3 and 6 are the luminances of red, green and blue in the triple layout,
            // here the measured ones.
            const float r = pc.afterCaliCustom.values[0];
            const float g = pc.afterCaliCustom.values[3];
            const float b = pc.afterCaliCustom.values[6];
            logging::info("confirmScreenBriListIndex rl = {},gl = {},bl = {}", r, g, b);
            // The white luminance after conversion, truncated column by column.
            int32_t white = truncToInt(r * coef[0] + g * coef[3] + b * coef[6]);
            // The running total is truncated after each column, so merging the three steps would
            // change results. Column sums of 100.6, 700.6 and 80.6 give 100, 800 and 880, while a
            // single truncation at the end would give 881.
            white = truncToInt(r * coef[1] + g * coef[4] + b * coef[7] + static_cast<float>(white));
            white = truncToInt(r * coef[2] + g * coef[5] + b * coef[8] + static_cast<float>(white));
            bright = static_cast<uint16_t>(white);
            break;
        }
        default: bright = 0; break;
    }
    logging::info("confirmScreenBriListIndex screenBright = {}", bright);
    const uint16_t groupBright = static_cast<uint16_t>(m_group->colour().getBright() & 0xFFFF);
    // The group brightness counts in ten-thousandths of the screen's peak: a setting of 5000 on a
    // 1000 screen gives 500, which is index 2 of the list.
    const int32_t b = truncToInt(static_cast<double>(groupBright) / 10000.0 * static_cast<double>(bright));
    logging::info("confirmScreenBriListIndex OGBright.brightness = {},screenBright = {}", groupBright, b);
    // Brighter than the list's end is still the brightest entry.
    index = kScreenBrightCount - 1;
    // Rounds up to the next entry: 450 takes index 2 (500), and anything up to 300, including 0,
    // takes index 0.
    for (int i = 0; i < kScreenBrightCount; ++i) {
        if (b <= kScreenBrightList[i]) {
            index = static_cast<uint8_t>(i);
            break;
        }
    }
}

std::list<FrameWrapperPtr> buildGamutConversionCoefficient_ex(const CDeviceSimulator& tree,
                                                            const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    for (COutputGroup* group : groups) {
        if (group == nullptr || group->identity().mappedCanvas()) continue;
        uint8_t hdrEnable = 0;
        uint8_t eotfRange = 0;
        uint8_t index = 0;
        uint8_t hdrRow = 0;
        float coef[9] = {};
        bool hasLayer = false;
        CInputPortSimulator* port = firstLayerPort(tree, group->layers(), &hasLayer);
        if (!hasLayer) logging::error("getOGLayerInfo find layer 0 fail!");
        const uint16_t hdrInfo = group->colour().getHdrInfo();
        const uint8_t hdrMode = static_cast<uint8_t>(hdrInfo & 0xFF);
        const uint8_t dynamicCali = static_cast<uint8_t>(hdrInfo >> 8);

        // While measuring, the frame carries the identity matrix and leaves HDR flag, EOTF range
        // and index at 0. This branch comes before the HDR record check, so a missing input does
        // not drop the frame.
        if (group->colour().isMeasuringColorSpace()) {
            setIdentity3x3(coef);
            logging::info("measuringColorSpace coeff == 1");
        } else {
            uint8_t videoHdr = 0;
            // A group without a video layer goes on with video HDR 0, but a layer whose input has
            // no HDR record skips the group: no frame, and its stored matrix stays as it was.
            if (hasLayer) {
                const uint8_t* hdr = videoHdrRecord(port);
                if (hdr == nullptr) {
                    logging::error("setGamutConversionCoefficient find input port fail!");
                    continue;
                }
                videoHdr = hdr[kHdrFlagByte];
            }
            // Mode 1 needs the video's own HDR flag as well, whereas modes from 2 up force HDR on
            // even without a video layer.
            hdrEnable = ((videoHdr != 0 && hdrMode != 0) || hdrMode >= 2) ? 1 : 0;
            if (group->colour().getPreciseColor().enable == 0) {
                // With precise colour off the colours pass unconverted, but the HDR flag worked
                // out above is still sent.
                index = 255;
                eotfRange = 0;
                setIdentity3x3(coef);
            } else {
                // Each group decides on its own colorimetry: one group's
                // missing description does not turn off the next one's.
                bool needConvert = true;
                bool useBeforeCali = true;
                CScreenColorConfirm confirm(tree, group);
                SColorChroma source{};
                SColorSet screen{};
                SColorSet beforeCali{};
                // Must run before the screen lookup, which reads the hdrRow set here. Both results
                // are kept in variables so that the second call runs even when the first fails.
                const bool s = confirm.selectSourceColorSpace(hdrEnable != 0, source, eotfRange, hdrRow);
                const bool t = confirm.confirmScreenColorCordinate(hdrEnable != 0, screen, hdrRow);
                const bool autoCali = hdrEnable != 0 && dynamicCali != 0;
                if (autoCali) useBeforeCali &= confirm.getBeforeCaliScreenColorSpace(beforeCali);
                // A missing source or screen description only clears needConvert; the group still
                // gets its frame.
                needConvert &= s && t;
                CColorSpaceTransForm().calcColorTransformCoef(source, screen, beforeCali, autoCali, needConvert,
                                                              useBeforeCali, coef);
                // Has to follow the matrix calculation, since a measured screen's white luminance
                // is computed from coef.
                confirm.confirmScreenBriListIndex(eotfRange, index, coef);
            }
        }
        logging::info("setGamutConversionCoefficient EOTFRange = {},bHDREnable = {},screenBrightListIndex= {},"
                     "HDRColorSpace = {}",
                     eotfRange, hdrEnable, index, hdrRow);
        logging::info("coeff {}, {}, {}, {}, {}, {}, {}, {}, {}", coef[0], coef[1], coef[2], coef[3], coef[4],
                     coef[5], coef[6], coef[7], coef[8]);

        SGamutCoefWire block{};
        packGamutCoef(&block, coef);
        // The group keeps the raw bytes of the nine floats, not the packed form that goes on the
        // wire.
        uint8_t stored[sizeof(coef)];
        std::memcpy(stored, coef, sizeof(stored));
        group->colour().setGamutConversionCoeff(stored, sizeof(stored));

        CFpgaFrameBuilder b(0x5C);
        b.group(group->getActiveCanvasIdx());
        b.w().put8(20, hdrEnable);
        b.w().put8(21, eotfRange);
        b.w().putRecord(22, block);
        b.w().put8(41, index);
        b.appendTo(frames, 51, "setGamutConversionCoefficient_ex");
    }
    return frames;
}

void sendGamutConversionCoefficient(IFrameOutput& output, const CDeviceSimulator& tree,
                                    const std::vector<COutputGroup*>& groups) {
    sendFrameList(output, buildGamutConversionCoefficient_ex(tree, groups));
}
