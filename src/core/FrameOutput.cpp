#include "core/FrameOutput.h"

#include "core/CoreServices.h"
#include "core/frames/BaseFrame.h"

namespace {

// Never destroyed, nor the slot: output threads may send until exit.
CUnwiredFrameOutput& unwiredFrameOutput() {
    static auto* unwired = new CUnwiredFrameOutput();
    return *unwired;
}

service::CSlot<IFrameOutput>& frameOutputSlot() {
    static auto* s = new service::CSlot<IFrameOutput>(unwiredFrameOutput());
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

IFrameOutput& handedFrameOutput(IFrameOutput* handed) { return handed != nullptr ? *handed : unwiredFrameOutput(); }

// Beside the unwired default it falls back to.
IFrameOutput& CBaseFrame::answers() const { return handedFrameOutput(m_answers); }
