#pragma once
// What changed, for the update of the preset scenes' resource usage
// (CDeviceSimulatorHelper::updatePresetSceneResourceUsage). Value type.

#include <cstdint>
#include <vector>

// Flag bits: 31 everything changed, 0 a background image (backgroundId),
// 1 a logo (logoId), 2 a subtitle (subtitleId), 3 image-library pictures
// (pictureIds), 4 preset scenes (presetIds).
struct SPresetResourceItems {
    static constexpr uint32_t kAll = 0x80000000u;
    static constexpr uint32_t kBackground = 0x01;
    static constexpr uint32_t kLogo = 0x02;
    static constexpr uint32_t kSubtitle = 0x04;
    static constexpr uint32_t kLibraryPictures = 0x08;
    static constexpr uint32_t kPresets = 0x10;

    uint32_t flags = 0;
    int32_t backgroundId = 0;
    int32_t logoId = 0;
    int32_t subtitleId = 0;
    std::vector<int32_t> pictureIds;
    std::vector<uint16_t> presetIds;
};
