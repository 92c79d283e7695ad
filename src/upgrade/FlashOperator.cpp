#include "upgrade/FlashOperator.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include "platform/Locks.h"
#include <set>
#include <string>

#include "platform/Log.h"
#include "platform/LoopThreadMark.h"

#include "core/FrameOutput.h"
#include "core/frames/FrameChecksum.h"
#include "core/logging/LogBudget.h"
#include "platform/Platform.h"
#include "util/Crc32.h"
#include "util/FileUtils.h"
#include "upgrade/FlashFrames.h"
#include "util/Wire.h"

namespace {

constexpr uint8_t kReadAnswerType = 7;
constexpr size_t kReadAnswerHead = 8;
constexpr uint32_t kCrcReadPiece = 256;

bool inProgramWindow(uint64_t end) { return end <= CFlashOperator::kProgramEnd; }
bool inProjectWindow(uint64_t address, uint64_t end) {
    return address >= CFlashOperator::kProjectStart && end <= CFlashOperator::kProjectEnd;
}

// True when the command succeeded.
bool runFlashShell(const char* command) {
    const int status = platform::runShellCommand(command);
    if (status != 0) logging::error("CFlashOperator: \"{}\" gave status {}", command, status);
    return status == 0;
}

// A host can send pieces faster than the lane writes them.
CLogBudget& droppedOperationLog() {
    static CLogBudget budget{CLogBudget::kNoiseLinesPerSecond};
    return budget;
}

// One operation as the piece gave it, with the bytes it needs.
struct SFileOperation {
    uint8_t op = 0;
    uint64_t address = 0;
    uint32_t length = 0;
    uint32_t expectedCrc = 0;   // check only
    std::vector<uint8_t> data;  // write only: the whole piece
    SFrameRoute route;          // the connection it came over
    CFlashOperator::AnswerFn answer;  // read-back only

    // What it holds in the lane: its piece, or the answer it will make.
    size_t weight() const {
        if (op == CFlashOperator::kOpRead256) return 256;
        if (op == CFlashOperator::kOpRead1024) return 1024;
        return data.size();
    }
};

}  // namespace

// One window's transfer. Outside the anonymous namespace: the state that
// holds it belongs to the operator's class.
struct SFlashTransfer {
    CCrc32 crc;
    bool open = false;  // a start came and no check since
};

struct CFlashOperator::SState {
    // The lane's:
    SFlashTransfer program;
    bool rootWritable = false;  // "/" remounted read-write and not back since
    SFlashTransfer project;
    std::atomic<bool> matched{false};
    std::atomic<bool> checkDone{false};
    std::atomic<bool> started{false};

    platform::Mutex queueMutex;
    size_t queuedBytes = 0;  // under queueMutex
    size_t queuedItems = 0;  // under queueMutex
    std::set<SFrameRoute> checksWaiting;  // under queueMutex: connections with a check queued
    std::atomic<uint64_t> dropped{0};

    void clearResults() {
        matched = false;
        checkDone = false;
        started = false;
    }
    // Room for one operation; a check also takes its connection's one place.
    bool reserve(size_t bytes, const SFrameRoute* check) {
        platform::LockGuard lock(queueMutex);
        if (queuedItems >= kQueuedItemsMax || queuedBytes + bytes > kQueuedBytesMax) return false;
        if (check != nullptr && !checksWaiting.insert(*check).second) return false;
        ++queuedItems;
        queuedBytes += bytes;
        return true;
    }
    void release(size_t bytes, const SFrameRoute* check) {
        platform::LockGuard lock(queueMutex);
        --queuedItems;
        queuedBytes -= bytes;
        if (check != nullptr) checksWaiting.erase(*check);
    }
};

namespace {

using SFlashState = CFlashOperator::SState;

void startTransfer(SFlashState& s, SFlashTransfer& t) {
    t.crc.setState(0xFFFFFFFF);
    t.open = true;
    s.started = true;
}

void eraseProgram(SFlashState& s) {
    // Once per transfer: the starts a host repeats find "/" writable already.
    if (!s.program.open && !s.rootWritable) s.rootWritable = runFlashShell("mount -o rw,remount /");
    removeRegularFile(platform::resolvePath(CFlashOperator::kStagedProgramPath));
    startTransfer(s, s.program);
}

void eraseProject(SFlashState& s) {
    removeRegularFile(platform::resolvePath(CFlashOperator::kStagedProjectPath));
    startTransfer(s, s.project);
}

void append(const char* devicePath, uint64_t limit, const uint8_t* data, size_t length) {
    const std::string path = platform::resolvePath(devicePath);
    const int64_t size = getFileSize(path);
    if (size < 0 || static_cast<uint64_t>(size) + length > limit) {
        logging::error("CFlashOperator: {} would grow past {} bytes, piece dropped", path, limit);
        return;
    }
    createDirectories(getParentPath(path));
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        logging::info("open {} error", path);
        return;
    }
    const bool written = writeAllToFd(fd, data, length);
    if (::close(fd) != 0 || !written) logging::error("CFlashOperator: writing {} failed", path);
}

std::vector<uint8_t> readBack(uint64_t address, uint32_t length) {
    const std::string path = platform::resolvePath(CFlashOperator::kProjectPath);
    std::vector<uint8_t> frame(kReadAnswerHead + length, 0);
    if (!isRegularFile(path) ||
        !readFileBlock(path, frame.data() + kReadAnswerHead, length,
                       static_cast<uint32_t>(address - CFlashOperator::kProjectStart))) {
        logging::info("open {} error", path);
        return {};
    }
    wire::ByteWriter w(frame.data(), frame.size());
    w.put8(0, kReadAnswerType);
    w.put16(3, static_cast<uint16_t>(frame.size()));
    w.put8(7, calcChecksum(frame.data(), 0, static_cast<int>(frame.size())) | 0x80);
    return frame;
}

bool feedCrc(CCrc32& crc, const char* devicePath, uint32_t length) {
    const std::string path = platform::resolvePath(devicePath);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A failing check too: within its budget.
        logBudgeted(CFlashOperator::checkFailedLogBudget(), logging::Level::info, "open {} error", path);
        return false;
    }
    uint8_t piece[kCrcReadPiece];
    uint32_t left = length;
    while (left > 0) {
        const uint32_t want = left < kCrcReadPiece ? left : kCrcReadPiece;
        in.read(reinterpret_cast<char*>(piece), want);
        const auto got = static_cast<uint32_t>(in.gcount());
        crc.update(piece, got, false);
        if (got < want) break;
        left -= got;
    }
    return true;
}

bool installStaged(const char* stagedPath, const char* devicePath) {
    const std::string staged = platform::resolvePath(stagedPath);
    const std::string target = platform::resolvePath(devicePath);
    if (!syncFile(staged)) {
        logging::error("CFlashOperator: syncing {} failed, the old file is kept", staged);
        return false;
    }
    if (!renamePath(staged, target)) {
        logging::error("rename: {} over {} failed, the old file is kept", staged, target);
        return false;
    }
    syncDirectory(getParentPath(target));
    return true;
}

bool installProgram(SFlashState& s) {
    grantReadExecute(platform::resolvePath(CFlashOperator::kStagedProgramPath));
    const bool installed = installStaged(CFlashOperator::kStagedProgramPath, CFlashOperator::kProgramPath);
    s.rootWritable = !runFlashShell("mount -o ro,remount /");
    runFlashShell("sync");
    return installed;
}

void check(SFlashState& s, bool program, uint32_t length, uint32_t expectedCrc) {
    // Reads up to a window's worth and syncs: never on the thread that
    // answers hosts.
    TAMRIK_ASSERT_OFF_LOOP_THREAD("CFlashOperator: a check");
    SFlashTransfer& t = program ? s.program : s.project;
    // A check ends the transfer, whatever it finds.
    const bool started = t.open;
    t.open = false;
    const char* devicePath = program ? CFlashOperator::kStagedProgramPath : CFlashOperator::kStagedProjectPath;
    const int64_t size = getFileSize(platform::resolvePath(devicePath));
    if (!feedCrc(t.crc, devicePath, length)) {
        s.checkDone = true;
        return;
    }
    // The state runs on from the start: a second check without a new start
    // does not match.
    const uint32_t crc = t.crc.update(nullptr, 0, false);
    s.checkDone = true;
    // Only what this transfer staged, exactly what was checked, is taken: a
    // file left from another one, or a missing or extra piece, never is.
    const bool whole = length > 0 && size == static_cast<int64_t>(length);
    if (crc != expectedCrc || !whole || !started) {
        // A host can send checks as fast as it likes.
        logBudgeted(CFlashOperator::checkFailedLogBudget(), logging::Level::error,
                    "CFlashOperator: check of {} bytes failed (crc {:08x}, expected {:08x}, file {} bytes{})", length,
                    crc, expectedCrc, size, started ? "" : ", no transfer started");
        return;
    }
    s.matched = program ? installProgram(s) : installStaged(CFlashOperator::kStagedProjectPath, CFlashOperator::kProjectPath);
}

// A start, a write, a read-back or a check, in the window its address
// names; on the lane.
void runFlashOperation(SFlashState& s, const SFileOperation& w) {
    s.clearResults();
    const uint64_t end = w.address + w.length;
    const bool program = inProgramWindow(end);
    const bool project = inProjectWindow(w.address, end);
    switch (w.op) {
        case CFlashOperator::kOpErase:
        case CFlashOperator::kOpEraseRange:
            if (program) {
                eraseProgram(s);
            } else if (project) {
                eraseProject(s);
            } else {
                s.started = true;
            }
            return;
        case CFlashOperator::kOpWrite256:
        case CFlashOperator::kOpWrite1024:
            if (program) {
                append(CFlashOperator::kStagedProgramPath, CFlashOperator::kProgramEnd, w.data.data(), w.data.size());
            } else if (project) {
                append(CFlashOperator::kStagedProjectPath, CFlashOperator::kProjectEnd - CFlashOperator::kProjectStart,
                       w.data.data(), w.data.size());
            }
            return;
        case CFlashOperator::kOpRead256:
        case CFlashOperator::kOpRead1024: {
            std::vector<uint8_t> frame = readBack(w.address, static_cast<uint32_t>(w.weight()));
            if (!frame.empty() && w.answer) w.answer(std::move(frame));
            return;
        }
        case CFlashOperator::kOpCheck:
            if (program || project) check(s, program, w.length, w.expectedCrc);
            return;
        default:
            return;
    }
}

// An operation on the lane; gives its room in the lane back when it goes,
// run or dropped.
struct SQueuedFlashOp {
    SQueuedFlashOp(std::shared_ptr<SFlashState> s, SFileOperation w) : state(std::move(s)), work(std::move(w)) {}
    ~SQueuedFlashOp() { state->release(work.weight(), checkRoute()); }
    SQueuedFlashOp(const SQueuedFlashOp&) = delete;
    SQueuedFlashOp& operator=(const SQueuedFlashOp&) = delete;

    const SFrameRoute* checkRoute() const { return work.op == CFlashOperator::kOpCheck ? &work.route : nullptr; }

    std::shared_ptr<SFlashState> state;
    SFileOperation work;
};

// Hands an operation to the lane, within its bounds.
void postOperation(const std::shared_ptr<SFlashState>& state, CJobLane& lane, SFileOperation work) {
    const bool isCheck = work.op == CFlashOperator::kOpCheck;
    if (!state->reserve(work.weight(), isCheck ? &work.route : nullptr)) {
        ++state->dropped;
        logBudgeted(droppedOperationLog(), logging::Level::error,
                    "CFlashOperator: the queue is full or the connection's check is still waiting, operation 0x{:02x} "
                    "at 0x{:x} dropped",
                    work.op, work.address);
        return;
    }
    auto queued = std::make_shared<SQueuedFlashOp>(state, std::move(work));
    lane.post([queued] { runFlashOperation(*queued->state, queued->work); });
}

}  // namespace

CFlashOperator::CFlashOperator(CJobLane::Runner runner, IFrameOutput* output)
    : m_output(output),
      m_state(std::make_shared<SState>()),
      m_lane(CJobLane::create("CFlashOperator", std::move(runner))) {}

bool CFlashOperator::crcMatched() const { return m_state->matched; }
bool CFlashOperator::checkDone() const { return m_state->checkDone; }
bool CFlashOperator::started() const { return m_state->started; }
uint64_t CFlashOperator::droppedOperations() const { return m_state->dropped; }

CLogBudget& CFlashOperator::checkFailedLogBudget() {
    static CLogBudget budget{CLogBudget::kNoiseLinesPerSecond};
    return budget;
}

void CFlashOperator::dealFlashOperation(const CDeviceSimulator& tree, const uint8_t* payload, size_t length,
                                        const SFrameRoute& route, AnswerFn answer) {
    if (payload == nullptr || length <= 6) return;
    // A chip of device chip type 1 is written through the FPGA.
    if (payload[6] == SFlashOp::kTargetChipType1) {
        flashThroughFpga(handedFrameOutput(m_output), tree, payload, length);
        return;
    }
    if (payload[6] != kTargetMainBoardFile) return;
    writeFlashFile(payload, length, route, std::move(answer));
}

void CFlashOperator::writeFlashFile(const uint8_t* payload, size_t length, const SFrameRoute& route,
                                    AnswerFn answer) {
    SState& s = *m_state;
    if (payload == nullptr || length < kHeadLength) {
        s.clearResults();
        logging::error("CFlashOperator: a piece of {} bytes has no whole head", length);
        return;
    }
    wire::ByteReader r(payload, length < kPayloadLength ? length : kPayloadLength);
    SFileOperation work;
    work.op = r.get8(14);
    work.address = r.get32(15);
    work.length = r.get32(19);
    work.route = route;
    const size_t dataPresent = r.size() - kHeadLength;
    const uint8_t* data = payload + kHeadLength;

    switch (work.op) {
        case kOpErase:
        case kOpEraseRange:
            break;
        case kOpWrite256:
        case kOpWrite1024: {
            const uint32_t pieceLen = work.op == kOpWrite256 ? 256 : 1024;
            if (work.length != pieceLen) {
                s.clearResults();
                return;
            }
            if (dataPresent < pieceLen) {
                // A short piece would leave a hole that the check could not see.
                s.clearResults();
                logging::error("CFlashOperator: a write of {} bytes carries {}, dropped", pieceLen, dataPresent);
                return;
            }
            work.data.assign(data, data + pieceLen);
            break;
        }
        case kOpRead256:
        case kOpRead1024: {
            const uint32_t readLen = work.op == kOpRead256 ? 256 : 1024;
            if (!inProjectWindow(work.address, work.address + readLen)) {
                s.clearResults();
                return;
            }
            work.answer = std::move(answer);
            break;
        }
        case kOpCheck:
            work.expectedCrc = dataPresent >= 4 ? r.get32(kHeadLength) : 0;
            break;
        default:
            s.clearResults();
            return;
    }
    // Outside both windows an operation changes only the result bytes: in
    // order with the rest, on the lane too.
    postOperation(m_state, *m_lane, std::move(work));
}
