/*
 * Imports receiving-card files from a USB disk into the device, and sends or saves stored ones to
 * the cards, on job threads. A request finds its path on the caller's thread and gives the work to
 * startJob; the job reports progress and new names through the loop's runModelWork and then
 * uploads the file blocks. Sends and saves share one busy mark, and a job that finds it taken
 * gives up. m_jobsMutex guards the job list and m_stopping; a shutdown sets that flag, wakes
 * pausing jobs and waits for the threads.
 */
#include "upgrade/RcvFileService.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/ReceiverCardLibrary.h"
#include "platform/Sleep.h"
#include "platform/WorkBoundary.h"
#include "platform/WorkStop.h"

#include "core/FrameOutput.h"
#include "core/threads/ThreadLaunch.h"
#include "fpga/RcvCardBroadcast.h"
#include "model/ModelServices.h"
#include "model/state/RcvFileInfo.h"
#include "util/FileOperation.h"
#include "util/FileUtils.h"
#include "platform/Locks.h"

namespace {

constexpr uint8_t kRcvFileValue = 0;
constexpr uint8_t kRcvFileMode = 5;

void rcvSendToCards(ILoopDoor& loop, IFrameOutput& output, const CDeviceSimulator* tree, uint16_t port,
                    const uint8_t* data, size_t length) {
    if (tree == nullptr) return;
    // A single port is looked up in the board tree, which belongs to the loop.
    if (port != kRcvAllPorts) {
        // The lambda refers to this call's arguments, which stay alive because the call waits for
        // the loop.
        loop.runAndWait([&] { sendToRcv(output, *tree, port, kRcvFileValue, data, length, kRcvFileMode); });
        return;
    }
    sendToRcv(output, *tree, port, kRcvFileValue, data, length, kRcvFileMode);
}

// The busy mark of one send or save, cleared however the job ends: a job
// that failed half way (an allocation) must not hold every later one off.
class CSendingMark {
public:
    explicit CSendingMark(CRcvFileInfo& files) : m_files(files), m_held(files.tryBeginSending()) {}
    ~CSendingMark() { end(); }
    CSendingMark(const CSendingMark&) = delete;
    CSendingMark& operator=(const CSendingMark&) = delete;
    bool held() const { return m_held; }
    // May be called early; the destructor then does nothing, and so cannot clear a mark that
    // another job has taken since.
    void end() {
        if (m_held) m_files.endSending();
        m_held = false;
    }

private:
    CRcvFileInfo& m_files;
    bool m_held;
};

}  // namespace

// Fills the gaps in the environment so that the jobs use library, mountPoint and sendPacket
// unchecked. pauseCapture stays optional and is tested at each use.
CRcvFileService::CRcvFileService(SRcvFileEnv env) : m_env(std::move(env)) {
    if (m_env.library == nullptr) m_env.library = &platform::receiverCardLibrary();
    if (!m_env.mountPoint) m_env.mountPoint = [] { return std::string(); };
    if (!m_env.sendPacket) {
        if (m_env.tree == nullptr)
            logging::error("receiving-card files: no board tree handed in, nothing is sent to the cards");
        // Loop, tree and output are looked up once here and kept by reference or pointer, so they
        // must outlive the jobs.
        m_env.sendPacket = [&loop = loop(), tree = m_env.tree, output = &handedFrameOutput(m_env.output)](
                               uint16_t port, const uint8_t* data, size_t length) {
            rcvSendToCards(loop, *output, tree, port, data, length);
        };
    }
}

// The jobs hold this service's address, so their threads have to end before its members go.
CRcvFileService::~CRcvFileService() { shutdown(); }

ILoopDoor& CRcvFileService::loop() const { return handedLoopDoor(m_env.loop); }

IModelServices& CRcvFileService::effects() const { return handedModelServices(m_env.effects); }

CRcvFileInfo& CRcvFileService::state() {
    if (m_env.files != nullptr) return *m_env.files;
    // Without the model's state the jobs change an empty one, never the device's.
    static CRcvFileInfo blank;
    logging::error("receiving-card files: no state handed in, a blank one is used");
    return blank;
}

void CRcvFileService::importRecieveCardParamFile() {
    startJob([this] { importRecieveCardParamFileFun(); });
}

// An empty path means there is nothing to do: the id is unknown, its name has no extension, or the
// extension has no directory. The callers then start no job.
std::string CRcvFileService::storedPath(uint16_t id, const char* operation, const char* verb) {
    std::string name;
    const bool stored = state().getRcvFileNameById(id, name);
    const std::string extension = stored ? CRcvFileInfo::extensionOf(name) : std::string();
    if (extension.empty()) {
        logging::info("{}: rcvfile {} not exist", operation, id);
        return {};
    }
    const std::string dir = CRcvFileInfo::deviceDirOf(extension);
    if (dir.empty()) return {};
    logging::info("{}: rcvfile ID={} name={} {}", operation, id, name, verb);
    return dir + name;
}

void CRcvFileService::sendRecieveCardParamFile(uint16_t id) {
    const std::string path = storedPath(id, "sendRecieveCardParamFile", "send");
    // The job gets its own copy of the path, so a later change of the record does not redirect it.
    if (!path.empty()) startJob([this, path] { sendRcvFileToRcvFun(path); });
}

void CRcvFileService::saveRecieveCardParamFile(uint16_t id) {
    const std::string path = storedPath(id, "saveRecieveCardParamFile", "save");
    // A save request first sends the parameters and then saves them, in one job.
    if (!path.empty()) startJob([this, path] { sendAndSaveRcvFileToRcvFun(path); });
}

// Works on the caller's thread, without a job. An unknown id still reaches the erase and the
// upload; a name without a usable extension or directory returns before either.
void CRcvFileService::deleteRecieveCardParamFile(uint16_t id) {
    CRcvFileInfo& files = state();
    std::string name;
    if (files.getRcvFileNameById(id, name)) {
        const std::string extension = CRcvFileInfo::extensionOf(name);
        if (extension.empty()) {
            logging::info("{}: rcvfile {} not exist", "deleteRecieveCardParamFile", id);
            return;
        }
        const std::string dir = CRcvFileInfo::deviceDirOf(extension);
        if (dir.empty()) return;
        const std::string path = dir + name;
        CFileOperation().RemoveFile(path);
        logging::info("{}：Delete {}", "deleteRecieveCardParamFile", path);
    }
    loop().runModelWork([&] { files.eraseRcvFile(id); });
    carryOutModelEffects(effects(), files.uploadRcvFileBlocks());
}

void CRcvFileService::importRecieveCardParamFileFun() {
    CRcvFileInfo& files = state();
    // The job's thread copies; the record it reports to changes on the loop.
    const auto report = [&files, &loop = loop()](uint32_t progress, std::optional<uint8_t> importState) {
        // Both values change in one visit to the loop; without an import state only the progress
        // moves.
        loop.runModelWork([&] {
            files.setImportProgress(progress);
            if (importState) files.setImportState(*importState);
        });
    };
    report(0, CRcvFileInfo::kImportRunning);
    CFileOperation fileOps;
    for (const char* dir : {CRcvFileInfo::kRcvCmdDir, CRcvFileInfo::kRcvBpDir}) {
        const std::string path = platform::resolvePath(dir);
        if (!fileOps.IsDirExist(path)) createDirectories(path);
    }
    const std::string mountPoint = m_env.mountPoint();
    std::vector<std::string> cmdNames;
    std::vector<std::string> bpNames;
    // Names with neither extension are left out, and so do not count in the total.
    for (const std::string& name : files.getRcvFileNamesInUdisk()) {
        if (name.ends_with(CRcvFileInfo::kRcvCmdExt)) cmdNames.push_back(name);
        if (name.ends_with(CRcvFileInfo::kRcvBpExt)) bpNames.push_back(name);
    }
    // Full-width counts: a disk with 256 files must not read as empty.
    const size_t total = cmdNames.size() + bpNames.size();
    logging::info("{} rcvfile rcvcmdFilesCnt={} rcvbpFilesCnt={} rcvfileInDevice={}", "importRecieveCardParamFileFun",
                  cmdNames.size(), bpNames.size(), files.getRcvFileCntInDevice());

    struct SKind {
        // Refers to the name lists above, which must stay unchanged while the kinds are walked.
        const std::vector<std::string>& names;
        const char* diskDir;
        const char* deviceDir;
        const char* fullLine;
        size_t before;  // files of the kinds imported before this one
    };
    const SKind kinds[] = {
        {cmdNames, "rcvcmd", CRcvFileInfo::kRcvCmdDir, "{} rcvfile RcvFileCntInDevice(rcvcmd) is Full", 0},
        {bpNames, "rcvbp", CRcvFileInfo::kRcvBpDir, "{} rcvfile RcvFileCntInDevice(rcvbp) is Full", cmdNames.size()},
    };
    for (const SKind& kind : kinds) {
        for (size_t i = 0; i < kind.names.size(); ++i) {
            // A stop ends the import between its files.
            if (stopping()) {
                logging::info("{} rcvfile import stopped: the service stops", "importRecieveCardParamFileFun");
                return;
            }
            // Asked again before each file, since every copied file raises the count. A full
            // device ends the import with the remaining files not copied.
            if (files.getRcvFileCntInDevice() >= CRcvFileInfo::kMaxFilesInDevice) {
                logging::info(fmt::runtime(kind.fullLine), "importRecieveCardParamFileFun");
                report(100, CRcvFileInfo::kImportEnded);
                carryOutModelEffects(effects(), files.uploadRcvFileBlocks());
                return;
            }
            const std::string& name = kind.names[i];
            const std::string source = mountPoint + "/" + kind.diskDir + "/" + name;
            const std::string target = platform::resolvePath(kind.deviceDir) + name;
            // The name is kept only for a file that is really in the device.
            if (fileOps.CopyFile(source, target)) {
                loop().runModelWork([&] { files.addRcvFileToDevice(name); });
            } else {
                // One failed copy does not end the import; the next file is tried.
                logging::info("{} rcvfile copy {} failed", "importRecieveCardParamFileFun", source);
            }
            // Counts the files ahead of this one. With three rcvcmd files and one rcvbp file, the
            // second rcvcmd reports 25 and the rcvbp file 75; 100 comes only from the end of the
            // import. The total is not 0 inside this loop.
            report(static_cast<uint32_t>(100.0 / static_cast<double>(total) * static_cast<double>(kind.before + i)),
                   std::nullopt);
            carryOutModelEffects(effects(), files.uploadRcvFileBlocks());
        }
    }
    // A disk without matching files comes straight here and is reported as ended.
    report(100, CRcvFileInfo::kImportEnded);
    carryOutModelEffects(effects(), files.uploadRcvFileBlocks());
}

void CRcvFileService::sendRcvFileToRcvFun(const std::string& path) {
    CRcvFileInfo& files = state();
    // Taken before the library and the shared room are touched, and held to the end of the
    // function; a request that finds it taken is dropped, not queued.
    CSendingMark busy(files);
    if (!busy.held()) {
        logging::info(" {} rcvfile sending", "sendRcvFileToRcvFun");
        return;
    }
    logging::info(" {} rcvfile {} start send rcv param", "sendRcvFileToRcvFun", path);
    platform::IReceiverCardLibrary& library = *m_env.library;
    int hr = library.KeskReceiverRcvParamInitFromFile(path.c_str());
    // Negative results are failures. Returning gives the mark back through its destructor.
    if (hr < 0) {
        logging::info("{} rcvfile KeskReceiverRcvParamInitFromFile error, hr = {}", "sendRcvFileToRcvFun", hr);
        return;
    }
    SSendRoom& room = sendRoom();
    // The lengths go in as the room of each command and come back as the bytes used, so those left
    // by the last send have to be reset.
    std::fill(room.lengths.begin(), room.lengths.end(), platform::kRcvSendCmdBytes);
    platform::SRcvSendCmdData data;
    data.commands = room.commands.data();
    data.lengths = room.lengths.data();
    hr = library.KeskReceiverGetSendCMDData(&data);
    if (hr < 0) {
        logging::info("{} rcvfile KeskReceiverGetSendCMDData error, hr = {}", "sendRcvFileToRcvFun", hr);
        return;
    }
    // The library's counts and lengths are never trusted past the room given.
    const int32_t count = std::clamp<int32_t>(data.count, 0, platform::kRcvCmdCapacity);
    for (int32_t i = 0; i < count; ++i) {
        // The gap comes before each packet, so a stop during it keeps that packet from going out.
        if (!pauseFor(kSendGapMs)) break;
        if (m_env.pauseCapture) m_env.pauseCapture(kCapturePauseMs);
        const int32_t length =
            std::clamp<int32_t>(room.lengths[static_cast<size_t>(i)], 0, platform::kRcvSendCmdBytes);
        // The broadcast port lets the default sender work from this thread, without a visit to the
        // loop.
        m_env.sendPacket(kRcvAllPorts, room.commands[static_cast<size_t>(i)], static_cast<size_t>(length));
    }
    logging::info("{} rcvfile {} end send rcv param", "sendRcvFileToRcvFun", path);
}

// Made at the first send and kept for later ones. It has no lock of its own: its caller holds the
// busy mark.
CRcvFileService::SSendRoom& CRcvFileService::sendRoom() {
    constexpr size_t kCapacity = platform::kRcvCmdCapacity;
    constexpr size_t kRoom = platform::kRcvSendCmdBytes;
    if (m_sendRoom.buffer.empty()) {
        // Taken whole or not at all: a failed take leaves nothing half made.
        SSendRoom room;
        room.buffer.resize(kCapacity * kRoom);
        room.lengths.resize(kCapacity);
        room.commands.resize(kCapacity);
        // Command i starts at i * kRoom in the one buffer. The pointers stay good through the move
        // below, because a moved vector keeps its storage.
        for (size_t i = 0; i < kCapacity; ++i) room.commands[i] = room.buffer.data() + i * kRoom;
        m_sendRoom = std::move(room);
    }
    return m_sendRoom;
}

std::vector<platform::SRcvSaveCmdItem>& CRcvFileService::saveRoom() {
    if (m_saveRoom.empty()) {
        m_saveRoom.resize(platform::kRcvCmdCapacity);
    } else {
        // The room is used again, so the items of the last file are blanked before the library
        // fills it.
        std::fill(m_saveRoom.begin(), m_saveRoom.end(), platform::SRcvSaveCmdItem{});
    }
    return m_saveRoom;
}

// Like the send, but each item brings its own delay, the library names the port, and progress is
// shown before each item.
void CRcvFileService::saveRcvFileToRcvFun(const std::string& path) {
    CRcvFileInfo& files = state();
    CSendingMark busy(files);
    if (!busy.held()) {
        logging::info(" {} rcvfile saving", "saveRcvFileToRcvFun");
        return;
    }
    logging::info(" {} rcvfile start {} save rcv param", "saveRcvFileToRcvFun", path);
    loop().runModelWork([&] { files.setSaveProgress(0); });
    platform::IReceiverCardLibrary& library = *m_env.library;
    int hr = library.KeskReceiverRcvParamInitFromFile(path.c_str());
    if (hr < 0) {
        logging::info("{} rcvfile KeskReceiverRcvParamInitFromFile error, hr = {}", "saveRcvFileToRcvFun", hr);
        return;
    }
    std::vector<platform::SRcvSaveCmdItem>& items = saveRoom();
    platform::SRcvSaveCmdData data;
    data.items = items.data();
    hr = library.KeskReceiverGetSaveCMDData(&data);
    if (hr < 0) {
        logging::info("{} rcvfile KeskReceiverGetSaveCMDData error, hr = {}", "saveRcvFileToRcvFun", hr);
        return;
    }
    const int32_t count = std::clamp<int32_t>(data.count, 0, platform::kRcvCmdCapacity);
    // With 8 items the step is 12.5, and item 3 shows 37. A count of 0 skips the loop and must not
    // be divided by.
    const float step = count == 0 ? 1.0f : 100.0f / static_cast<float>(count);
    const auto port = static_cast<uint16_t>(data.portIndex & 0xFFFF);
    for (int32_t i = 0; i < count; ++i) {
        const platform::SRcvSaveCmdItem& item = items[static_cast<size_t>(i)];
        loop().runModelWork([&] { files.setSaveProgress(static_cast<uint32_t>(step * static_cast<float>(i))); });
        carryOutModelEffects(effects(), files.uploadRcvFileBlocks());
        if (m_env.pauseCapture) m_env.pauseCapture(kCapturePauseMs);
        const int32_t length = std::clamp<int32_t>(item.length, 0, platform::kRcvSaveCmdBytes);
        m_env.sendPacket(port, item.data, static_cast<size_t>(length));
        // The item's own delay follows its packet, a negative one counting as 0. A stop ends the
        // loop after the packet already sent.
        if (!pauseFor(std::max<int32_t>(item.delayMs, 0))) break;
    }
    loop().runModelWork([&] { files.setSaveProgress(100); });
    // Given back before the last upload, so that a host answering that upload with a new request
    // does not meet this job's mark.
    busy.end();
    carryOutModelEffects(effects(), files.uploadRcvFileBlocks());
    logging::info("{} rcvfile {} end save rcv param", "saveRcvFileToRcvFun", path);
}

// Each half takes and releases the busy mark itself, so this must not be called with the mark
// held: both halves would give up.
void CRcvFileService::sendAndSaveRcvFileToRcvFun(const std::string& path) {
    sendRcvFileToRcvFun(path);
    saveRcvFileToRcvFun(path);
}

void CRcvFileService::startJob(std::function<void()> body) {
    // Declared outside the locked block so that finished jobs are joined and freed without the
    // mutex.
    std::list<std::shared_ptr<SJob>> finished;
    {
        platform::LockGuard lock(m_jobsMutex);
        // Each request clears away the jobs ended before it, so their threads do not pile up while
        // the service runs.
        takeFinishedLocked(finished);
        if (m_stopping) return;
    }
    // Joined outside the lock: each has only its last lock release left.
    for (const auto& done : finished) done->thread.awaitEnd();
    // Shared by the list and the thread, so the done flag exists for as long as either needs it.
    auto job = std::make_shared<SJob>();
    try {
        job->thread = threadlaunch::launch([this, job, body = std::move(body)] {
            bool run = false;
            {
                platform::LockGuard lock(m_jobsMutex);
                // Asked again on the new thread, as a shutdown may come between the check above
                // and this point.
                run = !m_stopping;
            }
            // A job that fails ends here with its line; its thread is still
            // marked done, so that the next request reaps it.
            if (run) workboundary::run("receiving-card file job", body);
            platform::LockGuard done(m_jobsMutex);
            job->done = true;
        });
    } catch (const std::exception& e) {
        // That request is lost, not the service: the host may ask again.
        logging::error("receiving-card files: no thread for the request ({}), not run", e.what());
        return;
    }
    {
        platform::LockGuard lock(m_jobsMutex);
        // A shutdown may have emptied the list since the first check. A job added after that would
        // have nobody to wait for it, so it is waited for here instead.
        if (!m_stopping) {
            m_jobs.push_back(job);
            return;
        }
    }
    // The service stopped meanwhile: the thread saw it and ends at once.
    job->thread.awaitEnd();
}

// The caller holds m_jobsMutex. Jobs are only moved out, since joining them is left to the caller
// once the lock is released.
void CRcvFileService::takeFinishedLocked(std::list<std::shared_ptr<SJob>>& finished) {
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if ((*it)->done) {
            finished.push_back(std::move(*it));
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}

void CRcvFileService::removeLeftovers() {
    // The two directories the import copies into.
    for (const char* dir : {CRcvFileInfo::kRcvCmdDir, CRcvFileInfo::kRcvBpDir}) {
        const std::string path = platform::resolvePath(dir);
        if (const size_t removed = removeCopyLeftovers(path); removed > 0) {
            logging::info("receiving-card files: {} leftover(s) of interrupted imports removed from {}", removed, path);
        }
    }
}

void CRcvFileService::waitForJobs() {
    for (;;) {
        std::list<std::shared_ptr<SJob>> jobs;
        {
            platform::LockGuard lock(m_jobsMutex);
            // The list is taken under the lock and joined without it: an ending job needs this
            // mutex to set its done flag, and waiting with it held would deadlock. The outer loop
            // goes round again for jobs added meanwhile.
            jobs.swap(m_jobs);
        }
        if (jobs.empty()) return;
        for (auto& job : jobs) job->thread.awaitEnd();
    }
}

void CRcvFileService::shutdown() {
    {
        platform::LockGuard lock(m_jobsMutex);
        // Set under the mutex that pauseFor waits with, so a job about to sleep cannot miss the
        // wake-up. A repeated call finds an empty list and returns.
        m_stopping = true;
    }
    m_stopCv.notify_all();
    waitForJobs();
}

bool CRcvFileService::shutdownWithin(std::chrono::nanoseconds bound) {
    {
        platform::LockGuard lock(m_jobsMutex);
        m_stopping = true;
    }
    m_stopCv.notify_all();
    // One deadline for all jobs together: with a bound of 2 s, a first job that takes 1.5 s leaves
    // 0.5 s for the next.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool allEnded = true;
    for (;;) {
        std::list<std::shared_ptr<SJob>> jobs;
        {
            platform::LockGuard lock(m_jobsMutex);
            jobs.swap(m_jobs);
        }
        if (jobs.empty()) return allEnded;
        for (auto& job : jobs) {
            const auto left =
                std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
            if (job->thread.awaitEndWithin(left)) continue;
            // The detached thread still uses this service, and a later shutdown no longer waits
            // for it. After a false result the service must therefore outlive that thread.
            job->thread.detach();
            allEnded = false;
        }
    }
}

bool CRcvFileService::stopping() {
    // Either a stop asked of the work in general or this service's own shutdown counts; the first
    // needs no lock.
    if (platform::workStopRequested()) return true;
    platform::LockGuard lock(m_jobsMutex);
    return m_stopping;
}

bool CRcvFileService::pauseFor(int milliseconds) {
    const std::chrono::milliseconds wait = platform::scaledWait(std::chrono::milliseconds(milliseconds));
    platform::UniqueLock lock(m_jobsMutex);
    // The mutex is free during the wait, so requests and other jobs go on. The condition makes a
    // stop set earlier return at once and a stray wake-up wait on.
    m_stopCv.wait_for(lock, wait, [this] { return m_stopping; });
    // True means the full pause has passed and the job may go on.
    return !m_stopping;
}
