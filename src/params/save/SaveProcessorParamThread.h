#pragma once
// The single writer of the working parameter directory and of the parameter
// packages. Producers (any thread: the loop, commands' jobs, the preset-load
// progress thread, picture, file and upgrade workers) queue save jobs and
// never walk the model for it: a board, or the list of output boards, is
// looked up on the main loop, by the producer when it runs there, else by
// the batch's snapshot. Once the device parameters are ready and no pending
// job was requested in the last 3000 ms, the thread takes the whole batch,
// has the model snapshot on the main loop (posted closure, waited for), then
// writes, checksums and packs on its own thread. Requests that keep coming
// faster than every 3 s delay a save by at most 30 s. A batch that fails
// (full disk, I/O error) keeps its jobs with their request times and is
// tried again after a back-off (5 s, doubling to 60 s), so its change is in
// the first package written once the storage works again. Pending jobs are
// written on a clean stop. While a package on disk could not be loaded for a
// fault of the device, saves are held (queued, never written, not even at a
// stop), and the load is tried again on the thread after the same back-off
// until it ends the hold: defaults in use are never saved over the last good
// package.
//
// Threads: producers, setSaveCount, clearSaveDir and saveDirClaim are
// thread-safe; the batch runs on the thread. The clock, the readiness flag
// and the way to run work on the model's thread are injectable, so tests
// drive batches with runPendingIfReady() under a controllable clock.

#include <atomic>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/threads/BaseThread.h"
#include "params/save/SaveParamJob.h"
#include "params/save/SaveRequest.h"
#include "params/save/TextSizeMemory.h"
#include "platform/WorkBoundary.h"

class CBaseSaveParam;
class CDeviceSimulatorHelper;
class ILoopDoor;
class IParamsServices;
namespace parampackage {
class CPackageMemory;
}

struct SSaveThreadEnv {
    // The model the batches snapshot (on the loop) and the monitoring
    // settings are kept in; app hands the device's. Null is a wiring fault:
    // the blank model of handedModel (model/DeviceModel.h), logged.
    CDeviceSimulatorHelper* model = nullptr;
    // What the prunes after this thread's saves know of the packages,
    // shared with the power-on load that refills the working directory;
    // app hands the process's one. Null: a memory of the thread's own.
    parampackage::CPackageMemory* packages = nullptr;
    // Where the snapshot of an output group looks up its quick file; app
    // hands its params services. Null: the unwired default (no quick file).
    IParamsServices* params = nullptr;
    // The loop that owns the model, where the snapshots are taken and the
    // deferred reads run; app hands the main loop. Null: the unwired default.
    ILoopDoor* loop = nullptr;
    // Milliseconds since the epoch (system clock by default).
    std::function<int64_t()> nowMs;
    // The device-parameters-ready flag of the model by default.
    std::function<bool()> isReady;
    // Working directory and package directory; empty: the configured ones,
    // resolved (and created) at first use.
    std::string workDir;
    std::string packageDir;
};

// What a reader of the working directory found for one board's stored file.
struct SStoredBoardFile {
    enum class EState {
        Read,        // text holds the file's bytes
        Pending,     // a save of the board is queued, under way or in the final snapshot
        Missing,     // the board has no stored file
        Unreadable,  // the file could not be read, or two files claim the board
        Deferred,    // a save was writing the directory: the read is tried again once it is done
    };
    EState state = EState::Missing;
    std::string path;
    std::string text;
};

class CSaveProcessorParamThread : public CBaseThread, public ISaveRequests {
public:
    static constexpr int64_t kQuietMs = 3000;
    static constexpr int64_t kMaxDelayMs = 30000;
    static constexpr int64_t kFirstRetryMs = 5000;
    static constexpr int64_t kMaxRetryMs = 60000;

    CSaveProcessorParamThread();
    explicit CSaveProcessorParamThread(SSaveThreadEnv env);
    ~CSaveProcessorParamThread() override;

    // Stops and joins the thread, then writes what is pending when the
    // device is ready (on the calling thread; the main loop has ended or
    // is reached through the door handed in): the final snapshot first, then what
    // was asked after it, read from the model on this thread.
    void stop();
    // The main loop's last work, on the model's thread, before posted work
    // stops reaching it: every pending job is snapshotted there for stop()
    // to write. From then on the thread writes nothing and leaves what is
    // asked to the stop, whose model no loop owns any more: no batch fails
    // for want of a loop, and no back-off holds the stop.
    void takeFinalSnapshot();

    // Producers.
    // Queues the job the request names (a group's request is the save of
    // every group). A board that is not present queues nothing when asked on
    // the main loop (or before one is bound); asked elsewhere, the batch's
    // snapshot passes over it, and a batch left with nothing to write writes
    // no package. The output boards' request is listed by the snapshot. While saves
    // are held the job waits with them and the answer is false: the change
    // behind it is undone when the held package loads.
    bool requestSave(const SSaveRequest& request) override;
    // The monitoring settings' entry point ("MonitorInfoSaveParams").
    void onMonitorSaveParams(const std::string& paramsJson);
    void addSaveJob(const SSaveParamJob& job);
    // A save of everything written at once, without the quiet period or a
    // back-off, and waited for (not on the model's thread): true once its
    // package is on disk; false when the batch failed (its jobs are kept and
    // retried as any failed batch), saves are held or the thread stopped.
    bool saveAllParamNow();

    static constexpr int kHeldAttemptsBeforeNotice = 3;
    static constexpr int64_t kHeldNoticeRepeatMs = 600000;

    // Holds every save until `retryLoad`, called on the thread once the
    // device is ready and after each back-off (5 s, doubling to 60 s),
    // returns true. package and error: what the failed load (the first
    // attempt) met. From the third failed attempt (at once for a read-only
    // file system) a critical line says which package is held, the error
    // and what ends the hold; it is repeated at most every ten minutes.
    void holdSavesUntilLoaded(std::function<bool()> retryLoad, const std::string& package = {}, int error = 0);
    // What the latest failed attempt of the held load met (called by the retry).
    void noteHeldLoadFault(const std::string& package, int error);
    bool savesHeld() const;
    // Ends a hold without a retry: the model now holds parameters the hosts
    // chose (a restored or imported backup).
    void endHold();

    void setSaveCount(int count);
    uint32_t getSaveCount() const;
    // Removes the working directory, under the directory's claim.
    void clearSaveDir();
    // The stored file of one board (board: InputBoard or OutputBoard with
    // its slot and type, or PreviewBoard), read under the working-directory
    // lock: never a directory half swapped by a save of everything, nor a
    // new file beside the old one it replaces. Pending: a save of that board
    // is queued, under way or in the final snapshot; the model holds what
    // the hosts were shown, newer than the file, and a load over it would
    // lose it. Unreadable: the board's saves pass over it, keeping its
    // stored file, until a later read of the file succeeds (or a save of
    // everything written at once replaces every board's settings).
    // With whenBusy, a read that finds the directory held does not wait:
    // held by a batch that writes no file of this board, the file is read
    // where the batch leaves it (a save of everything's swap moves it whole,
    // the board's file unchanged); held otherwise (the batch writes the
    // board from the model, a load refills the directory), whenBusy is
    // posted to the loop once the directory is given back, and the state is
    // Deferred. path is the file's name in the working directory.
    SStoredBoardFile readStoredBoardFile(const SSaveRequest& board, std::function<void()> whenBusy = {});
    // The working directory's claim, for whoever refills the directory (held
    // across its file work, so a claim and not a lock).
    platform::BusyClaim& saveDirClaim() { return m_dirClaim; }
    // Holds the working directory's claim for a scope; when it is given back,
    // the reads that found it held (readStoredBoardFile's whenBusy) are
    // posted to the loop.
    class DirHold {
    public:
        explicit DirHold(CSaveProcessorParamThread& thread) : m_thread(thread) { m_thread.m_dirClaim.take(); }
        ~DirHold() { m_thread.giveDir(); }
        DirHold(const DirHold&) = delete;
        DirHold& operator=(const DirHold&) = delete;

    private:
        CSaveProcessorParamThread& m_thread;
    };
    // Moves the working directory aside for this thread to delete (the
    // refill's caller, under the directory's claim): thousands of unlinks would
    // otherwise hold the load that replaces it. False when nothing was moved
    // aside; the caller then removes what is there itself.
    bool retireWorkDir();

    // One pass as the thread makes it: deletes a working directory a load
    // replaced, runs the batch when it is due. True when a batch ran.
    bool runPendingIfReady();
    bool isReadyToSave();
    size_t pendingCount() const;
    // The pending saves by name ("basic, input board slot 3"; "" when none)
    // without waiting: while the queue's lock is held elsewhere it says so.
    // For the watchdog's last line, from its own thread.
    // The loop's final snapshot, while the stop has not written it, is named
    // first: "the final snapshot (basic, output group 1), input board slot 3".
    std::string describePending() const;
    const std::string& workDir() const;
    const std::string& packageDir() const;
    // The memory its saves prune with; the power-on load records into it
    // what it met (thread-safe).
    parampackage::CPackageMemory& packageMemory() const { return m_packageMemory; }

    // Counters for tests and diagnostics.
    uint64_t batchCount() const { return m_batches.load(); }
    uint64_t packageCount() const { return m_packages.load(); }
    uint64_t failedBatchCount() const { return m_failedBatches.load(); }
    std::string lastPackage() const;

private:
    static void threadLoop(void* self);
    void loopOnce();
    std::string retiredDir() const;
    // The batch (a pending save-all supersedes the rest); the whole set
    // taken goes into `taken` under the same lock, so that a reader of a
    // board's file sees its save pending, under way or done.
    std::map<SSaveParamJob, int64_t> takeSaveJobs(std::map<SSaveParamJob, int64_t>& taken);
    void takeSaveJobsInto(std::map<SSaveParamJob, int64_t>& jobs, std::map<SSaveParamJob, int64_t>& taken);
    // The batch of runSaveJobs once its jobs are taken into `jobs`.
    bool runTakenJobs(std::map<SSaveParamJob, int64_t>& jobs, bool flushing);
    // What an exception left of a batch goes back to the queue (allocates nothing).
    void keepAfterFailure(std::map<SSaveParamJob, int64_t>& jobs, const workboundary::SEnded& ended) noexcept;
    // Whether a job of `jobs` saves the board (m_jobMutex held).
    static bool savesBoard(const std::map<SSaveParamJob, int64_t>& jobs, const SSaveRequest& board);
    bool runSaveJobs(bool flushing);
    std::vector<std::unique_ptr<CBaseSaveParam>> makeWriters(const std::map<SSaveParamJob, int64_t>& jobs);
    // Writes and packs a batch whose snapshot is taken; true when it ran.
    bool writeBatch(const std::map<SSaveParamJob, int64_t>& jobs,
                    std::vector<std::unique_ptr<CBaseSaveParam>> writers);
    // A batch the loop did not snapshot because it has ended: its jobs go
    // back for the stop, with no back-off and no failure.
    void keepForStop(const std::map<SSaveParamJob, int64_t>& jobs);
    bool loopGone() const;
    // Keeps a failed batch's jobs and puts the next attempt off; `reason`
    // says why the batch failed.
    void requeue(const std::map<SSaveParamJob, int64_t>& jobs, const std::string& reason);
    // A batch's jobs back in the queue, with those a save of everything
    // superseded in it (m_jobMutex held).
    void putBackLocked(const std::map<SSaveParamJob, int64_t>& jobs);
    // Whether a back-off holds the batch at now (m_jobMutex held).
    bool backingOff(int64_t now) const;
    // Milliseconds until the batch is due, or -1 when nothing is pending.
    int64_t msUntilDue();
    // The held load's retry, when it is due; true when one ran.
    bool retryHeldLoad();
    // Says (critical) which package is held, why and what ends the hold,
    // when the attempts so far call for it (m_jobMutex held).
    void explainHoldIfDue(int64_t now);

    static std::string nameSaveJobs(const std::vector<SSaveParamJob>& jobs);
    void resolveDirs() const;
    // m_jobMutex held.
    void queueJob(const SSaveParamJob& job);
    void wake();
    void releaseWaiters();
    // The batch that took the tickets asked so far is over.
    void serveUrgent(bool written);

    mutable SSaveThreadEnv m_env;  // the directories are filled in once, on first use
    CDeviceSimulatorHelper& m_model;
    std::unique_ptr<parampackage::CPackageMemory> m_ownPackageMemory;  // when the env names no memory
    parampackage::CPackageMemory& m_packageMemory;
    CTextSizeMemory m_textSizes;  // the writers' text sizes, last batch's
    mutable std::once_flag m_dirsOnce;
    platform::BusyClaim m_dirClaim;
    // Reads that found the directory held, posted to the loop once it is
    // given back (m_jobMutex).
    std::vector<std::function<void()>> m_dirFreeWaiters;
    // A batch holds the claim to write (not a refill or a removal), and the
    // boards whose files it writes (m_jobMutex).
    bool m_batchWriting = false;
    std::vector<SSaveRequest> m_batchBoards;
    void giveDir();
    // A working directory moved aside waits for the thread to delete it.
    std::atomic<bool> m_retiredPending{false};
    mutable platform::Mutex m_jobMutex;
    uint32_t m_saveCount = 0;
    std::map<SSaveParamJob, int64_t> m_saveJobs;
    int64_t m_firstPendingMs = 0;
    int64_t m_retryAtMs = 0;     // 0: no back-off
    int64_t m_retryDelayMs = 0;  // the last back-off, doubled per failure
    std::function<bool()> m_heldLoad;  // set while saves are held
    int64_t m_heldRetryAtMs = 0;
    int64_t m_heldDelayMs = 0;
    std::string m_heldPackage;
    int m_heldError = 0;
    int m_heldAttempts = 0;           // failed attempts of the held load, the first included
    int64_t m_heldNoticeAtMs = -1;    // when the hold was last explained (-1: not yet)
    std::string m_lastPackage;
    // Saves asked for at once: tickets given, taken by a batch, and served
    // (with whether that batch wrote its package); under m_jobMutex.
    uint64_t m_urgentAsked = 0;
    uint64_t m_urgentTaken = 0;
    uint64_t m_urgentServed = 0;
    bool m_urgentWritten = false;
    bool m_stopped = false;
    // Set by the final snapshot (m_jobMutex): the loop takes no more snapshots.
    bool m_loopGone = false;
    std::map<SSaveParamJob, int64_t> m_finalJobs;
    std::map<SSaveParamJob, int64_t> m_finalTaken;  // before the save-all superseded the rest
    // The batch the thread works on, as taken (m_jobMutex).
    std::map<SSaveParamJob, int64_t> m_inFlight;
    // Boards whose stored file could not be read: kind, slot, type (m_jobMutex).
    std::set<std::tuple<int, uint16_t, uint8_t>> m_keptBoards;
    std::vector<std::unique_ptr<CBaseSaveParam>> m_finalWriters;
    platform::Condition m_servedCond;
    platform::Mutex m_waitMutex;
    platform::Condition m_waitCond;
    bool m_wake = false;
    bool m_stopping = false;
    std::atomic<uint64_t> m_batches{0};
    std::atomic<uint64_t> m_packages{0};
    std::atomic<uint64_t> m_failedBatches{0};
};
