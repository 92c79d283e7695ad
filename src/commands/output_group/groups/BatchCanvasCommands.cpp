// Batches of a group's FPGA writes, the canvas lock and the canvas switch of
// a double canvas. Only the canvas switch answers, and only while a switch
// is already running (status 13).
// Rows 0x101700, 0x101900, 0x101a00.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <cstring>
#include <memory>

#include "platform/Log.h"

#include "fpga/FpgaParamIds.h"
#include "model/board/InputBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceWorkStatus.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "jobs/ProcessInfoHandle.h"

namespace {

// Opens the batch (any non-zero value, stored as sent) or closes it and
// writes what it held.
void applyBatch(CCommandCall& c, COutputGroup& group, uint8_t batchStart) {
    group.setBatchMode(batchStart);
    if (batchStart == 0) c.writePendingGroupParams(&group);
}

const FpgaParamBlockSet kFreezeIds = {EFpgaParamBlock::ScreenFreeze, EFpgaParamBlock::VideoFreeze};

void logGroupBatch(CCommandCall& c) { logging::info("{}:SetOGBatch groupIdx={}, batchStart={}", c.name(), c.p[0], c.p[1]); }

void setGroupBatch(CCommandCall& c) {
    const std::vector<uint8_t>& p = c.p;
    COutputGroup* group = c.group(p[0]);
    if (group == nullptr) return;
    applyBatch(c, *group, p[1]);
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) applyBatch(c, *partner, p[1]);
}

void lockGroupCanvas(CCommandCall& c) {
    const std::vector<uint8_t>& p = c.p;
    logging::info("{}: LockOGCanvas groupIdx={}, enableLock={}", c.name(), p[0], p[1]);
    COutputGroup* group = c.group(p[0]);
    if (group == nullptr) return;
    if (group->colour().setCanvasLock(p[1])) c.uploadGroupBlocks(p[0], {DB_OGScreenStatus});
}

bool canvasSwitchRunning(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_CanvasSwitch); }

// A second switch while one runs is answered busy, without a log line.
const SRefusal kCanvasSwitchRefusals[] = {
    kRefuseWhileStoredHeld, {canvasSwitchRunning, kStatusBusy, nullptr, "a canvas switch is running, unlogged"}};

void logCanvasSwitch(CCommandCall& c) {
    logging::info("{}:SwitchOGCanvas groupIdx={}, switchEffect={}", c.name(), c.p[0], c.p[1]);
}

void switchGroupCanvas(CCommandCall& c) {
    ICommandContext& context = c.context;
    const uint8_t groupIdx = c.p[0];
    const uint8_t switchEffect = c.p[1];
    ICommandsModelView& model = c.modelView();
    COutputGroup* group = c.group(groupIdx);
    if (group == nullptr) return;
    if (!group->ports().switchCanvas(switchEffect)) {
        logging::error("cannot switch canvas!");
        return;
    }
    std::vector<COutputGroup*> groups;
    std::vector<uint8_t> indices;
    COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports());
    if (partner != nullptr) {
        partner->ports().switchCanvas(switchEffect);
        groups = {group, partner};
        indices = {group->identity().getGroupIdx(), partner->identity().getGroupIdx()};
    }

    SProcessInfoParam param;
    param.reply = c.replyTarget();
    param.switchEffect = switchEffect != 0 ? 1 : 0;
    param.groupIdx = (partner != nullptr && partner->identity().getCanvasType() == 2) ? partner->identity().getGroupIdx() : groupIdx;
    auto job = std::make_shared<CProcessInfoHandle>();
    CProcessInfoHandle* raw = job.get();
    job->setCallback([raw] { raw->switchOGCanvasInfo(); }, param);
    // Busy from the moment the job is posted, so a second switch sent right
    // behind this one is refused; the job clears it when it ends.
    context.setBusy(EDeviceWorkStatus_CanvasSwitch, true);
    if (!context.runJob(job)) {
        logging::error("{}: canvas switch job not posted", c.name());
        context.setBusy(EDeviceWorkStatus_CanvasSwitch, false);
    }

    const uint8_t switched = group->ports().getCanvasSwitchState();
    if (!groups.empty()) {
        group->colour().setFreezeScreen(0);
        partner->colour().setFreezeScreen(0);
        for (CInputBoardSimulator* board : model.unfreezeInputVideos()) {
            if (board != nullptr) {
                c.inputBoardChanged(board->getSlot(), board->getBoardType(), {DB_InputBoardVideoRealTimeParameter});
            }
        }
        context.writeFpgaParams(SFpgaParamWrite{kFreezeIds, indices, 0});
        // Written while the switched states still stand: a switched group
        // goes out under its linked group's number.
        if (switched == 1) context.writeFpgaParams(SFpgaParamWrite{getCanvasSwitchParamIds(1, 0), indices, 1});
    }
    model.switchCanvas(groupIdx);
    if (!groups.empty()) {
        context.writeFpgaParams(SFpgaParamWrite{getCanvasSwitchParamIds(1, switched), indices, 1});
        context.sendVsyncFrames(indices, switched == 0 && switchEffect != 0);
    }
}

}  // namespace

std::span<const SCommandRow> batchCanvasRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x101700, .payloadLen = 2, .actionLog = logGroupBatch, .handler = setGroupBatch, .dump = EDump::AfterLog},
        {.number = 0x101900, .payloadLen = 2, .handler = lockGroupCanvas, .dump = EDump::None},
        {.number = 0x101a00,
         .payloadLen = 2,
         .actionLog = logCanvasSwitch,
         .refusals = kCanvasSwitchRefusals,
         .handler = switchGroupCanvas,
         .dump = EDump::AfterLog},
    };
    return kRows;
}
