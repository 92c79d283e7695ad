// The output group record: construction, the two resets, assignment and the
// partial copies used by the double canvas.

#include "model/output_group/OutputGroup.h"

#include "platform/Log.h"

#include "model/ModelServices.h"

#include <cstdio>
#include <cstring>
#include "platform/Locks.h"

#include "model/board/DeviceSimulator.h"

namespace {


// Factory values of the screen's primaries: luminance, x, y of red, green,
// blue and white.
const SOGScreenLxy kScreenLxy{{244.0f, 0.687f, 0.3128f, 584.0f, 0.188f, 0.711f, 55.0f, 0.137f, 0.051f, 883.0f,
                               0.3127f, 0.3295f}};
// BT.709 primaries with the D65 white point.
const SOGChromaticity kBt709{0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.329f};

OGName nameBuffer(const char* text, size_t maxLen) {
    OGName buf{};
    if (text != nullptr) {
        size_t n = strnlen(text, std::min(maxLen, buf.size()));
        std::memcpy(buf.data(), text, n);
    }
    return buf;
}

}  // namespace

COutputGroup::COutputGroup(uint8_t groupIdx, uint8_t screenType, uint8_t canvasType, CDeviceSimulatorHelper* model)
    : COutputGroupIdentity(groupIdx, screenType, canvasType, model),
      COutputGroupLayers(*this, *this),
      COutputGroupPresets(*this, *this, *this),
      COutputGroupBoards(this, *this, *this, *this) {
    resetToDefault();
}

COutputGroup::~COutputGroup() {
    if (m_portTree != nullptr) m_portTree->unbindOutputGroup(this);
}

SModelEffects COutputGroup::releaseQuickFile() const {
    SModelEffects effects;
    effects.releaseQuickFile(m_groupIdx);
    return effects;
}

bool COutputGroup::setName(const char* name, size_t maxLen) {
    OGName buf = nameBuffer(name, maxLen);
    return OG_COMPARE_AND_SET(m_name, buf);
}

bool COutputGroup::setName(std::string_view name) {
    return setName(name.data(), name.size());
}

void COutputGroup::resetToDefault() {
    resetCommon(false, false);
}

void COutputGroup::resetToFactory(bool keepOutputPorts) {
    resetCommon(true, keepOutputPorts);
}

void COutputGroup::resetCommon(bool factory, bool keepOutputPorts) {
    const uint8_t savedMapCanvas = m_doubleCanvas.mapCanvas;
    const SOGOutputPortJoint savedJoint = m_portJoint;

    m_batchMode = 0;
    m_canvasSwitched = 0;

    // Every block of the record back to zero, fades to their defaults.
    m_portJoint = {};
    m_name = {};
    m_canvas = {};
    m_edid = {};
    m_brightColor = {};
    m_pictureFirst = 0;
    m_pictureAdjust = {};
    m_imageQuality = {};
    m_preciseColor = {};
    m_hdr = {};
    std::memset(m_gamutCoeff, 0, sizeof(m_gamutCoeff));
    m_outputSettings = {};
    m_vsync = {};
    m_freqMult = {};
    m_enableLayout = 0;
    m_presetScenes.clear();
    m_splitLine = {};
    m_outputPortSplitLine = {};
    m_screenStatus = {};
    m_3d = {};
    m_rightEyeInputs.clear();
    m_backgroundImages.clear();
    m_curBackgroundId = 0;
    m_backgroundMasterSwitch = 0;
    m_zeroDelay = {};
    m_lowDelayEnable = 0;
    m_fade = {1, 1000, 0};
    m_doubleCanvas = {};
    m_addedDelayCnt = 0;
    m_inputBackupWay = 0;
    m_inputBackupActive = 0;
    m_inputBackupSignals.clear();

    char text[64] = {};
    std::snprintf(text, sizeof(text), m_screenType == 0 ? "LCD %d" : "LED %d", int(m_groupIdx));
    m_name = nameBuffer(text, sizeof(text));

    m_portJoint = {0, 1, 1, 0};
    if (!factory) m_outputPorts.clear();
    m_canvas.width = 3840;
    m_canvas.height = 2160;
    m_canvas.autoCalc &= ~uint8_t(1);
    m_canvas.boxRows = 1;
    m_canvas.boxColumns = 1;
    m_canvas.boxWidth = 64;
    m_canvas.boxHeight = 64;

    m_edid.OGEDIDInfo_freq = 6000;
    m_edid.OGEDIDInfo_width = 1920;
    m_edid.OGEDIDInfo_height = 1080;
    m_edid.OGEDIDInfo_flag &= ~uint16_t(0x3F03);
    m_edid.OGEDIDInfo_flag |= 0x0200;

    m_brightColor.bright = 10000;
    m_brightColor.brightExtra = 4000;
    m_brightColor.colorTemp.flags = (m_brightColor.colorTemp.flags & ~1) | 2;
    m_brightColor.colorTemp.temperature = 6500;
    m_brightColor.colorTemp.redGain = 10000;
    m_brightColor.colorTemp.greenGain = 10000;
    m_brightColor.colorTemp.blueGain = 10000;
    m_pictureFirst = 10000;
    m_pictureAdjust.saturation = 10000;
    m_pictureAdjust.contrast = 10000;
    m_pictureAdjust.blackLevel = 10000;
    m_pictureAdjust.redHighLight = m_pictureAdjust.greenHighLight = m_pictureAdjust.blueHighLight = 10000;
    m_pictureAdjust.redShadow = m_pictureAdjust.greenShadow = m_pictureAdjust.blueShadow = 10000;
    m_imageQuality.mode = 0;
    for (int i = 0; i < kImageQualityModeCount; ++i) m_imageQuality.presets[i] = factoryImageQualityPreset(i);

    m_preciseColor.customOutput = kBt709;
    m_preciseColor.beforeCaliCustom = kScreenLxy;
    m_preciseColor.afterCaliCustom = kScreenLxy;
    m_preciseColor.afterCaliColorSpaceBright = 1000;

    m_customSplitLines.clear();

    m_screenStatus.canvasLock = m_canvasType == 1 ? 1 : 0;
    m_screenStatus.testRed = m_screenStatus.testGreen = m_screenStatus.testBlue = 255;
    m_screenStatus.testParams[0] = 256;
    m_screenStatus.testParams[1] = 8;
    m_screenStatus.testParams[2] = 818;

    m_layers.clear();
    m_doubleCanvas.valid = m_canvasType != 0 ? 1 : 0;
    m_doubleCanvas.mapCanvas = factory ? savedMapCanvas : 255;

    m_presetCyclically = {};
    m_presetCyclically.interval = 10;

    m_3d.leftEyeFirst = 1;
    m_3d.delayTime = 97100;

    m_outputSettings.autoBrightValue = 255;

    resetVsyncDefaults();

    m_sceneGroups.clear();
    m_sceneGroups.push_back(SOGSceneGroup{});

    m_curSubtitleId = 0;

    resetOsdInfos();
    resetBackgroundImages();

    if (factory) {
        buildDefaultLayers(0);
        if (keepOutputPorts) {
            m_portJoint = savedJoint;
        } else {
            outputGroupOutputInfoInit();
        }
    }

    m_presetScenes.reserve(kPresetSceneCount);
    for (int i = 0; i < kPresetSceneCount; ++i) {
        SPresetSceneInfo scene;
        scene.setId(static_cast<uint16_t>(i));
        scene.setEmpty(true);
        scene.setAttributeColor(SPresetSceneInfo::kDefaultAttributeColor);
        m_presetScenes.push_back(std::move(scene));
    }
}

void COutputGroup::resetVsyncDefaults() {
    m_vsync = SOGVsyncInfo{};
    m_vsync.mode = 2;
    m_vsync.customFreq = 60.0f;
    m_vsync.current.mode = 2;
    m_vsync.currentFreq = 60.0f;
    SOGVsyncSourceVideo source;
    if (defaultVsyncSource(source)) m_vsync.source = source;
}

void COutputGroup::initDefaultLayout() {
    buildDefaultLayers(0);
    outputGroupOutputInfoInit();
}

void COutputGroup::copyPlainFields(const COutputGroup& other) {
    m_portJoint = other.m_portJoint;
    m_name = other.m_name;
    m_canvas = other.m_canvas;
    m_edid = other.m_edid;
    m_brightColor = other.m_brightColor;
    m_pictureFirst = other.m_pictureFirst;
    m_pictureAdjust = other.m_pictureAdjust;
    m_imageQuality = other.m_imageQuality;
    m_preciseColor = other.m_preciseColor;
    m_hdr = other.m_hdr;
    std::memcpy(m_gamutCoeff, other.m_gamutCoeff, sizeof(m_gamutCoeff));
    m_outputSettings = other.m_outputSettings;
    m_vsync = other.m_vsync;
    m_freqMult = other.m_freqMult;
    m_enableLayout = other.m_enableLayout;
    m_splitLine = other.m_splitLine;
    m_outputPortSplitLine = other.m_outputPortSplitLine;
    m_screenStatus = other.m_screenStatus;
    m_3d = other.m_3d;
    m_curBackgroundId = other.m_curBackgroundId;
    m_backgroundMasterSwitch = other.m_backgroundMasterSwitch;
    m_zeroDelay = other.m_zeroDelay;
    m_lowDelayEnable = other.m_lowDelayEnable;
    m_fade = other.m_fade;
    m_doubleCanvas = other.m_doubleCanvas;
    m_addedDelayCnt = other.m_addedDelayCnt;
    m_inputBackupWay = other.m_inputBackupWay;
    m_inputBackupActive = other.m_inputBackupActive;
    m_presetCyclically = other.m_presetCyclically;
    m_curSubtitleId = other.m_curSubtitleId;
    m_clipMode = other.m_clipMode;
    std::memcpy(m_clipReserved, other.m_clipReserved, sizeof(m_clipReserved));
    m_groupIdx = other.m_groupIdx;
    m_batchMode = other.m_batchMode;
    m_canvasSwitched = other.m_canvasSwitched;
    m_screenType = other.m_screenType;
    m_canvasType = other.m_canvasType;
}

bool COutputGroup::isCanvasLocked() const {
    return m_doubleCanvas.valid && m_doubleCanvas.canvasMode == 1 && m_screenStatus.canvasLock != 0;
}

uint8_t COutputGroup::getActiveCanvasIdx() const {
    return (m_canvasSwitched && m_doubleCanvas.valid) ? m_doubleCanvas.mapCanvas : m_groupIdx;
}

bool COutputGroup::replacePresetScene(uint16_t id) {
    SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) {
        logging::error("{} fail!", "replacePresetScene");
        return false;
    }
    p->capture(id, *this);
    return true;
}

COutputGroup& COutputGroup::operator=(const COutputGroup& other) {
    if (this != &other) {
        // The current logo id and the scaler layer count belong to the live
        // group and survive a load.
        copyPlainFields(other);
        m_presetScenes = other.m_presetScenes;
        m_rightEyeInputs = other.m_rightEyeInputs;
        m_backgroundImages = other.m_backgroundImages;
        m_inputBackupSignals = other.m_inputBackupSignals;
        m_layers = other.m_layers;
        m_customSplitLines = other.m_customSplitLines;
        m_osdInfos = other.m_osdInfos;
        m_outputPorts = other.m_outputPorts;
        m_specialLayers = other.m_specialLayers;
        m_videoClips = other.m_videoClips;
        m_sceneGroups = other.m_sceneGroups;
    }
    calCurrentVsync();
    return *this;
}

void COutputGroup::copyDisplaySettings(const COutputGroup& source) {
    if (this == &source) return;
    m_canvas = source.m_canvas;
    m_brightColor = source.m_brightColor;
    m_pictureFirst = source.m_pictureFirst;
    m_pictureAdjust = source.m_pictureAdjust;
    m_imageQuality = source.m_imageQuality;
    m_preciseColor = source.m_preciseColor;
    m_hdr = source.m_hdr;
    m_outputSettings.bitWidth = source.m_outputSettings.bitWidth;
    m_3d = source.m_3d;
    m_rightEyeInputs = source.m_rightEyeInputs;
    m_backgroundImages = source.m_backgroundImages;
    m_curBackgroundId = source.m_curBackgroundId;
    m_backgroundMasterSwitch = source.m_backgroundMasterSwitch;
    m_zeroDelay.on = source.m_zeroDelay.on;
    m_lowDelayEnable = source.m_lowDelayEnable;
    m_fade.blackFadeTime = source.m_fade.blackFadeTime;
    m_addedDelayCnt = source.m_addedDelayCnt;
    m_layers = source.m_layers;
    m_osdInfos = source.m_osdInfos;
    m_curSubtitleId = source.m_curSubtitleId;
    m_curLogoId = source.m_curLogoId;
}

void COutputGroup::copyLayout(const COutputGroup& source) {
    if (this == &source) return;
    m_backgroundImages = source.m_backgroundImages;
    m_curBackgroundId = source.m_curBackgroundId;
    m_backgroundMasterSwitch = source.m_backgroundMasterSwitch;
    m_osdInfos = source.m_osdInfos;
    m_curSubtitleId = source.m_curSubtitleId;
    m_curLogoId = source.m_curLogoId;
    m_canvas = source.m_canvas;
    m_layers = source.m_layers;
}
