#pragma once
// Reports the chassis microcontrollers send as host frames. Main loop thread.

#include <cstdint>

#include "commands/device/HostCommand.h"
#include "protocol/HostToArmBaseFrame.h"

// The cascade microcontroller's USB link state: up (byte 0) and down
// (byte 1) become the cascade bits of the device status; a change is pushed
// to hosts with the basic information. Always acknowledged to the cascade
// microcontroller with a fixed 9-byte frame; no immediate answer.
class CHostToArmFrame004200 : public THostCommand<0x004200, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 12;
    static constexpr uint8_t kAck[9] = {0xF3, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0xFF, 0x01};

    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};
