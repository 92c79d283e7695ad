// The preset-cycling block of an output group: mode, switch, interval and
// list, stored and reported to the hosts (block 76). Nothing plays them:
// scenes are played through scene-group polling. Never answered.
// Rows 0x100601 to 0x100604.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include "platform/Log.h"

#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr size_t kCyclingListAt = 3;
constexpr size_t kCyclingListBytes = 256;

// The setter on the group's presets; on a change the group is saved and block 76 pushed.
template <class Setter>
void setCycling(CCommandCall& c, Setter set) {
    COutputGroup* group = c.group(c.p[0]);
    if (group != nullptr && set(group->presets())) c.groupChanged(c.p[0], {DB_OGLoadPresetSceneCyclically});
}

void setCyclingMode(CCommandCall& c) {
    logging::info("{}:SSwitchPresetSceneMode groupIdx={}, mode={}", c.name(), c.p[0], c.p[1]);
    setCycling(c, [&](COutputGroupPresets& g) { return g.setPresetSceneCyclicallyMode(c.p[1]); });
}

void enableCycling(CCommandCall& c) {
    logging::info("{}:SEnableLoadPresetSceneCyclically  groupIdx={}, enable={}", c.name(), c.p[0], c.p[1]);
    setCycling(c, [&](COutputGroupPresets& g) { return g.setPresetSceneCyclicallyEnable(c.p[1]); });
}

void setCyclingInterval(CCommandCall& c) {
    const uint32_t interval = c.reader().get32(1);
    logging::info("{}:SSetLoadPresetSceneCyclicallyInterval groupIdx={}, interval={}", c.name(), c.p[0], interval);
    setCycling(c, [&](COutputGroupPresets& g) { return g.setPresetSceneCyclicallyInterval(static_cast<int32_t>(interval)); });
}

// A count above 128 is refused by the model: nothing stored or pushed.
void selectCyclingScenes(CCommandCall& c) {
    const uint16_t count = c.reader().get16(1);
    logging::info("{}:SSelectCyclicallyLoadPresetScene groupIdx={}, cnt={}", c.name(), c.p[0], count);
    setCycling(c, [&](COutputGroupPresets& g) {
        return g.setPresetSceneCyclicallyList(count, c.p.data() + kCyclingListAt, kCyclingListBytes);
    });
}

}  // namespace

std::span<const SCommandRow> presetCyclingRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x100601, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = setCyclingMode},
        {.number = 0x100602, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = enableCycling},
        {.number = 0x100603, .payloadLen = 5, .refusals = kStoredHeldRefusals, .handler = setCyclingInterval},
        {.number = 0x100604, .payloadLen = kCyclingListAt + kCyclingListBytes, .refusals = kStoredHeldRefusals, .handler = selectCyclingScenes},
    };
    return kRows;
}
