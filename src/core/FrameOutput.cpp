#include "core/FrameOutput.h"

#include "core/CoreServices.h"

namespace {

service::CSlot<IFrameOutput>& frameOutputSlot() {
    // Never destroyed: output threads may send until exit.
    static auto* unwired = new CUnwiredFrameOutput();
    static auto* s = new service::CSlot<IFrameOutput>(*unwired);
    return *s;
}

}  // namespace

void CUnwiredFrameOutput::sendRawFrame(const FrameWrapperPtr&) { unwiredCoreServices().note("sendRawFrame"); }

void CUnwiredFrameOutput::sendOutputFrame(const std::shared_ptr<COutputBaseFrame>&) {
    unwiredCoreServices().note("sendOutputFrame");
}

bool CUnwiredFrameOutput::whenRouteHasRoom(const SFrameRoute&, std::function<void()> then) {
    unwiredCoreServices().note("whenRouteHasRoom");
    if (then) then();
    return true;
}

IFrameOutput& frameOutput() { return frameOutputSlot().get(); }

IFrameOutput* installFrameOutput(IFrameOutput* output) { return frameOutputSlot().install(output); }
