/*
 * Has four modules register their frame classes, then gives each frame object made later the
 * services its kind needs, chosen by its run-time type.
 */
#include "app/FrameRegistration.h"

#include "commands/base/HostCommand.h"
#include "commands/device/DeviceCommandRegistration.h"
#include "commands/output_group/OutputGroupCommandRegistration.h"
#include "params/fpga_reports/FpgaReportFrame.h"
#include "params/fpga_reports/FpgaReportFrames.h"
#include "protocol/HostToArmBaseFrame.h"
#include "protocol/ProtocolRegistration.h"

void installFrameClasses() {
    registerProtocolFrameClasses();
    registerDeviceCommandClasses();
    registerOutputGroupCommandClasses();
    registerFpgaReportFrameClasses();
}

void handFrameServices(CBaseFrame& frame, const SFrameServices& services) {
    frame.handAnswers(services.output);
    // A report frame gets its services here and returns, so it never reaches the host or command
    // steps below.
    if (auto* report = dynamic_cast<CFpgaReportFrame*>(&frame)) {
        report->handServices(services.params);
        report->handProtocolServices(services.protocol);
        report->handModelServices(services.model);
        report->handLoop(services.loop);
        return;
    }
    // There is no return here: a host frame goes on to the command context step, as does a frame
    // that matched neither cast.
    if (auto* host = dynamic_cast<CHostToArmBaseFrame*>(&frame)) host->handProtocolServices(services.protocol);
    (void)handCommandContext(frame, services.commands);
}
