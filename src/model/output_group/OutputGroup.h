#pragma once
// One screen of the video processor: its output ports joined into one
// canvas, layers, OSD items, background images, colour and picture
// settings, timing, double canvas, 128 preset scenes and scene groups.
//
// Not thread-safe: the group takes no lock of its own. It is used from the
// host-command threads, the preset workers and the FPGA status handling,
// which serialise their access to the model.
//
// Setters follow compare-and-set: they store and return true only when the
// value changed; setters that look an entry up by id return false when the
// id is absent.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/output_group/OsdTypes.h"
#include "model/output_group/OutputGroupTypes.h"
#include "model/output_group/PresetScene.h"
#include "core/FpgaParamBlocks.h"
#include "core/loop/LoopThread.h"
#include "model/ModelEffects.h"

class CDeviceSimulator;

// Compare-and-set of one field: true, and the value stored, only on a change.
// Fields of packed records are read and written by value, never bound to a
// reference, so that no misaligned access happens.
#define OG_COMPARE_AND_SET(field, value)                                                   \
    ([&]() -> bool {                                                                       \
        TAMRIK_ASSERT_LOOP_THREAD();                                                       \
        const auto newValue_ = static_cast<std::remove_cvref_t<decltype(field)>>(value);  \
        if ((field) == newValue_) return false;                                            \
        (field) = newValue_;                                                               \
        return true;                                                                       \
    }())

using OGName = std::array<char, 64>;

class COutputGroup {
public:
    static constexpr int kPresetSceneCount = 128;
    static constexpr size_t kMinLayerCount = 9;
    static constexpr int32_t kFirstLayerId = 4567;
    static constexpr int32_t kFirstOutputPortId = 6655;
    static constexpr uint16_t kAllIds = 0xFFFF;

    COutputGroup(uint8_t groupIdx, uint8_t screenType, uint8_t canvasType);
    ~COutputGroup();
    COutputGroup(const COutputGroup&) = delete;
    COutputGroup& operator=(const COutputGroup& other);

    // ---- record, resets and copies ----
    void resetToDefault();
    void resetToFactory(bool keepOutputPorts);
    void initDefaultLayout();
    void copyDisplaySettings(const COutputGroup& source);
    void copyLayout(const COutputGroup& source);
    // The group is going: its quick file is released (by the caller).
    SModelEffects releaseQuickFile() const;

    uint8_t getGroupIdx() const { return m_groupIdx; }
    uint8_t getScreenType() const { return m_screenType; }
    uint8_t getCanvasType() const { return m_canvasType; }
    // Compares and copies within the 64-byte field.
    bool setName(const char* name, size_t maxLen = 64);
    bool setName(std::string_view name);
    OGName getName() const { return m_name; }

    // ---- ports, canvas, timing ----
    bool setOutputPortJoint(const SOGOutputPortJoint& joint);
    SOGOutputPortJoint getOutputPortJoint() const { return m_portJoint; }
    bool addOutputPortInfo(SOGOutputPortInfo entry, bool keepId);
    bool setOutputPortInfo(int32_t id, const SOGOutputPortInfo& entry);
    bool removeOutputPortInfo(int32_t id);
    bool getOutputPortInfoById(int32_t id, SOGOutputPortInfo& out) const;
    bool getOutputPortInfo(uint64_t portLocation, SOGOutputPortInfo& out) const;
    std::vector<SOGOutputPortInfo> getOutputPorts() const { return m_outputPorts; }
    size_t getOutputPortCount() const { return m_outputPorts.size(); }
    bool clearOutputPorts();
    void outputGroupOutputInfoInit();
    void bindOutputPorts();

    bool setCanvasSize(int32_t width, int32_t height);
    bool setCanvasCalcFlag(uint8_t flag);
    bool setBoxDistribution(uint16_t rows, uint16_t columns, int32_t boxWidth, int32_t boxHeight);
    SOGCanvas getCanvas() const { return m_canvas; }
    bool setEdidInfo(const SOGEdidInfo& edid);
    SOGEdidInfo getEdidInfo() const { return m_edid; }

    void setVsyncFlag() { m_vsync.flag = 1; }
    bool setVsyncMode(uint8_t mode);
    bool setVsyncSource(uint16_t slot, uint8_t boardType, uint8_t boardIdx, uint8_t videoType, uint8_t videoIdx);
    bool setFrameInterval(int unit, double value);
    int64_t getFrameInterval(int unit) const;
    bool calCurrentVsync();
    bool setCurrentVsync(const SOGCurrentVsyncSource& current, float freq);
    bool setCurrentVsyncFreq(int unit, double value);
    bool setOutputVsyncFreq(int unit, double value);
    bool setVsyncPhase(int32_t phase);
    SOGVsyncInfo getVsyncInfo() const { return m_vsync; }
    float getCurrentVsyncFreq() const { return m_vsync.currentFreq; }
    float getCurrentVsyncFrequency() const { return m_vsync.currentFreq; }

    bool setFreqMultEnable(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.enable, v); }
    bool setFreqMultMode(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.mode, v); }
    bool setFreqMultMultiple(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.multiple, v); }
    bool setFrameRemappingEnable(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.frameRemappingEnable, v); }
    bool setFrameRemappingMultiple(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.frameRemappingMultiple, v); }
    bool setCurMultiple(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.currentMultiple, v); }
    bool setFreqMultContent(uint8_t frame, uint8_t content);
    bool setFreqMultRGB(uint8_t frame, uint16_t r, uint16_t g, uint16_t b);
    bool setFreqMultCoordinate(uint8_t frame, int32_t x, int32_t y);
    SOGFreqMultInfo getFreqMultInfo() const { return m_freqMult; }

    bool setSplitLineEnable(uint8_t show) { return OG_COMPARE_AND_SET(m_splitLine.show, show); }
    bool setSplitLinePos(uint8_t count, uint8_t direction, const uint8_t* positions, size_t length);
    void clearSplitLine() { m_splitLine = SOGSplitLine{}; }
    bool setOutputPortSplitLineEnable(uint8_t show) { return OG_COMPARE_AND_SET(m_outputPortSplitLine.show, show); }
    bool setOutputPortSplitLinePos(uint8_t count, uint8_t direction, const uint8_t* positions, size_t length);
    SOGSplitLine getSplitLine() const { return m_splitLine; }
    SOGSplitLine getOutputPortSplitLine() const { return m_outputPortSplitLine; }

    bool setDoubleCanvasValid(uint8_t valid);
    bool setDoubleCanvasMapCanvas(uint8_t groupIdx);
    bool setDoubleCanvasMode(uint8_t mode);
    bool setDoubleCanvasSwitchMode(uint8_t mode);
    bool switchCanvas(uint8_t canvas);
    void setCanvasSwitchState(uint8_t flag) { m_canvasSwitched = flag; }
    uint8_t getCanvasSwitchState() const { return m_canvasSwitched; }
    SOGDoubleCanvasInfo getDoubleCanvasInfo() const { return m_doubleCanvas; }
    bool getDoubleCanvasMapCanvas(uint8_t& groupIdx) const;
    bool isCanvasLocked() const;
    uint8_t getActiveCanvasIdx() const;

    bool setInputSignalBackup(uint8_t way, const std::vector<SOGInputSignal>& signals);
    bool setInputSignalBackupState(uint8_t flag);
    uint16_t getInputSignalBackup(std::set<SOGInputSignal>* signals = nullptr) const;

    // Whether the host holds a batch of FPGA writes open on the group (a
    // reset closes it); what the batch gathers is the FPGA driver's.
    void setBatchMode(uint8_t flag) { m_batchMode = flag; }
    bool isWriteImmediately() const { return m_batchMode == 0; }
    bool isDirectWrite() const { return isWriteImmediately(); }
    void setScalerLayerCount(uint8_t count) { m_scalerLayerCount = count; }
    uint8_t getScalerLayerCount() const { return m_scalerLayerCount; }
    bool setEnableLayout(uint8_t flag) { return OG_COMPARE_AND_SET(m_enableLayout, flag); }
    uint8_t getEnableLayout() const { return m_enableLayout; }
    bool setZeroDelayStatus(uint8_t frameCount, uint8_t condition, uint8_t effectLayer);
    SOGZeroDelayStatus getZeroDelayStatus() const { return m_zeroDelay; }

    // ---- layers ----
    std::vector<SOGLayerInfo> getOGLayers() const { return m_layers; }
    std::vector<SOGLayerInfo> getLayers() const { return m_layers; }
    std::vector<SOGLayerInfo> getSpecialLayers() const { return m_specialLayers; }
    bool setOGLayers(const std::vector<SOGLayerInfo>& layers);
    bool setLayers(const std::vector<SOGLayerInfo>& layers) { return setOGLayers(layers); }
    bool clearOGLayers();
    bool resetOGLayers(uint8_t layoutMode);
    void buildDefaultLayers(uint8_t layoutMode);
    bool ensureMinLayerCount();
    bool setOGLayer(int32_t layerId, const SOGLayerInfo& layer, bool isLoadParam);
    bool getOGLayer(int32_t layerId, SOGLayerInfo& out) const;
    // Out-of-range positions are ignored (returns false).
    bool setOGLayerByIndex(size_t index, const SOGLayerInfo& layer);
    bool setLayerAt(size_t index, const SOGLayerInfo& layer) { return setOGLayerByIndex(index, layer); }
    int32_t getLayerIdByIndex(size_t index) const;
    bool closeOGLayer(int32_t layerId);
    bool moveOGLayer(int32_t srcLayerId, int32_t dstLayerId, bool keepHidden, bool backward);
    std::vector<SOGLayerInfo> getOGLayersBySourceType(uint8_t sourceType, bool strict) const;
    bool getOGLayerInfo(size_t index, SOGLayerInfo& out, uint8_t sourceType) const;
    bool isResourceUsedByLayer(uint8_t sourceType, int32_t resourceId) const;
    void updateLayerSourceState();
    bool clearInvalidLayerResources();
    bool judgeResourceCapacity();
    bool hasOsdResource(uint8_t osdId) const;

    bool getVideoClipInfo(uint8_t index, SOGVideoClipRecord& out) const;
    uint8_t getClipMode() const { return m_clipMode; }

    bool addCustomLayerSplitLine(uint8_t id);
    bool setCustomLayerSplitLineEnable(uint8_t id, uint8_t show);
    bool setCustomLayerSplitLinePos(uint8_t id, uint8_t count, uint8_t direction, const uint8_t* positions,
                                    size_t length);
    bool saveSplitLineAsCustom();
    bool deleteCustomLayerSplitLine(uint8_t id);
    bool loadCustomLayerSplitLine(uint8_t id);
    std::vector<SOGCustomLayerSplitLine> getCustomLayerSplitLines() const { return m_customSplitLines; }
    // Process-wide counter of custom split line ids (tests reset it).
    static void resetCustomSplitLineCounter();
    static void resetOutputPortIdCounter();

    // ---- preset scenes ----
    std::vector<SPresetSceneInfo> getPresetScenes() const { return m_presetScenes; }
    void setPresetScenes(const std::vector<SPresetSceneInfo>& scenes) { m_presetScenes = scenes; }
    void setPresetScenes(std::vector<SPresetSceneInfo>&& scenes) { m_presetScenes = std::move(scenes); }
    size_t getPresetSceneCount() const { return m_presetScenes.size(); }
    bool isPresetSceneIdxValid(uint16_t index) const { return index < m_presetScenes.size(); }
    uint16_t getPresetSceneIdByIdx(size_t index) const;
    bool setLoadColorAndBrightParam(uint16_t id, uint8_t flag);
    uint8_t getPresetLoadColorAndBrightParam(uint16_t id) const;
    bool setPresetSceneName(uint16_t id, const char* name, size_t maxLen = 64);
    PresetSceneName getPresetSceneName(uint16_t id) const;
    SPresetSceneOGInfo getPresetSceneOGInfo(uint16_t id) const;
    bool replacePresetScene(uint16_t id);
    bool loadPresetScene(uint16_t id);
    bool getDesignatedPresetScene(uint16_t id, SPresetSceneInfo& out) const;
    bool setDesignatedPresetScene(uint16_t id, const SPresetSceneInfo& scene);
    bool isPresetSceneValid(uint16_t id, uint8_t& valid) const;
    bool isPresetSceneEmpty(uint16_t id, uint8_t& empty) const;
    bool getPresetSceneFlags(uint16_t id, uint8_t& flags) const;
    bool setPresetSceneAttributeColor(uint16_t id, int32_t color);
    void getPresetSceneAttributeColor(uint16_t id, int32_t& color) const;
    bool setPresetSceneEmpty(uint16_t id, bool empty);
    bool setPresetScenesEmpty(const std::vector<uint16_t>& ids);
    bool deletePresetScene(uint16_t id);
    bool insertPresetScene(uint16_t dstId, uint16_t srcId, bool after);
    bool sortPresetScenes();
    bool validatePresetScenes();
    bool checkPresetScenes() { return validatePresetScenes(); }
    bool judgePresetScenesResourceCapacity(std::vector<uint16_t>& changedIds);
    bool remapPresetSceneBackgroundImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state);
    bool remapPresetSceneLogoImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state);
    std::vector<uint16_t> clearPresetSceneImagesInList(const std::vector<int32_t>& ids);
    std::vector<uint16_t> clearPresetSceneImagesNotInLibrary(const std::vector<int32_t>& ids);

    bool setPresetSceneCyclicallyMode(uint8_t mode) { return OG_COMPARE_AND_SET(m_presetCyclically.mode, mode); }
    bool setPresetSceneCyclicallyEnable(uint8_t enable) { return OG_COMPARE_AND_SET(m_presetCyclically.enable, enable); }
    bool setPresetSceneCyclicallyInterval(int32_t interval);
    bool setPresetSceneCyclicallyList(uint16_t count, const uint8_t* list, size_t length);
    SOGPresetCyclically getPresetSceneCyclically() const { return m_presetCyclically; }

    // ---- scene groups ----
    bool addSceneGroup(uint16_t id);
    bool newSceneGroup(uint16_t& id);
    bool deleteSceneGroup(uint16_t id);
    bool setSceneGroupPolling(uint16_t id, uint8_t value);
    bool setSceneGroupName(uint16_t id, const char* name, size_t maxLen = 32);
    bool setSceneGroupPresetList(uint16_t id, const std::vector<SOGScenePreset>& list);
    bool setSceneGroupIntervals(uint16_t id, const std::map<uint16_t, SOGScenePreset>& intervals);
    bool setSceneGroupPollingState(uint16_t id, uint16_t pollingPreset, uint16_t pollingPosition);
    bool getSceneGroup(uint16_t id, SOGSceneGroup& out) const;
    bool getPollingSceneGroup(SOGSceneGroup& out) const;
    std::vector<SOGSceneGroup> getSceneGroups() const { return m_sceneGroups; }
    void getSceneGroupIds(uint16_t& count, std::vector<uint16_t>& ids) const;
    void removePresetFromSceneGroups(uint16_t presetId);
    void removePresetsFromSceneGroups(const std::vector<uint16_t>& presetIds);

    // ---- colour, picture and screen ----
    bool setBright(uint16_t v) { return OG_COMPARE_AND_SET(m_brightColor.bright, v); }
    bool setColorTemperatureEnable(uint8_t enable);
    bool setBetterGray(uint8_t enable);
    bool setColorTemperature(uint16_t v) { return OG_COMPARE_AND_SET(m_brightColor.colorTemp.temperature, v); }
    bool setRedGain(uint16_t v) { return OG_COMPARE_AND_SET(m_brightColor.colorTemp.redGain, v); }
    bool setGreenGain(uint16_t v) { return OG_COMPARE_AND_SET(m_brightColor.colorTemp.greenGain, v); }
    bool setBlueGain(uint16_t v) { return OG_COMPARE_AND_SET(m_brightColor.colorTemp.blueGain, v); }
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
    bool setImageQualityModePreset(uint8_t mode, SOGImageQualityPreset& values, bool useGiven);
    bool setImageQualityMode(uint8_t mode);
    bool switchImageQualityMode(uint8_t mode);
    bool resetImageQualityMode(uint8_t mode);

    uint32_t getBright() const { return m_brightColor.bright | (uint32_t(m_brightColor.brightHigh) << 16); }
    uint16_t getBrightExtra() const { return m_brightColor.brightExtra; }
    SOGColorTemperature getColorTemperature() const { return m_brightColor.colorTemp; }
    SOGPictureAdjust getPictureAdjust() const { return m_pictureAdjust; }
    SOGImageQuality getImageQualityModes() const { return m_imageQuality; }
    SOGPreciseColor getPreciseColor() const { return m_preciseColor; }
    uint16_t getHdrInfo() const { return m_hdr.mode | (uint16_t(m_hdr.dynamicCaliEnable) << 8); }
    uint8_t getBitWidth() const { return m_outputSettings.bitWidth; }
    uint16_t getAutoBright() const {
        return m_outputSettings.autoBrightEnable | (uint16_t(m_outputSettings.autoBrightValue) << 8);
    }
    SOGScreenStatus getScreenStatus() const { return m_screenStatus; }
    bool isMeasuringColorSpace() const { return m_screenStatus.measuringColorSpace != 0; }
    SOG3DInfo get3DInfo(std::vector<SOG3DRightEyeInput>* rightEye = nullptr) const;
    uint8_t getLowDelayEnable() const { return m_lowDelayEnable; }
    uint32_t getFadeInOut() const { return m_fade.status | (uint32_t(m_fade.time) << 8); }
    uint16_t getBlackFadeTime() const { return m_fade.blackFadeTime; }
    uint8_t getAddedDelayCnt() const { return m_addedDelayCnt; }

    // ---- OSD items ----
    bool resetOsdInfos();
    bool allocateOsdId(uint8_t type, uint8_t& id) const;
    bool addOsdInfo(const SOGOsdInfo& item, uint8_t id);
    bool resetOsdInfo(uint8_t id);
    bool setOsdInfo(uint8_t id, const SOGOsdInfo& item);
    void setOsdInfos(const std::vector<SOGOsdInfo>& items) { m_osdInfos = items; }
    bool setOsdCitedId(uint8_t id, int32_t citedId);
    bool setOsdEnable(uint8_t id, int32_t enable);
    bool setOsdPosLock(uint8_t id, uint8_t lock);
    bool setOsdName(uint8_t id, const std::string& name);
    // Sets the item's thumbnail path (the picture that stands for it).
    bool setOsdPicturePath(uint8_t id, const std::string& path);
    bool setOsdDisplaySize(uint8_t id, uint16_t width, uint16_t height);
    bool setOsdPictureSize(uint8_t id, uint16_t width, uint16_t height);
    bool setOsdScroll(uint8_t id, uint8_t enable, uint8_t direction, int32_t speed);
    bool setOsdOpacity(uint8_t id, uint8_t type, uint8_t opacity);
    bool setOsdCited(uint8_t id, bool cited);
    bool isOsdEnabled(uint8_t id) const;
    bool getOsdInfo(uint8_t id, SOGOsdInfo& out) const;
    std::vector<SOGOsdInfo> getOsdInfos(bool onlyListed) const;
    std::vector<int32_t> getOsdIds(uint8_t type, bool onlyListed) const;
    std::set<uint8_t> getEnabledOsdIds(uint8_t type) const;
    std::set<uint8_t> getEnabledLoadedOsdIds(uint8_t type) const;
    void osdValidyAdjustment() const;
    void setCurSubtitleId(uint8_t id) { m_curSubtitleId = id; }
    uint8_t getCurSubtitleId() const { return m_curSubtitleId; }
    void setCurLogoId(uint8_t id) { m_curLogoId = id; }
    uint8_t getCurLogoId() const { return m_curLogoId; }
    bool findMatchingOsd(const SOGOsdInfo& item, uint8_t& id, bool onlyListed) const;

    // ---- background images ----
    bool resetBackgroundImages();
    int allocateBackgroundImageId() const;
    void addBackgroundImage(const SOGImageInfo& image) { m_backgroundImages.push_back(image); }
    bool resetBackgroundImage(uint8_t id);
    bool setBackgroundImage(uint8_t id, const SOGImageInfo& image);
    void setBackgroundImages(uint8_t masterSwitch, const std::vector<SOGImageInfo>& images);
    bool setBackgroundImageShown(uint8_t id, uint8_t shown);
    bool setBackgroundImageCitedId(uint8_t id, int32_t citedId);
    bool setBackgroundImageCited(uint8_t id, bool cited);
    bool getBackgroundImage(uint8_t id, SOGImageInfo& out) const;
    std::vector<SOGImageInfo> getBackgroundImages(bool onlyListed) const;
    std::vector<int32_t> getBackgroundImageIds(bool onlyListed) const;
    bool getBackgroundImageColor(uint8_t id, uint8_t& r, uint8_t& g, uint8_t& b) const;
    bool getBackgroundImageColour(uint8_t id, uint8_t& r, uint8_t& g, uint8_t& b) const {
        return getBackgroundImageColor(id, r, g, b);
    }
    uint8_t isBackgroundImageShown(uint8_t id) const;
    bool isBackgroundImageShowable(uint8_t id) const;
    bool isBackgroundImageDisplayed(uint8_t id) const { return isBackgroundImageShowable(id); }
    bool getShownBackgroundImageId(uint8_t& id) const;
    bool hideShownBackgroundImage(uint8_t& id);
    void setCurrentBackgroundImageId(uint8_t id) { m_curBackgroundId = id; }
    uint8_t getCurrentBackgroundImageId() const { return m_curBackgroundId; }
    bool getCurrentBackgroundImage(SOGImageInfo& out) const;
    uint8_t getBackgroundMasterSwitch() const { return m_backgroundMasterSwitch; }
    bool findMatchingBackgroundImage(const SOGImageInfo& image, uint8_t& id, bool onlyListed) const;

    std::vector<uint8_t> clearOsdImagesInList(const std::vector<int32_t>& ids);
    std::vector<uint8_t> clearOsdImagesNotInLibrary(const std::vector<int32_t>& ids);
    std::vector<uint8_t> clearBackgroundImagesInList(const std::vector<int32_t>& ids);
    std::vector<uint8_t> clearBackgroundImagesNotInLibrary(const std::vector<int32_t>& ids);
    // The import result's (old id, new id) pairs are applied when its state
    // is 0 or 2.
    bool remapOsdImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state);
    bool remapBackgroundImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state);
    // The same with the result of the image library's last import.
    bool remapOsdImageIds();
    bool remapBackgroundImageIds();
    bool remapPresetSceneBackgroundImageIds();
    bool remapPresetSceneLogoImageIds();

private:
    void resetCommon(bool factory, bool keepOutputPorts);
    void resetVsyncDefaults();
    void copyPlainFields(const COutputGroup& other);
    int32_t newLayerId() const;
    SOGLayerInfo makeDefaultLayer(uint8_t sourceType, uint8_t flag, int32_t x, int32_t y, int32_t w, int32_t h) const;
    void layoutCanvasSize(int32_t& w, int32_t& h) const;
    static bool setSplitLinePosIn(SOGSplitLine& line, uint8_t count, uint8_t direction, const uint8_t* positions,
                                  size_t length);
    SPresetSceneInfo* findPreset(uint16_t id);
    const SPresetSceneInfo* findPreset(uint16_t id) const;
    SOGSceneGroup* findSceneGroup(uint16_t id);
    const SOGSceneGroup* findSceneGroup(uint16_t id) const;
    SOGOsdInfo* findOsd(uint8_t id);
    const SOGOsdInfo* findOsd(uint8_t id) const;
    SOGImageInfo* findImage(uint8_t id);
    const SOGImageInfo* findImage(uint8_t id) const;
    void loadImageQualityPreset(const SOGImageQualityPreset& preset);
    SOGImageQualityPreset currentImageQualityValues() const;
    static SOGImageQualityPreset factoryImageQualityPreset(int mode);
    bool remapPresetImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state, bool logo);
    std::vector<uint16_t> clearPresetImages(const std::vector<int32_t>& ids, bool inList);
    std::vector<uint8_t> clearOsdImages(const std::vector<int32_t>& ids, bool inList);
    std::vector<uint8_t> clearBackgroundImages(const std::vector<int32_t>& ids, bool inList);

    // Blocks in record order.
    SOGOutputPortJoint m_portJoint;
    OGName m_name{};
    SOGCanvas m_canvas;
    SOGEdidInfo m_edid;
    SOGBrightColor m_brightColor;
    uint16_t m_pictureFirst = 0;
    SOGPictureAdjust m_pictureAdjust;
    SOGImageQuality m_imageQuality;
    SOGPreciseColor m_preciseColor;
    SOGHdrInfo m_hdr;
    uint8_t m_gamutCoeff[36] = {};
    SOGOutputSettings m_outputSettings;
    SOGVsyncInfo m_vsync;
    SOGFreqMultInfo m_freqMult;
    uint8_t m_enableLayout = 0;
    std::vector<SPresetSceneInfo> m_presetScenes;
    SOGSplitLine m_splitLine;
    SOGSplitLine m_outputPortSplitLine;
    SOGScreenStatus m_screenStatus;
    SOG3DInfo m_3d;
    std::vector<SOG3DRightEyeInput> m_rightEyeInputs;
    std::vector<SOGImageInfo> m_backgroundImages;
    uint8_t m_curBackgroundId = 0;
    uint8_t m_backgroundMasterSwitch = 1;
    SOGZeroDelayStatus m_zeroDelay;
    uint8_t m_lowDelayEnable = 0;
    SOGFadeInfo m_fade;
    SOGDoubleCanvasInfo m_doubleCanvas;
    uint8_t m_addedDelayCnt = 0;
    uint8_t m_inputBackupWay = 0;
    uint8_t m_inputBackupActive = 0;
    std::set<SOGInputSignal> m_inputBackupSignals;
    std::vector<SOGLayerInfo> m_layers;
    std::vector<SOGCustomLayerSplitLine> m_customSplitLines;
    SOGPresetCyclically m_presetCyclically;
    std::vector<SOGOsdInfo> m_osdInfos;
    uint8_t m_curSubtitleId = 0;
    uint8_t m_curLogoId = 0;
    std::vector<SOGOutputPortInfo> m_outputPorts;
    uint8_t m_clipMode = 0;
    uint8_t m_clipReserved[4] = {};
    std::vector<SOGLayerInfo> m_specialLayers;
    std::vector<SOGVideoClipRecord> m_videoClips;
    std::vector<SOGSceneGroup> m_sceneGroups;
    uint8_t m_groupIdx = 0;
    uint8_t m_batchMode = 0;
    uint8_t m_canvasSwitched = 0;
    uint8_t m_scalerLayerCount = 0;
    uint8_t m_screenType = 0;
    uint8_t m_canvasType = 0;
    // The tree whose ports this group bound; the destructor unbinds them,
    // so that no port keeps a pointer to a group that is gone.
    CDeviceSimulator* m_portTree = nullptr;
};
