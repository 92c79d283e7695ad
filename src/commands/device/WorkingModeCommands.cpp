#include "commands/device/WorkingModeCommands.h"

#include "platform/Log.h"

#include "commands/device/CommandContext.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/datablocks/DataBlockTypes.h"

std::set<uint32_t> workingModeParamIds(uint8_t last, uint8_t mode) {
    std::set<uint32_t> ids;
    if (mode == CHostToArmFrame006801::kBypass) {
        ids = {0, 3, 7, 15, 23, 40, 50, 64, 72};
    } else if (last == CHostToArmFrame006801::kBypass) {
        ids = {7, 23, 40, 64, 72};
    } else {
        ids = {23, 72};
    }
    ids.insert(12);
    return ids;
}

std::vector<FrameWrapperPtr> CHostToArmFrame006801::localProcess() {
    const uint8_t mode = getPayload(1, 0)[0];
    ICommandContext& context = commandContext();
    CDeviceSimulatorHelper& model = context.model();
    CBasicData& basic = model.getDeviceParam();
    const uint8_t last = static_cast<uint8_t>((basic.getMiscInfo() >> 16) & 0xFF);
    const bool changed = basic.setDeviceMode(mode);
    logging::info("{}::setDeviceWorkingMode last={}, mode={}", getClassName(), last, mode);
    if (!changed) return {};
    // The model is shaped for the new mode before the blocks are built from it.
    if (mode == kBypass) {
        model.enterBypassModePretreated();
    } else if (last == kBypass) {
        model.exitBypassModePretreated();
    }
    context.writeFpgaParams(workingModeParamIds(last, mode), model.getOutputGroupIndices(), 0);
    if (mode == kBypass || last == kBypass) {
        onAllParamChanged();
    } else {
        onBasicParamChanged({DB_VPMiscellaneous});
    }
    context.switchMonitoring(monitoringSwitchFor(mode));
    return {};
}

std::vector<FrameWrapperPtr> CHostToArmFrame006802::localProcess() {
    const uint8_t fiberMode = getPayload(1, 0)[0];
    ICommandContext& context = commandContext();
    if (!context.model().getDeviceParam().setFiberMode(fiberMode)) return {};
    onBasicParamChanged({DB_VPMiscellaneous});
    for (const CSubBoardSimulator* board : context.boards().getNetportBoardList(true)) {
        if (board != nullptr && board->getBoardType() == kFiberBoardType) {
            onNetportBoardChanged(board->getSlot(), board->getBoardType(),
                                  {DB_FobOr5GobInfo, DB_FobNetportOrNobInfo});
        }
    }
    context.writeFpgaParams({13}, {}, 0);
    return {};
}
