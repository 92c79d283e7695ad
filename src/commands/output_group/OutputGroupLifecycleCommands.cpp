/*
 * Carries out four host commands that create, remove, rename and move output groups in the device
 * model. Every handler takes its payload, dumps the frame, reads fields at fixed byte offsets,
 * changes the model and then reports the change. Create and remove also write FPGA blocks, so
 * their steps depend on the order in which the model and the hardware are updated. Remove and
 * rename end silently when the index matches no group.
 */
#include "commands/output_group/OutputGroupLifecycleCommands.h"

#include <algorithm>
#include <memory>

#include "platform/Log.h"

#include "core/CoreServices.h"
#include "fpga/FpgaParamIds.h"
#include "media/BackgroundImageHandle.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "util/Wire.h"

namespace {

// Sent in place of a group index when creation is refused. Real indices are 8-bit, 0 to 255, so
// this 16-bit value can't be mistaken for one.
constexpr uint16_t kNoGroupValue = 0xFFFF;
// Names fill a fixed field of this many bytes: payload bytes 4 to 67 on create, 1 to 64 on rename.
constexpr size_t kNameWidth = 64;

}  // namespace

void CHostToArmFrame100c01::run(ICommandContext& context) {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    dumpFrame();
    wire::ByteReader r(p);
    const uint8_t screenType = r.get8(0);
    const uint32_t canvasWidth = r.get32(72);
    const uint32_t canvasHeight = r.get32(76);
    const uint8_t lineCnt = r.get8(82);
    const uint8_t columnCnt = r.get8(83);
    const std::span<const uint8_t> name(p.data() + 4, kNameWidth);
    logging::info("{}:SNewOg screenType={}, name={}, canvasWidth={}, canvasHeight={}, columnCnt={}, lineCnt={}",
                 getClassName(), screenType, fixedText(name, kNameWidth), canvasWidth, canvasHeight, columnCnt,
                 lineCnt);

    CDeviceSimulatorHelper& model = context.model();
    // This copy must be taken before the create call. Taken afterwards, it would already hold the
    // new group, and every creation would look like a refusal.
    const std::vector<COutputGroup*> before = model.getOutputGroups();
    COutputGroup* group = model.newOutputGroup(screenType, 0);
    // With both indices taken the model hands back a group that was there
    // already: no group was made, and that one must stay untouched.
    if (group == nullptr || std::find(before.begin(), before.end(), group) != before.end()) {
        sendFrame(host_answer_immediately(kStatusLimit, kNoGroupValue, nullptr, 0));
        logging::error("cann't new outputGroup");
        return;
    }
    group->setName(reinterpret_cast<const char*>(name.data()), kNameWidth);
    group->setOutputPortJoint(SOGOutputPortJoint{0, 0, lineCnt, columnCnt});
    group->setCanvasSize(static_cast<int32_t>(canvasWidth), static_cast<int32_t>(canvasHeight));
    // The model picks the index, so the host learns it from the answer below.
    const uint8_t index = group->getGroupIdx();
    // The answer leaves before the blocks of the new group are written.
    sendFrame(host_answer_immediately(kStatusDone, index, nullptr, 0));
    setOGParamToFpga(group, {0});
    onOutputGroupAddedOrRemoved(index);
    uploadProtocolBlocks({DB_PreviewBoardSourceInfo, DB_PreviewBoardLayerInfo});
}

void CHostToArmFrame100c02::run(ICommandContext& context) {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    dumpFrame();
    const uint8_t groupIdx = p[0];
    logging::info("{}: SDeleteOg groupIdx={}", getClassName(), groupIdx);
    CDeviceSimulatorHelper& model = context.model();
    COutputGroup* group = model.getOutputGroup(groupIdx);
    // Leaving here comes before the job and the pause, so an unknown index never leaves cycling
    // paused.
    if (group == nullptr) return;

    // The job is given the group's index, not its pointer. If posting fails, that is only logged
    // and the removal goes on.
    auto job = std::make_shared<CBackgroundImageHandle>(CBackgroundImageHandle::kOpGroupRemoved, groupIdx,
                                                        CBackgroundImageHandle::kNoImage, getRequestId(),
                                                        getFrame().get());
    if (!coreServices().runJob(job)) logging::error("{}: background image job not posted", getClassName());
    // Cycling loads run on this (the main loop) thread too, so none is under
    // way while the group goes; paused until the group has left the list.
    modelServices().pausePresetCycling();
    // Resetting comes before the FPGA write, so the write finds the group at its defaults rather
    // than its last settings.
    group->resetToDefault();  // closes any batch of the group
    group->setVsyncFlag();
    setOGParamToFpga(group, getDeleteOGParamIds());
    // The group pointer must not be used after this call; the steps below work with the index
    // alone.
    model.deleteOutputGroup(groupIdx);
    // Written after the deletion, with an empty group list, because the group it concerned no
    // longer exists.
    fpgaParamWrites().writeFpgaParams(getOutputPortAreaParamIds(), {}, 0);
    // The removed group is gone from the list: cycling rebuilds without it.
    modelServices().resumePresetCycling();
    onOutputGroupAddedOrRemoved(groupIdx);
}

void CHostToArmFrame100c03::run(ICommandContext& context) {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    dumpFrame();
    const uint8_t groupIdx = p[0];
    const std::span<const uint8_t> name(p.data() + 1, kNameWidth);
    logging::debug("{}: groupIdx={}, name={}", getClassName(), groupIdx, fixedText(name, kNameWidth));
    COutputGroup* group = context.model().getOutputGroup(groupIdx);
    if (group == nullptr) return;
    // The name is reported only when setName returns true; otherwise the command ends without a
    // report.
    if (group->setName(reinterpret_cast<const char*>(name.data()), kNameWidth)) {
        onOutputGroupChanged(groupIdx, {DB_OGName});
    }
}

void CHostToArmFrame100c04::run(ICommandContext& context) {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    dumpFrame();
    logging::debug("{}: srcOutputGroupIdx={}, destOutputGroupIdx={}", getClassName(), p[0], p[1]);
    // Byte 0 is the source and byte 1 the destination: a payload of 2, 0 passes group index 2 to
    // be moved to 0. All groups are then reported, whatever the move did.
    context.model().moveOutputGroup(p[0], p[1]);
    onAllOutputGroupsChanged();
}
