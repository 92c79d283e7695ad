#include "commands/device/McuReportCommands.h"

#include "platform/Log.h"

#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

void cascadeUsbStatus(CCommandCall& c) {
    const uint8_t up = c.p[0];
    const uint8_t down = c.p[1];
    logging::info("CHostToArmFrame004200 : get usb status up:{} down:{}", up, down);
    if (c.model().getDeviceParam().setCascadeUsbStatus(up, down)) c.basicParamChanged({DB_ProcessorBasicInfo});
    c.context.sendToCascade(kCascadeUsbAck, sizeof(kCascadeUsbAck), "CHostToArmFrame004200");
}

}  // namespace

std::span<const SCommandRow> mcuReportRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x004200, .payloadLen = 12, .handler = cascadeUsbStatus, .dump = EDump::None}};
    return kRows;
}
