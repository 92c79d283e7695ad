#include "app/FrameRegistration.h"

#include "commands/device/DeviceCommandRegistration.h"
#include "params/FpgaReportFrames.h"
#include "protocol/ProtocolRegistration.h"

void installFrameClasses() {
    registerProtocolFrameClasses();
    registerDeviceCommandClasses();
    registerFpgaReportFrameClasses();
}
