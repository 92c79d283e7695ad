// Colour, picture, image quality, screen status, 3D, delay and fades of an
// output group.

#include "platform/Log.h"

#include <algorithm>
#include <cstring>

#include "core/loop/LoopThread.h"
#include "model/output_group/OutputGroupColor.h"

namespace {

// Stores the group's picture state and reports changes to the caller. Many setters compare first,
// several through sameBytes, which looks at raw memory: any differing byte, padding included,
// counts as a change, so it suits only plain records. The image quality modes tie the rest
// together: currentImageQualityValues gathers the live brightness, colour temperature and picture
// values into a preset, and loadImageQualityPreset writes a preset back over them.
// switchImageQualityMode uses both, saving the old mode before loading the new one.
template <typename T>
bool sameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

// Starts from the standard values and lets a mode override only what differs. Mode 2, for example,
// ends with bright 4000, temperature 5500 and contrast 9000, while saturation and the gains stay
// at 10000. An unknown mode gets the standard values.
SOGImageQualityPreset COutputGroupColour::factoryImageQualityPreset(int mode) {
    SOGImageQualityPreset p;
    p.bright = 10000;
    p.temperature = 6500;
    p.redGain = p.greenGain = p.blueGain = 10000;
    p.saturation = 10000;
    p.contrast = 10000;
    switch (mode) {
        case 1:  // eye care
            p.bright = 6000;
            p.temperature = 5500;
            break;
        case 2:  // document
            p.bright = 4000;
            p.temperature = 5500;
            p.contrast = 9000;
            break;
        case 3:  // video
            p.bright = 7000;
            p.temperature = 6000;
            p.saturation = 11000;
            p.contrast = 11000;
            break;
        case 4:  // meeting
            p.bright = 7000;
            p.hue = -3072;
            break;
        default:  // standard
            break;
    }
    return p;
}

// The enable is bit 0 of a flags byte that setBetterGray shares, so the other bits have to be
// kept. Pass 0 or 1: the argument is compared whole, but only its lowest bit is stored.
bool COutputGroupColour::setColorTemperatureEnable(uint8_t enable) {
    TAMRIK_ASSERT_LOOP_THREAD();
    uint8_t& flags = m_brightColor.colorTemp.flags;
    if ((flags & 1) == enable) return false;
    flags = (flags & ~1) | (enable & 1);
    return true;
}

// Uses bit 1 of the same flags byte: with flags at 1, enabling gives 1 | 2 = 3, and the colour
// temperature enable in bit 0 survives. Here too the argument has to be 0 or 1.
bool COutputGroupColour::setBetterGray(uint8_t enable) {
    TAMRIK_ASSERT_LOOP_THREAD();
    uint8_t& flags = m_brightColor.colorTemp.flags;
    if (((flags >> 1) & 1) == enable) return false;
    flags = (flags & ~2) | ((enable & 1) << 1);
    return true;
}

bool COutputGroupColour::setCustomOutputColorSpace(const SOGChromaticity& cs) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (sameBytes(m_preciseColor.customOutput, cs)) return false;
    m_preciseColor.customOutput = cs;
    return true;
}

bool COutputGroupColour::setBeforeCaliScreenCustomLxy(const SOGScreenLxy& lxy) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (sameBytes(m_preciseColor.beforeCaliCustom, lxy)) return false;
    m_preciseColor.beforeCaliCustom = lxy;
    return true;
}

bool COutputGroupColour::setAfterCaliScreenCustomLxy(const SOGScreenLxy& lxy) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (sameBytes(m_preciseColor.afterCaliCustom, lxy)) return false;
    m_preciseColor.afterCaliCustom = lxy;
    return true;
}

// The switch and the value are one setting: a change in either stores both and returns true.
bool COutputGroupColour::setAutoBright(uint8_t enable, uint8_t value) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_outputSettings.autoBrightEnable == enable && m_outputSettings.autoBrightValue == value) return false;
    m_outputSettings.autoBrightEnable = enable;
    m_outputSettings.autoBrightValue = value;
    return true;
}

bool COutputGroupColour::setSenderTestMode(uint8_t mode, uint8_t measuringColorSpace) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_screenStatus.senderTestMode == mode && m_screenStatus.measuringColorSpace == measuringColorSpace)
        return false;
    m_screenStatus.senderTestMode = mode;
    m_screenStatus.measuringColorSpace = measuringColorSpace;
    return true;
}

bool COutputGroupColour::setTestModeRGB(uint16_t r, uint16_t g, uint16_t b) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGScreenStatus& s = m_screenStatus;
    if (s.testRed == r && s.testGreen == g && s.testBlue == b) return false;
    s.testRed = r;
    s.testGreen = g;
    s.testBlue = b;
    return true;
}

bool COutputGroupColour::setTrimming(const SOGTrimming& trimming) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // The two reserved bytes are neither compared nor copied.
    SOGTrimming next = trimming;
    // Taking over the stored reserved bytes makes them equal on both sides, so the whole record
    // can be compared and assigned at once.
    std::memcpy(next.reserved, m_screenStatus.trimming.reserved, sizeof(next.reserved));
    if (sameBytes(m_screenStatus.trimming, next)) return false;
    m_screenStatus.trimming = next;
    return true;
}

bool COutputGroupColour::setTrimmingCrosshair(const SOGCrosshair& crosshair) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (sameBytes(m_screenStatus.crosshair, crosshair)) return false;
    m_screenStatus.crosshair = crosshair;
    return true;
}

// Bytes 1 and 2 of the record are not the caller's to set: the stored ones are put into the copy
// before comparing. A record that differs only there returns false and changes nothing.
bool COutputGroupColour::setCameraCorrect(const SOGCameraCorrect& record) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGCameraCorrect next = record;
    next.bytes[1] = m_screenStatus.cameraCorrect.bytes[1];
    next.bytes[2] = m_screenStatus.cameraCorrect.bytes[2];
    if (sameBytes(m_screenStatus.cameraCorrect, next)) return false;
    m_screenStatus.cameraCorrect = next;
    return true;
}

// Shares m_3d with set3DOutputMode, but the two write separate fields, so they can be called in
// either order.
bool COutputGroupColour::set3DOutputOrder(uint8_t leftEyeFirst, uint32_t delayTime) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_3d.leftEyeFirst == leftEyeFirst && m_3d.delayTime == delayTime) return false;
    m_3d.leftEyeFirst = leftEyeFirst;
    m_3d.delayTime = delayTime;
    return true;
}

bool COutputGroupColour::set3DOutputMode(uint8_t mode, uint16_t lineStart, uint16_t rowStart) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_3d.outputMode == mode && m_3d.lineStart == lineStart && m_3d.rowStart == rowStart) return false;
    m_3d.outputMode = mode;
    m_3d.lineStart = lineStart;
    m_3d.rowStart = rowStart;
    return true;
}

// A short input replaces only the front of the table and leaves the rest as it was; a longer one
// is cut at the table's size. Null changes nothing.
void COutputGroupColour::setGamutConversionCoeff(const uint8_t* bytes, size_t length) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (bytes == nullptr) return;
    std::memcpy(m_gamutCoeff, bytes, std::min(length, sizeof(m_gamutCoeff)));
}

// Copies no more than the table holds. If the caller's buffer is longer, its tail is not written,
// so the caller has to initialise it.
void COutputGroupColour::getGamutConversionCoeff(uint8_t* out, size_t length) const {
    if (out == nullptr) return;
    std::memcpy(out, m_gamutCoeff, std::min(length, sizeof(m_gamutCoeff)));
}

// An empty list is refused, so the stored inputs stay and front() below has an element to read. A
// list that is not empty is stored without comparison and returns true even when it equals the old
// one.
bool COutputGroupColour::set3DRightEyeInput(const std::vector<SOG3DRightEyeInput>& inputs) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (inputs.empty()) return false;
    const SOG3DRightEyeInput& f = inputs.front();
    logging::info(
        "COutputGroup::set3DRightEyeInput rightEyeInput.input.size() = {},slot = {},boardType = {},boardIdx = "
        "{},videoType = {},videoIdx = {},clipId = {}",
        inputs.size(), int(f.slot), int(f.boardType), int(f.boardIdx), int(f.videoType), int(f.videoIdx), int(f.clipId));
    m_rightEyeInputs = inputs;
    return true;
}

// The right eye inputs are handed out only on request; the caller's vector is replaced, not
// appended to.
SOG3DInfo COutputGroupColour::get3DInfo(std::vector<SOG3DRightEyeInput>* rightEye) const {
    if (rightEye != nullptr) *rightEye = m_rightEyeInputs;
    return m_3d;
}

// The three fade setters store without comparing and return true even for an unchanged value, so
// their result does not show a change.
bool COutputGroupColour::setFadeInOutStatus(uint8_t status) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_fade.status = status;
    return true;
}

bool COutputGroupColour::setFadeInOutTime(uint16_t time) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_fade.time = time;
    return true;
}

bool COutputGroupColour::setBlackFadeTime(uint16_t time) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_fade.blackFadeTime = time;
    return true;
}

// Reads only bit 0 of the flags, so the better gray setting is not part of an image quality
// preset.
SOGImageQualityPreset COutputGroupColour::currentImageQualityValues() const {
    SOGImageQualityPreset p;
    const SOGColorTemperature& ct = m_brightColor.colorTemp;
    p.bright = m_brightColor.bright;
    p.colorTempEnable = ct.flags & 1;
    p.temperature = ct.temperature;
    p.redGain = ct.redGain;
    p.greenGain = ct.greenGain;
    p.blueGain = ct.blueGain;
    p.hue = m_pictureAdjust.hue;
    p.saturation = m_pictureAdjust.saturation;
    p.brightCompensation = m_pictureAdjust.brightCompensation;
    p.contrast = m_pictureAdjust.contrast;
    return p;
}

// The inverse of currentImageQualityValues; both have to cover the same fields, or a value would
// be lost or carried over when modes are switched. Bit 1 of the flags is kept, and any nonzero
// colorTempEnable sets bit 0.
void COutputGroupColour::loadImageQualityPreset(const SOGImageQualityPreset& p) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGColorTemperature& ct = m_brightColor.colorTemp;
    m_brightColor.bright = p.bright;
    ct.flags = (ct.flags & ~1) | (p.colorTempEnable ? 1 : 0);
    ct.temperature = p.temperature;
    ct.redGain = p.redGain;
    ct.greenGain = p.greenGain;
    ct.blueGain = p.blueGain;
    m_pictureAdjust.hue = p.hue;
    m_pictureAdjust.saturation = p.saturation;
    m_pictureAdjust.brightCompensation = p.brightCompensation;
    m_pictureAdjust.contrast = p.contrast;
}

// Writes the stored preset of a mode and leaves the live values alone, even if that mode is the
// current one. With useGiven false, the live values are stored and also handed back through the
// values argument. A mode out of range leaves the argument untouched.
bool COutputGroupColour::setImageQualityModePreset(uint8_t mode, SOGImageQualityPreset& values, bool useGiven) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (mode >= kImageQualityModeCount) return false;
    if (!useGiven) values = currentImageQualityValues();
    m_imageQuality.presets[mode] = values;
    return true;
}

// Changes only the mode number. The live values and the presets stay as they are, unlike in
// switchImageQualityMode.
bool COutputGroupColour::setImageQualityMode(uint8_t mode) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (mode >= kImageQualityModeCount || mode == m_imageQuality.mode) return false;
    m_imageQuality.mode = mode;
    return true;
}

bool COutputGroupColour::switchImageQualityMode(uint8_t mode) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (mode >= kImageQualityModeCount || mode == m_imageQuality.mode) return false;
    // This has to come before the mode changes, because the old mode is the index. Going from mode
    // 1 to mode 3 saves the live values in presets[1], then loads presets[3], so adjustments made
    // in mode 1 return with it.
    m_imageQuality.presets[m_imageQuality.mode] = currentImageQualityValues();
    m_imageQuality.mode = mode;
    loadImageQualityPreset(m_imageQuality.presets[mode]);
    return true;
}

// Works only on the current mode, since it also overwrites the live values; adjustments made in
// that mode are dropped.
bool COutputGroupColour::resetImageQualityMode(uint8_t mode) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (mode != m_imageQuality.mode) return false;
    SOGImageQualityPreset p = factoryImageQualityPreset(mode);
    // Being equal to the current mode does not bound the index, so the write into the array has
    // its own check. The factory values are loaded either way.
    if (mode < kImageQualityModeCount) m_imageQuality.presets[mode] = p;
    loadImageQualityPreset(p);
    return true;
}
