/*
 * Carries out the main firmware upgrade and holds the steps the other package upgrades share. A
 * program's byte range is copied to a file of its own, its format is asked of the file tool, and
 * one step then runs beside a progress thread before the final report. The main upgrade unpacks
 * into a fresh staging folder, looks for update.sh, checks the trailer of a .bin program and then
 * puts the tree in the update folder's place. m_staging ties these steps together: unpack() sets
 * it, install() and discardStaging() clear it, and empty means nothing is left to discard.
 */
#include "upgrade/RkMainFwUpgrade.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include "platform/Thread.h"
#include <vector>

#include "core/threads/JoinedThread.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/WorkStop.h"
#include "upgrade/StagingDir.h"
#include "util/TarGzReader.h"
#include "upgrade/FwFileUnpack.h"
#include "util/DirListing.h"
#include "util/FileUtils.h"

namespace rkstaging {
namespace {

// unique_ptr does not call its deleter for a null pointer, so fclose gets an open file here.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The second word of the `file` tool's description (at most 128 bytes).
std::string fileTypeWord(const std::string& devicePath) {
    // For "/x/update.tar.gz: gzip compressed data" awk prints "gzip", as the path with its colon
    // is the first word. A path with a blank in it would shift the words and spoil the format
    // tests.
    std::string out = platform::runShellCapture("file " + devicePath + " | awk -F \" \" '{print $2}'");
    if (out.size() > 128) out.resize(128);
    const size_t zero = out.find('\0');
    if (zero != std::string::npos) out.resize(zero);
    return out;
}

}  // namespace

// Copies the bytes from dataStart up to, but not including, dataEnd: 100 and 350 give a file of
// 250 bytes. The answer is the device path, not the resolved one, when the file is in place, and
// otherwise whatever onMissing returns. When the source or the part file cannot be opened, the
// answer is an empty string and onMissing is not called.
std::string createUpgradeFile(const SFwChipProgram* program, const SUpgradeFileTarget& target,
                              const std::function<std::string(const std::string& path)>& onMissing) {
    createDirectories(platform::resolvePath(target.directory));
    const std::string local = platform::resolvePath(target.file);
    // The file of an earlier upgrade is never taken for this one's, and
    // this one's bytes sit under a name of their own until they are whole.
    removeRegularFile(local);
    const std::string part = staging::partName(local);
    // The part file is opened after the source, so a null program or an unreadable one leaves no
    // part file behind.
    FilePtr in(program != nullptr ? std::fopen(program->path.c_str(), "rb") : nullptr);
    FilePtr out(in ? std::fopen(part.c_str(), "wb") : nullptr);
    if (!in || !out) {
        logging::error("Failed to open files");
        return {};
    }
    std::vector<char> buffer(target.chunk);
    // Both ends are widened to signed 64 bits first, so an end below the start gives a negative
    // length that skips the loop instead of wrapping to a huge count.
    int64_t length = static_cast<int64_t>(program->dataEnd) - static_cast<int64_t>(program->dataStart);
    bool positioned = std::fseek(in.get(), static_cast<long>(program->dataStart), SEEK_SET) == 0;
    bool whole = true;
    while (length > 0 && whole) {
        // Cleared in each round, so bytes of the previous chunk cannot stand in for bytes that
        // were not read.
        std::fill(buffer.begin(), buffer.end(), 0);
        const size_t n = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(target.chunk)));
        if (positioned) positioned = std::fread(buffer.data(), 1, n, in.get()) == n;
        whole = std::fwrite(buffer.data(), 1, n, out.get()) == n;
        length -= static_cast<int64_t>(n);
        // The service's stop ends a long copy between chunks.
        if (length > 0 && platform::workStopRequested()) whole = false;
    }
    in.reset();
    // The call stands left of && so that it runs even after a failed write. Buffered bytes may
    // fail to reach the disk as late as the flush or the close, so both results count.
    whole = std::fflush(out.get()) == 0 && whole;
    // release() gives up the pointer before the close, otherwise the deleter would close the same
    // file a second time.
    whole = std::fclose(out.release()) == 0 && whole;
    // The final name appears through this rename alone, so a half-written package is never found
    // under it. After a failed write or a stop the part file is dropped, the final name stays
    // absent and onMissing gives the answer.
    if (!whole || !renamePath(part, local)) {
        logging::error("{} not written whole", target.file);
        removeRegularFile(part);
    }
    if (!isRegularFile(local)) return onMissing(target.file);
    return target.file;
}

bool isGzipFile(const std::string& devicePath) { return fileTypeWord(devicePath).find("gzip") != std::string::npos; }

bool isZipFile(const std::string& devicePath) { return fileTypeWord(devicePath).find("Zip") != std::string::npos; }

// Runs the step on the caller's thread in a fixed order: before, the work, outcome, the end of the
// progress thread, after, sync and the closing report. The result has to be set by the work or by
// outcome, since nothing here derives it from succeeded.
bool upgradeGzip(CFwUpgradeBase& upgrader, const std::string& path, const SUnpackStep& step) {
    logging::info("upgradeGzip : {}", path);
    // Joined however the step is left; the estimate ends on its own.
    CJoinedThread progress([&upgrader] { upgrader.fakeProgress(); }, nullptr);
    if (step.before) step.before();
    // A step's own run takes precedence, and command is then ignored; the main firmware unpacks
    // this way, the boards and the image library use the shell.
    const bool succeeded = step.run ? step.run() : upgrader.runShellCommand(step.command, step.final);
    if (step.outcome) step.outcome(succeeded);
    // The progress thread must be over before 10000 is set below, or a late estimate could replace
    // the final value.
    progress.awaitEnd();
    if (step.after) step.after();
    platform::runShellCommand("sync");
    upgrader.setUpgradePercent(10000);
    upgrader.reportUpgradeStatus();
    // The result is asked rather than succeeded, because outcome may still refuse a package whose
    // unpacking went well.
    if (upgrader.result() == 0 && step.completionLine != nullptr) logging::info("{}", step.completionLine);
    return true;
}

}  // namespace rkstaging

CRKMainFwUpgrade::CRKMainFwUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const SFrameRoute& route, CJobCreator creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator) {
    logging::debug("CRKMainFwUpgrade constructed");
}

void CRKMainFwUpgrade::lockIO(bool lock) { logging::info("CRKMainFwUpgrade lockIO: {}", lock); }

// The update folder is not emptied first, unlike the board folders: the tree in it stays until
// install() has a checked one to put there, and the package itself may lie in it.
void CRKMainFwUpgrade::upgrade() {
    static constexpr rkstaging::SUpgradeFileTarget kTarget{kUpdateDir, kArchive, 10485760};
    // The returned name still goes through the format test below, which turns a missing file down
    // with the same result 2.
    const std::string path = rkstaging::createUpgradeFile(m_program, kTarget, [this](const std::string& file) {
        logging::error("CRKMainFwUpgrade error : create upgrade file failed");
        removeRegularFile(platform::resolvePath(file));
        setUpgradeResult(2);
        setUpgradePercent(10000);
        reportUpgradeStatus();
        return file;
    });
    if (rkstaging::isGzipFile(path)) {
        rkstaging::SUnpackStep step;
        step.run = [this] { return unpack(); };
        step.outcome = [this](bool succeeded) {
            // No result is set here, because unpack() has already set 3 on each of its failing
            // ways out.
            if (!succeeded) {
                logging::error("unzip rk Upgrade file failed");
                return;
            }
            logging::info("unzip rk Upgrade file success");
            afterUnpack();
        };
        step.completionLine = "CRKMainFwUpgrade upgrade succeed";
        rkstaging::upgradeGzip(*this, path, step);
        return;
    }
    logging::error("CRKMainFwUpgrade error : upgrade file format not supported");
    removeRegularFile(platform::resolvePath(kArchive));
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}

// On success m_staging names the unpacked tree and the result is still open for afterUnpack() to
// decide. On failure the result is 3 and no staging folder is kept.
bool CRKMainFwUpgrade::unpack() {
    // A fresh folder of its own: nothing of an earlier upgrade, and not the
    // folder the package lies in.
    m_staging = staging::makeStagingDir(platform::resolvePath(kWorkDir), "update");
    if (m_staging.empty()) {
        setUpgradeResult(3);
        return false;
    }
    STarExtractStats stats;
    const ETarResult r =
        extractTarGz(platform::resolvePath(kArchive), m_staging, &stats, stagingTarLimits(m_staging, m_ratioAllowance));
    if (r == ETarResult::Ok) return true;
    logging::error("CRKMainFwUpgrade: unpacking {} ended {} after {} entries, {} bytes written, {} inflated, {} refused",
                   kArchive, tarResultName(r), stats.entries, stats.written, stats.inflated, stats.refused);
    // An extraction that stopped early may have written some entries already, so the partial tree
    // goes before the failure is returned.
    discardStaging();
    setUpgradeResult(3);
    return false;
}

// May be called repeatedly, and after install(): an emptied m_staging makes it do nothing, and the
// test keeps an empty path away from removeDirTree.
void CRKMainFwUpgrade::discardStaging() {
    if (!m_staging.empty()) removeDirTree(m_staging);
    m_staging.clear();
}

// Puts the staged tree in the update folder's place. False leaves m_staging set, so that the
// caller's discardStaging() still finds the tree to remove.
bool CRKMainFwUpgrade::install() {
    const std::string update = platform::resolvePath(kUpdateDir);
    // The package lies in the folder the tree replaces: another name of it
    // goes with the new tree (an entry of its name gives way).
    if (m_program != nullptr && getParentPath(m_program->path) == update) {
        const std::string name = m_staging + "/" + std::filesystem::path(m_program->path).filename().string();
        removePath(name);
        // A hard link gives the same bytes a second name without copying them: a package p.tgz in
        // the update folder also becomes p.tgz in the staged tree and outlives the old folder.
        // link() refuses a name that exists, hence the removal before it. A failure returns while
        // the old tree is still untouched.
        if (::link(m_program->path.c_str(), name.c_str()) != 0) {
            logging::error("CRKMainFwUpgrade: cannot keep {} with the new tree: {}", m_program->path,
                           std::strerror(errno));
            return false;
        }
    }
    if (!staging::replaceTree(m_staging, update)) return false;
    // The tree now belongs to the update folder, so discardStaging() must find nothing to remove.
    m_staging.clear();
    return true;
}

// Decides the result of an unpacked package: 0 when the tree is installed, 1 when its .bin program
// is refused, 2 when update.sh is missing, the program folder cannot be listed or the installation
// fails.
void CRKMainFwUpgrade::afterUnpack() {
    if (!isRegularFile(m_staging + "/update.sh")) {
        logging::error("upgradeGzip : upgrade script not exists");
        setUpgradeResult(2);
        removeRegularFile(platform::resolvePath(kArchive));
        discardStaging();
        return;
    }
    switch (isBinValid()) {
        case EProgramCheck::Valid:
            // Only a whole, checked tree takes the update folder's place.
            setUpgradeResult(install() ? 0 : 2);
            break;
        case EProgramCheck::Invalid:
            logging::error("upgradeGzip : upgrade file not valid");
            removeRegularFile(platform::resolvePath(kArchive));
            setUpgradeResult(1);
            break;
        case EProgramCheck::Unreadable:
            removeRegularFile(platform::resolvePath(kArchive));
            setUpgradeResult(2);
            break;
    }
    // Removes a refused tree or one that install() could not place; after a successful install
    // m_staging is empty and this does nothing.
    discardStaging();
}

// Judges the first listed entry with ".bin" anywhere in its name, so "a.bin.old" counts too, and
// looks at no further one. A program folder without such an entry passes as Valid, while a folder
// that cannot be listed is Unreadable.
CRKMainFwUpgrade::EProgramCheck CRKMainFwUpgrade::isBinValid() {
    // Logged by the names the files take once the tree is in place.
    const std::string dir = std::string(kUpdateDir) + "/program";
    logging::info("file dir {}", dir);
    std::vector<SDirEntry> entries;
    if (!listDirEntries(m_staging + "/program", entries)) {
        // An archive without a program folder cannot be judged: refused.
        logging::error("upgradeGzip : cannot list {}: {}", dir, std::strerror(errno));
        return EProgramCheck::Unreadable;
    }
    std::string program;
    for (const SDirEntry& entry : entries) {
        const std::string full = dir + "/" + entry.name;
        logging::info("first file name:{}", full);
        if (full.find(".bin") != std::string::npos) {
            program = entry.name;
            break;
        }
    }
    if (program.empty()) return EProgramCheck::Valid;

    const std::string shown = dir + "/" + program;
    const std::string local = m_staging + "/program/" + program;
    const int64_t size = getFileSize(local);
    // A file shorter than its trailer holds no trailer at all.
    if (size < static_cast<int64_t>(sizeof(SArmVerInfo))) {
        logging::error("CRKMainFwUpgrade::isBinValid file {} fileLen = {}", shown, size);
        return EProgramCheck::Invalid;
    }
    uint8_t trailer[sizeof(SArmVerInfo)] = {};
    std::ifstream in(local, std::ios::binary);
    // The trailer is the last sizeof(SArmVerInfo) bytes: if that were 32, a file of 1000 bytes
    // would be read from offset 968. The size test above keeps this offset from going negative.
    in.seekg(size - static_cast<int64_t>(sizeof(trailer)));
    in.read(reinterpret_cast<char*>(trailer), sizeof(trailer));
    if (!in || in.gcount() != static_cast<std::streamsize>(sizeof(trailer))) {
        logging::error("CRKMainFwUpgrade::isBinValid cannot read {}", shown);
        return EProgramCheck::Invalid;
    }
    if (!checkMainBoardProgramValidity(trailer, sizeof(trailer))) return EProgramCheck::Invalid;
    logging::info("MainBoardProgram valid");
    return EProgramCheck::Valid;
}

// Accepts a trailer when its mark, its checksum and five identity fields all match the constants
// below. The checksum comes before the fields, so a logged field mismatch concerns a trailer whose
// sum was right.
bool CRKMainFwUpgrade::checkMainBoardProgramValidity(const uint8_t* trailer, uint32_t length) {
    constexpr uint8_t kVideoProcessorType = 0x22;
    constexpr uint8_t kPcbCompatibleSetNum = 1;
    constexpr uint8_t kProgramType = 2;
    constexpr uint8_t kChipIdx = 0;
    constexpr uint8_t kProductType = 0;
    // The low byte of the length is what counts, so 256 would be taken as 0 and refused; the
    // structure has to stay below 256 bytes for the call in isBinValid() to pass.
    if (trailer == nullptr || (length & 0xFF) < sizeof(SArmVerInfo)) return false;
    SArmVerInfo info;
    // Copied rather than cast, since a byte array need not be aligned for the structure. The
    // structure's layout is the file's layout, so moving a field changes what is read.
    std::memcpy(&info, trailer, sizeof(info));
    if (std::memcmp(info.ArmHead, "ARM:", 4) != 0) {
        logging::error("checkMainBoardProgramValidity Failed pVerInfo->ArmHead error");
        return false;
    }
    uint8_t sum = 0;
    // Adds up the bytes except the last one and keeps the low 8 bits: 200 + 100 gives 44.
    for (size_t i = 0; i + 1 < sizeof(SArmVerInfo); ++i) sum = static_cast<uint8_t>(sum + trailer[i]);
    if (sum != info.checkSum) {
        logging::error("checkMainBoardProgramValidity Failed checkSum = {},pVerInfo->checkSum = {}", sum, info.checkSum);
        return false;
    }
    // From here on the fields tell whether the program is meant for this device; one mismatch is
    // enough to refuse it, which afterUnpack() turns into result 1.
    if (info.senderType != kVideoProcessorType) {
        logging::error("checkMainBoardProgramValidity Failed VIDEO_PROCESSOR_TYPE = {},pVerInfo->senderType = {}",
                       kVideoProcessorType, info.senderType);
        return false;
    }
    if (info.deviceType != kProductType) {
        logging::error("checkMainBoardProgramValidity Failed PRODUCT_TYPE = {},pVerInfo->deviceType= {}", kProductType,
                       info.deviceType);
        return false;
    }
    if (info.chipSerialNumber != kChipIdx) {
        logging::error("checkMainBoardProgramValidity Failed CHIP_IDX = {},pVerInfo->chipSerialNumber= {}", kChipIdx,
                       info.chipSerialNumber);
        return false;
    }
    if (info.armProgramType != kProgramType) {
        logging::error("checkMainBoardProgramValidity Failed PROGRAM_TYPE = {},pVerInfo->armProgramType= {}",
                       kProgramType, info.armProgramType);
        return false;
    }
    if (info.pcbCompatibleSetNum != kPcbCompatibleSetNum) {
        logging::error(
            "checkMainBoardProgramValidity Failed PCB_COMPATIBLE_SET_NUM = {},pVerInfo->pcbCompatibleSetNum = {}",
            kPcbCompatibleSetNum, info.pcbCompatibleSetNum);
        return false;
    }
    return true;
}
