// The file jobs of the process-information worker: the upgrade-package and
// backup-package imports with their progress thread, and the backup export.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include "platform/Thread.h"

#include "platform/Log.h"

#include "core/threads/JoinedThread.h"
#include "jobs/ProcessInfoHandle.h"
#include "jobs/ProcessJobServices.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/JobsModelView.h"
#include "params/load/BackupImport.h"
#include "params/backup/ParamBackUp.h"
#include "params/ParamsServices.h"
#include "platform/Sleep.h"
#include "platform/WorkStop.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "util/Configure.h"
#include "util/FileUtils.h"
#include "platform/Locks.h"

namespace {

constexpr uint8_t kFileJobRunning = 255;
constexpr uint8_t kFileJobOk = 0;
constexpr uint16_t kFileJobFull = 10000;
constexpr uint8_t kFileJobTicks = 50;
constexpr uint16_t kFileJobEstimate = 7000;
constexpr uint32_t kFileJobCopyTicks = 20;
constexpr uint32_t kFileJobSlowTicks = 180;
constexpr uint16_t kFileJobSlowStep = 16;
constexpr uint8_t kFileOpTypeBackup = 4;
constexpr const char* kFileJobPackageName = "Belmor.upgrade.fw";

// The file-operation record is the model's: written on its loop.
void setTransfer(const SJobLinks& links, uint8_t state, uint16_t progress) {
    IJobsModelView& model = links.deviceModel();
    links.loopDoor().runAndWait([&model, state, progress] { model.setFileTransfer(state, progress); });
}
void setFileBusy(const SJobLinks& links, bool busy) {
    IJobsModelView& model = links.deviceModel();
    links.loopDoor().runModelWork([&model, busy] { model.setDeviceWorkBusy(EDeviceWorkStatus_FileCopyOrBackupIo, busy); });
}
void setProcess(const SJobLinks& links, uint8_t state, uint16_t progress) {
    IJobsModelView& model = links.deviceModel();
    links.loopDoor().runAndWait([&model, state, progress] { model.setFileProcess(state, progress); });
}

void uploadFileBlock(IUploadRequests& uploads, const SReplyTarget& origin, uint16_t code) {
    uploads.requestUpload(withReply({.codes = {code}}, origin));
}

// The decimal number as a 32-bit value; none when it does not fit.
bool parseBackupIdx(const std::string& digits, uint32_t& out) {
    if (digits.empty() || digits.size() > 10) return false;
    const unsigned long long value = std::stoull(digits);
    if (value > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

// ---- progress thread of the imports ----

bool CProcessInfoHandle::waitProgressTick() {
    platform::UniqueLock lock(m_tickMutex);
    const auto tick = m_sleep ? std::chrono::milliseconds(0) : platform::scaledWait(std::chrono::milliseconds(1000));
    if (m_sleep) {
        lock.unlock();
        m_sleep(std::chrono::milliseconds(1000));
        return m_jobDone.load(std::memory_order_acquire);
    }
    return m_tickWake.wait_for(lock, tick, [this] { return m_jobDone.load(std::memory_order_acquire); });
}

void CProcessInfoHandle::finishFileJob() {
    {
        platform::LockGuard lock(m_tickMutex);
        m_jobDone.store(true, std::memory_order_release);
    }
    m_tickWake.notify_all();
}

// Estimated progress, one tick a second: while the copy runs, the transfer
// (up to 20 ticks); after it, the processing (up to `count` ticks, uploaded);
// then 16 more per tick for at most 180 ticks. Ends as soon as the job is
// done: the job then writes the real result.
void CProcessInfoHandle::reportFileProgress(uint8_t count) {
    const SReplyTarget origin = replyTarget();
    const uint16_t step = count == 0 ? 0 : static_cast<uint16_t>(kFileJobEstimate / count);
    uint32_t transferTicks = 0;
    uint32_t processTicks = 0;
    while (count != 0 && processTicks < count && transferTicks < kFileJobCopyTicks) {
        if (waitProgressTick()) return;
        if (!m_copyDone.load(std::memory_order_acquire)) {
            ++transferTicks;
            const auto progress = static_cast<uint16_t>(step * transferTicks);
            // Left alone once the copy has ended: the job's own result stands.
            m_links.loopDoor().runAndWait([this, progress] {
                if (m_copyDone.load(std::memory_order_acquire)) return;
                m_links.deviceModel().setFileTransfer(kFileJobRunning, progress);
            });
            continue;
        }
        ++processTicks;
        setProcess(m_links, kFileJobRunning, static_cast<uint16_t>(step * processTicks));
        uploadFileBlock(m_links.uploadRequester(), origin, DB_ImportFile);
    }
    for (uint32_t j = 0; j < kFileJobSlowTicks; ++j) {
        if (waitProgressTick()) return;
        if (j + 1 < kFileJobSlowTicks) {
            setProcess(m_links, kFileJobRunning,
                       static_cast<uint16_t>(step * processTicks + kFileJobSlowStep * (j + 1)));
        }
        uploadFileBlock(m_links.uploadRequester(), origin, DB_ImportFile);
    }
}

// ---- upgrade-package import ----

void CProcessInfoHandle::importUpgradeFile() {
    using namespace std::chrono_literals;
    m_copyDone.store(false);
    m_jobDone.store(false);
    const SReplyTarget origin = replyTarget();
    CConfigure configure;
    const std::string source = appendPath(configure.getWebUpgradeDir(), "upgrade.fw");
    const std::string updateDir = configure.getUpdateDir();
    const std::string target = appendPath(updateDir, kFileJobPackageName);
    IJobsModelView& model = m_links.deviceModel();
    // The command took kind 3 (file import) as it posted this job: a chip
    // upgrade's start is refused while the package is replaced and parsed,
    // instead of waiting for the parse. Freed on every way out.
    struct SImportMark {
        const SJobLinks& links;
        bool held = true;
        void release() {
            if (held) setFileBusy(links, false);
            held = false;
        }
        ~SImportMark() { release(); }
    } mark{m_links};
    // A running upgrade reads the stored package and its parsed programs:
    // neither is replaced under it. Kind 2 is looked at after kind 3 was
    // taken, the start does the reverse, so one of the two always gives way.
    if (model.deviceWorkBusy(EDeviceWorkStatus_FwUpgrade) || model.upgradeRunning()) {
        logging::error("some chips is upgrading!!!");
        setTransfer(m_links, kFileErrorPackage, kFileJobFull);
        setProcess(m_links, kFileErrorPackage, kFileJobFull);
        uploadFileBlock(m_links.uploadRequester(), origin, DB_ImportFile);
        return;
    }
    m_links.loopDoor().runModelWork([&] { model.clearUpgradeStatus(); });
    // Ended and joined however the job is left (its memory may run short).
    CJoinedThread progress([this] { reportFileProgress(kFileJobTicks); }, [this](bool) { finishFileJob(); });

    IProcessJobServices& services = m_links.processJobUpward();
    bool copied = true;
    if (services.isSameFile(source, target)) {
        logging::info("Import duplicate files");
    } else {
        removeDirTree(updateDir);
        CConfigure::ensureDir(updateDir);
        copied = copyFile(source, target);
    }
    m_copyDone.store(true, std::memory_order_release);
    uint8_t result = kFileErrorPackage;
    if (copied) {
        setTransfer(m_links, kFileJobOk, kFileJobFull);
        services.parseUpgradeFile(target);
        result = model.upgradeParseResult();
    } else {
        // A package that never arrived is not parsed, and never reads as copied.
        logging::error("ImportUpgradeFile copy failed: {}", source);
        setTransfer(m_links, kFileErrorPackage, kFileJobFull);
    }
    // The package is in place and parsed: a host told the result may start
    // an upgrade at once.
    mark.release();
    finishFileJob();
    progress.awaitEnd();
    if (result == 0) {
        setProcess(m_links, kFileJobOk, kFileJobFull);
        logging::info("ImportUpgradeFile success!");
    } else {
        setProcess(m_links, kFileErrorPackage, kFileJobFull);
        logging::error("parseUpgradeFile failed!");
    }
    uploadFileBlock(m_links.uploadRequester(), origin, DB_ImportFile);
    pause(5ms);
    uploadFileBlock(m_links.uploadRequester(), origin, DB_UpgradeFwInfo);
}

// ---- backup-package import ----

void CProcessInfoHandle::importBackupFile() {
    m_copyDone.store(false);
    m_jobDone.store(false);
    const SReplyTarget origin = replyTarget();
    CConfigure configure;
    const std::string importDir = configure.getMasterControlBackupImportDir();
    removeDirTree(importDir);
    CConfigure::ensureDir(importDir);
    const std::string target = appendPath(importDir, "backup.zip");
    const std::string source = appendPath(configure.getWebBackupImportDir(), "backup.zip");
    // Ended and joined however the job is left (its memory may run short).
    CJoinedThread progress([this] { reportFileProgress(kFileJobTicks); }, [this](bool) { finishFileJob(); });

    bool loaded = false;
    bool modelReset = false;
    bool paused = false;
    if (!copyFile(source, target)) {
        logging::info("DCopyFile failed!");
        m_copyDone.store(true, std::memory_order_release);
        setTransfer(m_links, kFileErrorBackup, kFileJobFull);
    } else {
        m_copyDone.store(true, std::memory_order_release);
        setTransfer(m_links, kFileJobOk, kFileJobFull);
        m_links.presetCycling().pausePresetCycling();
        paused = true;
        const SBackupImportResult load = runBackupImport(
            m_links.backupImport, {.fileName = "backup.zip",
                                   .unpackParentDir = configure.getTmpDir(),
                                   .packageDir = importDir,
                                   .loop = m_links.loop,
                                   .params = &m_links.paramsUpward(),
                                   .effects = m_links.effects,
                                   .init = m_links.init});
        loaded = load.loaded;
        modelReset = load.modelReset;
        // A package that loaded or was refused for its own bytes is done
        // with; any fault of the side that unpacks or reads it (no room, no
        // descriptors, an I/O error) keeps the host's upload for another try.
        if (loaded || load.refusedForItself) removeRegularFile(source);
    }
    // Success is reported once the imported parameters are on disk.
    const bool saved = loaded && saveAllParamNow(m_links.paramsUpward(), m_links.saveRequester());
    if (loaded && !saved) logging::error("importBackupFile: the imported parameters are not on disk yet");
    finishFileJob();
    progress.awaitEnd();
    if (loaded && saved) {
        setProcess(m_links, kFileJobOk, kFileJobFull);
        logging::info("importBackupFile success!");
    } else {
        setProcess(m_links, kFileErrorBackup, kFileJobFull);
        logging::error("importBackupFile failed!");
    }
    // The import's work on the stored state is over: the lane is free
    // before the hosts hear the result.
    m_wholeStateTicket.reset();
    uploadFileBlock(m_links.uploadRequester(), origin, DB_ImportFile);
    m_links.uploadRequester().requestUpload({.kind = EUploadKind::All});
    // A load that failed after the reset left a model that is not the
    // stored one: nothing of it is saved. Before that, the model is as it
    // was and saving it changes nothing; a stop that ended the load does
    // not get a save of everything queued after its loop (every file and
    // sync of it, on a slow flash past the stop's bound), it writes what
    // the hosts were shown.
    if (!loaded && !modelReset && !platform::workStopRequested())
        m_links.saveRequester().requestSave({ESaveKind::All});
    // Cycling nests its pauses: only the pause taken here is given back.
    if (paused) m_links.presetCycling().resumePresetCycling();
}

// ---- backup export ----

std::string CProcessInfoHandle::exportTargetName(const std::string& fileName) {
    static const std::regex kPrefix("(.*)_idx");
    std::smatch match;
    // A name without the prefix keeps its own name.
    std::filesystem::path name = std::regex_search(fileName, match, kPrefix) ? match[1].str() : fileName;
    name.replace_extension(".zip");
    return name.string();
}

bool CProcessInfoHandle::matchesBackupId(const std::string& fileName, uint32_t backupId) {
    static const std::regex kIdx("idx(\\d+)\\.zip");
    std::smatch match;
    if (!std::regex_search(fileName, match, kIdx)) return false;
    uint32_t idx = 0;
    return parseBackupIdx(match[1].str(), idx) && idx == backupId;
}

void CProcessInfoHandle::importExportBackupInfo() {
    IJobsModelView& model = m_links.deviceModel();
    bool started = false;
    m_links.loopDoor().runModelWork([&] { started = model.startDeviceWork(EDeviceWorkStatus_FileCopyOrBackupIo); });
    if (!started) {
        logging::error("The device is undergoing import or export operations");
        return;
    }
    m_links.loopDoor().runAndWait([&model] { model.beginFileOperation(kFileOpTypeBackup, kFileJobRunning); });
    CParamBackUp* backUp = m_links.paramBackUp();
    if (backUp != nullptr) backUp->waitBackupFileFinish();

    CConfigure configure;
    const std::string exportTmp = configure.getExportTmpDir();
    // Every way out but a copied package tells the host the export failed,
    // and leaves nothing behind for a later export to take for its own.
    auto fail = [this, &exportTmp] {
        recreateDir(exportTmp);
        setTransfer(m_links, kFileErrorBackup, kFileJobFull);
        setFileBusy(m_links, false);
    };
    if (m_processParam.backUpType != 0 && m_processParam.backUpType != 1) {
        logging::error("unknow backUp type");
        fail();
        return;
    }
    const uint32_t backupId = m_processParam.backUpFileId;  // packed: read by value
    // Only the file this export's job wrote, never a leftover of another.
    const std::string written = backUp != nullptr ? backUp->exportedFile() : std::string();
    const std::string found = written.empty() ? std::string() : std::filesystem::path(written).filename().string();
    if (found.empty() || appendPath(exportTmp, found) != written || !isRegularFile(written) ||
        !matchesBackupId(found, backupId)) {
        logging::error("{}: the export job wrote no package idx {}", "importExportBackupInfo", backupId);
        fail();
        return;
    }
    const std::string exportDir = configure.getMasterControlBackupExportDir();
    removeDirTree(exportDir);
    CConfigure::ensureDir(exportDir);
    grantFullAccess(exportDir);
    const std::string source = appendPath(exportTmp, found);
    const std::string target = appendPath(exportDir, exportTargetName(found));
    if (!copyFile(source, target)) {
        logging::error("{}: copy of {} failed", "importExportBackupInfo", source);
        fail();
        return;
    }
    logging::info("export back file:{} sucess", source);
    grantReadExecute(target);
    syncFile(target);
    removeRegularFile(source);
    syncDirectory(exportTmp);
    setTransfer(m_links, kFileJobOk, kFileJobFull);
    setFileBusy(m_links, false);
}
