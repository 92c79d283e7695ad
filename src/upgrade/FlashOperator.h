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
// calls belong to the thread that handles host frames (the main loop). The
// work of both windows runs off that thread, in arrival order, on one job
// lane: the program's needs "/" remounted read-write and synced, and a shell
// start costs milliseconds; a project check reads and digests up to 1 MiB
// and syncs, renames and syncs its directory. "/" is remounted read-write
// once per transfer (at the first start while it is not known writable) and
// read-only with a sync once the checked program is installed. A read-back
// goes through the lane too, so that it sees the last check's result; its
// answer is handed to the caller's function when the lane runs it. The lane
// holds at most one program's worth of pieces (read-backs count with their
// answer's bytes); an operation past that is dropped (the check then fails,
// as for a lost piece). A connection has at most one check waiting: another
// check it sends meanwhile is dropped, counted with the others.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/frames/FrameRoute.h"
#include "core/workers/JobLane.h"

class CDeviceSimulator;
class IFrameOutput;
class CLogBudget;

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

    // What the lane may hold: one whole program, in pieces of 256 bytes at
    // the smallest, and a few starts and checks.
    static constexpr size_t kQueuedBytesMax = kProgramEnd;
    static constexpr size_t kQueuedItemsMax = kProgramEnd / 256 + 64;

    // The lane's job goes to the worker pool through `runner` (none: the
    // core's unwired default, which queues nothing); a chip written through
    // the FPGA goes to `output`, the router's send side (null: the unwired
    // default, counted).
    explicit CFlashOperator(CJobLane::Runner runner, IFrameOutput* output = nullptr);

    // A read-back's answer frame, handed over on the lane's thread.
    using AnswerFn = std::function<void(std::vector<uint8_t> frame)>;

    // Queues one operation of a host payload of `length` bytes (the bytes
    // the frame carried, at most kPayloadLength are looked at) that came
    // over `route`. Targets other than the main board's files do nothing. A
    // read-back's answer goes to `answer` once the lane has read it; every
    // other operation answers nothing. A chip written through the FPGA is
    // looked up in `tree`.
    void dealFlashOperation(const CDeviceSimulator& tree, const uint8_t* payload, size_t length,
                            const SFrameRoute& route = {}, AnswerFn answer = nullptr);
    void writeFlashFile(const uint8_t* payload, size_t length, const SFrameRoute& route = {},
                        AnswerFn answer = nullptr);

    // The three result bytes of the last operation run (cleared by each
    // one); the lane sets them when it runs an operation.
    bool crcMatched() const;
    bool checkDone() const;
    bool started() const;

    // Operations dropped: the lane was full, or their connection had a
    // check waiting already.
    uint64_t droppedOperations() const;

    // The budget of the "check ... failed" line (tests move its clock).
    static CLogBudget& checkFailedLogBudget();

    // What the operations change (both windows' transfers, the result
    // bytes, the lane's load, the checks waiting), shared with the lane's
    // items.
    struct SState;

private:
    IFrameOutput* m_output;
    std::shared_ptr<SState> m_state;  // shared with the lane's items
    std::shared_ptr<CJobLane> m_lane;
};
