#pragma once
// What a media job built by a host command aims at: the reply route of the
// request and the groups it draws for. Main loop thread (reads the model).

#include <array>
#include <cstdint>
#include <set>

struct _stFrameWrapper;

namespace media {

// The request's descriptor and peer bytes; all zero without a request.
std::array<uint8_t, 24> replyRoute(const _stFrameWrapper* request);

// The group and, on a valid double canvas, the linked group when it exists.
std::set<uint8_t> groupWithLinkedCanvas(uint8_t groupIdx);

}  // namespace media
