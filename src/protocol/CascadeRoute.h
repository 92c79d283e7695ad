#pragma once
// Where answers from the cascaded devices go back to (the channel type and
// route head of the last host frame forwarded to the cascade), and whether the
// device has a downstream cascade link (status flag bit 6). Both live in the
// device model (CDeviceSimulatorHelper, CBasicData), where tests set them.
// Thread-safe: the model keeps the target as one unit under its lock.

#include <array>
#include <cstdint>

struct SCascadeReplyTarget {
    int32_t channelType = -1;
    std::array<uint8_t, 24> routeHead{};  // descriptor and peer of the wrapper
    bool valid = false;
};

namespace cascade {

void storeReplyTarget(const SCascadeReplyTarget& target);
SCascadeReplyTarget replyTarget();
bool hasDownstreamLink();

}  // namespace cascade
