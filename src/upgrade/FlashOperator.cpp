#include "upgrade/FlashOperator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/Log.h"

#include "core/frames/FrameChecksum.h"
#include "platform/Platform.h"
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

void runFlashShell(const char* command) {
    const int status = platform::runShellCommand(command);
    if (status != 0) logging::error("CFlashOperator: \"{}\" gave status {}", command, status);
}

}  // namespace

std::vector<uint8_t> CFlashOperator::dealFlashOperation(const uint8_t* payload, size_t length) {
    if (payload == nullptr || length <= 6) return {};
    // A chip of device chip type 1 is written through the FPGA.
    if (payload[6] == SFlashOp::kTargetChipType1) {
        flashThroughFpga(payload, length);
        return {};
    }
    if (payload[6] != kTargetMainBoardFile) return {};
    return writeFlashFile(payload, length);
}

std::vector<uint8_t> CFlashOperator::writeFlashFile(const uint8_t* payload, size_t length) {
    m_matched = false;
    m_checkDone = false;
    m_started = false;
    if (payload == nullptr || length < kHeadLength) {
        logging::error("CFlashOperator: a piece of {} bytes has no whole head", length);
        return {};
    }
    wire::ByteReader r(payload, length < kPayloadLength ? length : kPayloadLength);
    const uint8_t op = r.get8(14);
    const uint64_t address = r.get32(15);
    const uint32_t opLen = r.get32(19);
    // 64 bits: an address near the top of 32 bits cannot wrap into a window.
    const uint64_t end = address + opLen;
    const size_t dataPresent = r.size() - kHeadLength;
    const uint8_t* data = payload + kHeadLength;

    switch (op) {
        case kOpErase:
        case kOpEraseRange:
            erase(address, end);
            return {};
        case kOpWrite256:
        case kOpWrite1024: {
            const uint32_t pieceLen = op == kOpWrite256 ? 256 : 1024;
            if (opLen != pieceLen) return {};
            if (dataPresent < pieceLen) {
                // A short piece would leave a hole that the check could not see.
                logging::error("CFlashOperator: a write of {} bytes carries {}, dropped", pieceLen, dataPresent);
                return {};
            }
            if (inProgramWindow(end)) {
                append(kStagedProgramPath, kProgramEnd, data, pieceLen);
            } else if (inProjectWindow(address, end)) {
                append(kStagedProjectPath, kProjectEnd - kProjectStart, data, pieceLen);
            }
            return {};
        }
        case kOpRead256:
        case kOpRead1024: {
            const uint32_t readLen = op == kOpRead256 ? 256 : 1024;
            if (!inProjectWindow(address, address + readLen)) return {};
            return readBack(address, readLen);
        }
        case kOpCheck:
            check(end, opLen, dataPresent >= 4 ? r.get32(kHeadLength) : 0);
            return {};
        default:
            return {};
    }
}

void CFlashOperator::erase(uint64_t address, uint64_t end) {
    if (inProgramWindow(end)) {
        runFlashShell("mount -o rw,remount /");
        runFlashShell("sync");
        removeRegularFile(platform::resolvePath(kStagedProgramPath));
    } else if (inProjectWindow(address, end)) {
        removeRegularFile(platform::resolvePath(kStagedProjectPath));
    }
    m_crc.setState(0xFFFFFFFF);
    m_started = true;
    m_transferOpen = true;
}

void CFlashOperator::append(const char* devicePath, uint64_t limit, const uint8_t* data, uint32_t length) {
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

std::vector<uint8_t> CFlashOperator::readBack(uint64_t address, uint32_t length) {
    const std::string path = platform::resolvePath(kProjectPath);
    std::vector<uint8_t> frame(kReadAnswerHead + length, 0);
    if (!isRegularFile(path) ||
        !readFileBlock(path, frame.data() + kReadAnswerHead, length, static_cast<uint32_t>(address - kProjectStart))) {
        logging::info("open {} error", path);
        return {};
    }
    wire::ByteWriter w(frame.data(), frame.size());
    w.put8(0, kReadAnswerType);
    w.put16(3, static_cast<uint16_t>(frame.size()));
    w.put8(7, calcChecksum(frame.data(), 0, static_cast<int>(frame.size())) | 0x80);
    return frame;
}

bool CFlashOperator::feedCrc(const char* devicePath, uint32_t length) {
    const std::string path = platform::resolvePath(devicePath);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logging::info("open {} error", path);
        return false;
    }
    uint8_t piece[kCrcReadPiece];
    uint32_t left = length;
    while (left > 0) {
        const uint32_t want = left < kCrcReadPiece ? left : kCrcReadPiece;
        in.read(reinterpret_cast<char*>(piece), want);
        const auto got = static_cast<uint32_t>(in.gcount());
        m_crc.update(piece, got, false);
        if (got < want) break;
        left -= got;
    }
    return true;
}

void CFlashOperator::check(uint64_t end, uint32_t length, uint32_t expectedCrc) {
    const bool program = inProgramWindow(end);
    if (!program && !inProjectWindow(end - length, end)) return;
    // A check ends the transfer, whatever it finds.
    const bool started = m_transferOpen;
    m_transferOpen = false;
    const char* devicePath = program ? kStagedProgramPath : kStagedProjectPath;
    const int64_t size = getFileSize(platform::resolvePath(devicePath));
    if (!feedCrc(devicePath, length)) {
        m_checkDone = true;
        return;
    }
    // The state runs on from the start: a second check without a new start
    // does not match.
    const uint32_t crc = m_crc.update(nullptr, 0, false);
    m_checkDone = true;
    // Only what this transfer staged, exactly what was checked, is taken: a
    // file left from another one, or a missing or extra piece, never is.
    const bool whole = length > 0 && size == static_cast<int64_t>(length);
    if (crc != expectedCrc || !whole || !started) {
        logging::error("CFlashOperator: check of {} bytes failed (crc {:08x}, expected {:08x}, file {} bytes{})",
                       length, crc, expectedCrc, size, started ? "" : ", no transfer started");
        return;
    }
    m_matched = program ? installProgram() : installStaged(kStagedProjectPath, kProjectPath);
}

bool CFlashOperator::installStaged(const char* stagedPath, const char* devicePath) {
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

bool CFlashOperator::installProgram() {
    grantReadExecute(platform::resolvePath(kStagedProgramPath));
    const bool installed = installStaged(kStagedProgramPath, kProgramPath);
    runFlashShell("mount -o ro,remount /");
    runFlashShell("sync");
    return installed;
}
