// The board tree's links to the output groups: what a main-board report, a
// preview source list and a board plug event ask of the groups.

#include "model/board/BoardEnvironment.h"

#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "model/board/InputPortSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace boardlinks {

namespace {
constexpr uint16_t kOGLayerInfoBlock = 54;
constexpr uint16_t kPreviewBoardSourceInfoBlock = 0x10CB;
constexpr uint16_t kPreviewBoardLayerInfoBlock = 0x03CB;
}  // namespace

uint32_t outputGroupBits(const CInputPortSimulator*) { return 0; }

bool group0Loopback(SPreviewLoopback&) { return false; }

bool applyGroupTiming(const SMainBoardGroupTiming&) { return false; }

void updateLayerSourceStates() {
    IModelServices& services = modelServices();
    for (COutputGroup* group : getDeviceSimulatorHelper()->getOutputGroups()) {
        if (group == nullptr) continue;
        group->updateLayerSourceState();
        services.uploadOutputGroupBlocks(group->getGroupIdx(), {kOGLayerInfoBlock});
    }
    services.requestUpload({kPreviewBoardSourceInfoBlock, kPreviewBoardLayerInfoBlock});
}

void validatePresetScenes() {
    IModelServices& services = modelServices();
    // The cyclic loader must not load a scene while the scenes are checked.
    services.pausePresetCycling();
    for (COutputGroup* group : getDeviceSimulatorHelper()->getOutputGroups()) {
        if (group != nullptr && group->validatePresetScenes()) services.uploadOutputGroupSceneData(group->getGroupIdx());
    }
    services.resumePresetCycling();
}

}  // namespace boardlinks
