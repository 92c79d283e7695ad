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

// The backup name of a 32-byte GBK field in UTF-8, or nothing when the name
// could leave the backup directory or is not printable text ('/', '\\',
// "..", a control character). Invalid GBK gives an empty name.
std::optional<std::string> backUpNameFromField(const uint8_t field[32]);

// The job value: file id in the upper half, backup type in the lower.
constexpr uint64_t backUpJobValue(uint8_t backUpType, uint32_t backUpFileId) {
    return (static_cast<uint64_t>(backUpFileId) << 32) | backUpType;
}

// At most this many manual backups are kept.
constexpr int32_t kMaxManualBackUps = 5;
