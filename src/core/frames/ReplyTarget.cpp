/*
 * Copies route and channel from a received frame and stamps them on an answer; the request id is
 * not written there.
 */
#include "core/frames/ReplyTarget.h"

#include "core/frames/FrameWrapper.h"

SReplyTarget SReplyTarget::of(const _stFrameWrapper& frame, uint16_t requestId) {
    return SReplyTarget{.route = frame.route, .channel = frame.channelType, .requestId = requestId};
}

void SReplyTarget::applyTo(_stFrameWrapper& answer) const {
    answer.channelType = channel;
    answer.route = route;
}
