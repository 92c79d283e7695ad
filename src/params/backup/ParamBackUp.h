#pragma once
// The backup loop thread and its one job slot. Host backup commands stage a
// reply target and request a job; the thread runs one job at a time
// (BackUpJob.h) and starts an automatic backup when the device record's
// daily or every-N-days schedule comes due. A request made while a job is
// pending or running is refused (the command answers busy); an automatic
// backup never takes a pending request's place.
//
// Threads: requests, setters, the schedule operations and
// waitBackupFileFinish may be called from any thread; the loop body and
// every job run on the thread "CParamBackUp". runPendingJob() makes one
// pass on the caller's thread, for tests that leave the thread unstarted.
//
// Stopping: interruptWaits() (and stop()) ends every wait of the thread and
// its jobs and the wait of an export's taker at once; from then on no job
// starts and requests are refused, so a stopping service never waits out a
// peer's budget or an export's 300 checks.

#include <array>
#include <atomic>
#include <chrono>
#include "platform/Locks.h"
#include "platform/LogInput.h"
#include <cstdint>
#include <functional>
#include <string>

#include "core/frames/ReplyTarget.h"
#include "core/threads/BaseThread.h"
#include "params/backup/BackUpEnv.h"

struct _stFrameWrapper;

enum EBackUpJobType : int32_t {
    EBackUpJobType_None = 0,
    EBackUpJobType_Manual = 1,
    EBackUpJobType_Delete = 2,
    EBackUpJobType_Restore = 3,
    EBackUpJobType_Auto = 4,
    EBackUpJobType_Rename = 5,
    EBackUpJobType_Export = 6,
};

// The 64-bit backup reference: backUpType (0 automatic, 1 manual) in bits
// 0-7, the backup's idx (backUpFileId) in bits 32-63.
inline constexpr uint64_t makeBackUpRef(uint8_t backUpType, uint32_t fileId) {
    return (static_cast<uint64_t>(fileId) << 32) | backUpType;
}
inline constexpr uint8_t backUpTypeOf(uint64_t ref) { return static_cast<uint8_t>(ref & 0xFF); }
inline constexpr uint32_t backUpFileIdOf(uint64_t ref) { return static_cast<uint32_t>(ref >> 32); }

// The schedule inputs of the device record.
struct SBackUpSchedule {
    uint8_t power = 0;
    uint8_t frequency = 0;  // 1 daily, N every N days, 0 none
    uint32_t time = 0;      // hour bits 0-7, minute 8-15, second 16-23
    int64_t startTime = 0;  // when the settings last changed
};

class CParamBackUp : public CBaseThread {
public:
    // Checks of waitBackupFileFinish after the first.
    static constexpr int kWaitBackupFileChecks = 300;

    CParamBackUp();
    explicit CParamBackUp(SBackUpEnv env);
    ~CParamBackUp() override;

    // ---- schedule (local time of the environment's zone) ----
    // After the basic parameters loaded: the first moment at the time of
    // day, a whole number of F-day periods after the start date, not before
    // now. Unchanged when the start lies ahead (the clock was set back).
    void initNextAutoBackUpTime();
    // On a schedule change: daily aims at the nearest coming time of day,
    // every N days at the time N days from today.
    void updateNextAutoBackUpTime();
    // For the automatic backup due at `due`: the time of day whole periods
    // after it (the nearest coming one when that is past already), so the
    // plan never depends on how long the pause before the job took.
    void planAfterDue(int64_t due);
    // How far the wall clock may move between two checks before the plan
    // is made again.
    static constexpr int64_t kClockMoveSeconds = 5;
    int64_t getNextAutoBackUpTime() const;

    // ---- job requests ----
    // Each returns false, and changes nothing, when the slot already holds a
    // pending or running job or the type does not fit the request; the
    // caller tells its host (busy). The reply target staged by
    // setReplyTarget goes with an accepted request only.
    bool requestManualBackUp(int32_t type, const std::string& name);
    bool requestBackUpFileJob(int32_t type, uint64_t value);
    bool requestRenameBackUp(int32_t type, uint64_t value, const std::string& name);
    bool requestDeleteBackUp(int32_t type, uint64_t value);
    // True while a job is pending or running.
    bool isJobBusy() const;
    void setReplyTarget(const SReplyTarget& reply);

    // ---- flags ----
    void setSkipImageLibLoad(int32_t skip) { m_skipImageLibLoad.store(skip); }
    int32_t getSkipImageLibLoad() const { return m_skipImageLibLoad.load(); }
    void setBackupComplete(bool complete);
    bool isBackupComplete() const { return m_backupComplete.load(); }
    // The end of an export job: the path of the file it wrote, empty when
    // it wrote none. Sets the complete flag (a file was written), keeps the
    // path for the export's taker and releases it.
    void finishExport(const std::string& writtenPath);
    // The file the last export job wrote, once it has ended with one; empty
    // while an export is pending or when it wrote none. The taker takes
    // this file and no other.
    std::string exportedFile() const;
    // Blocks until the export job has ended (its file written or not) or the
    // waits are interrupted, checking once a second at most 301 times.
    void waitBackupFileFinish();
    // Ends every wait now and for good: the thread's own, its jobs' and
    // the export taker's; no job starts and no request is taken afterwards.
    void interruptWaits();
    bool waitsInterrupted() const;
    // A wait of the thread or a job: the environment's sleep, or else a
    // device wait (scaled as platform::sleepFor scales it) that
    // interruptWaits() ends early.
    void sleepUnlessInterrupted(std::chrono::milliseconds wait);
    // The same wait unscaled: a wait for a peer, not for the device.
    void waitUnlessInterrupted(std::chrono::milliseconds wait);

    // One pass without the idle wait: the pending job, or a due automatic
    // backup, runs on the caller's thread. True when a job ran.
    bool runPendingJob();
    // Whether a job should run now; a due automatic backup is put into the
    // slot (after a 3-s pause) unless a request came meanwhile.
    bool checkJob();
    const SBackUpEnv& env() const { return m_env; }

protected:
    void onStop() override { interruptWaits(); }

private:
    static void threadLoop(void* self);
    void runJob();
    // One check of waitBackupFileFinish: true when the export ended or the
    // waits were interrupted.
    bool waitForExportEnd(std::chrono::milliseconds wait);
    SBackUpSchedule readSchedule() const;
    // The first moment at the schedule's time of day, whole periods on from
    // the date of `from`, later than `after`.
    int64_t firstAtTimeOfDayAfter(int64_t from, int64_t after, const SBackUpSchedule& schedule) const;
    // When the wall clock moved (it was set) since the last check, a plan
    // left far ahead is made again from the new time: a clock set back
    // years would otherwise wait years for the next backup.
    void followClock();
    template <typename Fill>
    bool accept(const char* operation, int32_t type, bool fits, Fill&& fill);

    SBackUpEnv m_env;
    bool m_ownSleep = false;  // the environment's sleep is sleepUnlessInterrupted
    mutable platform::Mutex m_jobMutex;  // guards the slot, the reply targets and the next time
    int32_t m_jobType = EBackUpJobType_None;
    int64_t m_nextAutoBackUpTime = 0;
    std::string m_jobName;
    uint64_t m_jobValue = 0;
    SReplyTarget m_reply{};
    SReplyTarget m_stagedReply{};
    // The input scope of the job's request: a host's job (its progress
    // lines among them) spends that host's log budget.
    logging::CarriedInput m_jobInput;
    std::atomic<int32_t> m_skipImageLibLoad{1};
    std::atomic<bool> m_backupComplete{false};
    // Taken after m_jobMutex when both are held.
    mutable platform::Mutex m_waitMutex;  // guards the two flags and the path below
    platform::Condition m_waitWake;
    bool m_exportEnded = true;  // no export is waited for
    std::string m_exportedFile;  // what the last export job wrote
    bool m_interrupted = false;
    // The wall clock against the steady one at the last check (the thread's).
    bool m_clockSeen = false;
    int64_t m_wallMinusSteady = 0;
};
