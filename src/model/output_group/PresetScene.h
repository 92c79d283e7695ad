#pragma once
// One preset scene of an output group: a saved state of the group (layers,
// colour and brightness, precise colour, vsync, logo and background image)
// and optionally the colour settings of every input video. Not thread-safe:
// kept inside its output group and used under the group's callers'
// discipline.

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "model/output_group/OsdTypes.h"
#include "model/output_group/OutputGroupTypes.h"

class CDeviceSimulatorHelper;
class COutputGroup;
class COutputGroupLayers;

// The part of a preset that restores the group.
struct SPresetSceneOGInfo {
    SPresetSceneOGInfo() { preciseColor.enable = 1; }

    std::vector<SOGLayerInfo> layers;
    uint32_t bright = 0;  // brightness low 16 bits, the second value high 16 bits
    SOGColorTemperature colorTemp;
    SOGPictureAdjust pictureAdjust;
    SOGPreciseColor preciseColor;
    SOGVsyncInfo vsync;
    SOGOsdInfo logo;
    SOGImageInfo backgroundImage;
};

#pragma pack(push, 1)
// The colour settings of one input video captured with a preset.
struct SPresetVideoSetting {
    uint16_t boardSlot = 0;
    uint8_t boardType = 0;
    uint8_t zero = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
    uint16_t bright = 0;
    uint8_t pictureAdjust[12] = {};
    uint8_t colorTemperature[9] = {};
};
static_assert(sizeof(SPresetVideoSetting) == 29, "video settings record is 29 bytes");
#pragma pack(pop)

// What a preset shows besides input videos.
struct SPresetResourceIds {
    uint8_t kind = 0;  // bit 0 library background, 1 colour background, 2 library logo, 3 subtitle
    int32_t backgroundImageId = 0;
    int32_t logoImageId = 0;
    int32_t subtitleId = 0;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

using PresetSceneName = std::array<char, 64>;
// Key of the input-video settings map: (board slot, board type).
using PresetVideoKey = std::pair<uint16_t, uint8_t>;

class SPresetSceneInfo {
public:
    static constexpr uint8_t kFlagResourceNull = 0x01;
    static constexpr uint8_t kFlagResourceExceeded = 0x02;
    static constexpr int32_t kDefaultAttributeColor = static_cast<int32_t>(0xFF000000u);
    static constexpr int32_t kWindowLimit = 1048576;

    uint16_t getId() const { return m_id; }
    bool setId(uint16_t id);
    uint8_t getValid() const { return m_valid; }
    uint8_t getSavedFlag() const { return m_valid; }
    uint8_t getVersion() const { return m_version; }
    bool setVersion(uint8_t version);
    uint8_t getFlags() const { return m_flags; }

    // Setting bit 0 to 1 also drops the name, the layers, the load flag and
    // the input-video settings.
    bool setResourceNull(bool empty);
    bool isResourceNull() const { return (m_flags & kFlagResourceNull) != 0; }
    bool setEmpty(bool empty) { return setResourceNull(empty); }
    bool isEmpty() const { return isResourceNull(); }

    bool setLoadColorAndBright(uint8_t flag);
    uint8_t getLoadColorAndBright() const { return m_loadColorAndBright; }
    bool setAttributeColor(int32_t color);
    int32_t getAttributeColor() const { return m_attributeColor; }

    // Compares and copies within the 64-byte field: at most maxLen bytes of
    // text are read, stopping at a terminator.
    bool setName(const char* text, size_t maxLen = 64);
    bool setName(std::string_view text);
    PresetSceneName getName() const { return m_name; }

    const SPresetSceneOGInfo& getPresetSceneOGInfo() const { return m_ogInfo; }
    void setPresetSceneOGInfo(const SPresetSceneOGInfo& info) { m_ogInfo = info; }
    const std::map<PresetVideoKey, std::vector<SPresetVideoSetting>>& getVideoSettings() const {
        return m_videoSettings;
    }
    void setVideoSettings(std::map<PresetVideoKey, std::vector<SPresetVideoSetting>> settings) {
        m_videoSettings = std::move(settings);
    }

    // Fills the record from the group (and the input videos in place).
    void capture(uint16_t id, const COutputGroup& group);
    // Writes the preset's layers into the group.
    void applyLayers(COutputGroupLayers& group) const;

    // Recomputes the valid flag against the model's boards in place (a null
    // model has none); true on change.
    bool checkValid(const CDeviceSimulatorHelper* model);
    bool checkAgainstBoards(const CDeviceSimulatorHelper* model, const SOGCanvas& /*canvas*/) {
        return checkValid(model);
    }
    // Recomputes flags bit 1 (resource exceeded) against the model's boards;
    // true on change.
    bool judgeResourceCapacity(const CDeviceSimulatorHelper* model);

    SPresetResourceIds getResourceIds() const;
    SPresetResourceIds getResourceUsage() const { return getResourceIds(); }
    bool clearImagesInList(const std::vector<int32_t>& ids);
    bool clearImagesNotInList(const std::vector<int32_t>& ids);

private:
    void captureVideoSettings(const CDeviceSimulatorHelper* model);
    bool clearImages(const std::vector<int32_t>& ids, bool inList);

    uint16_t m_id = 0;
    uint8_t m_valid = 0;
    uint8_t m_version = 1;
    uint8_t m_flags = kFlagResourceNull;
    int32_t m_attributeColor = kDefaultAttributeColor;
    uint8_t m_loadColorAndBright = 0;
    PresetSceneName m_name{};
    SPresetSceneOGInfo m_ogInfo;
    std::map<PresetVideoKey, std::vector<SPresetVideoSetting>> m_videoSettings;
};
