// What one output port of the preview board shows. Main loop thread.
// Row 0x006311: a port of the valid preview board shows one input video
// (showType 0) or an output group, into which a preset scene may be loaded.
// A preset to load goes to the preset-load job (its busy kind marked first,
// the preview block written, the board saved and reported by the job when
// the display changed too, whether or not the scene loads); otherwise a
// changed display writes the preview output block, a changed group choice
// the group's layer blocks, and the preview board is saved and its blocks
// uploaded. Refused while a preset load runs (13), after the action line; a
// missing group answers 10; nothing else answers.

#include "commands/device/DeviceTables.h"

#include "platform/Log.h"

#include <memory>

#include "jobs/LoadPresetSceneWorker.h"

#include "model/board/DeviceSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceWorkStatus.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

// What the preview port shows of a group, by the group's canvas type.
constexpr uint16_t kGroupShowSlot = 16;
constexpr uint8_t kGroupShowBoardType = 24;
const FpgaParamBlockSet kShownGroupBlocks = {EFpgaParamBlock::Layers, EFpgaParamBlock::Gamut,
                                             EFpgaParamBlock::LogoParam, EFpgaParamBlock::SubtitleParam,
                                             EFpgaParamBlock::BackgroundParam};

bool presetLoadRunning(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_PresetLoad); }

CPreviewBoardSimulator* previewBoardOf(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    CPreviewBoardSimulator* preview = c.context.boards().getPreviewBoard(true);
    if (preview == nullptr || preview->getSlot() != r.get16(0) || preview->getBoardType() != r.get8(2)) return nullptr;
    return preview;
}

bool previewBoardMissing(CCommandCall& c) { return previewBoardOf(c) == nullptr; }
bool previewPortMissing(CCommandCall& c) { return previewBoardOf(c)->findOutputPort(c.p[5]) == nullptr; }
// A group shown (show type not 0) must be there.
bool shownGroupMissing(CCommandCall& c) { return c.p[10] != 0 && c.group(c.p[18]) == nullptr; }

const SRefusal kPreviewShowRefusals[] = {
    kRefuseWhileStoredHeld,
    {presetLoadRunning, kStatusBusy, "CHostToArmFrame006311: a preset scene load is running"},
    {previewBoardMissing, kNoStatus, "can't find preview board !"},
    {previewPortMissing, kNoStatus, "can't find preview port simulator !"},
    {shownGroupMissing, kStatusInvalid, "can't find output group !"},
};

SPreviewPresetInfo presetInfoOf(const CVideoOutputPortSimulator& port) {
    const uint32_t packed = port.getPreviewPresetInfo();
    return {.loadPreset = static_cast<uint8_t>(packed & 0xFF),
            .groupIndex = static_cast<uint8_t>((packed >> 8) & 0xFF),
            .presetId = static_cast<uint8_t>((packed >> 16) & 0xFF)};
}

void logPreviewShow(CCommandCall& c) {
    logging::info("{}:{} bOneShowSwitch:{} showType:{}", c.name(), 1962, c.p[8], c.p[10]);
}

void showOnPreviewPort(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint16_t slot = r.get16(0);
    const uint8_t boardType = r.get8(2);
    const uint8_t portIdx = r.get8(5);
    const uint8_t oneShowSwitch = r.get8(8);
    const uint8_t showType = r.get8(10);
    const uint8_t groupIdx = r.get8(18);
    const uint8_t loadPreset = r.get8(19);
    const uint16_t presetId = r.get16(20);

    // The refusals found the board, its port and a shown group.
    CPreviewBoardSimulator* preview = previewBoardOf(c);
    CVideoOutputPortSimulator* port = preview->findOutputPort(portIdx);

    SPreviewPresetInfo preset = presetInfoOf(*port);
    SVideoOutputDisplayInfo display{.displayMode = oneShowSwitch, .displayType = 0};
    if (showType == 0) {
        display.slot = r.get16(12);
        display.boardType = r.get8(14);
        display.videoType = r.get8(16);
        display.videoIdx = r.get8(17);
        preset.loadPreset = 0;
    } else {
        const COutputGroup* group = c.group(groupIdx);
        preset.groupIndex = groupIdx;
        logging::info("{} groupIdx:{} bLoadPreset:{} presetId:{}", c.name(), groupIdx, loadPreset, presetId);
        display.displayType = showType;
        display.slot = kGroupShowSlot;
        display.boardType = kGroupShowBoardType;
        if (group->identity().getCanvasType() == 1) {
            display.videoType = 0x40;
            display.videoIdx = 4;
            preset.loadPreset = 0;
        } else if (group->identity().getCanvasType() == 2) {
            display.videoType = 0x41;
            display.videoIdx = 5;
            preset.loadPreset = loadPreset;
            preset.presetId = static_cast<uint8_t>(presetId & 0xFF);
        }
    }

    const bool displayChanged = port->setDisplayInfo(display) != 0;
    const bool presetChanged = port->setPreviewPresetInfo(preset) != 0;
    if (presetChanged && loadPreset != 0) {
        // The load is long work: it runs as the preset-load job, never here.
        // The job writes and reports a changed display whether or not the
        // scene loads; a job not taken leaves that to what follows.
        c.context.setBusy(EDeviceWorkStatus_PresetLoad, true);
        auto job = std::make_shared<CLoadPresetSceneEvent>(groupIdx, presetId, c.replyTarget(), displayChanged);
        if (c.context.runJob(job)) return;
        c.context.setBusy(EDeviceWorkStatus_PresetLoad, false);
        logging::error("{}: the preset load of group {} was not started", c.name(), groupIdx);
    }
    if (!displayChanged) return;
    c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::PreviewOutputs}, {}, 0});
    if (presetChanged && loadPreset == 0) {
        if (COutputGroup* shown = c.modelView().mirrorToLinkedCanvas(groupIdx)) {
            c.modelView().updateLayerBackups();
            c.context.writeFpgaParams(SFpgaParamWrite{kShownGroupBlocks, {shown->identity().getGroupIdx()}, 0});
            c.groupChanged(shown->identity().getGroupIdx(), {DB_OGLayerInfo});
        }
    }
    c.previewBoardChanged(slot, boardType, {DB_PreviewBoardSignalInfo, DB_PreviewBoardLayerInfo});
}

}  // namespace

std::span<const SCommandRow> previewShowRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x006311,
         .payloadLen = 24,
         .actionLog = logPreviewShow,
         .refusals = kPreviewShowRefusals,
         .handler = showOnPreviewPort,
         .dump = EDump::None},
    };
    return kRows;
}
