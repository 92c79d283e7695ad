/*
 * Gives a sender that was handed no router somewhere to send: each call is counted under its
 * operation name and the frame is dropped. The choice between the handed object and this default
 * is made at each call, so a frame object handed its output late uses it from then on.
 */
#include "core/FrameOutput.h"

#include "core/CoreServices.h"
#include "core/frames/BaseFrame.h"

namespace {

// Never destroyed: output threads may send until exit.
CUnwiredFrameOutput& unwiredFrameOutput() {
    static auto* unwired = new CUnwiredFrameOutput();
    return *unwired;
}

}  // namespace

void CUnwiredFrameOutput::sendRawFrame(const FrameWrapperPtr&) { unwiredCoreServices().note("sendRawFrame"); }

void CUnwiredFrameOutput::sendOutputFrame(const std::shared_ptr<COutputBaseFrame>&) {
    unwiredCoreServices().note("sendOutputFrame");
}

bool CUnwiredFrameOutput::whenRouteHasRoom(const SFrameRoute&, std::function<void()> then) {
    unwiredCoreServices().note("whenRouteHasRoom");
    // The step runs inside this call on the caller's thread, so the caller must hold no lock that
    // the step takes.
    if (then) then();
    return true;
}

IFrameOutput& handedFrameOutput(IFrameOutput* handed) { return handed != nullptr ? *handed : unwiredFrameOutput(); }

// Beside the unwired default it falls back to.
IFrameOutput& CBaseFrame::answers() const { return handedFrameOutput(m_answers); }
