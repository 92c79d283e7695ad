#pragma once
// Where the answers to one host request go: the route back to the host, the
// channel the request came in on, and the request id the answers carry.
// Every layer that answers later (a job, an upload, a block read, a peer's
// reply relayed, the cascade's answers) keeps this one value. A plain value:
// copy it, compare it. Any thread.

#include <cstdint>

#include "core/frames/FrameRoute.h"
#include "core/frames/FrameTypes.h"

struct _stFrameWrapper;

struct SReplyTarget {
    SFrameRoute route{};
    int32_t channel = FrameChannelType_UNKNOW;
    uint16_t requestId = 0;

    // The host behind a received frame: its route and channel, with the
    // request id read from its header by the caller.
    static SReplyTarget of(const _stFrameWrapper& frame, uint16_t requestId = 0);
    // Addresses an answer wrapper to this host: its channel and route.
    void applyTo(_stFrameWrapper& answer) const;
    // A channel was recorded (the default names none).
    bool known() const { return channel != FrameChannelType_UNKNOW; }

    bool operator==(const SReplyTarget&) const = default;
};
