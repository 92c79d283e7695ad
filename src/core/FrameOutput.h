#pragma once
// The send side of the frame router (core/router/FrameRouter.h) as the frame
// builders of every layer reach it: a frame for the output threads, raw or
// already built (serial, fast). The router implements it and its owner hands
// it to every sender it builds, so a frame goes from its builder to the
// router and on to the links without leaving the core. Thread-safe: any
// thread may send (the router makes each hand-off whole); routing received
// frames stays the loop's. A sender handed none reaches the unwired default,
// which counts the sends in the core's log ("core service not wired: <op>");
// tests hand recording fakes.

#include <functional>
#include <memory>

#include "core/frames/FrameWrapper.h"

class COutputBaseFrame;

class IFrameOutput {
public:
    virtual ~IFrameOutput() = default;
    // Queues one frame for output (wrapped in a raw output frame).
    virtual void sendRawFrame(const FrameWrapperPtr& frame) = 0;
    // Queues a built serial or fast output frame.
    virtual void sendOutputFrame(const std::shared_ptr<COutputBaseFrame>& frame) = 0;
    // For a producer of many frames to one host: calls `then` once the
    // route has room for its next step (few answers waiting, little unsent;
    // at once when it has room now or cannot be back-pressured), on whatever
    // thread notices, so `then` only queues the step. False when the route
    // has gone: `then` is dropped uncalled and the producer stops.
    virtual bool whenRouteHasRoom(const SFrameRoute& route, std::function<void()> then) = 0;
};

// The send side an object was handed, or the unwired default when it was
// handed none (null).
IFrameOutput& handedFrameOutput(IFrameOutput* handed);

class CUnwiredFrameOutput : public IFrameOutput {
public:
    void sendRawFrame(const FrameWrapperPtr&) override;
    void sendOutputFrame(const std::shared_ptr<COutputBaseFrame>&) override;
    // Counted; `then` runs at once.
    bool whenRouteHasRoom(const SFrameRoute&, std::function<void()> then) override;
};
