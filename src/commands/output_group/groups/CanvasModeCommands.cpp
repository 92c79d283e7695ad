// A group's status (logged only), fade-in/out status and time, low delay,
// the canvas mode and switch mode of a double canvas, and its added delay.
// Only the canvas mode answers: 10 for a missing group or a device in
// bypass working mode, 0 otherwise.
// Rows 0x10b001, 0x10b101, 0x10b102, 0x10b201, 0x10b401, 0x10b402, 0x10b501.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <vector>

#include "platform/Log.h"

#include "commands/output_group/GroupSetting.h"
#include "fpga/FpgaParamIds.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace ogcanvasmode {

using namespace ogsetting;

const FpgaParamBlockSet kLowDelayIds = {EFpgaParamBlock::Vsync, EFpgaParamBlock::LowDelay};
constexpr uint8_t kBypassMode = 1;
constexpr uint16_t kStatusDone = 0;
constexpr uint16_t kStatusInvalid = 10;

// The fade values report on every command, changed or not.
constexpr SGroupSetting kFadeSettings[] = {
    {.number = 0x10b101, .payloadLen = 2, .log = "{}: groupIdx={},bStatus={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setFadeInOutStatus(r.padded8(1)); }>,
     .codes = {DB_OG3DMisc}, .mirror = false},
    {.number = 0x10b102, .payloadLen = 3, .log = "{}: groupIdx={},time={}",
     .fields = {className(), u8(0), u16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setFadeInOutTime(r.padded16(1)); }>,
     .codes = {DB_OG3DMisc}, .mirror = false},
};

constexpr auto kFadeRows = settingRows<kFadeSettings>();

void dumpFrame(CCommandCall& c) { logFrameDump(c.request().data, static_cast<size_t>(c.request().bufferSize)); }

void logGroupStatus(CCommandCall& c) {
    logging::info("{}: groupIdx={},bStatus={}", c.name(), c.p[0], c.p[20]);
}

// Every group reports its vsync afterwards: the low delay moves the vsync
// of all of them.
void setGroupLowDelay(CCommandCall& c) {
    const uint8_t enable = c.p[1];
    logging::info("{}:SetLowDelayStatus groupIdx={}, enable={}", c.name(), c.p[0], enable);
    dumpFrame(c);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr || !group->colour().setLowDelayEnable(enable)) return;
    mirrorToPartner(c, group->ports(), kLowDelayIds, {DB_OG3DMisc}, [&](COutputGroup& partner) {
        partner.colour().setLowDelayEnable(enable);
    });
    writeAndReport(c, *group, kLowDelayIds, {DB_OG3DMisc});
    for (COutputGroup* g : c.groups().all()) c.groupChanged(g->identity().getGroupIdx(), {DB_OGVsyncInfo});
    c.uploadBlocks({DB_PreviewBoardSourceInfo});
}

// The other canvas takes the mode and the two are synchronised; the group
// that shows the canvas (canvas type 2 the addressed one, else the other)
// gets the canvas-switch blocks at once, past any open batch. The preview
// board's ports start over whatever happened before, and are saved so.
void setCanvasMode(CCommandCall& c) {
    const uint8_t groupIdx = c.p[0];
    const uint8_t mode = c.p[1];
    logging::info("{}:SetOGCanvasMode groupIdx={}, canvasMode={}", c.name(), groupIdx, mode);
    dumpFrame(c);
    ICommandsModelView& model = c.modelView();
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr) return c.status(kStatusInvalid);
    if (static_cast<uint8_t>(c.deviceRecord().getMiscInfo() >> 16) == kBypassMode) {
        return c.status(kStatusInvalid);
    }
    if (!group->ports().setDoubleCanvasMode(mode)) return c.status(kStatusDone);
    bool reportOwn = true;
    COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports());
    if (partner != nullptr) {
        partner->ports().setDoubleCanvasMode(mode);
        if (model.syncLinkedCanvases(groupIdx)) {
            const bool showsHere = group->identity().getCanvasType() == 2;
            COutputGroup* target = showsHere ? group : partner;
            const uint8_t other = showsHere ? partner->identity().getGroupIdx() : groupIdx;
            c.groupChanged(other, {DB_OGOutputPortJoint});
            groupsContentChanged(c, {target->identity().getGroupIdx()});
            c.context.writeFpgaParams(SFpgaParamWrite{getCanvasSwitchParamIds(0, 0), {target->identity().getGroupIdx()}, 0});
            reportOwn = false;
        }
    }
    if (CPreviewBoardSimulator* preview = c.context.boards().getPreviewBoard(true)) {
        preview->resetOutputPorts();
        c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::PreviewOutputs}, {}, 0});
        c.previewBoardChanged(preview->getSlot(), preview->getBoardType(),
                              {DB_PreviewBoardSignalInfo, DB_PreviewBoardLayerInfo});
    }
    if (reportOwn) c.groupChanged(groupIdx, {DB_OGOutputPortJoint});
    c.status(kStatusDone);
}

// Model and report only: the switch mode takes effect at the next switch.
void setCanvasSwitchMode(CCommandCall& c) {
    const uint8_t mode = c.p[1];
    logging::info("{}:SetOGCanvasSwitchMode groupIdx={}, switchMode={}", c.name(), c.p[0], mode);
    dumpFrame(c);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr || !group->ports().setDoubleCanvasSwitchMode(mode)) return;
    mirrorToPartner(c, group->ports(), {}, {DB_OGOutputPortJoint},
                    [&](COutputGroup& partner) { partner.ports().setDoubleCanvasSwitchMode(mode); });
    c.groupChanged(group->identity().getGroupIdx(), {DB_OGOutputPortJoint});
}

void setAddedDelay(CCommandCall& c) {
    const uint8_t count = c.p[1];
    logging::info("{}:setOGAddedDelayNum groupIdx={}, delayNum={}", c.name(), c.p[0], count);
    dumpFrame(c);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr || !group->colour().setAddedDelayCnt(count)) return;
    mirrorToPartner(c, group->ports(), {EFpgaParamBlock::AddedDelay}, {DB_OG3DMisc},
                    [&](COutputGroup& partner) { partner.colour().setAddedDelayCnt(count); });
    writeAndReport(c, *group, {EFpgaParamBlock::AddedDelay}, {DB_OG3DMisc});
}

constexpr SCommandRow kOwnRows[] = {
    {.number = 0x10b001, .payloadLen = 24, .handler = logGroupStatus},
    {.number = 0x10b201, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = setGroupLowDelay, .dump = EDump::None},
    {.number = 0x10b401, .payloadLen = 2, .answer = EAnswer::Immediate, .refusals = kStoredHeldRefusals, .handler = setCanvasMode, .dump = EDump::None},
    {.number = 0x10b402, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = setCanvasSwitchMode, .dump = EDump::None},
    {.number = 0x10b501, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = setAddedDelay, .dump = EDump::None},
};

std::vector<SCommandRow> buildCanvasModeRows() {
    std::vector<SCommandRow> rows(std::begin(kOwnRows), std::end(kOwnRows));
    rows.insert(rows.end(), kFadeRows.begin(), kFadeRows.end());
    return rows;
}

}  // namespace ogcanvasmode

std::span<const SCommandRow> canvasModeRows() {
    // Built on first use: the registry keeps pointers to these rows.
    static const std::vector<SCommandRow> rows = ogcanvasmode::buildCanvasModeRows();
    return rows;
}

std::span<const ogsetting::SGroupSetting> ogsetting::fadeSettings() { return ogcanvasmode::kFadeSettings; }
