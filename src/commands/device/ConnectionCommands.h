#pragma once
// Commands about the connection a host talks over. Main loop thread.

#include "commands/device/HostCommand.h"
#include "protocol/HostToArmBaseFrame.h"

// A TCP connection says which communication object it is and whether it
// takes active uploads (bit 0) also of its own object's changes (bit 1).
// Object 15, the image-library peer, starts an image-library update each
// time. No answer.
class CHostToArmFrame008200 : public THostCommand<0x008200, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 5;
    static constexpr uint8_t kImageLibObject = 15;

    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};
