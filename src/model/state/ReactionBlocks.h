#pragma once
// Codes of the data blocks the model's reactions push to the hosts, one name
// each (the full block list is the protocol's, above the model).

#include <cstdint>

namespace reactionblocks {

constexpr uint16_t kBlockMosaic = 15;
constexpr uint16_t kBlockLayerInfo = 54;
constexpr uint16_t kBlockOGOsd = 59;
constexpr uint16_t kBlockOGImage = 60;
constexpr uint16_t kBlockOGLogoInfo = 66;
constexpr uint16_t kBlockPresetScene = 72;
constexpr uint16_t kBlockVsyncInfo = 85;
constexpr uint16_t kBlockAudio = 113;
constexpr uint16_t kBlockPreviewLayers = 971;
constexpr uint16_t kBlockPreviewSources = 4299;
constexpr uint16_t kBlockImageLibImageInfo = 2993;

}  // namespace reactionblocks
