#pragma once
// Files between a host and the main board: 0x0006 writes the service's
// program or the configuration tool's project file in pieces (a class of
// its own: it answers the read-back its own way; the transfer's state is the
// device's, in the command context); 0x1C01 announces an
// imported upgrade or backup package, 0x1C03 exports a backup package (both
// start process jobs), 0x1C04 and 0x1C05 only log what they are told.
// Main loop thread (the parser drives them).

#include <span>
#include <vector>

#include "commands/base/HostCommand.h"
#include "protocol/HostToArmBaseFrame.h"

// Main-board file pieces (board type 0xF0, target 4; anything else is
// ignored). Never answered, except by the read-back of the project file.
class CHostToArmFrame000600 : public THostCommand<0x000600, CHostToArmFrame00> {
public:
    static constexpr uint8_t kMainBoardType = 0xF0;

    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};
