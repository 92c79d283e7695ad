/*
 * Picks the next loadable preset of a scene group and limits how briefly one may stay.
 */
#include "model/state/PresetCycling.h"

#include <algorithm>

namespace presetcycling {

std::chrono::seconds dwell(uint16_t interval) { return std::chrono::seconds(std::max<uint16_t>(interval, 1)); }

uint16_t nextPosition(const std::vector<bool>& valid, uint16_t position) {
    const auto first = std::find(valid.begin(), valid.end(), true);
    if (first == valid.end()) return kNoPosition;
    const size_t firstValid = static_cast<size_t>(first - valid.begin());
    size_t pos = position;
    // With {true, false, true}, 0 leads to 2 and 2 wraps to 0. The loop ends because firstValid is
    // known to be valid.
    do {
        pos = (pos + 1 < valid.size()) ? pos + 1 : firstValid;
    } while (!valid[pos]);
    return static_cast<uint16_t>(pos);
}

}  // namespace presetcycling

bool SCyclingSceneGroup::hasValidPreset() const {
    return std::any_of(presets.begin(), presets.end(), [](const SCyclingPreset& p) { return p.valid; });
}
