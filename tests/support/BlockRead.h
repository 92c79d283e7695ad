#pragma once
// Data-block reads as a host sends them: the read request frame, and one read
// over a connected client returning the block without its 8-byte answer
// header (empty when nothing or too little arrived).

#include <cstdint>
#include <vector>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/Waits.h"

namespace testsupport {

inline std::vector<uint8_t> blockReadFrame(uint16_t code, const std::vector<uint8_t>& selector = {}) {
    std::vector<uint8_t> payload(18, 0);
    payload[6] = static_cast<uint8_t>(code);
    payload[7] = static_cast<uint8_t>(code >> 8);
    payload.insert(payload.end(), selector.begin(), selector.end());
    return buildHostFrame(HostFrameSpec{}, payload);
}

inline std::vector<uint8_t> readBlock(HostClient& host, uint16_t code, const std::vector<uint8_t>& selector = {},
                                      int timeoutMs = kEventWaitMs) {
    if (!host.send(blockReadFrame(code, selector))) return {};
    const std::vector<uint8_t> head = host.read(8, timeoutMs);
    if (head.size() != 8) return {};
    const size_t length = head[3] | (head[4] << 8);
    return length < 8 ? std::vector<uint8_t>{} : host.read(length - 8, timeoutMs);
}

}  // namespace testsupport
