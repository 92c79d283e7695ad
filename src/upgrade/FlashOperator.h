#pragma once
// The main board's own file space for host flash operations (command
// 0x0006, target 4): the service's program, staged in "/system/bin/corvadTemp"
// and installed over "/system/bin/corvad" by a good check, and the
// configuration tool's project file "/data/local/PavoProject", staged the
// same way in "/data/local/PavoProjectTemp". Addresses 0..0x500000 are the
// program, 0xA00000..0xB00000 the project file (file offset = address -
// 0xA00000); an operation outside both does nothing.
//
// A transfer is: start (0x21 or 0x24), pieces in file order (0x85: 256
// bytes, 0x86: 1024), optional read-backs of the installed project file
// (0x43, 0x44), one check (0x04) over the whole length. Only a staged file
// of exactly the checked length whose CRC-32 matches, checked after a start
// of this operator, is installed, synced before the rename; anything else
// keeps the installed file, so an abandoned transfer changes nothing.
//
// One operator per device (the command context holds it), whichever
// connection a piece comes over; one transfer at a time; belongs to the
// thread that handles host frames.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/Crc32.h"

class CFlashOperator {
public:
    static constexpr uint8_t kTargetMainBoardFile = 4;
    static constexpr uint8_t kOpErase = 0x21;
    static constexpr uint8_t kOpEraseRange = 0x24;
    static constexpr uint8_t kOpWrite256 = 0x85;
    static constexpr uint8_t kOpWrite1024 = 0x86;
    static constexpr uint8_t kOpRead256 = 0x43;
    static constexpr uint8_t kOpRead1024 = 0x44;
    static constexpr uint8_t kOpCheck = 0x04;

    static constexpr size_t kHeadLength = 23;
    static constexpr size_t kPayloadLength = kHeadLength + 1024;
    static constexpr uint64_t kProgramEnd = 0x500000;
    static constexpr uint64_t kProjectStart = 0xA00000;
    static constexpr uint64_t kProjectEnd = 0xB00000;

    static constexpr const char* kProgramPath = "/system/bin/corvad";
    static constexpr const char* kStagedProgramPath = "/system/bin/corvadTemp";
    static constexpr const char* kProjectPath = "/data/local/PavoProject";
    static constexpr const char* kStagedProjectPath = "/data/local/PavoProjectTemp";

    // Runs one operation of a host payload of `length` bytes (the bytes the
    // frame carried, at most kPayloadLength are looked at). Targets other
    // than the main board's files do nothing. Returns the read-back answer
    // frame, empty for every other operation.
    std::vector<uint8_t> dealFlashOperation(const uint8_t* payload, size_t length);
    std::vector<uint8_t> writeFlashFile(const uint8_t* payload, size_t length);

    // The three result bytes of the last operation (cleared by each one).
    bool crcMatched() const { return m_matched; }
    bool checkDone() const { return m_checkDone; }
    bool started() const { return m_started; }

private:
    void erase(uint64_t address, uint64_t end);
    void append(const char* devicePath, uint64_t limit, const uint8_t* data, uint32_t length);
    std::vector<uint8_t> readBack(uint64_t address, uint32_t length);
    void check(uint64_t end, uint32_t length, uint32_t expectedCrc);
    bool feedCrc(const char* devicePath, uint32_t length);
    bool installProgram();
    static bool installStaged(const char* stagedPath, const char* devicePath);

    CCrc32 m_crc;
    bool m_transferOpen = false;  // a start came and no check since
    bool m_matched = false;
    bool m_checkDone = false;
    bool m_started = false;
};
