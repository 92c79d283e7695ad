#pragma once
// Backups of the device parameters: the automatic schedule, and the manual
// backup, rename, restore and delete jobs handed one at a time to the backup
// thread with this request's reply target. Only the manual backup answers
// (status 12 at the limit, 10 for a name that cannot be a file name, 13
// while a job is unfinished). The dual-device backup flag sits beside them.
// Main loop thread.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/device/HostCommand.h"
#include "protocol/HostToArmBaseFrame.h"

// The backup name of a 32-byte GBK field in UTF-8, or nothing when the name
// could leave the backup directory or is not printable text ('/', '\\',
// "..", a control character). Invalid GBK gives an empty name.
std::optional<std::string> backUpNameFromField(const uint8_t field[32]);

// The job value: file id in the upper half, backup type in the lower.
constexpr uint64_t backUpJobValue(uint8_t backUpType, uint32_t backUpFileId) {
    return (static_cast<uint64_t>(backUpFileId) << 32) | backUpType;
}

// Automatic backup schedule.
class CHostToArmFrame002001 : public THostCommand<0x002001, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 8;
    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};

// Manual backup; the only one of the family with an immediate answer.
class CHostToArmFrame002002 : public THostCommand<0x002002, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 32;
    static constexpr int32_t kMaxManualBackUps = 5;
    using THostCommand::THostCommand;

protected:
    void handle(ICommandContext& context, CAnswerGuard& guard, std::vector<FrameWrapperPtr>& answers) override;
};

// Rename a backup.
class CHostToArmFrame002003 : public THostCommand<0x002003, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 40;
    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};

// Restore a backup.
class CHostToArmFrame002004 : public THostCommand<0x002004, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 8;
    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};

// Delete a backup.
class CHostToArmFrame002005 : public THostCommand<0x002005, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 8;
    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};

// Dual-device backup flag (bit 0).
class CHostToArmFrame002101 : public THostCommand<0x002101, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 5;
    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};
