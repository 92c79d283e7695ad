#include "core/FrameInput.h"

#include "core/CoreServices.h"

namespace {

service::CSlot<IFrameInput>& frameInputSlot() {
    // Never destroyed: a link's late callback may still route at exit.
    static auto* unwired = new CUnwiredFrameInput();
    static auto* s = new service::CSlot<IFrameInput>(*unwired);
    return *s;
}

}  // namespace

void CUnwiredFrameInput::routeFrame(const FrameWrapperPtr&) { unwiredCoreServices().note("routeFrame"); }

void CUnwiredFrameInput::forgetRoute(const SFrameRoute&) { unwiredCoreServices().note("forgetRoute"); }

IFrameInput& frameInput() { return frameInputSlot().get(); }

IFrameInput* installFrameInput(IFrameInput* input) { return frameInputSlot().install(input); }
