#pragma once
// The router's send side a test hands the object under test, as the
// composition root hands the router: each call goes to the send slot where
// the test installs its recording fake (support/FakeFrameOutput.h), or to
// the suite's router, whatever is installed when the call comes. Header
// only; thread-safe as the slot is.

#include <functional>
#include <memory>

#include "core/FrameOutput.h"

namespace testsupport {

class FrameSlotLinks final : public IFrameOutput {
public:
    void sendRawFrame(const FrameWrapperPtr& frame) override { frameOutput().sendRawFrame(frame); }
    void sendOutputFrame(const std::shared_ptr<COutputBaseFrame>& frame) override {
        frameOutput().sendOutputFrame(frame);
    }
    bool whenRouteHasRoom(const SFrameRoute& route, std::function<void()> then) override {
        return frameOutput().whenRouteHasRoom(route, std::move(then));
    }
};

inline FrameSlotLinks& frameSlotLinks() {
    static FrameSlotLinks links;
    return links;
}

}  // namespace testsupport
