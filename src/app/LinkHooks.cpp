/*
 * Hands the serial port manager a callback that addresses a wrapper to the current cascade reply
 * target, or returns false and leaves the wrapper untouched when no target is valid.
 */
#include "app/LinkHooks.h"

#include <cstring>

#include "core/SerialPortManager.h"
#include "protocol/CascadeRoute.h"

void installLinkHooks() {
    CSerialPortManager::setCascadeReplyTarget([](_stFrameWrapper& wrapper) {
        const SCascadeReplyTarget target = cascade::replyTarget();
        if (!target.valid) return false;
        wrapper.channelType = target.channelType;
        std::memcpy(&wrapper.fd, target.routeHead.data(), sizeof(wrapper.fd));
        // The route head holds the fd first and the peer straight after it, so this copy starts
        // sizeof(fd) bytes in.
        std::memcpy(wrapper.peer, target.routeHead.data() + sizeof(wrapper.fd), sizeof(wrapper.peer));
        return true;
    });
}
