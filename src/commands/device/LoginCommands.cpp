#include "commands/device/LoginCommands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Log.h"

#include "commands/device/CommandContext.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/SecurityInfo.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

// What the logs show for a password, whatever it is.
constexpr const char* kMaskedPassword = "******";

std::string fieldText(const uint8_t* field, size_t width) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, width));
}

}  // namespace

void logFrameDumpWithoutPassword(const CHostToArmBaseFrame& command, const _stFrameWrapper* frame) {
    if (frame == nullptr || frame->data == nullptr) return;
    const size_t upToPassword = static_cast<size_t>(command.getHeaderLen()) + CHostToArmFrame001300::kAccountLen;
    logFrameDump(frame->data, std::min(upToPassword, static_cast<size_t>(frame->bufferSize)));
}

std::vector<FrameWrapperPtr> CHostToArmFrame001200::localProcess() {
    const std::vector<uint8_t> payload = getPayload(kPayloadLen, 0);
    if (m_frame && m_frame->data != nullptr) logFrameDump(m_frame->data, static_cast<size_t>(m_frame->bufferSize));
    logging::info("{}:SSetDeviceLoginFlag bNeedLogIn={}", getClassName(), payload[0]);
    if (commandContext().model().getSecurityInfo().setLoginFlag(payload[0])) {
        onSecurityParamChanged({DB_ProcessorBasicInfo});
    }
    return {};
}

std::vector<FrameWrapperPtr> CHostToArmFrame001300::localProcess() {
    const std::vector<uint8_t> payload = getPayload(kPayloadLen, 0);
    logFrameDumpWithoutPassword(*this, m_frame.get());
    logging::info("{}:SSetDeviceUserAccountPassword account={},password={}", getClassName(),
                 fieldText(payload.data(), kAccountLen), kMaskedPassword);
    const char* account = reinterpret_cast<const char*>(payload.data());
    const char* password = account + kAccountLen;
    if (commandContext().model().getSecurityInfo().setAccountPassword(account, kAccountLen, password, kPasswordLen)) {
        onSecurityParamChanged({DB_ProcessorBasicInfo});
    }
    return {};
}

std::vector<FrameWrapperPtr> CHostToArmFrame001400::localProcess() {
    const std::vector<uint8_t> payload = getPayload(kPayloadLen, 0);
    logFrameDumpWithoutPassword(*this, m_frame.get());
    logging::info("{}: SVerifyDeviceUserAccountPassword account={},password={}", getClassName(),
                 fieldText(payload.data(), CHostToArmFrame001300::kAccountLen), kMaskedPassword);
    commandContext().model().getSecurityInfo().SetLoginVerifyPassword(
        payload.data(), CHostToArmFrame001300::kAccountLen, payload.data() + CHostToArmFrame001300::kAccountLen,
        CHostToArmFrame001300::kPasswordLen);
    return {};
}
