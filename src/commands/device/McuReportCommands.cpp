#include "commands/device/McuReportCommands.h"

#include "platform/Log.h"

#include "commands/device/CommandContext.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/DataBlockList.h"

std::vector<FrameWrapperPtr> CHostToArmFrame004200::localProcess() {
    const std::vector<uint8_t> payload = getPayload(kPayloadLen, 0);
    const uint8_t up = payload[0];
    const uint8_t down = payload[1];
    logging::info("CHostToArmFrame004200 : get usb status up:{} down:{}", up, down);
    if (commandContext().model().getDeviceParam().setCascadeUsbStatus(up, down)) {
        onBasicParamChanged({DB_ProcessorBasicInfo});
    }
    CArmToHostAnswer::sendHostFrameToCascade(kAck, sizeof(kAck), "CHostToArmFrame004200");
    return {};
}
