/*
 * Holds the colour state of one output group as a set of records, each with its own setters and
 * getters. The inline setters hand a field and the new value to OG_COMPARE_AND_SET and return its
 * bool to the caller; the setters declared without a body cover values that belong together or
 * need more than a single store. Getters return copies, so changing a returned record leaves the
 * group as it was, and a few pack two fields into one integer. COutputGroup, as the friend that
 * holds this part, reaches the records directly to reset, copy and assign them.
 */
#pragma once
// The colour family of an output group: brightness and colour temperature,
// picture adjustment, image quality modes, precise colour and HDR, the gamut
// coefficients, output settings, screen status and test modes, 3D, delay and
// fades. It needs no other family. Loop thread, like the group.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/output_group/CompareAndSet.h"
#include "model/output_group/OutputGroupTypes.h"

class COutputGroupColour {
public:
    // Writes only the low 16 bits of what getBright() reports; brightHigh keeps its value. Like
    // the other inline setters it checks no range, so a limit has to be applied before the call.
    bool setBright(uint16_t v) { return OG_COMPARE_AND_SET(m_brightColor.bright, v); }
    bool setColorTemperatureEnable(uint8_t enable);
    bool setBetterGray(uint8_t enable);
    bool setColorTemperature(uint16_t v) { return OG_COMPARE_AND_SET(m_brightColor.colorTemp.temperature, v); }
    bool setRedGain(uint16_t v) { return OG_COMPARE_AND_SET(m_brightColor.colorTemp.redGain, v); }
    bool setGreenGain(uint16_t v) { return OG_COMPARE_AND_SET(m_brightColor.colorTemp.greenGain, v); }
    bool setBlueGain(uint16_t v) { return OG_COMPARE_AND_SET(m_brightColor.colorTemp.blueGain, v); }
    // Hue and brightness compensation are signed and can go below zero, while saturation, contrast
    // and black level are unsigned: a negative number passed to those wraps to a large one.
    bool setHue(int16_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.hue, v); }
    bool setSaturation(uint16_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.saturation, v); }
    bool setBrightCompensation(int16_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.brightCompensation, v); }
    bool setContrast(uint16_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.contrast, v); }
    bool setBlackLevel(uint16_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.blackLevel, v); }
    bool setColorSwitchEnable(int32_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.colorSwitchEnable, v); }
    bool setGamma(int32_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.gamma, v); }
    bool setRedHighLight(int32_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.redHighLight, v); }
    bool setGreenHighLight(int32_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.greenHighLight, v); }
    bool setBlueHighLight(int32_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.blueHighLight, v); }
    bool setRedShadow(int32_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.redShadow, v); }
    bool setGreenShadow(int32_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.greenShadow, v); }
    bool setBlueShadow(int32_t v) { return OG_COMPARE_AND_SET(m_pictureAdjust.blueShadow, v); }
    bool setPreciseColorEnable(uint8_t v) { return OG_COMPARE_AND_SET(m_preciseColor.enable, v); }
    bool setOutputColorSpace(uint8_t v) { return OG_COMPARE_AND_SET(m_preciseColor.outputColorSpace, v); }
    bool setBeforeCaliScreenLxyMode(uint8_t v) { return OG_COMPARE_AND_SET(m_preciseColor.beforeCaliLxyMode, v); }
    bool setAfterCaliScreenLxyMode(uint8_t v) { return OG_COMPARE_AND_SET(m_preciseColor.afterCaliLxyMode, v); }
    bool setAfterCaliScreenColorSpace(uint8_t v) { return OG_COMPARE_AND_SET(m_preciseColor.afterCaliColorSpace, v); }
    bool setAfterCaliScreenColorSpaceBright(uint16_t v) { return OG_COMPARE_AND_SET(m_preciseColor.afterCaliColorSpaceBright, v); }
    bool setHdrMode(uint8_t v) { return OG_COMPARE_AND_SET(m_hdr.mode, v); }
    bool setHdrDynamicCaliEnable(uint8_t v) { return OG_COMPARE_AND_SET(m_hdr.dynamicCaliEnable, v); }
    bool setBitWidth(uint8_t v) { return OG_COMPARE_AND_SET(m_outputSettings.bitWidth, v); }
    bool setScreenEnable(uint8_t v) { return OG_COMPARE_AND_SET(m_screenStatus.screenEnable, v); }
    bool setFreezeScreen(uint8_t v) { return OG_COMPARE_AND_SET(m_screenStatus.freeze, v); }
    bool setCanvasLock(uint8_t v) { return OG_COMPARE_AND_SET(m_screenStatus.canvasLock, v); }
    bool set3DEnable(uint8_t v) { return OG_COMPARE_AND_SET(m_3d.enable, v); }
    bool setLowDelayEnable(uint8_t v) { return OG_COMPARE_AND_SET(m_lowDelayEnable, v); }
    bool setAddedDelayCnt(uint8_t v) { return OG_COMPARE_AND_SET(m_addedDelayCnt, v); }

    bool setCustomOutputColorSpace(const SOGChromaticity& cs);
    bool setBeforeCaliScreenCustomLxy(const SOGScreenLxy& lxy);
    bool setAfterCaliScreenCustomLxy(const SOGScreenLxy& lxy);
    bool setAutoBright(uint8_t enable, uint8_t value);
    bool setSenderTestMode(uint8_t mode, uint8_t measuringColorSpace);
    bool setTestModeRGB(uint16_t r, uint16_t g, uint16_t b);
    bool setTrimming(const SOGTrimming& trimming);
    bool setTrimmingCrosshair(const SOGCrosshair& crosshair);
    bool setCameraCorrect(const SOGCameraCorrect& record);
    bool set3DOutputOrder(uint8_t leftEyeFirst, uint32_t delayTime);
    bool set3DOutputMode(uint8_t mode, uint16_t lineStart, uint16_t rowStart);
    void setGamutConversionCoeff(const uint8_t* bytes, size_t length);
    void getGamutConversionCoeff(uint8_t* out, size_t length) const;
    bool set3DRightEyeInput(const std::vector<SOG3DRightEyeInput>& inputs);
    bool setFadeInOutStatus(uint8_t status);
    bool setFadeInOutTime(uint16_t time);
    bool setBlackFadeTime(uint16_t time);
    // `values` is a non-const reference, so the call may write to it; pass a copy when the
    // caller's own record must stay unchanged.
    bool setImageQualityModePreset(uint8_t mode, SOGImageQualityPreset& values, bool useGiven);
    bool setImageQualityMode(uint8_t mode);
    bool switchImageQualityMode(uint8_t mode);
    bool resetImageQualityMode(uint8_t mode);

    // Joins two fields into 32 bits: bright in bits 0 to 15, brightHigh from bit 16. With bright
    // 16 and brightHigh 1 the result is 0x00010010, or 65552. The cast comes before the shift so
    // that the upper half is built in an unsigned 32-bit value.
    uint32_t getBright() const { return m_brightColor.bright | (uint32_t(m_brightColor.brightHigh) << 16); }
    uint16_t getBrightExtra() const { return m_brightColor.brightExtra; }
    SOGColorTemperature getColorTemperature() const { return m_brightColor.colorTemp; }
    SOGPictureAdjust getPictureAdjust() const { return m_pictureAdjust; }
    SOGImageQuality getImageQualityModes() const { return m_imageQuality; }
    SOGPreciseColor getPreciseColor() const { return m_preciseColor; }
    // Mode sits in the low byte and the dynamic calibration switch in the high byte: mode 2 with
    // the switch at 1 gives 0x0102, or 258. Readers must split the value in the same order.
    uint16_t getHdrInfo() const { return m_hdr.mode | (uint16_t(m_hdr.dynamicCaliEnable) << 8); }
    uint8_t getBitWidth() const { return m_outputSettings.bitWidth; }
    // The same packing as getHdrInfo(): the enable flag is the low byte and the value the high
    // byte, so enabled with value 80 reads 0x5001, or 20481.
    uint16_t getAutoBright() const {
        return m_outputSettings.autoBrightEnable | (uint16_t(m_outputSettings.autoBrightValue) << 8);
    }
    SOGScreenStatus getScreenStatus() const { return m_screenStatus; }
    bool isMeasuringColorSpace() const { return m_screenStatus.measuringColorSpace != 0; }
    // The right eye inputs are kept outside SOG3DInfo, which is why they have an out parameter of
    // their own; a caller that needs only the record can leave it null.
    SOG3DInfo get3DInfo(std::vector<SOG3DRightEyeInput>* rightEye = nullptr) const;
    uint8_t getLowDelayEnable() const { return m_lowDelayEnable; }
    // Status takes bits 0 to 7 and the time starts at bit 8: status 1 with time 500 gives 500 *
    // 256 + 1 = 128001. The black fade time is not part of this value and has its own getter.
    uint32_t getFadeInOut() const { return m_fade.status | (uint32_t(m_fade.time) << 8); }
    uint16_t getBlackFadeTime() const { return m_fade.blackFadeTime; }
    uint8_t getAddedDelayCnt() const { return m_addedDelayCnt; }

    // Built, reset, copied and assigned only by the group that holds it.
    friend class COutputGroup;

protected:
    // Only as a part of COutputGroup, which resets, copies and assigns the
    // records below as a whole.
    COutputGroupColour() = default;
    ~COutputGroupColour() = default;
    // With copying deleted here, the group has to carry each record over itself. A field added
    // below must therefore be added to the group's copy, assignment and reset as well, or a copied
    // group would silently lose it.
    COutputGroupColour(const COutputGroupColour&) = delete;
    COutputGroupColour& operator=(const COutputGroupColour&) = delete;

    static SOGImageQualityPreset factoryImageQualityPreset(int mode);

    SOGBrightColor m_brightColor;
    uint16_t m_pictureFirst = 0;
    SOGPictureAdjust m_pictureAdjust;
    SOGImageQuality m_imageQuality;
    SOGPreciseColor m_preciseColor;
    SOGHdrInfo m_hdr;
    // Raw bytes, all zero until set. The array is fixed at 36 bytes while its setter and getter
    // take a length from the caller, so the two sizes need not agree.
    uint8_t m_gamutCoeff[36] = {};
    SOGOutputSettings m_outputSettings;
    SOGScreenStatus m_screenStatus;
    SOG3DInfo m_3d;
    // Belongs with m_3d but is a separate member: copying or resetting m_3d alone leaves this list
    // as it was.
    std::vector<SOG3DRightEyeInput> m_rightEyeInputs;
    uint8_t m_lowDelayEnable = 0;
    SOGFadeInfo m_fade;
    uint8_t m_addedDelayCnt = 0;

private:
    void loadImageQualityPreset(const SOGImageQualityPreset& preset);
    SOGImageQualityPreset currentImageQualityValues() const;
};
