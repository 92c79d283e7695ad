/*
 * Stores a new working mode or fibre mode and passes the change on to the FPGA, to the reports
 * and, for the working mode, to the monitoring switch. Both handlers store first and stop when the
 * device record reports no change. The working mode then prepares the model, writes the blocks
 * picked from the old and new mode, and reports, so the order of those steps matters.
 */
#include "commands/device/WorkingModeCommands.h"
#include "commands/device/DeviceTables.h"

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/state/BasicData.h"
#include "protocol/datablocks/DataBlockTypes.h"

// Entering bypass takes the widest set, leaving it a smaller one, and a change that does not touch
// bypass just the layer blocks. From 0 to 2, for example, gives Layers, PictureLayers and
// DeviceWorkingMode.
FpgaParamBlockSet workingModeParamIds(uint8_t last, uint8_t mode) {
    FpgaParamBlockSet ids;
    if (mode == kBypassMode) {
        ids = {EFpgaParamBlock::Vsync,       EFpgaParamBlock::FreqMultParam,  EFpgaParamBlock::AddedDelay,
               EFpgaParamBlock::AudioChoice, EFpgaParamBlock::Layers,         EFpgaParamBlock::LowDelay,
               EFpgaParamBlock::InputSplice, EFpgaParamBlock::InputHotBackup, EFpgaParamBlock::PictureLayers};
    } else if (last == kBypassMode) {
        ids = {EFpgaParamBlock::AddedDelay, EFpgaParamBlock::Layers, EFpgaParamBlock::LowDelay,
               EFpgaParamBlock::InputHotBackup, EFpgaParamBlock::PictureLayers};
    } else {
        ids = {EFpgaParamBlock::Layers, EFpgaParamBlock::PictureLayers};
    }
    ids.insert(EFpgaParamBlock::DeviceWorkingMode);
    return ids;
}

namespace {

void setWorkingMode(CCommandCall& c) {
    const uint8_t mode = c.p[0];
    ICommandContext& context = c.context;
    ICommandsModelView& model = c.modelView();
    CBasicData& basic = c.deviceRecord();
    // Taken before the store, so it is the mode being left. It sits in bits 16 to 23 of the misc
    // info: 0x00010000 gives 1, bypass.
    const uint8_t last = static_cast<uint8_t>((basic.getMiscInfo() >> 16) & 0xFF);
    const bool changed = basic.setDeviceMode(mode);
    logging::info("{}::setDeviceWorkingMode last={}, mode={}", c.name(), last, mode);
    if (!changed) return;
    // The model is shaped for the new mode before the blocks are built from it.
    if (mode == kBypassMode) {
        model.prepareBypassEntry();
    } else if (last == kBypassMode) {
        model.prepareBypassExit();
    }
    context.writeFpgaParams(SFpgaParamWrite{workingModeParamIds(last, mode), c.groups().indices(), 0});
    // Going into or out of bypass reports all parameters; any other change reports one data block.
    if (mode == kBypassMode || last == kBypassMode) {
        c.allParamChanged();
    } else {
        c.basicParamChanged({DB_VPMiscellaneous});
    }
    context.switchMonitoring(monitoringSwitchFor(mode));
}

void setFiberMode(CCommandCall& c) {
    if (!c.deviceRecord().setFiberMode(c.p[0])) return;
    c.basicParamChanged({DB_VPMiscellaneous});
    // The list may hold null entries. Only fibre boards get a report of their own.
    for (const CSubBoardSimulator* board : c.context.boards().getNetportBoardList(true)) {
        if (board != nullptr && board->getBoardType() == kFiberBoardType) {
            c.netportBoardChanged(board->getSlot(), board->getBoardType(), {DB_FobOr5GobInfo, DB_FobNetportOrNobInfo});
        }
    }
    c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::FiberWorkingMode}, {}, 0});
}

}  // namespace

// Rows 0x006801 (working mode) and 0x006802 (fibre mode).
std::span<const SCommandRow> workingModeRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x006801, .payloadLen = 1, .refusals = kStoredHeldRefusals, .handler = setWorkingMode, .dump = EDump::None},
        {.number = 0x006802, .payloadLen = 1, .refusals = kStoredHeldRefusals, .handler = setFiberMode, .dump = EDump::None},
    };
    return kRows;
}
