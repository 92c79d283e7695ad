#include "params/backup/BackUpJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include "platform/Thread.h"
#include <vector>

#include "platform/Log.h"

#include "core/loop/LoopDoor.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceMonitoringInfo.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/backup/BackUpFiles.h"
#include "params/save/BaseSaveParam.h"
#include "params/load/LoadParam.h"
#include "model/state/PresetCyclingPause.h"
#include "params/ParamsServices.h"
#include "platform/Platform.h"
#include "platform/WorkBoundary.h"
#include "protocol/PostChangeServices.h"
#include "util/Configure.h"
#include "util/BackUpFolder.h"
#include "util/FileUtils.h"

namespace {

constexpr uint16_t kProcessorBasicInfoBlock = 96;
constexpr uint16_t kDataBackUpBlock = 132;
constexpr uint16_t kMonitoringInfoBlock = 137;
constexpr uint16_t kOtherProcessInfoBlock = 138;
constexpr uint16_t kRunningStatus = 255;
constexpr const char* kImageLibStore = "/data/local/imageLibrary";
constexpr const char* kImageLibZip = "imageLibrary.zip";
// How the backup package built in the temporary directory ends its name.
constexpr const char* kBackUpPackageSuffix = "-backup.zip";
// A copy into the image library's storage untouched for this long is a leftover.
constexpr time_t kLibraryCopyQuietSeconds = 60;

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const SReplyTarget& originOf(const SBackUpJobContext& c) { return c.m_reply; }

// Records the progress of a work kind in the model.
void setProgress(const SBackUpEnv& env, EDeviceWorkStatus kind, uint16_t progress, uint16_t status) {
    tagSDeviceWorkProcessInfo info;
    info.progress = progress;
    info.status = status;
    // A job never writes the model: the record is set on the loop.
    CBasicData& device = env.deviceRecord();
    env.loopDoor().runModelWork([&] { device.setDeviceWorkProcessInfo(kind, info); });
}

// Records in the model that a work kind is under way, until end() or the
// mark goes: a job that fails midway (memory ran out) still ends its
// progress thread, which runs while the kind is busy. Declared after that
// thread, so it goes first.
class CBusyMark {
public:
    CBusyMark(const SBackUpEnv& env, EDeviceWorkStatus kind)
        : m_model(env.deviceModel()), m_loop(env.loopDoor()), m_kind(kind) {
        m_loop.runModelWork([this] { m_model.setDeviceWorkStatus(m_kind, true); });
    }
    ~CBusyMark() { end(); }
    CBusyMark(const CBusyMark&) = delete;
    CBusyMark& operator=(const CBusyMark&) = delete;
    void end() {
        // On the loop; a post that cannot be made (memory run short) fails
        // here alone, never out of the destructor.
        if (m_held) {
            workboundary::run("backup busy mark", [this] {
                m_loop.runModelWork([this] { m_model.setDeviceWorkStatus(m_kind, false); });
            });
        }
        m_held = false;
    }

private:
    CDeviceSimulatorHelper& m_model;
    ILoopDoor& m_loop;
    EDeviceWorkStatus m_kind;
    bool m_held = true;
};

// The progress thread of a manual backup or a restore, joined on every path.
class CProgressThread {
public:
    CProgressThread(SBackUpJobContext& context, int32_t type)
        : m_thread([&context, type] { context.sendProgressToHost(type); }) {}
    ~CProgressThread() { awaitEnd(); }
    void awaitEnd() {
        if (m_thread.joinable()) m_thread.awaitEnd();
    }

private:
    platform::Thread m_thread;
};

void commonEnd(SBackUpJobContext& c, int32_t type, uint64_t value) {
    const SReplyTarget origin = originOf(c);
    IUploadRequests& uploads = c.m_env.uploadRequester();
    uploads.requestUpload(withReply({.codes = {kProcessorBasicInfoBlock, kDataBackUpBlock}}, origin));
    if (type == EBackUpJobType_Manual || (type == EBackUpJobType_Delete && backUpTypeOf(value) == 1)) {
        CDeviceSimulatorHelper& model = c.m_env.deviceModel();
        c.m_env.loopDoor().runAndWait([&model] { model.getDeviceMonitoringInfo().updateBackUpStorageUsage(); });
        uploads.requestUpload(withReply({.codes = {kMonitoringInfoBlock}}, origin));
    }
    platform::syncFileSystems();
}

// The blocks as the progress of a work kind (no output group).
SUploadRequest workProgress(EDeviceWorkStatus kind, DataBlockCodes codes) {
    return {.kind = EUploadKind::WorkProgress, .codes = std::move(codes), .item = static_cast<uint32_t>(kind)};
}

void finishProgress(SBackUpJobContext& c, EDeviceWorkStatus kind, bool ok, const DataBlockCodes& codes,
                    uint16_t failure = SBackUpJobContext::kFailedStatus) {
    setProgress(c.m_env, kind, 10000, ok ? 0 : failure);
    c.m_env.uploadRequester().requestUpload(withReply(workProgress(kind, codes), originOf(c)));
}

// The whole-state lane's ticket for a backup or a restore, or null (logged)
// while other such work (an import, a reset, a load) holds the lane: the
// job is then refused as busy and changes nothing.
CWholeStateLane::Ticket enterLane(CWholeStateLane& lane, CWholeStateLane::EWork work, const char* what) {
    CWholeStateLane::Ticket ticket = lane.tryEnter(work);
    if (!ticket) {
        logging::error("{}: {} is running, refused as busy", what, CWholeStateLane::nameOf(lane.holder()));
    }
    return ticket;
}

void runManualBackUp(SBackUpJobContext& c, const std::string& name) {
    if (!isSafeBackUpName(name)) {
        logging::error("{}: backup name refused (1 to {} bytes, no path separators, \"..\" or control characters)",
                      "manualBackUp", kMaxBackUpNameLength);
        finishProgress(c, EDeviceWorkStatus_BackUp, false, {kOtherProcessInfoBlock});
        return;
    }
    const std::optional<uint32_t> next = c.nextBackUpIdx(EBackUpJobType_Manual);
    if (!next) {
        logging::error("{}: no backup idx, backup {} not made", "manualBackUp", name);
        finishProgress(c, EDeviceWorkStatus_BackUp, false, {kOtherProcessInfoBlock});
        return;
    }
    const uint32_t idx = *next;
    const CWholeStateLane::Ticket ticket =
        enterLane(c.m_env.wholeStateLane(), CWholeStateLane::EWork::BackUp, "manualBackUp");
    if (!ticket) {
        finishProgress(c, EDeviceWorkStatus_BackUp, false, {kOtherProcessInfoBlock}, SBackUpJobContext::kBusyStatus);
        return;
    }
    c.m_env.paramsUpward().exportImageLib(idx, true, "");
    c.calculateBackUpPossessTime(EBackUpJobType_Manual, 0);
    bool ok = false;
    {
        CProgressThread progress(c, EBackUpJobType_Manual);
        CBusyMark busy(c.m_env, EDeviceWorkStatus_BackUp);
        c.waitImbLibPackZipFlish(EBackUpJobType_Manual);
        const bool libraryPacked = c.readPackZipState() == 1;
        if (!libraryPacked) {
            // No peer packed the library (none registered, or it failed or stayed silent).
            logging::warn("{}: the image-library peer did not export the library, it is not included", "manualBackUp");
        }
        const std::string package = c.generateBackUpPackage();
        ok = !package.empty() && c.manualGenerate(package, name, 0, idx);
        // Without the peer's library the backup has its parameter package
        // only: there is no library file to place beside it.
        if (ok && libraryPacked) {
            c.manualGenerate(platform::resolvePath(kImageLibStore) + "/" + kImageLibZip, name, 1, idx);
        }
        if (ok) {
            c.rotateBackUpFiles(EBackUpJobType_Manual);
        } else {
            if (!package.empty()) removeRegularFile(package);
            logging::error("{}: backup {} not made", "manualBackUp", name);
        }
        busy.end();
        progress.awaitEnd();
    }
    finishProgress(c, EDeviceWorkStatus_BackUp, ok, {kOtherProcessInfoBlock});
}

// The preset cycling held still while a restore rewrites the groups, and
// let go on every way out.
class CCyclingHeld {
public:
    explicit CCyclingHeld(IPresetCyclingPause& cycling) : m_cycling(cycling) { m_cycling.pausePresetCycling(); }
    ~CCyclingHeld() { end(); }
    CCyclingHeld(const CCyclingHeld&) = delete;
    CCyclingHeld& operator=(const CCyclingHeld&) = delete;
    void end() {
        if (m_held) m_cycling.resumePresetCycling();
        m_held = false;
    }

private:
    IPresetCyclingPause& m_cycling;
    bool m_held = true;
};

void runRestore(SBackUpJobContext& c, uint64_t value) {
    const CWholeStateLane::Ticket ticket =
        enterLane(c.m_env.wholeStateLane(), CWholeStateLane::EWork::Restore, "restore");
    if (!ticket) {
        finishProgress(c, EDeviceWorkStatus_Restore, false, {kOtherProcessInfoBlock, kDataBackUpBlock},
                       SBackUpJobContext::kBusyStatus);
        return;
    }
    CCyclingHeld cycling(c.m_env.presetCycling());
    c.calculateBackUpPossessTime(EBackUpJobType_Restore, value);
    bool restored = false;
    bool saved = false;
    {
        CProgressThread progress(c, EBackUpJobType_Restore);
        CBusyMark busy(c.m_env, EDeviceWorkStatus_Restore);
        restored = c.restoreBackUp(value);
        // Done is reported once the restored parameters are on disk: a
        // stop right after it must not lose them. A refused package left
        // the model as it was and is not saved.
        if (restored) saved = saveAllParamNow(c.m_env.paramsUpward(), c.m_env.saveRequester());
        if (restored && !saved) logging::error("{}: the restored parameters are not on disk yet", "restore");
        busy.end();
        progress.awaitEnd();
    }
    finishProgress(c, EDeviceWorkStatus_Restore, restored && saved, {kOtherProcessInfoBlock, kDataBackUpBlock});
    if (restored) c.m_env.uploadRequester().requestUpload(withReply({.kind = EUploadKind::All}, originOf(c)));
    cycling.end();
    platform::syncFileSystems();
}

void runAutoBackUp(SBackUpJobContext& c) {
    // A package of a model under an import or a reset would be neither.
    const CWholeStateLane::Ticket ticket =
        enterLane(c.m_env.wholeStateLane(), CWholeStateLane::EWork::BackUp, "autoBackUp");
    if (!ticket) return;
    const std::optional<uint32_t> idx = c.nextBackUpIdx(EBackUpJobType_Auto);
    if (!idx) {
        logging::error("{}: no backup idx, automatic backup not made", "autoBackUp");
        return;
    }
    const std::string package = c.generateBackUpPackage();
    if (!package.empty() && c.autoGenerate(package, *idx)) {
        c.rotateBackUpFiles(EBackUpJobType_Auto);
        return;
    }
    // A package that found no place is not kept: each failed attempt would
    // leave a whole one behind.
    if (!package.empty()) removeRegularFile(package);
    logging::error("{}: automatic backup not made", "autoBackUp");
}

// The export carries what the backup holds: its parameter package, and the
// library's package when the backup has one. A backup made while the
// image-library peer was silent (every automatic backup) has none, and its
// parameters are exported without it: missing pictures are no reason to
// strand the settings on the unit. False when there is no backup or its
// library could not be staged: the job ends there. Either way the export's
// taker is released at once, with the complete flag set only for a written
// file.
bool runExport(SBackUpJobContext& c, uint64_t value) {
    if (c.m_owner != nullptr) c.m_owner->setBackupComplete(false);
    // Whatever an earlier export left there is nobody's now: the taker is
    // handed only the file this job writes.
    recreateDir(c.m_exportTmpDir);
    const std::string package = c.findBackUpFile(value);
    if (package.empty()) {
        logging::error("{}: no backup of type {} idx {} to export", "exportBackUp", backUpTypeOf(value),
                       backUpFileIdOf(value));
        if (c.m_owner != nullptr) c.m_owner->finishExport({});
        return false;
    }
    const std::string source = c.findImageLibBackUpFile(value);
    if (source.empty()) {
        logging::info("{}: backup idx {} holds no image-library package, its parameters are exported without one",
                      "exportBackUp", backUpFileIdOf(value));
    } else {
        const std::string target = platform::resolvePath(kImageLibStore) + "/" + kImageLibZip;
        if (!copyFile(source, target)) {
            logging::error("copy src image:{} to target image:{} Failed", source, target);
            if (c.m_owner != nullptr) c.m_owner->finishExport({});
            return false;
        }
        grantFullAccess(target);
        c.m_env.paramsUpward().exportImageLib(backUpFileIdOf(value), false, target);
        // The peer packs the same library as for a manual backup: the same budget.
        c.calculateBackUpPossessTime(EBackUpJobType_Manual, value);
        c.waitImbLibPackZipFlish(EBackUpJobType_Export);
    }
    const std::string exported = c.generateExportFile(package, fileNameOf(package), !source.empty());
    if (c.m_owner != nullptr) c.m_owner->finishExport(exported);
    if (exported.empty()) logging::error("{}: no export file written", "exportBackUp");
    return true;
}

}  // namespace

SBackUpJobContext::SBackUpJobContext(const SReplyTarget& reply, SBackUpEnv env, CParamBackUp* owner)
    : m_reply(reply), m_env(std::move(env)), m_owner(owner) {
    CConfigure configure;
    m_autoBackUpDir = configure.getAutoBackUpDir();
    m_manualBackUpDir = configure.getManualBackUpDir();
    m_backUpTmpDir = configure.getBackUpDataTmpDir();
    m_backUpImageLibraryDir = configure.getBackUpImageLibraryDir();
    m_exportTmpDir = configure.getExportTmpDir();
}

std::optional<uint32_t> SBackUpJobContext::nextBackUpIdx(int32_t type) const {
    if (type != EBackUpJobType_Manual && type != EBackUpJobType_Auto) return 0;
    const std::string& dir = type == EBackUpJobType_Manual ? m_manualBackUpDir : m_autoBackUpDir;
    // A folder that could not be read is no empty folder: idx 0 would stand
    // beside the backups it holds, hidden from the list.
    const std::optional<BackUpFiles> backUps = readBackUpFolder(dir);
    if (!backUps) return std::nullopt;
    if (backUps->empty()) return 0;
    const uint32_t highest = backUps->rbegin()->first;
    // Never wraps onto a backup that is still there.
    if (highest >= kMaxBackUpIdx) {
        logging::error("{}: no backup idx left above {}", "nextBackUpIdx", kMaxBackUpIdx);
        return std::nullopt;
    }
    return highest + 1;
}

void SBackUpJobContext::rotateBackUpFiles(int32_t type) {
    if (type != EBackUpJobType_Manual && type != EBackUpJobType_Auto) return;
    const std::string& dir = type == EBackUpJobType_Manual ? m_manualBackUpDir : m_autoBackUpDir;
    const std::optional<BackUpFiles> backUps = readBackUpFolder(dir);
    if (!backUps) return;  // nothing is removed on a reading we could not make
    size_t excess = backUps->size() > kMaxBackUps ? backUps->size() - kMaxBackUps : 0;
    for (auto it = backUps->begin(); excess > 0; ++it, --excess) {
        logging::info("{}: removing {}", "rotateBackUpFiles", it->second.fileName);
        removeRegularFile(it->second.path);
        if (type == EBackUpJobType_Manual) {
            const std::string imageLib = findIn(m_backUpImageLibraryDir, it->first);
            if (!imageLib.empty()) removeRegularFile(imageLib);
        }
    }
}

uint32_t restoreEstimateSeconds(int64_t packageSize) {
    // The size as an unsigned 32-bit number: -1 reads as the largest.
    const auto size = static_cast<uint32_t>(packageSize);
    return std::min<uint32_t>(size >= 1048576 ? size / 15728640 + 3 : 3, 32);
}

uint32_t manualBackUpEstimateSeconds(uint64_t usedBytes) {
    return static_cast<uint32_t>(std::min<uint64_t>(usedBytes >= 104857600 ? usedBytes / 104857600 * 6 + 6 : 3, 32));
}

uint32_t SBackUpJobContext::calculateBackUpPossessTime(int32_t type, uint64_t value) {
    uint32_t seconds = 3;
    if (type == EBackUpJobType_Restore) {
        const std::string path = findBackUpFile(value);
        const int64_t size = path.empty() ? 0 : getFileSize(path);
        seconds = restoreEstimateSeconds(size);
        logging::info("{} loadFilePath {} size {}", "calculateBackUpPossessTime", path, static_cast<uint32_t>(size));
    } else if (type == EBackUpJobType_Manual) {
        uint64_t total = 10240;
        uint64_t used = 0;
        m_env.loopDoor().runAndWait([&] {
            const SImageLibInfo& imageLib = m_env.deviceRecord().getImageLibInfo();
            if (imageLib.isCapacityValid() != 0) imageLib.getCapacity(total, used);
        });
        logging::info("{} usedStoreSize {} ", "calculateBackUpPossessTime", used);
        seconds = manualBackUpEstimateSeconds(used);
    }
    m_backupTime = seconds;
    logging::info("{} backupTime {}", "calculateBackUpPossessTime", seconds);
    return seconds;
}

void SBackUpJobContext::sendProgressToHost(int32_t type) {
    const EDeviceWorkStatus kind = type == EBackUpJobType_Restore ? EDeviceWorkStatus_Restore : EDeviceWorkStatus_BackUp;
    const uint32_t pause = m_backupTime == 0 ? 1 : m_backupTime / 4;
    const SReplyTarget origin = originOf(*this);
    for (uint16_t p = 0; p <= 8000; p += 2000) {
        setProgress(m_env, kind, p, kRunningStatus);
        m_env.uploadRequester().requestUpload(withReply(workProgress(kind, {kOtherProcessInfoBlock}), origin));
        m_env.uploadRequester().requestUpload(withReply({.codes = {kProcessorBasicInfoBlock}}, origin));
        if (pause != 0) m_env.sleepSeconds(pause);
    }
    uint16_t p = 8000;
    for (;;) {
        const bool busy = m_env.deviceModel().getDeviceWorkStatus(kind);
        p = static_cast<uint16_t>(std::min(p + 100, 9500));
        setProgress(m_env, kind, p, kRunningStatus);
        m_env.uploadRequester().requestUpload(withReply(workProgress(kind, {kOtherProcessInfoBlock}), origin));
        logging::info("{} slowImportPerctent {}  workNotFinishFlag {} ", "sendProgressToHost", p, busy);
        m_env.sleepSeconds(1);
        // A stopping service's waits take no time: the job's own end says the rest.
        if (!busy || (m_owner != nullptr && m_owner->waitsInterrupted())) break;
    }
}

int32_t SBackUpJobContext::readPackZipState() const {
    int32_t state = 0;
    m_env.loopDoor().runAndWait(
        [&] { state = m_env.deviceRecord().getImageLibInfo().getPackZipState(); });
    return state;
}

void SBackUpJobContext::waitImbLibPackZipFlish(int32_t type) {
    if (type != EBackUpJobType_Manual && type != EBackUpJobType_Export) return;
    uint32_t remaining = m_backupTime;
    m_imageLibWaiting = 1;
    while (readPackZipState() != 1) {
        if (remaining != 0) {
            remaining -= std::min<uint32_t>(remaining, 2);
        } else {
            m_env.loopDoor().runAndWait(
                [this] { m_env.deviceRecord().getImageLibInfo().setPackZipState(0); });
        }
        logging::info("{} backUpTime {}", "waitImbLibPackZipFlish", remaining);
        // The peer is another program: its answer takes its own time.
        m_env.waitForPeer(std::chrono::seconds(2));
        if (readPackZipState() != 255) break;
    }
    m_imageLibWaiting = 0;
}

std::string SBackUpJobContext::generateBackUpPackage() {
    SSaveParamJob job;
    job.type = ESaveParamType_All;
    CSaveAllParam writer(job, m_backUpTmpDir, m_env.deviceModel(), &m_env.paramsUpward());
    writer.setIsBackup(true);
    std::string path;
    if (m_env.loopDoor().runAndWait([&] { writer.takeSnapshot(); })) {
        path = writer.saveParam(true, 0);
        if (!path.empty()) writer.logDoneLines();
    } else {
        logging::error("{}: the model could not be read", "generateBackUpPackage");
    }
    removeDirTree(m_backUpTmpDir);
    return path;
}

bool SBackUpJobContext::manualGenerate(const std::string& source, const std::string& name, int32_t fileType,
                                       uint32_t idx) {
    if (fileType == 0) {
        return placeBackUpFile(source, m_manualBackUpDir, name + "_idx" + std::to_string(idx) + ".zip",
                               EBackUpPlaceCheck::Package);
    }
    if (fileType == 1) {
        return placeBackUpFile(source, m_backUpImageLibraryDir,
                               name + "_imageLibrary_idx" + std::to_string(idx) + ".zip",
                               EBackUpPlaceCheck::LibraryFile);
    }
    logging::error("{} fileType error", "manualGenerate");
    return false;
}

bool SBackUpJobContext::autoGenerate(const std::string& source, uint32_t idx) {
    return placeBackUpFile(source, m_autoBackUpDir, "backup_idx" + std::to_string(idx) + ".zip",
                           EBackUpPlaceCheck::Package);
}

std::string SBackUpJobContext::findIn(const std::string& dir, uint32_t fileId) const {
    const std::optional<BackUpFiles> backUps = readBackUpFolder(dir);
    if (!backUps) return {};
    const auto it = backUps->find(fileId);
    return it == backUps->end() ? std::string() : it->second.path;
}

std::string SBackUpJobContext::findBackUpFile(uint64_t value) const {
    switch (backUpTypeOf(value)) {
        case 0: return findIn(m_autoBackUpDir, backUpFileIdOf(value));
        case 1: return findIn(m_manualBackUpDir, backUpFileIdOf(value));
        default: return {};
    }
}

std::string SBackUpJobContext::findImageLibBackUpFile(uint64_t value) const {
    if (backUpTypeOf(value) != 1) return {};
    return findIn(m_backUpImageLibraryDir, backUpFileIdOf(value));
}

void SBackUpJobContext::deleteBackUpFiles(uint64_t value) {
    const std::string package = findBackUpFile(value);
    const std::string imageLib = findImageLibBackUpFile(value);
    if (!package.empty()) removeRegularFile(package);
    if (!imageLib.empty()) removeRegularFile(imageLib);
}

bool SBackUpJobContext::renameBackUp(uint64_t value, const std::string& newName) {
    if (!isSafeBackUpName(newName)) {
        logging::error("{}: new name refused (1 to {} bytes, no path separators, \"..\" or control characters)",
                      "renameBackUp", kMaxBackUpNameLength);
        return false;
    }
    const std::string path = findBackUpFile(value);
    if (path.empty()) return false;
    const std::string dir = getParentPath(path);
    // The idx text as written in the old name, leading zeros included.
    static const std::regex kIdx("_idx([0-9]+)\\.zip$");
    std::smatch match;
    const std::string oldName = fileNameOf(path);
    std::string name = newName;
    if (std::regex_search(oldName, match, kIdx)) name += "_idx" + match[1].str() + ".zip";
    const std::string target = dir + "/" + name;
    if (target == path) return true;
    // A file made between a check and a rename would be replaced: the rename
    // itself refuses an existing target.
    if (!renameNoReplace(path, target)) {
        logging::error("{}: {} not renamed to {}, rename refused: {}", "renameBackUp", path, target, std::strerror(errno));
        return false;
    }
    COpProcessorParamFile::syncDir(dir);
    return true;
}

bool SBackUpJobContext::restoreBackUp(uint64_t value) {
    const std::string path = findBackUpFile(value);
    if (path.empty()) {
        logging::error("{}: no backup for type {} idx {}", "restoreBackUp", backUpTypeOf(value), backUpFileIdOf(value));
        return false;
    }
    CLoadAllParam loader(m_env.deviceModel(), m_env.loop, &m_env.paramsUpward(), m_env.effects);
    loader.setIsImport(true);
    loader.setInitServices(&m_env.initServices());
    loader.setSleeper([env = m_env](std::chrono::milliseconds wait) { env.sleepFor(wait); });
    return loader.backUpLoadParam(fileNameOf(path), CConfigure().getTmpDir(), getParentPath(path));
}

std::string SBackUpJobContext::generateExportFile(const std::string& packagePath, const std::string& fileName,
                                                  bool peerAsked) {
    SSaveParamJob job;
    job.type = ESaveParamType_All;
    CSaveAllParam writer(job, m_backUpTmpDir, m_env.deviceModel(), &m_env.paramsUpward());
    SImageLibExport imageLib;
    m_env.loopDoor().runAndWait([&] {
        const SImageLibInfo& info = m_env.deviceRecord().getImageLibInfo();
        imageLib = SImageLibExport{info.getPackZipState(), info.getExportZipPath(), peerAsked};
    });
    writer.setImageLibExport(imageLib);
    return writer.generateExportBackupFile(packagePath, fileName);
}

void SBackUpJobContext::sweepTemporaryNames() {
    size_t removed = 0;
    auto remove = [&removed](const std::string& path) {
        if (::unlink(path.c_str()) == 0) ++removed;
    };
    // Packages built in the temporary directory, and copies under way in
    // the backup directories: only this thread writes them, one job at a
    // time, so at a job's start any there is a leftover.
    const std::string tmpDir = CConfigure().getTmpDir();
    for (const std::string& name : listDirectory(tmpDir)) {
        if (COpProcessorParamFile::isTempName(name) && name.ends_with(kBackUpPackageSuffix)) remove(tmpDir + "/" + name);
    }
    for (const std::string* dir : {&m_autoBackUpDir, &m_manualBackUpDir, &m_backUpImageLibraryDir}) {
        for (const std::string& name : listDirectory(*dir)) {
            if (COpProcessorParamFile::isTempName(name)) remove(*dir + "/" + name);
        }
    }
    // The working directory of a package under way (made empty with the context).
    if (!listDirectory(m_backUpTmpDir).empty() && recreateDir(m_backUpTmpDir)) ++removed;
    // The copy into the image library's storage ("imageLibrary.zip.tmpXXXXXX"):
    // a restore or an import copies there too, from another thread, so only
    // a copy nobody has written to for a while is a leftover.
    const std::string store = platform::resolvePath(kImageLibStore);
    const std::string copyPrefix = std::string(kImageLibZip) + ".tmp";
    const time_t now = ::time(nullptr);
    for (const std::string& name : listDirectory(store)) {
        if (name.size() != copyPrefix.size() + 6 || !name.starts_with(copyPrefix)) continue;
        struct stat st {};
        const std::string path = store + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > kLibraryCopyQuietSeconds) {
            remove(path);
        }
    }
    if (removed != 0) logging::info("{}: removed {} leftover(s) of interrupted backups", "sweepTemporaryNames", removed);
}

namespace {

// The job's own work; false when it has no common end.
bool runBackUpJob(SBackUpJobContext& context, const std::string& name, int32_t type, uint64_t value) {
    context.sweepTemporaryNames();
    switch (type) {
        case EBackUpJobType_Manual:
            runManualBackUp(context, name);
            break;
        case EBackUpJobType_Delete:
            context.deleteBackUpFiles(value);
            context.m_env.paramsUpward().deleteImageLibBackUsage(backUpFileIdOf(value));
            break;
        case EBackUpJobType_Restore:
            // A restore has no common end.
            runRestore(context, value);
            return false;
        case EBackUpJobType_Auto:
            runAutoBackUp(context);
            break;
        case EBackUpJobType_Rename:
            context.renameBackUp(value, name);
            break;
        case EBackUpJobType_Export:
            // A failed copy of the library ends the job without a common end.
            if (!runExport(context, value)) return false;
            break;
        default:
            break;
    }
    return true;
}

}  // namespace

void executeBackUpJob(SBackUpJobContext& context, const std::string& name, int32_t type, uint64_t value) {
    logging::info("{}: job type {} value {:#x}", "executeBackUpJob", type, value);
    // A job that fails midway (memory ran out) ends here with its failure
    // reported, as one refused ends: the thread takes the next job.
    bool ended = false;
    const workboundary::EOutcome outcome =
        workboundary::run("backup job", [&] { ended = runBackUpJob(context, name, type, value); });
    if (outcome == workboundary::EOutcome::Done) {
        if (ended) workboundary::run("backup job's end", [&] { commonEnd(context, type, value); });
        return;
    }
    const EDeviceWorkStatus kind = type == EBackUpJobType_Restore ? EDeviceWorkStatus_Restore : EDeviceWorkStatus_BackUp;
    workboundary::run("backup job's end", [&] {
        if (type == EBackUpJobType_Manual || type == EBackUpJobType_Restore) {
            finishProgress(context, kind, false, {kOtherProcessInfoBlock, kDataBackUpBlock});
        }
        // Whoever waits for the export is let go without a file.
        if (type == EBackUpJobType_Export && context.m_owner != nullptr) context.m_owner->finishExport({});
    });
}
