#pragma once
// The base of the FPGA's report frames: they read into and react through
// the params services they are handed (the composition root hands its own
// when the FPGA parser makes the frame; a test hands its fake), the unwired
// default while none is. Main loop thread only (the parser of FPGA frames).

#include "params/ParamsServices.h"
#include "protocol/FrameClasses.h"

class CFpgaReportFrame : public CFpgaToArmBaseFrame {
public:
    using CFpgaToArmBaseFrame::CFpgaToArmBaseFrame;
    // The services outlive the frame (app's are the process's).
    void handServices(IParamsServices& services) { m_services = &services; }

protected:
    IParamsServices& services() const { return handedParamsServices(m_services); }

private:
    IParamsServices* m_services = nullptr;
};
