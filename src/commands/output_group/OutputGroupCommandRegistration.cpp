// The class-0x10 command table: the rows of every family file, then the
// commands of the class that have nothing to do as empty stubs (accepted,
// checked, forwarded, dropped unanswered). Both come from the one list of the
// class's numbers (OutputGroupCommandList): a row for a number off the list
// is refused, and a stub never stands in for a real command.

#include "commands/output_group/OutputGroupCommandRegistration.h"

#include <vector>

#include "platform/Log.h"

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommandList.h"

std::vector<std::span<const SCommandRow>> outputGroupCommandTables() {
    return {outputGroupLifecycleRows(), batchCanvasRows(), layerPlacementRows(), layerAttributeRows(),
            screenStateRows(),          splitLineRows(),   osdItemRows(),        subtitleRows(),
            backgroundImageRows(),      presetSceneRows(), presetCyclingRows(),  sceneGroupRows(),
            brightColorRows(),          colorSpaceRows(),  pictureQualityRows(), bitWidthRows(),
            gammaRows(),                autoBrightGammaQueryRows(), canvasRows(),         stereoVsyncRows(),
            freqMultRows(),             outputPortAreaRows(),       canvasModeRows()};
}

void registerOutputGroupCommandClasses() {
    for (std::span<const SCommandRow> rows : outputGroupCommandTables()) {
        for (const SCommandRow& row : rows) {
            if (!isClass10Command(row.number)) {
                logging::error("registerOutputGroupCommandClasses: {} is not a class-0x10 command",
                               hostCommandName(row.number));
                continue;
            }
            registerCommandFamily<CHostToArmFrame10>(std::span(&row, 1), {}, {});
        }
    }
    registerCommandFamily<CHostToArmFrame10>({}, {}, class10StubNumbers());
}
