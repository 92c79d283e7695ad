#pragma once
// Where answers from the cascaded devices go back to (the channel type and
// route of the last host frame forwarded to the cascade), and whether the
// device has a downstream cascade link (status flag bit 6). Both live in the
// device model (CDeviceSimulatorHelper, CBasicData), where tests set them.
// Thread-safe: the model keeps the target as one unit under its lock.

#include <cstdint>

#include "core/frames/FrameRoute.h"

struct SCascadeReplyTarget {
    int32_t channelType = -1;
    SFrameRoute route{};
    bool valid = false;
};

namespace cascade {

void storeReplyTarget(const SCascadeReplyTarget& target);
SCascadeReplyTarget replyTarget();
bool hasDownstreamLink();

}  // namespace cascade
