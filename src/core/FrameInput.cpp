#include "core/FrameInput.h"

#include "core/CoreServices.h"

namespace {

// Never destroyed: a link's late callback may still route at exit.
CUnwiredFrameInput& unwiredFrameInput() {
    static auto* unwired = new CUnwiredFrameInput();
    return *unwired;
}

}  // namespace

void CUnwiredFrameInput::routeFrame(const FrameWrapperPtr&) { unwiredCoreServices().note("routeFrame"); }

void CUnwiredFrameInput::forgetRoute(const SFrameRoute&) { unwiredCoreServices().note("forgetRoute"); }

IFrameInput& handedFrameInput(IFrameInput* handed) { return handed != nullptr ? *handed : unwiredFrameInput(); }
