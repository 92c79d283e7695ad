/*
 * Holds a single job slot for parameter backups and plans the automatic ones from the stored
 * schedule. A request fills the slot under m_jobMutex and wakes the backup thread, which copies
 * the job out, runs it through executeBackUpJob and only then frees the slot. With no request
 * waiting, the same thread compares the planned time with the clock and fills the slot itself. A
 * second mutex, m_waitMutex, guards the end of an export and the interrupt flag that the waits
 * watch. Where both are held, m_jobMutex is taken first.
 */
#include "params/backup/ParamBackUp.h"

#include <cstring>

#include "platform/Log.h"
#include "platform/WorkBoundary.h"

#include "core/frames/FrameWrapper.h"
#include "core/loop/LoopDoor.h"
#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "params/backup/BackUpJob.h"
#include "platform/Sleep.h"
#include "platform/Locks.h"

namespace {

// Replaces the hour, minute and second of a broken-down time with those of
// the schedule's time of day.
void atTimeOfDay(std::tm& local, uint32_t time) {
    // The hour is in the lowest byte, then minute, then second: 0x1E02 gives 02:30:00.
    local.tm_hour = static_cast<int>(time & 0xFF);
    local.tm_min = static_cast<int>((time >> 8) & 0xFF);
    local.tm_sec = static_cast<int>((time >> 16) & 0xFF);
}

}  // namespace

CParamBackUp::CParamBackUp() : CParamBackUp(SBackUpEnv{}) {}

CParamBackUp::CParamBackUp(SBackUpEnv env)
    : CBaseThread(&CParamBackUp::threadLoop, this, "CParamBackUp"), m_env(std::move(env)) {
    // The jobs' waits end when the service stops.
    if (!m_env.sleep) {
        // Goes through platform::scaledWait, while the peer's wait below keeps its full length;
        // both end early on an interrupt.
        m_env.sleep = [this](std::chrono::milliseconds wait) { sleepUnlessInterrupted(wait); };
        // A peer answers in its own time, whatever the device waits take.
        if (!m_env.peerSleep) {
            m_env.peerSleep = [this](std::chrono::milliseconds wait) { waitUnlessInterrupted(wait); };
        }
        // Tells waitForExportEnd that the sleep is this object's own, so it may wait on the
        // condition variable instead of calling it.
        m_ownSleep = true;
    }
}

// A job in progress ends before the members go.
CParamBackUp::~CParamBackUp() { stop(); }

// One pass of the thread. It pauses only when no job ran, so a request accepted just after a job
// is picked up without delay.
void CParamBackUp::threadLoop(void* self) {
    auto* backUp = static_cast<CParamBackUp*>(self);
    if (!backUp->runPendingJob()) backUp->idleWait(std::chrono::seconds(3));
}

// Fills a local through a reference, so the read has to be finished before this returns. Callers
// read the schedule before locking m_jobMutex and so do not hold it while waiting for the loop.
SBackUpSchedule CParamBackUp::readSchedule() const {
    SBackUpSchedule schedule;
    m_env.loopDoor().runAndWait([&] {
        const CBasicData& basic = m_env.deviceRecord();
        schedule.power = basic.getBackUpPower();
        schedule.frequency = basic.getBackUpFrequency();
        schedule.time = basic.getBackUpTime();
        schedule.startTime = basic.getBackUpStartTime();
    });
    return schedule;
}

// Steps from the start day in whole periods to the first time that is not before now. Start on the
// 1st at 02:00, frequency 7, now the 10th: the 1st, the 8th, then the 15th at 02:00. A start still
// ahead leaves the planned time as it was.
void CParamBackUp::initNextAutoBackUpTime() {
    const SBackUpSchedule schedule = readSchedule();
    const int64_t now = m_env.now();
    if (schedule.startTime > now) return;
    std::tm local = m_env.toLocal(schedule.startTime);
    atTimeOfDay(local, schedule.time);
    int64_t next = m_env.fromLocal(local);
    // A frequency of 0 would never advance the loop below.
    if (schedule.frequency != 0) {
        while (next < now) {
            local.tm_mday += schedule.frequency;
            next = m_env.fromLocal(local);
            local = m_env.toLocal(next);
            atTimeOfDay(local, schedule.time);
        }
    }
    platform::LockGuard lock(m_jobMutex);
    m_nextAutoBackUpTime = next;
}

// Returns a moment strictly later than after, counted in whole periods from the day of from. The
// frequency must not be 0, or the loop would not end; both callers return early in that case. Days
// are added to tm_mday even past the end of the month, which relies on fromLocal carrying them
// over as mktime does.
int64_t CParamBackUp::firstAtTimeOfDayAfter(int64_t from, int64_t after, const SBackUpSchedule& schedule) const {
    std::tm local = m_env.toLocal(from);
    atTimeOfDay(local, schedule.time);
    int64_t next = m_env.fromLocal(local);
    while (next <= after) {
        local.tm_mday += schedule.frequency;
        next = m_env.fromLocal(local);
        local = m_env.toLocal(next);
        atTimeOfDay(local, schedule.time);
        // Converted again because the time of day was just put back, for instance after a
        // daylight-saving change shifted the hour; the loop test and the result must use the
        // corrected moment.
        next = m_env.fromLocal(local);
    }
    return next;
}

// With due Monday 02:00, frequency 1 and now Thursday 10:00, the first step gives Tuesday, which
// has passed, so the second counts from now and gives Friday 02:00.
void CParamBackUp::planAfterDue(int64_t due) {
    const SBackUpSchedule schedule = readSchedule();
    if (schedule.frequency == 0) return;
    const int64_t now = m_env.now();
    // Whole periods on from the moment that was due, so the backup just
    // started is never planned again, however short the pause before it.
    int64_t next = firstAtTimeOfDayAfter(due, due, schedule);
    // Off (or the clock moved on) for longer than a period: one backup for
    // all that was missed, then the next coming time.
    if (next <= now) next = firstAtTimeOfDayAfter(now, now, schedule);
    platform::LockGuard lock(m_jobMutex);
    m_nextAutoBackUpTime = next;
}

// Detects a changed wall clock by its distance from the steady clock. Wall 1000 and steady 100
// give 900; wall 4700 at steady 200 gives 4500, a move of 3600 s. The first call only records the
// distance.
void CParamBackUp::followClock() {
    const int64_t wall = m_env.now();
    const int64_t offset = wall - m_env.steadyNow();
    const bool seen = m_clockSeen;
    const int64_t moved = offset - m_wallMinusSteady;
    m_clockSeen = true;
    // Stored on every call, even when nothing is replanned, so slow drift is measured from check
    // to check and does not add up to a move.
    m_wallMinusSteady = offset;
    if (!seen || (moved < kClockMoveSeconds && moved > -kClockMoveSeconds)) return;
    const SBackUpSchedule schedule = readSchedule();
    if (schedule.power == 0 || schedule.frequency == 0) return;
    const int64_t planned = getNextAutoBackUpTime();
    // Moved past the planned time: that backup is due now, as planned.
    if (planned <= wall) return;
    // Passing wall - 1 lets a time of day equal to the current second count as today's backup
    // instead of being put off by a period.
    const int64_t next = firstAtTimeOfDayAfter(wall, wall - 1, schedule);
    logging::info("{}: the clock moved by {} s, next automatic backup at {} instead of {}", "CParamBackUp", moved, next,
                  planned);
    platform::LockGuard lock(m_jobMutex);
    m_nextAutoBackUpTime = next;
}

// Plans from today, not from the start day. At 02:00 with frequency 1, a call at 01:00 plans today
// and one at 03:00 plans tomorrow; with frequency 7 either call plans seven days on.
void CParamBackUp::updateNextAutoBackUpTime() {
    const SBackUpSchedule schedule = readSchedule();
    // No frequency, no automatic backup: nothing to plan.
    if (schedule.frequency == 0) return;
    const int64_t now = m_env.now();
    std::tm local = m_env.toLocal(now);
    atTimeOfDay(local, schedule.time);
    int64_t next = m_env.fromLocal(local);
    if (schedule.frequency != 1 || now > next) {
        local = m_env.toLocal(next);
        atTimeOfDay(local, schedule.time);
        local.tm_mday += schedule.frequency;
        next = m_env.fromLocal(local);
    }
    platform::LockGuard lock(m_jobMutex);
    m_nextAutoBackUpTime = next;
}

int64_t CParamBackUp::getNextAutoBackUpTime() const {
    platform::LockGuard lock(m_jobMutex);
    return m_nextAutoBackUpTime;
}

// Common gate of all requests: it queues the job and returns without waiting for its result. The
// checks and fill run under one lock, so two callers cannot both take the slot. The type is set
// last, so if fill throws, the slot stays free.
template <typename Fill>
bool CParamBackUp::accept(const char* operation, int32_t type, bool fits, Fill&& fill) {
    {
        platform::LockGuard lock(m_jobMutex);
        if (!fits) {
            logging::error("{}: job type {} refused", operation, type);
            return false;
        }
        if (m_jobType != EBackUpJobType_None) {
            logging::error("{}: a backup job (type {}) is pending or running, request refused", operation, m_jobType);
            return false;
        }
        if (waitsInterrupted()) {
            logging::error("{}: the backup thread is stopping, request refused", operation);
            return false;
        }
        fill();
        m_jobInput = logging::CarriedInput();
        // Copied at acceptance, so a later setReplyTarget does not redirect this job.
        m_reply = m_stagedReply;
        m_jobType = type;
    }
    wake();
    return true;
}

bool CParamBackUp::requestManualBackUp(int32_t type, const std::string& name) {
    return accept("requestManualBackUp", type, type == EBackUpJobType_Manual, [&] { m_jobName = name; });
}

bool CParamBackUp::requestBackUpFileJob(int32_t type, uint64_t value) {
    const bool fits = type == EBackUpJobType_Restore || type == EBackUpJobType_Export || type == EBackUpJobType_Delete;
    return accept("requestBackUpFileJob", type, fits, [&] {
        m_jobValue = value;
        if (type != EBackUpJobType_Export) return;
        // A job waiting for this export must not take the last export's end for it.
        platform::LockGuard lock(m_waitMutex);
        m_backupComplete.store(false);
        m_exportEnded = false;
        m_exportedFile.clear();
    });
}

bool CParamBackUp::requestRenameBackUp(int32_t type, uint64_t value, const std::string& name) {
    return accept("requestRenameBackUp", type, type == EBackUpJobType_Rename, [&] {
        m_jobName = name;
        m_jobValue = value;
    });
}

bool CParamBackUp::requestDeleteBackUp(int32_t type, uint64_t value) {
    return accept("requestDeleteBackUp", type, type == EBackUpJobType_Delete, [&] { m_jobValue = value; });
}

// True from acceptance until the job has ended, automatic backups included.
bool CParamBackUp::isJobBusy() const {
    platform::LockGuard lock(m_jobMutex);
    return m_jobType != EBackUpJobType_None;
}

// Has to come before the request it is meant for; the target stays staged for later requests until
// replaced.
void CParamBackUp::setReplyTarget(const SReplyTarget& reply) {
    platform::LockGuard lock(m_jobMutex);
    m_stagedReply = reply;
}

// The flag changes under the mutex so that a waiter between its test and its sleep cannot miss the
// notification. This does not mark the export as ended, so exportedFile does not start returning a
// path because of it.
void CParamBackUp::setBackupComplete(bool complete) {
    {
        platform::LockGuard lock(m_waitMutex);
        m_backupComplete.store(complete);
    }
    m_waitWake.notify_all();
}

// An empty path reports a failed export: waiters still wake, but exportedFile returns an empty
// string.
void CParamBackUp::finishExport(const std::string& writtenPath) {
    {
        platform::LockGuard lock(m_waitMutex);
        m_exportedFile = writtenPath;
        m_backupComplete.store(!writtenPath.empty());
        m_exportEnded = true;
    }
    m_waitWake.notify_all();
}

std::string CParamBackUp::exportedFile() const {
    platform::LockGuard lock(m_waitMutex);
    return m_exportEnded && m_backupComplete.load() ? m_exportedFile : std::string();
}

// From here on waits return at once, new requests are refused and checkJob starts nothing. A job
// already running is not cut off; only its waits get shorter.
void CParamBackUp::interruptWaits() {
    {
        platform::LockGuard lock(m_waitMutex);
        m_interrupted = true;
    }
    m_waitWake.notify_all();
}

bool CParamBackUp::waitsInterrupted() const {
    platform::LockGuard lock(m_waitMutex);
    return m_interrupted;
}

void CParamBackUp::sleepUnlessInterrupted(std::chrono::milliseconds wait) {
    waitUnlessInterrupted(platform::scaledWait(wait));
}

// Does not say whether it was interrupted; a caller that must stop then asks waitsInterrupted, as
// checkJob does after its pause.
void CParamBackUp::waitUnlessInterrupted(std::chrono::milliseconds wait) {
    platform::UniqueLock lock(m_waitMutex);
    m_waitWake.wait_for(lock, wait, [this] { return m_interrupted; });
}

// True means the waiting is over, which includes an interrupt or a failed export; success has to
// be read from exportedFile.
bool CParamBackUp::waitForExportEnd(std::chrono::milliseconds wait) {
    auto ended = [this] { return m_interrupted || m_exportEnded || m_backupComplete.load(); };
    // Tests pace the checks with their own sleep.
    if (m_env.sleep && !m_ownSleep) {
        m_env.sleepFor(wait);
        platform::LockGuard lock(m_waitMutex);
        return ended();
    }
    platform::UniqueLock lock(m_waitMutex);
    return m_waitWake.wait_for(lock, wait, ended);
}

// Checks at the starting count and at 0 as well, so a count of 2 would give three waits of up to
// one second each.
void CParamBackUp::waitBackupFileFinish() {
    for (int counter = kWaitBackupFileChecks;; --counter) {
        logging::info(" {} m_backupComplete {} waitTimeoutCnt {}", "waitBackupFileFinish", m_backupComplete.load(),
                     counter);
        if (waitForExportEnd(std::chrono::seconds(1)) || counter == 0) return;
    }
}

// True means the slot is filled and runJob may follow, either by a host request or by the
// automatic backup placed here.
bool CParamBackUp::checkJob() {
    // A stopping service starts no job.
    if (waitsInterrupted()) return false;
    {
        platform::LockGuard lock(m_jobMutex);
        // A host job runs even before the device parameters are ready.
        if (m_jobType != EBackUpJobType_None) return true;
    }
    if (!m_env.ready()) return false;
    // Must come before the planned time is read below, so that a changed clock is already
    // reflected in it.
    followClock();
    const SBackUpSchedule schedule = readSchedule();
    if (schedule.power == 0 || schedule.frequency == 0) return false;
    const int64_t due = getNextAutoBackUpTime();
    // A backup is taken up to 2 s early; the pause of 3 s that follows then ends about 1 s past
    // the due time.
    if (due - m_env.now() > 2) return false;
    m_env.sleepSeconds(3);
    if (waitsInterrupted()) return false;
    {
        platform::LockGuard lock(m_jobMutex);
        // A request that came meanwhile goes first; the automatic backup
        // stays due for the next check.
        if (m_jobType != EBackUpJobType_None) return true;
        // An automatic backup answers no request, so the target of an earlier job must not remain.
        m_reply = SReplyTarget{};
        m_jobInput = logging::CarriedInput();
        m_jobType = EBackUpJobType_Auto;
    }
    // Planned before the job runs, so a long or failed backup does not leave the same moment due
    // again. It is outside the block above because planAfterDue locks m_jobMutex itself.
    planAfterDue(due);
    return true;
}

bool CParamBackUp::runPendingJob() {
    if (!checkJob()) return false;
    runJob();
    return true;
}

void CParamBackUp::runJob() {
    // However the job ends (memory may run out before it starts), its slot
    // is free for the next one: a failed job is not run again and again.
    workboundary::run("backup job", [this] {
        std::string name;
        int32_t type = 0;
        uint64_t value = 0;
        SReplyTarget reply;
        logging::CarriedInput input;
        {
            // Only the copying is locked; holding the mutex through the job would block isJobBusy
            // and new requests instead of refusing them. The filled slot keeps these fields from
            // being overwritten meanwhile.
            platform::LockGuard lock(m_jobMutex);
            input = m_jobInput;
            name = m_jobName;
            type = m_jobType;
            value = m_jobValue;
            reply = m_reply;
        }
        const logging::ResumedInput resumed(input);
        SBackUpJobContext context(reply, m_env, this);
        executeBackUpJob(context, name, type, value);
    });
    platform::LockGuard lock(m_jobMutex);
    m_jobType = EBackUpJobType_None;
}
