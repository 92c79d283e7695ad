#include "params/save/SaveProcessorParamThread.h"

#include <algorithm>
#include <list>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/Log.h"

#include "core/loop/LoopDoor.h"
#include "core/loop/LoopThread.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/package/PackageMemory.h"
#include "params/save/BaseSaveParam.h"
#include "util/Configure.h"
#include "util/FileUtils.h"
#include "platform/LoopThreadMark.h"
#include "platform/Locks.h"
#include "platform/WorkBoundary.h"

namespace {

SSaveThreadEnv completed(SSaveThreadEnv env) {
    if (!env.nowMs) {
        env.nowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
    return env;
}

// Whether the model's tree holds the valid board a board save names (a
// model without boards holds none); model thread.
bool holdsBoard(const CDeviceSimulator& tree, const SSaveRequest& request) {
    if (request.kind == ESaveKind::InputBoard) {
        return tree.getInputBoardSimulator(request.slot, request.boardType, true) != nullptr;
    }
    return tree.getOutputBoardSimulator(request.slot, request.boardType, true) != nullptr;
}

}  // namespace

CSaveProcessorParamThread::CSaveProcessorParamThread() : CSaveProcessorParamThread(SSaveThreadEnv{}) {}

CSaveProcessorParamThread::CSaveProcessorParamThread(SSaveThreadEnv env)
    : CBaseThread(&CSaveProcessorParamThread::threadLoop, this, "CSaveProcessorParamThread"),
      m_env(completed(std::move(env))),
      m_model(handedModel(m_env.model, "CSaveProcessorParamThread")),
      m_ownPackageMemory(m_env.packages != nullptr ? nullptr : std::make_unique<parampackage::CPackageMemory>()),
      m_packageMemory(m_env.packages != nullptr ? *m_env.packages : *m_ownPackageMemory) {
    if (!m_env.isReady) m_env.isReady = [this] { return m_model.isDeviceParamReady(); };
}

CSaveProcessorParamThread::~CSaveProcessorParamThread() { stop(); }

void CSaveProcessorParamThread::resolveDirs() const {
    // Resolved (and created) on first use, not when the thread is built.
    std::call_once(m_dirsOnce, [this] {
        CConfigure configure;
        if (m_env.workDir.empty()) m_env.workDir = configure.getSaveParamTmpDir();
        if (m_env.packageDir.empty()) m_env.packageDir = configure.getSaveParamDir();
    });
}

const std::string& CSaveProcessorParamThread::workDir() const {
    resolveDirs();
    return m_env.workDir;
}

const std::string& CSaveProcessorParamThread::packageDir() const {
    resolveDirs();
    return m_env.packageDir;
}

void CSaveProcessorParamThread::stop() {
    // Whoever waits for a save written at once is told, however the stop goes.
    struct SRelease {
        CSaveProcessorParamThread* thread;
        ~SRelease() { thread->releaseWaiters(); }
    } release{this};
    {
        platform::LockGuard lock(m_waitMutex);
        m_stopping = true;
    }
    m_waitCond.notify_all();
    CBaseThread::stop();
    // What the loop snapshotted last goes first; what was asked after it
    // (a job ending during the stop) is newer and follows.
    // The final snapshot stays named (describePending) until it is written.
    // Memory run short while it is written is this save's failure, said in
    // its line: its jobs go back to the queue, written below from the model
    // once more, and the stop goes on.
    const workboundary::SEnded finalEnded = workboundary::attempt([this] {
        std::map<SSaveParamJob, int64_t> finalJobs;
        std::vector<std::unique_ptr<CBaseSaveParam>> finalWriters;
        {
            platform::LockGuard lock(m_jobMutex);
            finalJobs = m_finalJobs;
            finalWriters.swap(m_finalWriters);
        }
        if (!finalJobs.empty()) writeBatch(finalJobs, std::move(finalWriters));
    });
    {
        platform::LockGuard lock(m_jobMutex);
        if (!finalEnded.done()) m_saveJobs.merge(m_finalJobs);  // moves the nodes: allocates nothing
        m_finalJobs.clear();
        m_finalTaken.clear();
    }
    if (!finalEnded.done()) workboundary::writeLine("CSaveProcessorParamThread final snapshot", finalEnded.why);
    // A clean stop writes what is pending; before the parameters are loaded
    // there is nothing of ours to write, nor while the package on disk waits
    // to be loaded.
    if (pendingCount() == 0 || !m_env.isReady()) return;
    if (savesHeld()) {
        logging::critical("CSaveProcessorParamThread: {} save job(s) not written: the parameters on disk were never "
                          "loaded",
                          pendingCount());
        return;
    }
    runSaveJobs(true);
}

void CSaveProcessorParamThread::takeFinalSnapshot() {
    {
        platform::LockGuard lock(m_jobMutex);
        if (m_loopGone) return;
        m_loopGone = true;
        // Held saves are never written, not even at a stop.
        if (m_heldLoad) return;
    }
    // Nothing of ours to write before the parameters are loaded.
    if (!m_env.isReady()) return;
    std::map<SSaveParamJob, int64_t> jobs = takeSaveJobs(m_finalTaken);
    if (jobs.empty()) return;
    std::vector<std::unique_ptr<CBaseSaveParam>> writers = makeWriters(jobs);
    for (auto& writer : writers) writer->takeSnapshot();
    platform::LockGuard lock(m_jobMutex);
    m_finalJobs = std::move(jobs);
    m_finalWriters = std::move(writers);
}

bool CSaveProcessorParamThread::loopGone() const {
    platform::LockGuard lock(m_jobMutex);
    return m_loopGone;
}

void CSaveProcessorParamThread::keepForStop(const std::map<SSaveParamJob, int64_t>& jobs) {
    platform::LockGuard lock(m_jobMutex);
    putBackLocked(jobs);
    // Its ticket (a save asked for at once) is served by the stop's batch.
    m_urgentTaken = m_urgentServed;
}

void CSaveProcessorParamThread::releaseWaiters() {
    {
        platform::LockGuard lock(m_jobMutex);
        m_stopped = true;
    }
    m_servedCond.notify_all();
}

void CSaveProcessorParamThread::threadLoop(void* self) { static_cast<CSaveProcessorParamThread*>(self)->loopOnce(); }

void CSaveProcessorParamThread::loopOnce() {
    {
        platform::LockGuard lock(m_waitMutex);
        if (m_stopping) return;
    }
    if (runPendingIfReady()) return;
    const int64_t wait = msUntilDue();
    platform::UniqueLock lock(m_waitMutex);
    auto woken = [this] { return m_wake || m_stopping; };
    if (wait < 0) {
        m_waitCond.wait(lock, woken);
    } else {
        // The clock may be set meanwhile: look again at least every 3 s.
        const int64_t ms = std::clamp<int64_t>(wait, 1, kQuietMs);
        m_waitCond.wait_for(lock, std::chrono::milliseconds(ms), woken);
    }
    m_wake = false;
}

std::string CSaveProcessorParamThread::retiredDir() const { return workDir() + "-retired"; }

bool CSaveProcessorParamThread::retireWorkDir() {
    // One not deleted yet (the thread busy or not started, or a run cut
    // short) goes first: the name is taken again.
    removeDirTree(retiredDir());
    if (!isDirectory(workDir()) || !renamePath(workDir(), retiredDir())) return false;
    m_retiredPending = true;
    {
        platform::LockGuard lock(m_waitMutex);
        m_wake = true;
    }
    m_waitCond.notify_all();
    return true;
}

void CSaveProcessorParamThread::addSaveJob(const SSaveParamJob& job) {
    {
        platform::LockGuard lock(m_jobMutex);
        queueJob(job);
    }
    wake();
}

void CSaveProcessorParamThread::queueJob(const SSaveParamJob& job) {
    const int64_t now = m_env.nowMs();
    if (m_saveJobs.empty()) m_firstPendingMs = now;
    // Of the monitoring settings only the newest text survives.
    if (job.type == ESaveParamType_MonitorBase) m_saveJobs.erase(job);
    m_saveJobs.emplace(job, now).first->second = now;
}

void CSaveProcessorParamThread::wake() {
    {
        platform::LockGuard lock(m_waitMutex);
        m_wake = true;
    }
    m_waitCond.notify_all();
}

bool CSaveProcessorParamThread::saveAllParamNow() {
    SSaveParamJob job;
    job.type = ESaveParamType_All;
    uint64_t ticket = 0;
    {
        platform::LockGuard lock(m_jobMutex);
        if (m_stopped || m_heldLoad) {
            logging::error("CSaveProcessorParamThread: {}: saves are {}, nothing written", "saveAllParamNow",
                           m_stopped ? "stopped" : "held");
            return false;
        }
        // The hosts chose every board's settings anew (a restore, an
        // import): no stored file is kept over them.
        m_keptBoards.clear();
        // The job and its ticket together: the batch that takes the job serves the ticket.
        queueJob(job);
        ticket = ++m_urgentAsked;
    }
    wake();
    TAMRIK_ASSERT_OFF_LOOP_THREAD("saveAllParamNow");
    platform::UniqueLock lock(m_jobMutex);
    m_servedCond.wait(lock, [&] { return m_urgentServed >= ticket || m_stopped; });
    return m_urgentServed >= ticket && m_urgentWritten;
}

bool CSaveProcessorParamThread::requestSave(const SSaveRequest& request) {
    SSaveParamJob job;
    switch (request.kind) {
        case ESaveKind::All: job.type = ESaveParamType_All; break;  // boards and groups are taken when the batch runs
        case ESaveKind::Basic: job.type = ESaveParamType_Basic; break;
        case ESaveKind::Security: job.type = ESaveParamType_Security; break;
        case ESaveKind::PreviewBoard: job.type = ESaveParamType_PreviewBoard; break;
        // The board list belongs to the main loop: there an empty slot
        // queues nothing; elsewhere the batch's snapshot, taken on the loop,
        // passes over a board that is gone.
        case ESaveKind::InputBoard:
            if (loopthread::onLoopOrUnbound() && !holdsBoard(m_model.boardTree(), request)) {
                return !savesHeld();
            }
            job.type = ESaveParamType_InputBoard;
            job.inputBoards.push_back(SBoardKey{request.slot, request.boardType});
            break;
        case ESaveKind::OutputBoard:
            if (loopthread::onLoopOrUnbound() && !holdsBoard(m_model.boardTree(), request)) {
                return !savesHeld();
            }
            job.type = ESaveParamType_OutputBoard;
            job.outputBoards.push_back(SBoardKey{request.slot, request.boardType});
            break;
        case ESaveKind::OutputBoards:  // listed by the batch's snapshot
            job.type = ESaveParamType_OutputBoard;
            job.everyOutputBoard = true;
            break;
        // A group's file set is written whole: one group's change saves
        // every group, taken when the batch runs.
        case ESaveKind::OutputGroup:
        case ESaveKind::OutputGroups: job.type = ESaveParamType_OutputGroups; break;
    }
    bool held = false;
    {
        platform::LockGuard lock(m_jobMutex);
        held = static_cast<bool>(m_heldLoad);
        queueJob(job);
    }
    wake();
    return !held;
}

void CSaveProcessorParamThread::onMonitorSaveParams(const std::string& paramsJson) {
    SSaveParamJob job;
    job.type = ESaveParamType_MonitorBase;
    job.monitorParams = paramsJson;
    // The monitoring bus calls on its own thread; the model is the loop's.
    // The job carries the values, so a stopped loop loses nothing here.
    if (loopthread::onLoopOrUnbound()) {
        m_model.setMonitorParams(paramsJson);
    } else {
        handedLoopDoor(m_env.loop).post([model = &m_model, paramsJson] { model->setMonitorParams(paramsJson); });
    }
    addSaveJob(job);
}

void CSaveProcessorParamThread::holdSavesUntilLoaded(std::function<bool()> retryLoad, const std::string& package,
                                                     int error) {
    {
        platform::LockGuard lock(m_jobMutex);
        const int64_t now = m_env.nowMs();
        m_heldLoad = std::move(retryLoad);
        m_heldDelayMs = kFirstRetryMs;
        m_heldRetryAtMs = now + m_heldDelayMs;
        m_heldPackage = package;
        m_heldError = error;
        m_heldAttempts = 1;  // the load that found the package held
        m_heldNoticeAtMs = -1;
        explainHoldIfDue(now);
    }
    {
        platform::LockGuard lock(m_waitMutex);
        m_wake = true;
    }
    m_waitCond.notify_all();
}

void CSaveProcessorParamThread::noteHeldLoadFault(const std::string& package, int error) {
    platform::LockGuard lock(m_jobMutex);
    if (!package.empty()) m_heldPackage = package;
    if (error != 0) m_heldError = error;
}

void CSaveProcessorParamThread::explainHoldIfDue(int64_t now) {
    // A fault that will not heal by itself is told at once.
    const bool due = m_heldNoticeAtMs < 0 ? m_heldAttempts >= kHeldAttemptsBeforeNotice || m_heldError == EROFS
                                          : now - m_heldNoticeAtMs >= kHeldNoticeRepeatMs || now < m_heldNoticeAtMs;
    if (!due) return;
    m_heldNoticeAtMs = now;
    logging::critical("CSaveProcessorParamThread: the parameters on disk are held back after {} attempt(s): {} cannot "
                      "be unpacked ({}); changes of stored settings are refused and nothing is saved until space or "
                      "the storage is back (the load is tried again at least every {} s) or a backup is restored",
                      m_heldAttempts, m_heldPackage.empty() ? std::string("the newest package") : m_heldPackage,
                      m_heldError != 0 ? std::string(std::strerror(m_heldError)) : std::string("unknown error"),
                      kMaxRetryMs / 1000);
}

bool CSaveProcessorParamThread::savesHeld() const {
    platform::LockGuard lock(m_jobMutex);
    return static_cast<bool>(m_heldLoad);
}

void CSaveProcessorParamThread::endHold() {
    {
        platform::LockGuard lock(m_jobMutex);
        if (!m_heldLoad) return;
        m_heldLoad = nullptr;
    }
    logging::warn("CSaveProcessorParamThread: a backup was loaded, the held parameters are given up and saves go on");
    {
        platform::LockGuard lock(m_waitMutex);
        m_wake = true;
    }
    m_waitCond.notify_all();
}

bool CSaveProcessorParamThread::retryHeldLoad() {
    std::function<bool()> retry;
    {
        platform::LockGuard lock(m_jobMutex);
        if (!m_heldLoad) return false;
        const int64_t now = m_env.nowMs();
        // A due time further ahead than the longest back-off: the clock was set back.
        if (now < m_heldRetryAtMs && m_heldRetryAtMs - now <= kMaxRetryMs) return false;
        retry = m_heldLoad;
    }
    if (!m_env.isReady()) return false;
    // Not under a lock: the load refills the working directory and numbers the next save.
    const bool loaded = retry();
    platform::LockGuard lock(m_jobMutex);
    if (!m_heldLoad) return true;  // ended meanwhile (endHold)
    if (loaded) {
        m_heldLoad = nullptr;
        logging::info("CSaveProcessorParamThread: the held parameters are loaded, saves go on");
    } else {
        const int64_t now = m_env.nowMs();
        m_heldDelayMs = std::min(m_heldDelayMs * 2, kMaxRetryMs);
        m_heldRetryAtMs = now + m_heldDelayMs;
        ++m_heldAttempts;
        logging::warn("CSaveProcessorParamThread: saves held, the parameters on disk still do not load; next "
                      "attempt in {} ms",
                      m_heldDelayMs);
        explainHoldIfDue(now);
    }
    return true;
}

void CSaveProcessorParamThread::setSaveCount(int count) {
    platform::LockGuard lock(m_jobMutex);
    m_saveCount = static_cast<uint32_t>(count);
}

uint32_t CSaveProcessorParamThread::getSaveCount() const {
    platform::LockGuard lock(m_jobMutex);
    return m_saveCount;
}

std::string CSaveProcessorParamThread::lastPackage() const {
    platform::LockGuard lock(m_jobMutex);
    return m_lastPackage;
}

size_t CSaveProcessorParamThread::pendingCount() const {
    platform::LockGuard lock(m_jobMutex);
    return m_saveJobs.size();
}

void CSaveProcessorParamThread::giveDir() {
    m_dirClaim.give();
    std::vector<std::function<void()>> waiters;
    {
        platform::LockGuard lock(m_jobMutex);
        waiters.swap(m_dirFreeWaiters);
    }
    for (std::function<void()>& waiter : waiters) {
        if (!handedLoopDoor(m_env.loop).post(std::move(waiter), "stored board file read")) {
            logging::warn("CSaveProcessorParamThread: the loop has stopped, a deferred board file read is dropped");
        }
    }
}

std::string CSaveProcessorParamThread::describePending() const {
    // Never waits: the watchdog asks while the loop (and perhaps this lock's
    // holder) is stuck.
    if (!m_jobMutex.try_lock()) return "unknown (the save queue is busy)";
    // The loop's final snapshot first (the stop writes it), then the batch
    // under way (it may wait for the loop), then the queue.
    std::vector<SSaveParamJob> finals;
    for (const auto& entry : m_finalJobs) finals.push_back(entry.first);
    std::vector<SSaveParamJob> jobs;
    for (const auto& entry : m_inFlight) jobs.push_back(entry.first);
    for (const auto& entry : m_saveJobs) {
        const SSaveParamJob& queued = entry.first;
        // A failed batch's jobs are queued again before it ends.
        const bool named = std::any_of(jobs.begin(), jobs.end(), [&queued](const SSaveParamJob& other) {
            return !(queued < other) && !(other < queued);
        });
        if (!named) jobs.push_back(queued);
    }
    m_jobMutex.unlock();
    const std::string finalNames = nameSaveJobs(finals);
    const std::string names = nameSaveJobs(jobs);
    if (finalNames.empty()) return names;
    return "the final snapshot (" + finalNames + ")" + (names.empty() ? "" : ", " + names);
}

std::string CSaveProcessorParamThread::nameSaveJobs(const std::vector<SSaveParamJob>& jobs) {
    std::string names;
    for (const SSaveParamJob& job : jobs) {
        std::string name;
        switch (job.type) {
            case ESaveParamType_All: name = "all parameters"; break;
            case ESaveParamType_Basic: name = "basic"; break;
            case ESaveParamType_Security: name = "security"; break;
            case ESaveParamType_OutputGroup: name = "output group"; break;
            case ESaveParamType_OutputGroups: name = "output groups"; break;
            case ESaveParamType_InputBoard: name = "input board"; break;
            case ESaveParamType_OutputBoard: name = "output board"; break;
            case ESaveParamType_PreviewBoard: name = "preview board"; break;
            case ESaveParamType_MonitorBase: name = "monitoring"; break;
            default: name = "type " + std::to_string(job.type); break;
        }
        for (const uint8_t group : job.outputGroups) name += " " + std::to_string(group);
        for (const SBoardKey& board : job.inputBoards) name += " slot " + std::to_string(board.slot);
        for (const SBoardKey& board : job.outputBoards) name += " slot " + std::to_string(board.slot);
        if (job.everyOutputBoard) name += " (every output board)";
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

void CSaveProcessorParamThread::clearSaveDir() {
    DirHold hold(*this);
    removeDirTree(workDir());
}

bool CSaveProcessorParamThread::savesBoard(const std::map<SSaveParamJob, int64_t>& jobs, const SSaveRequest& board) {
    const SBoardKey key{board.slot, board.boardType};
    const auto named = [&key](const std::list<SBoardKey>& keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // Only a save asked for this very board says the model is newer than its
    // file: a save of everything, or of every output board, also covers a
    // board just plugged in whose values are the defaults.
    for (const auto& [job, time] : jobs) {
        switch (board.kind) {
            case ESaveKind::InputBoard:
                if (job.type == ESaveParamType_InputBoard && named(job.inputBoards)) return true;
                break;
            case ESaveKind::OutputBoard:
                if (job.type == ESaveParamType_OutputBoard && named(job.outputBoards)) return true;
                break;
            case ESaveKind::PreviewBoard:
                if (job.type == ESaveParamType_PreviewBoard) return true;
                break;
            default: break;
        }
    }
    return false;
}

SStoredBoardFile CSaveProcessorParamThread::readStoredBoardFile(const SSaveRequest& board,
                                                                std::function<void()> whenBusy) {
    SStoredBoardFile file;
    std::string sub;
    std::string name;
    switch (board.kind) {
        case ESaveKind::InputBoard:
            sub = "inputBoard";
            name = COpProcessorParamFile::boardName(board.slot, board.boardType);
            break;
        case ESaveKind::OutputBoard:
            sub = "outputBoard";
            name = COpProcessorParamFile::boardName(board.slot, board.boardType);
            break;
        case ESaveKind::PreviewBoard:
            sub = "previewBoard";
            name = "previewBoardParam";
            break;
        default: return file;
    }
    const auto kept = std::make_tuple(static_cast<int>(board.kind), board.slot, board.boardType);
    // The writer's claim: a save writes, removes and swaps under it. The file
    // is only copied here; it is parsed and applied after. A caller that must
    // not wait for a save's writes and syncs (the loop, a plug's reaction)
    // reads a board the batch under way does not write without the claim;
    // otherwise it is called again once the directory is given back.
    bool claimed = false;
    bool besideBatch = false;
    {
        platform::LockGuard lock(m_jobMutex);
        if (savesBoard(m_saveJobs, board) || savesBoard(m_inFlight, board) || savesBoard(m_finalTaken, board)) {
            file.state = SStoredBoardFile::EState::Pending;
            return file;
        }
        if (whenBusy) {
            claimed = m_dirClaim.tryTake();
            const bool written = std::any_of(m_batchBoards.begin(), m_batchBoards.end(), [&board](const auto& b) {
                return b.kind == board.kind && b.slot == board.slot && b.boardType == board.boardType;
            });
            besideBatch = !claimed && m_batchWriting && !written;
            if (!claimed && !besideBatch) {
                m_dirFreeWaiters.push_back(std::move(whenBusy));
                file.state = SStoredBoardFile::EState::Deferred;
                return file;
            }
        }
    }
    if (!claimed && !besideBatch) m_dirClaim.take();
    struct SGive {
        CSaveProcessorParamThread& thread;
        bool held;
        ~SGive() {
            if (held) thread.giveDir();
        }
    } give{*this, !besideBatch};
    // Beside a batch the board's file is never written, but a save of
    // everything moves the directory holding it: the working directory,
    // then the one it is renamed to, then the new working directory (a
    // swap that fails puts the first one back). Under the claim, only the
    // working directory.
    std::vector<std::string> places{workDir()};
    if (besideBatch) {
        places.push_back(CSaveAllParam::previousDir(workDir()));
        places.push_back(workDir());
    }
    bool read = false;
    bool found = false;
    for (const std::string& place : places) {
        const std::string dir = place + "/" + sub;
        const std::vector<std::string> files = COpProcessorParamFile::listCategoryFiles(name, dir);
        if (files.empty()) continue;
        found = true;
        file.path = workDir() + "/" + sub + files.front().substr(dir.size());
        if (files.size() != 1) {
            logging::error("CSaveProcessorParamThread: {} holds {} files of {}: none is taken", dir, files.size(),
                           name);
            break;
        }
        if (const int injected = injectedFileFault(EFileStep::Read, files.front()); injected != 0) {
            logging::error("CSaveProcessorParamThread: {} could not be read: {}", files.front(),
                           std::strerror(injected));
            break;
        }
        if (COpProcessorParamFile::readTextFile(files.front(), file.text)) {
            read = true;
            break;
        }
        const int error = errno;
        // Moved on by the swap between the listing and the open: the next place has it.
        if (besideBatch && error == ENOENT) {
            found = false;
            continue;
        }
        logging::error("CSaveProcessorParamThread: {} could not be read: {}", files.front(), std::strerror(error));
        break;
    }
    if (!found) {
        file.path.clear();
        return file;  // Missing
    }
    platform::LockGuard lock(m_jobMutex);
    if (read) {
        file.state = SStoredBoardFile::EState::Read;
        m_keptBoards.erase(kept);
    } else {
        file.state = SStoredBoardFile::EState::Unreadable;
        file.text.clear();
        m_keptBoards.insert(kept);
    }
    return file;
}

bool CSaveProcessorParamThread::isReadyToSave() {
    if (!m_env.isReady()) return false;
    const int64_t now = m_env.nowMs();
    platform::LockGuard lock(m_jobMutex);
    if (m_heldLoad || m_saveJobs.empty()) return false;
    // A save asked for at once (a restore, an import) waits for no quiet
    // period and no back-off.
    if (m_urgentAsked > m_urgentServed) return true;
    if (backingOff(now)) return false;
    if (m_firstPendingMs <= now && now - m_firstPendingMs >= kMaxDelayMs) return true;
    // A job is ready 3000 ms after its last request, or at once when its
    // time lies ahead of now (the clock was set back).
    return std::all_of(m_saveJobs.begin(), m_saveJobs.end(), [now](const auto& entry) {
        return entry.second > now || now - entry.second >= kQuietMs;
    });
}

int64_t CSaveProcessorParamThread::msUntilDue() {
    const bool ready = m_env.isReady();
    const int64_t now = m_env.nowMs();
    platform::LockGuard lock(m_jobMutex);
    if (m_loopGone) return -1;  // the stop writes what is left
    if (!ready && (m_heldLoad || !m_saveJobs.empty())) return kQuietMs;  // readiness is not signalled: look again
    if (m_heldLoad) return std::max<int64_t>(m_heldRetryAtMs - now, 0);
    if (m_saveJobs.empty()) return -1;
    if (m_urgentAsked > m_urgentServed) return 0;
    int64_t due = now;
    for (const auto& [job, time] : m_saveJobs) {
        if (time <= now) due = std::max(due, time + kQuietMs);
    }
    if (m_firstPendingMs <= now) due = std::min(due, m_firstPendingMs + kMaxDelayMs);
    if (backingOff(now)) due = std::max(due, m_retryAtMs);
    return std::max<int64_t>(due - now, 0);
}

bool CSaveProcessorParamThread::runPendingIfReady() {
    if (m_retiredPending.exchange(false)) removeDirTree(retiredDir());
    // The loop that snapshots is gone: what is pending is the stop's.
    if (loopGone()) return false;
    if (retryHeldLoad()) return true;
    if (!isReadyToSave()) return false;
    return runSaveJobs(false);
}

std::map<SSaveParamJob, int64_t> CSaveProcessorParamThread::takeSaveJobs(std::map<SSaveParamJob, int64_t>& taken) {
    std::map<SSaveParamJob, int64_t> jobs;
    takeSaveJobsInto(jobs, taken);
    return jobs;
}

void CSaveProcessorParamThread::takeSaveJobsInto(std::map<SSaveParamJob, int64_t>& jobs,
                                                 std::map<SSaveParamJob, int64_t>& taken) {
    {
        platform::LockGuard lock(m_jobMutex);
        // The copy first: one that memory refuses takes nothing from the queue.
        taken = m_saveJobs;
        jobs.swap(m_saveJobs);
        m_urgentTaken = m_urgentAsked;
    }
    // A pending save-all supersedes every other job of the batch (erased:
    // nothing is allocated once the jobs are out of the queue).
    const bool all = std::any_of(jobs.begin(), jobs.end(),
                                 [](const auto& entry) { return entry.first.type == ESaveParamType_All; });
    if (all) std::erase_if(jobs, [](const auto& entry) { return entry.first.type != ESaveParamType_All; });
}

void CSaveProcessorParamThread::keepAfterFailure(std::map<SSaveParamJob, int64_t>& jobs,
                                                 const workboundary::SEnded& ended) noexcept {
    const int64_t now = m_env.nowMs();
    {
        platform::LockGuard lock(m_jobMutex);
        if (m_saveJobs.empty() && !jobs.empty()) m_firstPendingMs = jobs.begin()->second;
        for (const auto& entry : jobs) m_firstPendingMs = std::min(m_firstPendingMs, entry.second);
        // A newer request of the same key, asked meanwhile, wins; the nodes
        // move, nothing is allocated.
        m_saveJobs.merge(jobs);
        // The saves a save of everything superseded in the batch wait with
        // it: a board's own save pending is what keeps a board plugged back
        // meanwhile from reading its older file.
        for (const auto& entry : m_inFlight) m_firstPendingMs = std::min(m_firstPendingMs, entry.second);
        m_saveJobs.merge(m_inFlight);
        m_retryDelayMs = m_retryDelayMs == 0 ? kFirstRetryMs : std::min(m_retryDelayMs * 2, kMaxRetryMs);
        m_retryAtMs = now + m_retryDelayMs;
    }
    ++m_failedBatches;
    workboundary::writeLine("CSaveProcessorParamThread batch", ended.why);
}

bool CSaveProcessorParamThread::backingOff(int64_t now) const {
    // A back-off further ahead than its longest means the clock was set back.
    return m_retryAtMs != 0 && now < m_retryAtMs && m_retryAtMs - now <= kMaxRetryMs;
}

void CSaveProcessorParamThread::putBackLocked(const std::map<SSaveParamJob, int64_t>& jobs) {
    if (m_saveJobs.empty() && !jobs.empty()) m_firstPendingMs = jobs.begin()->second;
    // With them the saves a save of everything superseded in the batch (as
    // taken): a board's own save pending keeps a board plugged back meanwhile
    // from reading its older file.
    const std::map<SSaveParamJob, int64_t>* const lists[] = {&jobs, &m_inFlight};
    for (const std::map<SSaveParamJob, int64_t>* kept : lists) {
        for (const auto& [job, time] : *kept) {
            m_saveJobs.emplace(job, time);  // a newer request of the same key wins
            m_firstPendingMs = std::min(m_firstPendingMs, time);
        }
    }
}

void CSaveProcessorParamThread::requeue(const std::map<SSaveParamJob, int64_t>& jobs, const std::string& reason) {
    const int64_t now = m_env.nowMs();
    platform::LockGuard lock(m_jobMutex);
    putBackLocked(jobs);
    m_retryDelayMs = m_retryDelayMs == 0 ? kFirstRetryMs : std::min(m_retryDelayMs * 2, kMaxRetryMs);
    m_retryAtMs = now + m_retryDelayMs;
    // Critical: seen on standard error too, when the log file is on the disk that is failing.
    logging::critical("CSaveProcessorParamThread: save batch failed ({}), {} job(s) kept, next attempt in {} ms",
                      reason, jobs.size(), m_retryDelayMs);
}

std::vector<std::unique_ptr<CBaseSaveParam>> CSaveProcessorParamThread::makeWriters(
    const std::map<SSaveParamJob, int64_t>& jobs) {
    SSaveParamJob kept;
    {
        platform::LockGuard lock(m_jobMutex);
        for (const auto& [kind, slot, boardType] : m_keptBoards) {
            if (kind == static_cast<int>(ESaveKind::InputBoard)) kept.keptInputBoards.insert({slot, boardType});
            if (kind == static_cast<int>(ESaveKind::OutputBoard)) kept.keptOutputBoards.insert({slot, boardType});
            if (kind == static_cast<int>(ESaveKind::PreviewBoard)) kept.keptPreviewBoard = true;
        }
    }
    std::vector<std::unique_ptr<CBaseSaveParam>> writers;
    for (const auto& [queued, time] : jobs) {
        SSaveParamJob job = queued;
        job.keptInputBoards = kept.keptInputBoards;
        job.keptOutputBoards = kept.keptOutputBoards;
        job.keptPreviewBoard = kept.keptPreviewBoard;
        std::unique_ptr<CBaseSaveParam> writer = makeSaveParamWriter(job, workDir(), m_model, m_env.params);
        if (!writer) {
            logging::warn("CSaveProcessorParamThread: job of type {} skipped", job.type);
            continue;
        }
        writer->setPackageDir(packageDir());
        writer->setPackageMemory(m_packageMemory);
        writer->setTextSizes(m_textSizes);
        writers.push_back(std::move(writer));
    }
    return writers;
}

bool CSaveProcessorParamThread::runSaveJobs(bool flushing) {
    // Until the batch is written or its jobs are back in the queue, a
    // reader of a board's file sees the board's save under way.
    struct SInFlightEnd {
        CSaveProcessorParamThread* thread;
        ~SInFlightEnd() {
            platform::LockGuard lock(thread->m_jobMutex);
            thread->m_inFlight.clear();
        }
    } inFlightEnd{this};
    // Memory run short anywhere in the batch leaves its jobs in the queue,
    // tried again after the back-off; at a stop it is the batch's failure,
    // reported, never the end of the process.
    std::map<SSaveParamJob, int64_t> jobs;
    bool written = false;
    const workboundary::SEnded ended = workboundary::attempt([&] { written = runTakenJobs(jobs, flushing); });
    if (ended.done()) return written;
    keepAfterFailure(jobs, ended);
    return false;
}

bool CSaveProcessorParamThread::runTakenJobs(std::map<SSaveParamJob, int64_t>& jobs, bool flushing) {
    takeSaveJobsInto(jobs, m_inFlight);
    if (jobs.empty()) return false;
    std::vector<std::unique_ptr<CBaseSaveParam>> writers = makeWriters(jobs);
    // The model is read on its own thread; the files are written here.
    auto snapshot = [&writers] {
        for (auto& writer : writers) writer->takeSnapshot();
    };
    if (!writers.empty() && !handedLoopDoor(m_env.loop).runAndWait(snapshot)) {
        if (!flushing && loopGone()) {
            // An ordinary stop, not a failure: the stop writes these.
            keepForStop(jobs);
            return false;
        }
        if (!flushing) {
            logging::warn("CSaveProcessorParamThread: the model's thread did not run the snapshot; jobs kept");
            requeue(jobs, "the model was not read");
            serveUrgent(false);
            return false;
        }
        snapshot();  // stopping: the main loop has ended and the caller owns the model
    }
    return writeBatch(jobs, std::move(writers));
}

bool CSaveProcessorParamThread::writeBatch(const std::map<SSaveParamJob, int64_t>& jobs,
                                           std::vector<std::unique_ptr<CBaseSaveParam>> writers) {
    // A writer whose boards were all gone has nothing to write: no package for it alone.
    const size_t asked = writers.size();
    std::erase_if(writers, [](const std::unique_ptr<CBaseSaveParam>& writer) { return !writer->hasWork(); });
    if (asked != 0 && writers.empty()) {
        ++m_batches;
        serveUrgent(false);
        return true;
    }
    uint32_t count = 0;
    {
        platform::LockGuard lock(m_jobMutex);
        count = m_saveCount++;
    }
    std::string package;
    bool ok = true;
    int error = 0;  // of the first writer that failed
    std::vector<SSaveRequest> boards;
    for (const auto& writer : writers) writer->boardsWritten(boards);
    {
        DirHold hold(*this);
        // While the batch writes, a plug reads a board it does not write
        // without waiting (readStoredBoardFile); cleared before the claim is given back.
        struct SWriting {
            CSaveProcessorParamThread& thread;
            SWriting(CSaveProcessorParamThread& t, std::vector<SSaveRequest> written) : thread(t) {
                platform::LockGuard lock(thread.m_jobMutex);
                thread.m_batchWriting = true;
                thread.m_batchBoards = std::move(written);
            }
            ~SWriting() {
                platform::LockGuard lock(thread.m_jobMutex);
                thread.m_batchWriting = false;
                thread.m_batchBoards.clear();
            }
        } writing(*this, std::move(boards));
        COpProcessorParamFile::removeStaleTempFiles(workDir());
        for (size_t i = 0; i < writers.size(); ++i) {
            writers[i]->setPackAllowed(ok);
            writers[i]->saveParam(i + 1 == writers.size(), count);
            if (writers[i]->failed() && ok) error = writers[i]->failError();
            if (writers[i]->failed()) ok = false;
        }
        if (!writers.empty()) package = writers.back()->lastPackage();
    }
    // One outcome per batch: the writers' lines once their package is
    // written, the failure otherwise.
    if (ok && !package.empty()) {
        for (const auto& writer : writers) writer->logDoneLines();
    }
    if (!package.empty()) {
        platform::LockGuard lock(m_jobMutex);
        m_lastPackage = package;
        m_saveCount = std::max(m_saveCount, COpProcessorParamFile::parseFileIdx(package) + 1);
        ++m_packages;
    }
    if (ok) {
        platform::LockGuard lock(m_jobMutex);
        m_retryAtMs = 0;
        m_retryDelayMs = 0;
    } else {
        // Nothing of the batch reached a package: its jobs wait for the next.
        ++m_failedBatches;
        requeue(jobs, COpProcessorParamFile::errorText(error));
    }
    ++m_batches;
    serveUrgent(ok && !package.empty());
    return true;
}

void CSaveProcessorParamThread::serveUrgent(bool written) {
    // Those waiting for a save at once learn whether its package is on disk.
    {
        platform::LockGuard lock(m_jobMutex);
        if (m_urgentTaken <= m_urgentServed) return;
        m_urgentServed = m_urgentTaken;
        m_urgentWritten = written;
    }
    m_servedCond.notify_all();
}
