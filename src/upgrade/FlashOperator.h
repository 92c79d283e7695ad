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
// connection a piece comes over; one transfer at a time per window. Its
// calls belong to the thread that handles host frames. The program's work
// runs off that thread, in arrival order, on a job lane: it needs "/"
// remounted read-write and synced, and a shell start costs milliseconds.
// "/" is remounted read-write once per transfer (at the first start while
// it is not known writable) and read-only with a sync once the checked
// program is installed. The project file's work stays on the calling
// thread, so a read-back always sees the last check's result. The lane
// holds at most one program's worth of pieces; a piece past that is
// dropped (the check then fails, as for a lost piece).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/workers/JobLane.h"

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

    // What the program's lane may hold: one whole program, in pieces of
    // 256 bytes at the smallest, and a few starts and checks.
    static constexpr size_t kQueuedBytesMax = kProgramEnd;
    static constexpr size_t kQueuedItemsMax = kProgramEnd / 256 + 64;

    CFlashOperator();

    // Runs one operation of a host payload of `length` bytes (the bytes the
    // frame carried, at most kPayloadLength are looked at). Targets other
    // than the main board's files do nothing. Returns the read-back answer
    // frame, empty for every other operation.
    std::vector<uint8_t> dealFlashOperation(const uint8_t* payload, size_t length);
    std::vector<uint8_t> writeFlashFile(const uint8_t* payload, size_t length);

    // The three result bytes of the last operation run (cleared by each
    // one); a program operation sets them when its lane runs it.
    bool crcMatched() const;
    bool checkDone() const;
    bool started() const;

    // Program operations dropped because the lane was full.
    uint64_t droppedProgramOperations() const;

    // What the operations change (both windows' transfers, the result
    // bytes, the lane's load), shared with the lane's items.
    struct SState;

private:
    std::shared_ptr<SState> m_state;  // shared with the lane's items
    std::shared_ptr<CJobLane> m_lane;
};
