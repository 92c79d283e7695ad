#pragma once
// What a media job built by a host command aims at: the reply route of the
// request and the groups it draws for. Main loop thread (reads the model).

#include <cstdint>
#include <set>

#include "core/frames/FrameRoute.h"

class IMediaModelView;
struct _stFrameWrapper;

namespace media {

// The request's route; empty without a request.
SFrameRoute replyRoute(const _stFrameWrapper* request);

// The group and, on a valid double canvas, the linked group when it exists
// in the model handed in.
std::set<uint8_t> groupWithLinkedCanvas(const IMediaModelView& model, uint8_t groupIdx);

}  // namespace media
