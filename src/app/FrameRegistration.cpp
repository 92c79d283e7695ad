#include "app/FrameRegistration.h"

#include "commands/device/DeviceCommandRegistration.h"
#include "protocol/ProtocolRegistration.h"

void installFrameClasses() {
    registerProtocolFrameClasses();
    registerDeviceCommandClasses();
}
