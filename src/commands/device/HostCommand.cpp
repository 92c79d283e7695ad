#include "commands/device/HostCommand.h"

#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

void logFrameDump(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || !spdlog::should_log(spdlog::level::debug)) return;
    for (size_t row = 0; row * 16 < length; ++row) {
        std::string text;
        for (size_t i = row * 16; i < length && i < row * 16 + 16; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02x", bytes[i]);
            text += hex;
        }
        spdlog::debug(" 0x{:02x}: {}", row, text);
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
