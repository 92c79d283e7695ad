/*
 * Opens and closes a group's write batch, locks its canvas, and switches a canvas together with
 * its double-canvas partner. Batch and switch are carried over to the partner when there is one;
 * the lock stays with the addressed group. The switch is the long path: it changes the groups'
 * state, posts a job, then clears freezes and writes FPGA blocks before and after the model's own
 * switch. The CanvasSwitch work status is shared with that job and keeps a second switch out while
 * it is set.
 */
#include "commands/output_group/BatchCanvasCommands.h"

#include <cstring>
#include <memory>

#include "platform/Log.h"

#include "core/CoreServices.h"
#include "fpga/FpgaParamIds.h"
#include "fpga/LayoutVsyncFrames.h"
#include "model/board/InputBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "jobs/ProcessInfoHandle.h"

namespace {

// Opens the batch (any non-zero value, stored as sent) or closes it and
// writes what it held.
void applyBatch(COutputGroup& group, uint8_t batchStart) {
    // The mode is stored before the flush, so the batch is already closed when the held ids are
    // written.
    group.setBatchMode(batchStart);
    if (batchStart == 0) CHostToArmFrame10::writePendingParamIds(&group);
}

const OGParamIdSet kFreezeIds = {30, 65};

}  // namespace

void CHostToArmFrame101700::run(ICommandContext& context) {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    logging::info("{}:SetOGBatch groupIdx={}, batchStart={}", getClassName(), p[0], p[1]);
    dumpFrame();
    CDeviceSimulatorHelper& model = context.model();
    COutputGroup* group = model.getOutputGroup(p[0]);
    if (group == nullptr) return;
    applyBatch(*group, p[1]);
    // The partner gets the same value after the addressed group, so the two batches open and close
    // together.
    if (COutputGroup* partner = doubleCanvasPartner(model, *group)) applyBatch(*partner, p[1]);
}

void CHostToArmFrame101900::run(ICommandContext& context) {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    logging::info("{}: LockOGCanvas groupIdx={}, enableLock={}", getClassName(), p[0], p[1]);
    COutputGroup* group = context.model().getOutputGroup(p[0]);
    if (group == nullptr) return;
    // The screen status is uploaded only when the setter reports a change.
    if (group->setCanvasLock(p[1])) uploadOutputGroupProtocolBlocks(p[0], {DB_OGScreenStatus});
}

// Returns the busy answer while a switch is running and an empty list in the other cases: a
// missing group, a refused switch and one carried out.
std::vector<FrameWrapperPtr> CHostToArmFrame101a00::localProcess() {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    const uint8_t groupIdx = p[0];
    const uint8_t switchEffect = p[1];
    logging::info("{}:SwitchOGCanvas groupIdx={}, switchEffect={}", getClassName(), groupIdx, switchEffect);
    if (m_frame && m_frame->data != nullptr) logFrameDump(m_frame->data, static_cast<size_t>(m_frame->bufferSize));

    CDeviceSimulatorHelper& model = commandContext().model();
    if (model.getDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch)) {
        std::vector<FrameWrapperPtr> answers;
        if (FrameWrapperPtr busy = host_answer_immediately(kStatusBusy, 0, nullptr, 0)) answers.push_back(busy);
        return answers;
    }
    COutputGroup* group = model.getOutputGroup(groupIdx);
    if (group == nullptr) return {};
    if (!group->switchCanvas(switchEffect)) {
        logging::error("cannot switch canvas!");
        return {};
    }
    // Stays empty without a partner, and that later skips the freeze handling, the FPGA writes and
    // the vsync.
    std::vector<COutputGroup*> groups;
    COutputGroup* partner = doubleCanvasPartner(model, *group);
    if (partner != nullptr) {
        partner->switchCanvas(switchEffect);
        groups = {group, partner};
    }

    SProcessInfoParam param;
    param.requestId = getRequestId();
    if (m_frame) {
        // The route holds the descriptor as 64 bits in bytes 0 to 7, with the peer bytes right
        // behind it.
        const int64_t fd = m_frame->fd;
        std::memcpy(param.replyRoute, &fd, sizeof(fd));
        std::memcpy(param.replyRoute + sizeof(fd), m_frame->peer, sizeof(m_frame->peer));
    }
    param.switchEffect = switchEffect != 0 ? 1 : 0;
    // The job works on the partner when that one has canvas type 2, otherwise on the addressed
    // group.
    param.groupIdx = (partner != nullptr && partner->getCanvasType() == 2) ? partner->getGroupIdx() : groupIdx;
    auto job = std::make_shared<CProcessInfoHandle>();
    // The callback takes a plain pointer: a shared_ptr to the job kept inside the job's own
    // callback would be a cycle that never frees it.
    CProcessInfoHandle* raw = job.get();
    job->setCallback([raw] { raw->switchOGCanvasInfo(); }, param);
    // Busy from the moment the job is posted, so a second switch sent right
    // behind this one is refused; the job clears it when it ends.
    model.setDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch, true);
    if (!coreServices().runJob(job)) {
        logging::error("{}: canvas switch job not posted", getClassName());
        // With no job to clear the status, later switches would be refused as busy.
        model.setDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch, false);
    }

    // Read after switchCanvas and before switchOGCanvas; the writes on both sides of the model's
    // switch depend on this value.
    const uint8_t switched = group->getCanvasSwitchState();
    IFpgaParamWrites& fpga = fpgaParamWrites();
    if (!groups.empty()) {
        group->setFreezeScreen(0);
        partner->setFreezeScreen(0);
        for (CInputBoardSimulator* board : model.clearInputVideoFreeze()) {
            if (board != nullptr) onInputBoardChanged(board->getSlot(), board->getBoardType(),
                                                      {DB_InputBoardVideoRealTimeParameter});
        }
        fpga.writeFpgaParams(kFreezeIds, groups, 0);
        // Written while the switched states still stand: a switched group
        // goes out under its linked group's number.
        if (switched == 1) fpga.writeFpgaParams(getCanvasSwitchParamIds(1, 0), groups, 1);
    }
    model.switchOGCanvas(groupIdx, false);
    if (!groups.empty()) {
        fpga.writeFpgaParams(getCanvasSwitchParamIds(1, switched), groups, 1);
        // The flag is true only for state 0 with an effect: state 0 and effect 3 give true, state
        // 1 gives false whatever the effect.
        sendVsync(groups, switched == 0 && switchEffect != 0);
    }
    return {};
}
