#include "commands/device/BackupCommands.h"

#include "platform/Log.h"

#include "commands/device/CommandContext.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/ParamBackUp.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "util/Charset.h"
#include "util/Wire.h"

namespace {

constexpr size_t kNameLen = 32;

void dumpFrame(const FrameWrapperPtr& frame) {
    if (frame && frame->data != nullptr) logFrameDump(frame->data, static_cast<size_t>(frame->bufferSize));
}

struct SBackUpTarget {
    uint8_t backUpType = 0;
    uint32_t backUpFileId = 0;
    uint64_t value() const { return backUpJobValue(backUpType, backUpFileId); }
};

SBackUpTarget readTarget(const std::vector<uint8_t>& payload) {
    wire::ByteReader r(payload.data(), payload.size());
    return {r.get8(0), r.get32(4)};
}

}  // namespace

std::optional<std::string> backUpNameFromField(const uint8_t field[32]) {
    // A name that does not convert is refused, never taken as an empty one.
    char converted[kNameLen * 3 + 1] = {};
    if (convertCharset("gb2312", "utf-8", reinterpret_cast<const char*>(field), kNameLen, converted, kNameLen * 3) !=
        0) {
        return std::nullopt;
    }
    const std::string name(converted);
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    return name;
}

std::vector<FrameWrapperPtr> CHostToArmFrame002001::localProcess() {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    dumpFrame(m_frame);
    ICommandContext& context = commandContext();
    const uint32_t timeOfDay = p[5] | (uint32_t(p[6]) << 8) | (uint32_t(p[7]) << 16);
    const bool changed = context.model().getDeviceParam().setBackUpData(p[0], p[4], timeOfDay);
    if (p[0] != 0) {
        // Planned again even when nothing changed.
        IBackUpRequests& backUp = context.backUp();
        backUp.setReplyTarget(getRequestId(), *m_frame);
        backUp.updateNextAutoBackUpTime();
    }
    if (changed) onBasicParamChanged({DB_DATABACKUP});
    return {};
}

void CHostToArmFrame002002::handle(ICommandContext& context, CAnswerGuard& guard, std::vector<FrameWrapperPtr>&) {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    const int32_t count = context.manualBackUpFileCount();
    const uint32_t remain = context.backUpRemainSize();
    logging::info("{} fileNum:{} RemainSize:{}", getClassName(), count, remain);
    if (context.manualBackUpFileCount() >= kMaxManualBackUps) {
        logging::error("The data backup capacity has reached its max 5 files");
        guard.status(kStatusLimit);
        return;
    }
    if (context.backUpRemainSize() == 0) {
        logging::error("The data backup capacity has reached its maximum value");
        guard.status(kStatusLimit);
        return;
    }
    const std::optional<std::string> name = backUpNameFromField(p.data());
    if (!name) {
        logging::error("{}: backup name refused", getClassName());
        guard.status(kStatusInvalid);
        return;
    }
    IBackUpRequests& backUp = context.backUp();
    // The export state belongs to a job that may still be packing.
    if (backUp.isJobBusy()) {
        logging::error("{}: a backup job is unfinished", getClassName());
        guard.status(kStatusBusy);
        return;
    }
    SImageLibInfo& imageLib = context.model().getDeviceParam().getImageLibInfo();
    imageLib.setPackZipState(0);
    imageLib.clearExportZipPath();
    backUp.setReplyTarget(getRequestId(), *m_frame);
    if (!backUp.requestManualBackUp(EBackUpJobType_Manual, *name)) {
        logging::error("{}: a backup job is unfinished", getClassName());
        guard.status(kStatusBusy);
    }
}

std::vector<FrameWrapperPtr> CHostToArmFrame002003::localProcess() {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    dumpFrame(m_frame);
    const SBackUpTarget target = readTarget(p);
    const std::optional<std::string> name = backUpNameFromField(p.data() + 8);
    if (!name) {
        logging::error("{}: backup name refused", getClassName());
        return {};
    }
    IBackUpRequests& backUp = commandContext().backUp();
    if (backUp.isJobBusy()) {
        logging::error("{}: a backup job is unfinished, rename dropped", getClassName());
        return {};
    }
    backUp.setReplyTarget(getRequestId(), *m_frame);
    if (!backUp.requestRenameBackUp(EBackUpJobType_Rename, target.value(), *name)) {
        logging::error("{}: a backup job is unfinished, rename dropped", getClassName());
    }
    return {};
}

std::vector<FrameWrapperPtr> CHostToArmFrame002004::localProcess() {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    dumpFrame(m_frame);
    const SBackUpTarget target = readTarget(p);
    logging::info("{} backUpType:{} backUpFileId:{}", getClassName(), target.backUpType, target.backUpFileId);
    IBackUpRequests& backUp = commandContext().backUp();
    // The load flag belongs to a restore that may still be running.
    if (backUp.isJobBusy()) {
        logging::error("{}: a backup job is unfinished, restore dropped", getClassName());
        return {};
    }
    backUp.setSkipImageLibLoad(0);
    backUp.setReplyTarget(getRequestId(), *m_frame);
    if (!backUp.requestBackUpFileJob(EBackUpJobType_Restore, target.value())) {
        logging::error("{}: a backup job is unfinished, restore dropped", getClassName());
    }
    return {};
}

std::vector<FrameWrapperPtr> CHostToArmFrame002005::localProcess() {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    dumpFrame(m_frame);
    const SBackUpTarget target = readTarget(p);
    ICommandContext& context = commandContext();
    IBackUpRequests& backUp = context.backUp();
    // The image library forgets the backup only when its delete will run.
    if (backUp.isJobBusy()) {
        logging::error("{}: a backup job is unfinished, delete dropped", getClassName());
        return {};
    }
    context.deleteImageLibBackUsage(target.backUpFileId);
    backUp.setReplyTarget(getRequestId(), *m_frame);
    if (!backUp.requestDeleteBackUp(EBackUpJobType_Delete, target.value())) {
        logging::error("{}: a backup job is unfinished, delete dropped", getClassName());
    }
    return {};
}

std::vector<FrameWrapperPtr> CHostToArmFrame002101::localProcess() {
    const std::vector<uint8_t> p = getPayload(kPayloadLen, 0);
    dumpFrame(m_frame);
    logging::info("{}: flag={}", getClassName(), p[0]);
    commandContext().model().getDeviceParam().setDualDeviceBackup((p[0] & 0x01) != 0);
    onBasicParamChanged({DB_ProcessorBasicInfo});
    return {};
}
