#pragma once
// Where answers from the cascaded devices go back to (the channel type and
// route head of the last host frame forwarded to the cascade), and whether the
// device has a downstream cascade link. Both live in the device model
// (CDeviceSimulatorHelper, CBasicData); tests put their own in place.
// Thread-safe: the model keeps the target as one unit under its lock.

#include <array>
#include <cstdint>
#include <functional>

struct SCascadeReplyTarget {
    int32_t channelType = -1;
    std::array<uint8_t, 24> routeHead{};  // descriptor and peer of the wrapper
    bool valid = false;
};

namespace cascade {

void storeReplyTarget(const SCascadeReplyTarget& target);
SCascadeReplyTarget replyTarget();
bool hasDownstreamLink();

// Replacements for tests; resetHooks returns to the device model.
void setReplyTargetHooks(std::function<void(const SCascadeReplyTarget&)> store,
                         std::function<SCascadeReplyTarget()> load);
void setDownstreamLinkQuery(std::function<bool()> query);
void resetHooks();

}  // namespace cascade
