#pragma once
// The loop's links as the frame router and the output threads reach them:
// the paced frame handed to its link, the host answers counted while they
// wait, a connection's host, the back-pressure of a host route, and the
// descriptor of a serial line. The main
// loop implements it (core/mainloop/Libevent.h); its owner hands it to the
// router and the output manager it builds, so neither reaches the loop by a
// process-wide name. Thread-safe: the output threads and every sender call
// it side by side.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/frames/FrameWrapper.h"

class IFrameTransport {
public:
    // Writes one paced frame to the link its channel type names.
    virtual void sendData(std::shared_ptr<_stFrameWrapper> frame) = 0;
    // Counts a host answer as waiting until the link takes it.
    virtual void noteHostAnswerQueued(const std::shared_ptr<_stFrameWrapper>& frame) = 0;
    // The IPv4 address of a TCP route's host (0: none), so that answers take
    // turns by host.
    virtual uint32_t sourceOfTcpRoute(const SFrameRoute& route) = 0;
    // Calls `then` once the host route has room for a next step; false when
    // the route is gone.
    virtual bool whenHostRouteHasRoom(const SFrameRoute& route, std::function<void()> then) = 0;
    // The descriptor of serial line 0, 1 or 2 (-1 when it did not open), so
    // that a frame for a line names it.
    virtual int serialLineFd(int line) = 0;

protected:
    // Never owned through this view: its owner frees the loop, after
    // everything it handed the loop to.
    ~IFrameTransport() = default;
};
