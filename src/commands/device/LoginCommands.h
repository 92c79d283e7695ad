#pragma once
// The device's one login: the login-needed flag, the account and password,
// and a check of an account and password against them. The login lives in
// memory only; the processor basic-info block carries it to the hosts. No
// immediate answers. Main loop thread.

#include <cstdint>

#include "commands/device/HostCommand.h"
#include "protocol/HostToArmBaseFrame.h"

// Login-needed flag: payload byte 0, stored as sent.
class CHostToArmFrame001200 : public THostCommand<0x001200, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 16;

    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};

// Account (payload 0-31) and password (32-47 of the area 32-63).
class CHostToArmFrame001300 : public THostCommand<0x001300, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 64;
    static constexpr int kAccountLen = 32;
    static constexpr int kPasswordLen = 16;

    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};

// Verifies an account and password, laid out as for 0x13.
class CHostToArmFrame001400 : public THostCommand<0x001400, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 64;

    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};

// Logs a login frame up to its password area, which never reaches the log.
void logFrameDumpWithoutPassword(const CHostToArmBaseFrame& command, const _stFrameWrapper* frame);
