#pragma once
// The host's frames that give group 0 a canvas and load a library picture
// into it, and the status of a command's immediate answer.

#include <cstdint>
#include <vector>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"

namespace testsupport {

// 0x100c01: group 0 with a canvas of width x height.
inline std::vector<uint8_t> groupPayload(uint16_t width, uint16_t height) {
    std::vector<uint8_t> p(84, 0);
    p[0] = 1;
    p[4] = 'W';
    p[72] = static_cast<uint8_t>(width);
    p[73] = static_cast<uint8_t>(width >> 8);
    p[76] = static_cast<uint8_t>(height);
    p[77] = static_cast<uint8_t>(height >> 8);
    p[82] = 1;
    p[83] = 1;
    return p;
}

// 0x104010 (background entry of group 0) or 0x103021 (logo item 6, a
// picture item): the library picture at bytes 8-11.
inline std::vector<uint8_t> pictureLoad(uint8_t item, uint8_t type, uint32_t citedId) {
    std::vector<uint8_t> p(12, 0);
    p[1] = item;
    p[2] = type;
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(citedId >> (8 * i));
    return p;
}

// The status of a command's immediate answer; -1 when none came.
inline int answerStatus(HostClient& host, const std::vector<uint8_t>& frame, int timeoutMs = 10000) {
    if (!host.send(frame)) return -1;
    const std::vector<uint8_t> answer = host.read(36, timeoutMs);
    return answer.size() == 36 ? answer[20] : -1;
}

}  // namespace testsupport
