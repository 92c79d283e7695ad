#pragma once
// The base of the FPGA's report frames: they read into and react through
// the params services they are handed (the composition root hands its own
// when the FPGA parser makes the frame; a test hands its fake), carry out
// the model's effects of a report through the model services they are
// handed, push the
// preview board's lists to the clients of the protocol services they are
// handed, and reach
// the loop that owns the model through the door they are handed (the main
// loop's), the unwired defaults while none is. Main loop thread only (the
// parser of FPGA frames).

#include "core/loop/LoopDoor.h"
#include "model/ModelServices.h"
#include "params/ParamsServices.h"
#include "protocol/ProtocolServices.h"
#include "protocol/FrameClasses.h"

class CFpgaReportFrame : public CFpgaToArmBaseFrame {
public:
    using CFpgaToArmBaseFrame::CFpgaToArmBaseFrame;
    // The services and the door outlive the frame (app's are the process's).
    void handServices(IParamsServices& services) { m_services = &services; }
    void handProtocolServices(IProtocolServices& clients) { m_protocol = &clients; }
    void handModelServices(IModelServices& effects) { m_effects = &effects; }
    void handLoop(ILoopDoor& loop) { m_loop = &loop; }

protected:
    IParamsServices& services() const { return handedParamsServices(m_services); }
    IModelServices& modelEffects() const { return handedModelServices(m_effects); }
    IProtocolServices& protocol() const { return handedProtocolServices(m_protocol); }
    ILoopDoor& loopDoor() const { return handedLoopDoor(m_loop); }

private:
    IParamsServices* m_services = nullptr;
    IProtocolServices* m_protocol = nullptr;
    IModelServices* m_effects = nullptr;
    ILoopDoor* m_loop = nullptr;
};
