/*
 * Queues frames per board, chip and slot, and lets one loop take them as a batch and send it.
 * setOutputFrame() files a frame under m_mutex and wakes run(), which merges composite groups,
 * takes either one frame that is sent alone or the whole table, and passes itself to the batch's
 * send(). isTimeToSend(), dueTimeUs() and isToDiscard() answer from the last-send records and from
 * the lists of waiting frames; updateLastSendTime() then brings both up to date after a send.
 * Those lists decide whether automatic detection is held back, so a frame has to be entered in
 * them before the loop can take it.
 */
#include "core/output/FpgaOutputThread.h"

#include <algorithm>
#include "platform/Thread.h"

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"

#include "core/output/OutputParallelFrame.h"
#include "core/threads/ThreadName.h"
#include "platform/Locks.h"

namespace {

// Erases at most one frame, the first whose info text is equal. With two equal frames waiting, one
// sent frame removes one entry and the other still counts as waiting; with no match the list stays
// as it is.
void removeFirstWithInfo(OutputFrameList& list, const std::string& info) {
    auto match = std::find_if(list.begin(), list.end(),
                              [&info](const OutputFramePtr& frame) { return frame->getInfo() == info; });
    if (match != list.end()) list.erase(match);
}

// Adds up the queue lengths, because a table can hold keys whose queues are empty:
// takePendingFrames() leaves such a queue behind when it removes its last frame. The caller holds
// the mutex that guards the table, if it is shared.
size_t countFrames(const PendingFrameTable& table) {
    size_t count = 0;
    for (const auto& [key, slots] : table) {
        for (const auto& [slot, queue] : slots) count += queue.size();
    }
    return count;
}

}  // namespace

std::string fpgaLanOutputToRcvEnumToString(int32_t value) {
    switch (value) {
        case OTH_AUTODETECT_RCV: return "OTH_AUTODETECT_RCV";
        case OTH_INCOMPATIBLE_AUTODETECT_RCV: return "OTH_INCOMPATIBLE_AUTODETECT_RCV";
        default:
            logging::critical("{}/{}: Param not valid", "CFpgaLanOutputThread", "fpgaLanOutputToRcvEnumToString");
            return {};
    }
}

CFpgaLanOutputThread::CFpgaLanOutputThread(CTimerThread::Clock timerClock)
    : CTimerThread("CFpgaLanAutoDetect", std::move(timerClock)) {
    CBaseOutputThread::m_name = "CFpgaLanOutputThread";
    logging::debug("{}/{} construction", CBaseOutputThread::m_name, "CFpgaLanOutputThread");
}

void CFpgaLanOutputThread::start() {
    CBaseOutputThread::start();
    // One that cannot be made now is tried again at the first timer.
    startThread();
}

CFpgaLanOutputThread::~CFpgaLanOutputThread() {
    {
        // The lock's block ends before stopThread(), since timerEvent() takes m_timerMutex too and
        // must be able to finish while the timer part is being stopped.
        platform::LockGuard lock(m_timerMutex);
        killTimer(m_autoDetectTimerId);
    }
    CBaseOutputThread::stop();
    // No timer event may reach this object once its members go.
    stopThread();
}

// Counts only what is still in the table; a batch the loop has already taken is no longer
// included.
size_t CFpgaLanOutputThread::pendingFrameCount() {
    platform::LockGuard lock(CBaseOutputThread::m_mutex);
    return countFrames(m_pendingFrames);
}

// A frame stays counted here after it leaves the pending table, until updateLastSendTime() removes
// it. Transparent frames with a composite id are not in this list; their group holds them.
size_t CFpgaLanOutputThread::waitingTransparentFrames() {
    platform::LockGuard lock(m_rcvFramesMutex);
    return m_incompatibleWithAutoDetectRcvFrames.size();
}

// Tells whether detection frames have to wait: either the mode says so, or a transparent or
// incompatible composite frame has not been sent yet. m_rcvFramesMutex is released before
// getIncompatibleCompositeCount() takes m_compositeMutex, so the two counts are read one after the
// other.
bool CFpgaLanOutputThread::detectionHeldBack() {
    if (m_othToRcvMode.load() == OTH_INCOMPATIBLE_AUTODETECT_RCV) return true;
    size_t waiting = 0;
    {
        platform::LockGuard lock(m_rcvFramesMutex);
        waiting = m_incompatibleWithAutoDetectRcvFrames.size();
    }
    return waiting + static_cast<size_t>(getIncompatibleCompositeCount()) != 0;
}

// Files the frame under its destination and in the lists that hold detection back, then wakes the
// loop. A null frame is ignored. A detection frame that arrives while detection is held back is
// counted and dropped here, without waking the loop.
void CFpgaLanOutputThread::setOutputFrame(const OutputFramePtr& frame) {
    if (!frame) return;
    if (logging::shouldLog(logging::Level::debug)) {
        logging::debug("{}/{}: mode: {} frame: {}", CBaseOutputThread::m_name, "setOutputFrame",
                      fpgaLanOutputToRcvEnumToString(m_othToRcvMode.load()), frame->getFramesInfo());
    }
    {
        platform::LockGuard lock(CBaseOutputThread::m_mutex);
        if (frame->getControlType() == FrameControlType_DETECTRCV_AUTOMATIC) {
            size_t waiting = 0;
            {
                platform::LockGuard rcvLock(m_rcvFramesMutex);
                waiting = m_incompatibleWithAutoDetectRcvFrames.size();
            }
            const size_t held = waiting + static_cast<size_t>(getIncompatibleCompositeCount());
            if (m_othToRcvMode.load() == OTH_INCOMPATIBLE_AUTODETECT_RCV || held != 0) {
                logging::debug("{}/{} discard cd frame  incompatibleWithAutoDetectRcvFrames exists: {}", CBaseOutputThread::m_name,
                              "setOutputFrame", held);
                m_discardedDetection.fetch_add(1);
                return;
            }
        }
        OutputFrameList& queue = m_pendingFrames[{frame->getBoardType(), frame->getChipIdx()}][frame->getSlot()];
        // Queue mode 4 goes ahead of everything waiting for the same slot, so of two such frames
        // the later one leaves first. Other slots are not affected.
        if (frame->getQueueMode() == 4) queue.push_front(frame);
        else queue.push_back(frame);
        const int32_t compositeId = frame->getCompositeId();
        // Still under m_mutex: the loop needs that mutex to take the frame, so it cannot send it
        // before it is listed. Listed after its send, the entry would find no matching removal and
        // would go on holding detection back.
        platform::LockGuard rcvLock(m_rcvFramesMutex);
        // Only frames without a composite id go in this list. One with an id is kept in its group
        // below and counted there, so no frame is counted twice.
        if (frame->getControlType() == FrameControlType_TRANSPARENT_RCV && compositeId == 0) {
            m_incompatibleWithAutoDetectRcvFrames.push_back(frame);
        }
        platform::LockGuard compositeLock(m_compositeMutex);
        if (compositeId != 0) m_compositeFrames[compositeId].push_back(frame);
    }
    // Done after m_mutex is released, so the timer's lock is never taken inside the queue's locks.
    if (frame->isTransparentRcv()) setDelayToAutoDetectTimer();
    m_condition.notify_one();
}

// Takes one batch per pass until m_running goes false. A pass with no batch, or one whose pacing
// wait was cut short, sends nothing and goes back to the loop's condition.
void CFpgaLanOutputThread::run() {
    setThreadName(CBaseOutputThread::m_name);
    setThreadTimerSlackMinimum();
    while (m_running.load()) {
        // A batch whose frames cannot be made (memory short: a picture's
        // frames are made as they leave) is dropped alone.
        workboundary::run("FPGA output batch", [this] {
            OutputFramePtr frame = getCpFrame();
            // The gap after the previous batch.
            if (frame && frame->isValid() && waitForPacingGap()) {
                if (logging::shouldLog(logging::Level::debug)) {
                    logging::debug("{}/{} frames: {}", CBaseOutputThread::m_name, "run", frame->getFramesInfo());
                }
                // Both are set before send(), because updateProgress() reads them while the batch
                // is being sent: m_totalCount is the divisor of the progress and m_currentFrame
                // the frame that receives it.
                m_totalCount = static_cast<uint32_t>(frame->getFrameWrappers().size());
                m_currentFrame = frame;
                frame->send(this);
                m_sentCount = 0;
                noteBatchEnd();
            }
        });
        // Lets go of the batch before the next wait, which may be long, so its frames are not kept
        // in memory by an idle loop.
        m_currentFrame.reset();
    }
    logging::debug("{}/{} : {}", CBaseOutputThread::m_name, "run", "run exit");
    platform::LockGuard lock(CBaseOutputThread::m_mutex);
    m_pendingFrames.clear();
}

// Waits for work or for the stop, then merges and takes under the same hold of m_mutex, so no
// producer can add a frame in between. Returns null when the stop came with nothing queued, or
// when the table held only empty queues.
OutputFramePtr CFpgaLanOutputThread::getCpFrame() {
    platform::UniqueLock lock(CBaseOutputThread::m_mutex);
    m_condition.wait(lock, [this] { return !m_pendingFrames.empty() || !m_running.load(); });
    mergeCompositeFrames();
    OutputFramePtr frame = takePendingFrames();
    if (frame && logging::shouldLog(logging::Level::debug)) {
        logging::debug("CFpgaLanOutputThread::getCpFrame size={}", frame->getFrameWrappers().size());
    }
    return frame;
}

// Lets the first frame of each composite group of two or more merge the group into the pending
// table. The caller holds m_mutex, as the table is changed here; m_compositeMutex comes second,
// the same order as in setOutputFrame().
void CFpgaLanOutputThread::mergeCompositeFrames() {
    platform::LockGuard lock(m_compositeMutex);
    for (auto& [id, group] : m_compositeFrames) {
        if (group.size() >= 2 && group.front()->isComposite()) {
            // A reference of its own keeps the frame alive through the call, even if merging
            // removes it from the group.
            OutputFramePtr first = group.front();
            first->mergeFrames(group, m_pendingFrames);
        }
    }
}

// Picks the next batch; the caller holds m_mutex. A frame that is sent alone goes first, as a
// batch of one, even from behind others in its queue; the first one in the table's key order is
// taken. Otherwise everything waiting becomes one batch.
OutputFramePtr CFpgaLanOutputThread::takePendingFrames() {
    for (auto& [key, slots] : m_pendingFrames) {
        for (auto& [slot, queue] : slots) {
            for (auto it = queue.begin(); it != queue.end(); ++it) {
                if (!(*it)->isSentAlone()) continue;
                PendingFrameTable alone;
                alone[key][slot].push_back(*it);
                // The erase ends the iterator's life, so the function returns right after it
                // instead of going on with the loop. The queue may now be empty but keeps its
                // place in the table.
                queue.erase(it);
                return std::make_shared<COutputParallelFrame>(alone);
            }
        }
    }
    PendingFrameTable taken;
    taken.swap(m_pendingFrames);
    // A table left with only empty queues wakes the loop once more; the swap has just cleared it,
    // so null is returned here and the next wait blocks properly.
    if (countFrames(taken) == 0) return nullptr;
    return std::make_shared<COutputParallelFrame>(taken);
}

// Compares the frame's own interval with the last sends of its board and chip; no record means it
// may go. A send to the whole board also holds back each single slot. With slot 3 last sent at
// 1000 us and an interval of 500, the answer is false at 1400 and true at 1500. Runs without a
// lock, as the records belong to the loop's thread.
bool CFpgaLanOutputThread::isTimeToSend(const OutputFramePtr& frame) {
    if (!frame) return true;
    auto board = m_lastSendTimes.find({frame->getBoardType(), frame->getChipIdx()});
    if (board == m_lastSendTimes.end() || board->second.empty()) return true;
    const int64_t now = CBaseOutputThread::nowUs();
    const int64_t interval = frame->getIntervalUs();
    const uint16_t slot = frame->getSlot();
    if (slot == kWholeBoardSlot) {
        // Waits for the board's latest send to any slot.
        int64_t latest = board->second.front()->m_timeUs;
        for (const auto& record : board->second) latest = std::max(latest, record->m_timeUs);
        return latest + interval <= now;
    }
    for (const auto& record : board->second) {
        if ((record->m_slot == slot || record->m_slot == kWholeBoardSlot) && record->m_timeUs + interval > now) {
            return false;
        }
    }
    return true;
}

// Gives the moment isTimeToSend() turns true, never earlier than now. For slot 3 sent at 1000 us,
// the whole board at 1200, an interval of 500 and now 1400, the sums are 1500 and 1700, so 1700 is
// returned. A change to the record test has to be made in both methods.
int64_t CFpgaLanOutputThread::dueTimeUs(const OutputFramePtr& frame) {
    const int64_t now = CBaseOutputThread::nowUs();
    if (!frame) return now;
    auto board = m_lastSendTimes.find({frame->getBoardType(), frame->getChipIdx()});
    if (board == m_lastSendTimes.end() || board->second.empty()) return now;
    const int64_t interval = frame->getIntervalUs();
    const uint16_t slot = frame->getSlot();
    int64_t due = now;
    for (const auto& record : board->second) {
        // The same records isTimeToSend compares against.
        if (slot == kWholeBoardSlot || record->m_slot == slot || record->m_slot == kWholeBoardSlot) {
            due = std::max(due, record->m_timeUs + interval);
        }
    }
    return due;
}

// Asks again just before the send, because a transparent frame may have been queued after this
// detection frame passed the same test in setOutputFrame(). Other frames, and null, are never
// discarded.
bool CFpgaLanOutputThread::isToDiscard(const OutputFramePtr& frame) {
    if (!frame || frame->getControlType() != FrameControlType_DETECTRCV_AUTOMATIC) return false;
    if (!detectionHeldBack()) return false;
    if (logging::shouldLog(logging::Level::debug)) {
        logging::debug("{} {} discard: {}", CBaseOutputThread::m_name, "isToDiscard", frame->toString());
    }
    m_discardedDetection.fetch_add(1);
    return true;
}

// Records the send and takes the frame off the waiting lists, which may let detection run again.
// The two list mutexes are taken in the same order as in setOutputFrame(), without m_mutex.
void CFpgaLanOutputThread::updateLastSendTime(COutputBaseFrame* frame) {
    if (frame == nullptr) return;
    updateLastSendTimes(frame);
    {
        const std::string info = frame->getInfo();
        platform::LockGuard rcvLock(m_rcvFramesMutex);
        removeFirstWithInfo(m_incompatibleWithAutoDetectRcvFrames, info);
        platform::LockGuard compositeLock(m_compositeMutex);
        auto group = m_compositeFrames.find(frame->getCompositeId());
        if (group != m_compositeFrames.end()) {
            removeFirstWithInfo(group->second, info);
            // A group with nothing left waiting is forgotten.
            if (group->second.empty()) m_compositeFrames.erase(group);
        }
    }
    updateProgress(frame);
}

// Stamps all wrappers of the frame with one time. Each destination has a single record that is
// updated in place, so the list grows with the number of slots used and not with the number of
// sends.
void CFpgaLanOutputThread::updateLastSendTimes(COutputBaseFrame* frame) {
    const int64_t now = CBaseOutputThread::nowUs();
    for (const FrameWrapperPtr& wrapper : frame->getFrameWrappers()) {
        if (!wrapper) continue;
        LastSendList& records = m_lastSendTimes[{wrapper->boardType, wrapper->chipIdx}];
        auto match = std::find_if(records.begin(), records.end(), [&wrapper](const auto& record) {
            return record->m_boardType == wrapper->boardType && record->m_slot == wrapper->slot &&
                   record->m_chipIdx == wrapper->chipIdx;
        });
        m_recordedSends.fetch_add(1);
        if (match != records.end()) {
            (*match)->m_timeUs = now;
            continue;
        }
        auto record = std::make_shared<_tagSLastFrameSendTime>();
        record->m_slot = wrapper->slot;
        record->m_boardType = wrapper->boardType;
        record->m_chipIdx = wrapper->chipIdx;
        record->m_timeUs = now;
        records.push_back(record);
    }
}

void CFpgaLanOutputThread::updateProgress(COutputBaseFrame* frame) {
    (void)frame;
    // Only frames whose record is sent alone report progress; no record of
    // this service is.
    if (!m_currentFrame || !m_currentFrame->isSentAlone()) return;
    // Three of four wrappers sent gives a progress of 0.75. The count starts again at zero after
    // the batch, in run().
    ++m_sentCount;
    if (m_totalCount > 0) m_currentFrame->setProgress(static_cast<float>(m_sentCount) / static_cast<float>(m_totalCount));
    auto composite = m_currentFrame->getComposite();
    // isDone() makes the completion run once, even if more sends are reported afterwards. It gets
    // a thread of its own so that its work does not delay the sending loop.
    if (composite && m_sentCount >= m_totalCount && !composite->isDone()) {
        composite->setDone(true);
        platform::Thread([composite] { composite->onComplete(); }).detach();
    }
}

int32_t CFpgaLanOutputThread::getIncompatibleCompositeCount() {
    platform::LockGuard lock(m_compositeMutex);
    for (const auto& [id, group] : m_compositeFrames) {
        if (group.empty()) continue;
        return group.front()->isIncompatibleWithAutoDetectRcv() ? static_cast<int32_t>(group.size()) : 0;
    }
    return 0;
}

// Uses one timer for the object's life; id 0 means none has been started. Each call moves the
// time-out: transparent frames at 0 and 4000 ms bring it at 10000 ms. timerEvent() disables the
// timer but keeps its id, so the next frame restarts it.
void CFpgaLanOutputThread::setDelayToAutoDetectTimer() {
    platform::LockGuard lock(m_timerMutex);
    if (m_autoDetectTimerId != 0) {
        logging::debug("{}/{} restartTimer", CBaseOutputThread::m_name, "setDelayToAutoDetectTimer");
        restartTimer(m_autoDetectTimerId, kAutoDetectDelayMs);
    } else {
        logging::debug("{}/{} startTimer", CBaseOutputThread::m_name, "setDelayToAutoDetectTimer");
        m_autoDetectTimerId = startTimer(kAutoDetectDelayMs);
    }
}

void CFpgaLanOutputThread::timerEvent(int32_t timerId) {
    {
        // The id is stored under this mutex when the timer is started, so an early event waits
        // here until there is an id to compare with.
        platform::LockGuard lock(m_timerMutex);
        if (timerId != m_autoDetectTimerId) return;
        logging::debug("{}/{} CC TIME OUT: enter auto detect mode", CBaseOutputThread::m_name, "timerEvent");
        disableTimer(timerId);
    }
    setOthToRcvMode(OTH_AUTODETECT_RCV);
}

// The mode is atomic because the timer's thread writes it here while producers and the sending
// loop read it under other locks or none.
void CFpgaLanOutputThread::setOthToRcvMode(int32_t mode) {
    logging::debug("{} {}: from {} to {}", CBaseOutputThread::m_name, "setOthToRcvMode",
                  fpgaLanOutputToRcvEnumToString(m_othToRcvMode.load()), fpgaLanOutputToRcvEnumToString(mode));
    m_othToRcvMode.store(mode);
}
