#include "app/FrameRegistration.h"

#include "commands/device/DeviceCommandRegistration.h"
#include "commands/output_group/OutputGroupCommandRegistration.h"
#include "params/fpga_reports/FpgaReportFrame.h"
#include "params/fpga_reports/FpgaReportFrames.h"
#include "protocol/ProtocolRegistration.h"

void installFrameClasses() {
    registerProtocolFrameClasses();
    registerDeviceCommandClasses();
    registerOutputGroupCommandClasses();
    registerFpgaReportFrameClasses();
}

void handFrameServices(CBaseFrame& frame, IParamsServices& params, ILoopDoor& loop) {
    if (auto* report = dynamic_cast<CFpgaReportFrame*>(&frame)) {
        report->handServices(params);
        report->handLoop(loop);
    }
}
