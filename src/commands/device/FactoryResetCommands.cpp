#include "commands/device/FactoryResetCommands.h"

#include <cstring>
#include <memory>

#include "platform/Log.h"

#include "commands/device/CommandContext.h"
#include "fpga/FpgaParamIds.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "jobs/ProcessInfoHandle.h"
#include "util/Wire.h"

namespace {

SProcessInfoParam jobParam(uint16_t requestId, const _stFrameWrapper& request, const SFactoryResetFlags& keep) {
    SProcessInfoParam param;
    param.requestId = requestId;
    static_assert(sizeof(param.replyRoute) == sizeof(request.fd) + sizeof(request.peer),
                  "the reply route is the descriptor and the peer");
    std::memcpy(param.replyRoute, &request.fd, sizeof(request.fd));
    std::memcpy(param.replyRoute + sizeof(request.fd), request.peer, sizeof(request.peer));
    param.resetNetwork = keep.bSaveIp ? 0 : 1;
    param.bSaveLayout = keep.bSaveLayout ? 1 : 0;
    param.bSaveUserInfo = keep.bSaveUserInfo ? 1 : 0;
    return param;
}

}  // namespace

std::vector<FrameWrapperPtr> CHostToArmFrame005100::localProcess() {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    if (m_frame && m_frame->data != nullptr) logFrameDump(m_frame->data, static_cast<size_t>(m_frame->bufferSize));
    const SFactoryResetFlags keep = SFactoryResetFlags::fromWord(wire::ByteReader(p.data(), p.size()).get16(0));
    logging::info("{}: bSaveIp={}, bSaveLayout={}, bSaveEdid={}, bSaveUserInfo={}, bSaveImageLib={}", getClassName(),
                 int{keep.bSaveIp}, int{keep.bSaveLayout}, int{keep.bSaveEdid}, int{keep.bSaveUserInfo},
                 int{keep.bSaveImageLib});
    ICommandContext& context = commandContext();
    CDeviceSimulatorHelper& model = context.model();
    // A second reset while the first one's job runs would reset the model
    // and rewrite the FPGA under it.
    if (model.getDeviceWorkStatus(EDeviceWorkStatus_FactoryReset)) {
        logging::error("The device is undergoing reset factory operations");
        return {};
    }
    model.setDeviceWorkStatus(EDeviceWorkStatus_FactoryReset, true);
    auto job = std::make_shared<CProcessInfoHandle>();
    CProcessInfoHandle* handle = job.get();
    // The job holds itself only while its callback is stored in it; the
    // pool's reference keeps it alive while it runs.
    job->setCallback([handle] { handle->resertFactorySettingInfo(); }, jobParam(getRequestId(), *m_frame, keep));
    if (!context.runJob(job)) {
        // Without its job the reset would never be saved: change nothing.
        logging::error("{}: the factory reset job was not queued", getClassName());
        model.setDeviceWorkStatus(EDeviceWorkStatus_FactoryReset, false);
        return {};
    }
    model.resetDeviceParam(keep.bSaveIp, keep.bSaveLayout, keep.bSaveEdid, keep.bSaveUserInfo, keep.bSaveImageLib);
    const OGParamIdSet all = getAllParamIds();
    const std::vector<uint8_t> groups = model.getOutputGroupIndices();
    if (!keep.bSaveImageLib) context.clearImageLib();
    context.writeFpgaParams(std::set<uint32_t>(all.begin(), all.end()), groups, 0);
    return {};
}

std::vector<FrameWrapperPtr> CHostToArmFrame005200::localProcess() {
    ICommandContext& context = commandContext();
    context.writeFpgaParams({}, context.model().getOutputGroupIndices(), 0);
    return {};
}
