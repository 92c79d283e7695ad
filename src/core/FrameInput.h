#pragma once
// The receive side of the frame router (core/router/FrameRouter.h) as the
// transports reach it: every frame a link receives (TCP, UDP, serial, the
// FPGA's SPI and raw Ethernet) and every TCP route that goes away. The
// router implements it; the composition root hands it to the main loop as
// it runs, and the loop to each link it opens, so a received frame goes from
// its link to the router's parsers without leaving the core. Loop thread:
// routing a received frame is the main loop's (the UDP server posts its
// frames there). A link handed none routes to the unwired default, which
// counts the calls in the core's log ("core service not wired: <op>");
// tests hand recording fakes.

#include "core/frames/FrameWrapper.h"

class IFrameInput {
public:
    virtual ~IFrameInput() = default;
    // Parses and processes one received frame.
    virtual void routeFrame(const FrameWrapperPtr& frame) = 0;
    // Forgets what a route that went away left behind (a closed TCP client).
    virtual void forgetRoute(const SFrameRoute& route) = 0;
};

class CUnwiredFrameInput : public IFrameInput {
public:
    void routeFrame(const FrameWrapperPtr&) override;
    void forgetRoute(const SFrameRoute&) override;
};

// The receive side an object was handed, or the unwired default when it was
// handed none (null).
IFrameInput& handedFrameInput(IFrameInput* handed);
