#pragma once
// Reports from the FPGA handed on to a host: net-port and receiving-card
// answers (command 0xEE) go, from their command code on, to the host that
// sent the last command for the cascade or the receiving cards.
// Main loop thread only (the parser of FPGA frames).

#include "params/fpga_reports/FpgaReportFrame.h"

class CFpgaToArmFrameee : public CFpgaReportFrame {
public:
    using CFpgaReportFrame::CFpgaReportFrame;
    void setFrame(const FrameWrapperPtr& frame) override { storeFrame(frame); }
    std::vector<FrameWrapperPtr> process() override;
};

// Registers the FPGA frame classes of the status and report frames.
void registerFpgaReportFrameClasses();
