/*
 * Decides whether a host command may run and builds what goes back. THostCommand::localProcess
 * asks the gate first and puts a nonzero status into the guard instead of calling the handler; the
 * guard's destructor then appends the immediate answer. The frame dump and the answers on a
 * request's route work apart from that path.
 */
#include "commands/device/HostCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Log.h"

#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"

void logFrameDump(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || !logging::shouldLog(logging::Level::debug)) return;
    // The printed number counts rows, not bytes: 20 bytes give row 0x00 with 16 and row 0x01 with
    // the last 4.
    for (size_t row = 0; row * 16 < length; ++row) {
        std::string text;
        for (size_t i = row * 16; i < length && i < row * 16 + 16; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02x", bytes[i]);
            text += hex;
        }
        logging::debug(" 0x{:02x}: {}", row, text);
    }
}

FrameWrapperPtr makeAnswerOnRoute(const _stFrameWrapper& request, const uint8_t* bytes, size_t length,
                                  const std::string& debugName) {
    auto answer = std::make_shared<_stFrameWrapper>(true);
    answer->setData(bytes, static_cast<int64_t>(length));
    answer->fd = request.fd;
    std::memcpy(answer->peer, request.peer, sizeof(answer->peer));
    answer->channelType = request.channelType;
    answer->debug = debugName;
    return answer;
}

// The answer list must outlive the guard, so localProcess closes the guard's scope before
// returning the list.
CAnswerGuard::~CAnswerGuard() {
    if (m_dismissed) return;
    if (FrameWrapperPtr answer =
            m_command.host_answer_immediately(m_status, m_value, m_data, static_cast<int>(m_dataCount))) {
        m_answers.push_back(std::move(answer));
    }
}

CAnswerGuard& CAnswerGuard::data(const uint8_t* bytes, size_t count) {
    // A count of 20 is cut to 12; a null pointer drops data set earlier.
    m_dataCount = bytes != nullptr ? std::min(count, sizeof(m_data)) : 0;
    if (m_dataCount != 0) std::memcpy(m_data, bytes, m_dataCount);
    return *this;
}

// The first match decides: not ready during an upgrade answers 10, not 13.
uint16_t SRefusalGate::check(ICommandContext& context, const std::string& className) const {
    CDeviceSimulatorHelper& model = context.model();
    if (refuseWhenNotReady && !model.isDeviceParamReady()) {
        logging::error("{}: device parameters not ready", className);
        return kStatusInvalid;
    }
    if (refuseDuringUpgrade && model.getDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade)) {
        logging::error("{}: firmware upgrade running", className);
        return kStatusBusy;
    }
    // Only bits 16 to 23 count: 0x00010000 gives 1 and is refused, 0x00020000 gives 2 and passes.
    if (refuseInBypass && ((model.getDeviceParam().getMiscInfo() >> 16) & 0xFF) == 1) {
        logging::error("{}: not allowed in bypass mode", className);
        return kStatusBypassMode;
    }
    if (busyKind >= 0 && model.getDeviceWorkStatus(busyKind)) {
        logging::error("{}: busy ({})", className, busyKind);
        return kStatusBusy;
    }
    return kStatusDone;
}
