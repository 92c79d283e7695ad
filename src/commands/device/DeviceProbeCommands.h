#pragma once
// The commands that let a host find the device and see that it is alive:
// the readiness probe, the heartbeat, the device search and its empty
// companion 0x00EE. Main loop thread (the parser drives them).

#include <cstdint>
#include <string>
#include <vector>

#include "commands/base/HostCommand.h"
#include "core/logging/LogBudget.h"
#include "protocol/HostToArmBaseFrame.h"

// Accepted (and forwarded to the cascade) only once the device parameters
// are ready; never answered.
class CHostToArmFrame000200 : public THostCommand<0x000200, CHostToArmFrame00> {
public:
    using THostCommand::THostCommand;
    bool isReady() override;
    std::vector<FrameWrapperPtr> localProcess() override { return {}; }
};

// Heartbeats that the TCP framing did not answer itself (other shapes, UDP,
// serial lines) get the fixed 8-byte answer.
class CHostToArmFrame999900 : public THostCommand<0x999900, CHostToArmFrame00> {
public:
    static constexpr uint8_t kAnswer[8] = {0x99, 0x99, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};

    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};

// Answers with the device's network identity (47-byte frame 0x00EA).
class CHostToArmFrame00eb00 : public THostCommand<0x00eb00, CHostToArmFrame00> {
public:
    static constexpr size_t kAnswerLen = 47;
    static constexpr uint8_t kProductType = 0x22;
    // Searches logged in one second; the rest are counted.
    static constexpr size_t kLogLinesPerSecond = 5;

    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
    // The bound on the searches' log lines, shared by every transport.
    static CLogBudget& logBudget();
};
