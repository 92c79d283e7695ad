// The class-0x10 command table: the rows of every family file, then the
// commands of the family that have nothing to do as empty stubs (accepted,
// checked, forwarded, dropped unanswered). A command that gets its row
// takes its number out of the stub list.

#include "commands/output_group/OutputGroupCommandRegistration.h"

#include <vector>

#include "commands/output_group/BackgroundImageCommands.h"
#include "commands/output_group/BatchCanvasCommands.h"
#include "commands/output_group/LayerAttributeCommands.h"
#include "commands/output_group/LayerPlacementCommands.h"
#include "commands/output_group/OsdItemCommands.h"
#include "commands/output_group/OutputGroupLifecycleCommands.h"
#include "commands/output_group/PresetCyclingCommands.h"
#include "commands/output_group/PresetSceneCommands.h"
#include "commands/output_group/SceneGroupCommands.h"
#include "commands/output_group/ScreenStateCommands.h"
#include "commands/output_group/SplitLineCommands.h"
#include "commands/output_group/SubtitleCommands.h"

namespace {

// The layer family's commands that do nothing.
const uint32_t kClass10Stubs[] = {
    0x102000, 0x102100, 0x102200, 0x102300, 0x102400, 0x102501,
    0x102502, 0x102503, 0x102504, 0x102601, 0x102701, 0x102702,
    // OSD items and background images.
    0x103009, 0x104001, 0x104002, 0x104004, 0x104005, 0x104009,
    0x10400b, 0x104101, 0x104102, 0x104103, 0x104104,
};

}  // namespace

std::vector<std::span<const SCommandRow>> outputGroupCommandTables() {
    return {outputGroupLifecycleRows(), batchCanvasRows(), layerPlacementRows(), layerAttributeRows(),
            screenStateRows(),          splitLineRows(),   osdItemRows(),        subtitleRows(),
            backgroundImageRows(),      presetSceneRows(), presetCyclingRows(),  sceneGroupRows()};
}

void registerOutputGroupCommandClasses() {
    for (std::span<const SCommandRow> rows : outputGroupCommandTables()) {
        registerCommandFamily<CHostToArmFrame10>(rows, {}, {});
    }
    registerCommandFamily<CHostToArmFrame10>({}, {}, kClass10Stubs);
}
