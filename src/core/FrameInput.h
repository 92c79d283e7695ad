#pragma once
// The receive side of the frame router (core/router/FrameRouter.h) as the
// transports reach it: every frame a link receives (TCP, UDP, serial, the
// FPGA's SPI and raw Ethernet) and every TCP route that goes away. The
// router implements it and its owner installs it for the router's life, so a
// received frame goes from its link to the router's parsers without leaving
// the core. Loop thread: routing a received frame is the main loop's (the
// UDP server posts its frames there). Until a router is installed the
// unwired default counts the calls in the core's log ("core service not
// wired: <op>"); tests install recording fakes with the scoped guard.

#include "core/frames/FrameWrapper.h"
#include "util/Service.h"

class IFrameInput {
public:
    virtual ~IFrameInput() = default;
    // Parses and processes one received frame.
    virtual void routeFrame(const FrameWrapperPtr& frame) = 0;
    // Forgets what a route that went away left behind (a closed TCP client).
    virtual void forgetRoute(const SFrameRoute& route) = 0;
};

IFrameInput& frameInput();
// Installs the router (null: the unwired default); returns the previous one.
IFrameInput* installFrameInput(IFrameInput* input);
using ScopedFrameInput = service::CScopedService<IFrameInput, &installFrameInput>;

class CUnwiredFrameInput : public IFrameInput {
public:
    void routeFrame(const FrameWrapperPtr&) override;
    void forgetRoute(const SFrameRoute&) override;
};
