// The board tree's links to the output groups: what a main-board report, a
// preview source list and a board plug event ask of the groups.

#include "model/board/BoardEnvironment.h"

#include "model/DeviceModel.h"
#include "model/board/InputPortSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace boardlinks {

uint32_t outputGroupBits(const CInputPortSimulator*) { return 0; }

bool group0Loopback(SPreviewLoopback&) { return false; }

bool applyGroupTiming(const SMainBoardGroupTiming&) { return false; }

void updateLayerSourceStates() {}

void validatePresetScenes() {}

}  // namespace boardlinks
