#pragma once
// How large an output group's quick file can be. The quick file is the
// host's copy of the group's complex layout: at most the full layer lists of
// the group and of each of its preset scenes. Layers are walked with an
// 8-bit position, so a list holds fewer than 256 of the 73-byte records:
// 129 x 255 x 73 bytes, about 2.3 MiB. Nothing larger is written, served,
// saved or restored.

#include <cstddef>
#include <cstdint>

#include "model/output_group/OutputGroupPresets.h"

constexpr size_t kQuickFileMaxLayers = 255;
constexpr uint32_t kQuickFileMaxSize =
    static_cast<uint32_t>((1 + COutputGroupPresets::kPresetSceneCount) * kQuickFileMaxLayers * sizeof(SOGLayerInfo));
