#pragma once
// Packed records of an output group: layers, output ports, canvas, timing,
// colour, screen status and scene groups. Several are handed out whole and
// copied byte by byte into data blocks and FPGA frames, so their layouts and
// sizes are fixed. Plain values; thread-safe as values.

#include <cstdint>
#include <cstring>
#include <vector>

#include "model/board/EdidInfo.h"
#include "model/output_group/VideoId.h"

#pragma pack(push, 1)

// One window on the canvas. flag: bit 7 closed, bit 6 hidden, bit 3 source
// present. status: bit 0 resource exceeded.
struct SOGLayerInfo {
    int32_t layerId = 0;
    uint16_t boardSlot = 0;
    uint8_t boardType = 0;
    uint8_t boardIdx = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
    uint8_t clipId = 0;
    uint8_t inputId = 0;
    uint8_t bindId = 0;
    uint16_t ipcId = 0;
    uint16_t ipcConfigId = 0;
    uint8_t sourceType = 0;
    int32_t resoureID = 0;
    int32_t sameTypeLayerId = 0;
    uint8_t flag = 0;
    uint8_t status = 0;
    uint8_t layerCapacity = 0;
    uint8_t transparency[4] = {};
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t restoreX = 0;
    int32_t restoreY = 0;
    int32_t restoreWidth = 0;
    int32_t restoreHeight = 0;
    int32_t aspectRatioWidth = 0;
    int32_t aspectRatioHeight = 0;

    // The input video the layer shows.
    SVideoId videoId() const {
        SVideoId id;
        id.boardSlot = boardSlot;
        id.boardType = boardType;
        id.boardIdx = boardIdx;
        id.videoType = videoType;
        id.videoIdx = videoIdx;
        return id;
    }
    void setVideoId(const SVideoId& id) {
        boardSlot = id.boardSlot;
        boardType = id.boardType;
        boardIdx = id.boardIdx;
        videoType = id.videoType;
        videoIdx = id.videoIdx;
    }

    bool operator==(const SOGLayerInfo& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};
static_assert(sizeof(SOGLayerInfo) == 73, "layer record is 73 bytes");

enum EOGLayerSourceType : uint8_t {
    EOGLayerSourceType_Video = 0,
    EOGLayerSourceType_Ipc = 1,
    EOGLayerSourceType_Video2 = 2,
    EOGLayerSourceType_BackgroundImage = 3,
    EOGLayerSourceType_Subtitle = 4,
    EOGLayerSourceType_Logo = 5,
};

constexpr uint8_t kLayerFlagClosed = 0x80;
constexpr uint8_t kLayerFlagHidden = 0x40;
constexpr uint8_t kLayerFlagSourcePresent = 0x08;
constexpr int32_t kLayerNoResource = 0xFFFF;
constexpr uint8_t kLayerVideoTypeUnshowable = 0x25;

// One output port of the group with its area on the canvas.
struct SOGOutputPortInfo {
    int32_t id = 0;
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t boardIdx = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const SOGOutputPortInfo& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};
static_assert(sizeof(SOGOutputPortInfo) == 26, "output port record is 26 bytes");

struct SOGOutputPortJoint {
    uint8_t portCount = 0;
    uint8_t jointFlag = 0;
    uint8_t lineCount = 0;
    uint8_t columnCount = 0;
};
static_assert(sizeof(SOGOutputPortJoint) == 4);

struct SOGCanvas {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t autoCalc = 0;
    uint16_t boxRows = 0;
    uint16_t boxColumns = 0;
    int32_t boxWidth = 0;
    int32_t boxHeight = 0;
};
static_assert(sizeof(SOGCanvas) == 21);

// The group's EDID settings: the same 266-byte record the device keeps.
using SOGEdidInfo = SEdidInfo;

// The 9 bytes that getColorTemperature hands out.
struct SOGColorTemperature {
    uint8_t flags = 0;  // bit 0 colour-temperature enable, bit 1 better gray
    uint16_t temperature = 0;
    uint16_t redGain = 0;
    uint16_t greenGain = 0;
    uint16_t blueGain = 0;
};
static_assert(sizeof(SOGColorTemperature) == 9);

struct SOGBrightColor {
    uint16_t bright = 0;
    uint16_t brightHigh = 0;
    uint16_t brightExtra = 0;
    SOGColorTemperature colorTemp;
};
static_assert(sizeof(SOGBrightColor) == 15);

// The 42 bytes that getPictureAdjust hands out.
struct SOGPictureAdjust {
    int16_t hue = 0;
    uint16_t saturation = 0;
    int16_t brightCompensation = 0;
    uint16_t contrast = 0;
    uint16_t blackLevel = 0;
    int32_t colorSwitchEnable = 0;
    int32_t gamma = 0;
    int32_t redHighLight = 0;
    int32_t greenHighLight = 0;
    int32_t blueHighLight = 0;
    int32_t redShadow = 0;
    int32_t greenShadow = 0;
    int32_t blueShadow = 0;
};
static_assert(sizeof(SOGPictureAdjust) == 42);

struct SOGImageQualityPreset {
    uint16_t bright = 0;
    uint32_t colorTempEnable = 0;
    uint16_t temperature = 0;
    uint16_t redGain = 0;
    uint16_t greenGain = 0;
    uint16_t blueGain = 0;
    int16_t hue = 0;
    uint16_t saturation = 0;
    int16_t brightCompensation = 0;
    uint16_t contrast = 0;
};
static_assert(sizeof(SOGImageQualityPreset) == 22);

constexpr int kImageQualityModeCount = 5;

struct SOGImageQuality {
    uint8_t mode = 0;
    SOGImageQualityPreset presets[kImageQualityModeCount];
};
static_assert(sizeof(SOGImageQuality) == 111);

// Luminance, x, y of red, green, blue and white.
struct SOGScreenLxy {
    float values[12] = {};
};
static_assert(sizeof(SOGScreenLxy) == 48);

struct SOGChromaticity {
    float rx = 0, ry = 0, gx = 0, gy = 0, bx = 0, by = 0, wx = 0, wy = 0;
};
static_assert(sizeof(SOGChromaticity) == 32);

struct SOGPreciseColor {
    uint8_t enable = 0;
    uint8_t outputColorSpace = 0;
    uint8_t reserved = 0;
    SOGChromaticity customOutput;
    uint8_t beforeCaliLxyMode = 0;
    SOGScreenLxy beforeCaliCustom;
    uint8_t afterCaliLxyMode = 0;
    uint8_t afterCaliColorSpace = 0;
    uint16_t afterCaliColorSpaceBright = 0;
    SOGScreenLxy afterCaliCustom;
};
static_assert(sizeof(SOGPreciseColor) == 136);

struct SOGHdrInfo {
    uint8_t mode = 0;
    uint8_t dynamicCaliEnable = 0;
    uint8_t reserved = 0;
};

struct SOGOutputSettings {
    uint8_t bitWidth = 0;
    uint8_t autoBrightEnable = 0;
    uint8_t autoBrightValue = 0;
};

// Source or current vsync identity (mode, then the video key).
struct SOGCurrentVsyncSource {
    uint8_t mode = 0;
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t boardIdx = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
};
static_assert(sizeof(SOGCurrentVsyncSource) == 7);

// The input video a group's vsync follows.
using SOGVsyncSourceVideo = SVideoId;

struct SOGVsyncInfo {
    uint8_t flag = 0;
    uint8_t mode = 0;  // 0 input video, 1 device, 2 custom frequency
    float customFreq = 0;
    SOGVsyncSourceVideo source;
    SOGCurrentVsyncSource current;
    float currentFreq = 0;
    int32_t phase = 0;
    float outputFreq = 0;
};
static_assert(sizeof(SOGVsyncInfo) == 31);

constexpr int kFreqMultFrames = 10;

struct SOGFreqMultInfo {
    uint8_t enable = 0;
    uint8_t mode = 0;
    uint8_t frameRemappingEnable = 0;
    uint8_t frameRemappingMultiple = 0;
    uint8_t multiple = 0;
    uint8_t currentMultiple = 0;
    uint8_t content[kFreqMultFrames] = {};
    uint16_t rgb[kFreqMultFrames][3] = {};
    int32_t xy[kFreqMultFrames][2] = {};
};
static_assert(sizeof(SOGFreqMultInfo) == 156);

struct SOGSplitLine {
    uint8_t show = 0;
    uint8_t horizontalCount = 0;
    uint8_t verticalCount = 0;
    uint8_t reserved[4] = {};
    uint8_t horizontal[64] = {};
    uint8_t vertical[64] = {};
};
static_assert(sizeof(SOGSplitLine) == 135);

struct SOGCustomLayerSplitLine {
    uint8_t id = 0;
    SOGSplitLine line;
};
static_assert(sizeof(SOGCustomLayerSplitLine) == 136);

struct SOGTrimming {
    uint8_t enable = 0;
    uint8_t reserved[2] = {};
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t front[3] = {};
    uint8_t back[3] = {};
};
static_assert(sizeof(SOGTrimming) == 13);

struct SOGCrosshair {
    uint8_t yValid = 0;
    uint16_t y = 0;
    uint8_t xValid = 0;
    uint16_t x = 0;
    uint16_t xStart = 0;
    uint16_t xEnd = 0;
    uint16_t yStart = 0;
    uint16_t yEnd = 0;
};
static_assert(sizeof(SOGCrosshair) == 14);

struct SOGCameraCorrect {
    uint8_t bytes[30] = {};
};

struct SOGScreenStatus {
    uint8_t screenEnable = 0;
    uint8_t freeze = 0;
    uint8_t canvasLock = 0;
    uint8_t measuringColorSpace = 0;
    uint8_t senderTestMode = 0;
    uint16_t testRed = 0;
    uint16_t testGreen = 0;
    uint16_t testBlue = 0;
    uint16_t testParams[3] = {};
    SOGTrimming trimming;
    SOGCrosshair crosshair;
    SOGCameraCorrect cameraCorrect;
};
static_assert(sizeof(SOGScreenStatus) == 74);

struct SOG3DInfo {
    uint8_t enable = 0;
    uint8_t leftEyeFirst = 0;
    uint32_t delayTime = 0;
    uint8_t outputMode = 0;
    uint16_t lineStart = 0;
    uint16_t rowStart = 0;
};
static_assert(sizeof(SOG3DInfo) == 11);

struct SOG3DRightEyeInput {
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t boardIdx = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
    uint8_t clipId = 0;
    uint8_t reserved[3] = {};
};
static_assert(sizeof(SOG3DRightEyeInput) == 10);

struct SOGZeroDelayStatus {
    uint8_t on = 0;
    uint8_t condition = 0;
    uint8_t frameCount = 0;
    uint8_t effectLayer = 0;
};
static_assert(sizeof(SOGZeroDelayStatus) == 4);

struct SOGFadeInfo {
    uint8_t status = 0;
    uint16_t time = 0;
    uint16_t blackFadeTime = 0;
};

struct SOGDoubleCanvasInfo {
    uint8_t valid = 0;
    uint8_t mapCanvas = 0;
    uint8_t canvasMode = 0;
    uint8_t switchMode = 0;
    uint8_t selectedCanvas = 0;
};
static_assert(sizeof(SOGDoubleCanvasInfo) == 5);

constexpr int kPresetCyclingListMax = 128;

struct SOGPresetCyclically {
    uint8_t mode = 0;
    uint8_t enable = 0;
    int32_t interval = 0;
    uint8_t reserved[2] = {};
    uint16_t count = 0;
    uint16_t list[kPresetCyclingListMax] = {};
};
static_assert(sizeof(SOGPresetCyclically) == 266);

// One input video of the input signal backup; ordered by slot, board type,
// board index, video type, video index.
struct SOGInputSignal {
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t boardIdx = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
    // Packed fields are read by value (no references into the record).
    uint64_t key() const {
        return (uint64_t(slot) << 32) | (uint64_t(boardType) << 24) | (uint64_t(boardIdx) << 16) |
               (uint64_t(videoType) << 8) | videoIdx;
    }
    bool operator<(const SOGInputSignal& o) const { return key() < o.key(); }
    bool operator==(const SOGInputSignal& o) const { return !(*this < o) && !(o < *this); }
};
static_assert(sizeof(SOGInputSignal) == 6);

// A 64-byte video clip record of the group's clip data.
struct SOGVideoClipRecord {
    uint8_t bytes[64] = {};
};

#pragma pack(pop)

// One entry of a scene group's preset list.
struct SOGScenePreset {
    uint16_t presetId = 0;
    uint16_t interval = 0;
    bool operator==(const SOGScenePreset& o) const { return presetId == o.presetId && interval == o.interval; }
};

// A named list of presets that the cyclic preset thread polls.
struct SOGSceneGroup {
    uint16_t id = 0;
    uint8_t flags = 0;  // bit 0 polling enabled
    uint16_t pollingPreset = 0;
    uint8_t reserved1[4] = {};
    char name[32] = {};
    uint8_t reserved2[4] = {};
    std::vector<SOGScenePreset> presets;
    uint16_t pollingPosition = 0;
};
