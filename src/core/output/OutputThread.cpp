#include "core/output/OutputThread.h"

#include <system_error>

#include "core/threads/ThreadLaunch.h"

#include <algorithm>
#include <chrono>

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"

#include "core/threads/ThreadName.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

CBaseOutputThread::CBaseOutputThread() : m_clock(&CDeadlineWait::nowUs) { CDeadlineWait::nowUs(); }

bool CBaseOutputThread::isChannel(int32_t channelType) {
    if (channelType < 1 || channelType > 19) return false;
    return (0x7F9DDu >> (channelType - 1)) & 1u;
}

void CBaseOutputThread::start() {
    if (m_thread) return;
    m_running.store(true);
    m_active.store(true);
    try {
        m_thread = std::make_unique<platform::Thread>(threadlaunch::launch(m_name, [this] { run(); }));
    } catch (const std::system_error& e) {
        m_running.store(false);
        m_active.store(false);
        // Named, so that the start-up's line says which thread it could not start.
        throw std::system_error(e.code(), m_name);
    }
}

void CBaseOutputThread::stop() {
    if (!m_thread || !m_thread->joinable()) return;
    m_active.store(false);
    {
        // Cleared under the lock so the loop cannot miss the wake-up between
        // its check and its wait.
        platform::LockGuard lock(m_mutex);
        m_running.store(false);
    }
    m_condition.notify_one();
    m_pacingWait.wake();
    m_thread->awaitEnd();
    m_thread.reset();
    // A producer still sending on its own thread finishes before we return.
    platform::UniqueLock lock(m_mutex);
    m_condition.wait(lock, [this] { return !m_callerSending; });
}

void CBaseOutputThread::setOutputFrame(const OutputFramePtr& frame) {
    if (!frame) return;
    if (logging::shouldLog(logging::Level::debug)) {
        logging::debug("CBaseOutputThread/{}: {}", "setOutputFrame", frame->toString());
    }
    platform::UniqueLock lock(m_mutex);
    if (sentAtOnce(lock, frame, m_frames.empty())) return;
    m_frames.push_back(frame);
    lock.unlock();
    m_condition.notify_one();
}

// The analysis cannot follow a lock handed in by reference: the caller holds
// m_mutex through `lock` (its own function is checked).
bool CBaseOutputThread::sentAtOnce(platform::UniqueLock& lock, const OutputFramePtr& frame, bool nothingQueued)
    NO_THREAD_SAFETY_ANALYSIS {
    // An answer that finds the thread idle and its gap elapsed goes out at
    // once: no wake-up of the thread stands between it and the host.
    if (!m_idle || m_callerSending || !nothingQueued || !m_running.load() || !canSendOnCaller(frame) ||
        pacingNowUs() < m_nextSendUs || !isTimeToSend(frame) || isToDiscard(frame)) {
        return false;
    }
    m_callerSending = true;
    lock.unlock();
    sendOnCaller(frame);
    lock.lock();
    m_callerSending = false;
    lock.unlock();
    // The loop may have frames queued meanwhile; stop may wait for us.
    m_condition.notify_all();
    return true;
}

void CBaseOutputThread::sendOnCaller(const OutputFramePtr& frame) {
    // A batch of one element, paced exactly as the thread would pace it.
    // The gap counts from the end of the send, so no two elements are ever
    // seen closer than the gap, however long a send takes.
    frame->send(this);
    noteDeparture();
    noteBatchEnd();
    m_callerSends.fetch_add(1);
}

bool CBaseOutputThread::canSendOnCaller(const OutputFramePtr& frame) {
    const int32_t channel = frame->getChannelType();
    if (channel != FrameChannelType_HTA_LAN && channel != FrameChannelType_ATH_LAN) return false;
    return frame->getFrameWrappers().size() == 1;
}

int64_t CBaseOutputThread::dueTimeUs(const OutputFramePtr& frame) {
    if (!m_lastSendTime || !frame) return nowUs();
    return m_lastSendTime->m_timeUs + frame->getIntervalUs();
}

int64_t CBaseOutputThread::pacingNowUs() { return CDeadlineWait::nowUs(); }

bool CBaseOutputThread::waitForPacingGap() { return m_pacingWait.until(m_nextSendUs, m_active); }

bool CBaseOutputThread::waitUntilUs(int64_t deadlineUs) {
    if (m_realClock) return m_pacingWait.until(deadlineUs, m_active);
    for (;;) {
        if (!isActive()) return false;
        const int64_t now = nowUs();
        if (now >= deadlineUs) return true;
        platform::sleepUnscaled(std::chrono::microseconds(std::min(deadlineUs - now, kPacingGapUs)));
    }
}

bool CBaseOutputThread::waitUntilDue(const OutputFramePtr& frame) {
    const int64_t due = dueTimeUs(frame);
    if (due <= nowUs()) return waitOneGap();
    return waitUntilUs(due);
}

bool CBaseOutputThread::waitOneGap() { return m_pacingWait.until(pacingNowUs() + kPacingGapUs, m_active); }

// Both count from the clock rounded up: a departure noted at its truncated
// microsecond would let the next element leave up to 1 us short of the gap.
void CBaseOutputThread::noteDeparture() {
    m_nextSendUs = std::max(m_nextSendUs, CDeadlineWait::nowUsRoundedUp() + kPacingGapUs);
}

void CBaseOutputThread::noteBatchEnd() {
    m_nextSendUs = std::max(m_nextSendUs, CDeadlineWait::nowUsRoundedUp()) + kPacingGapUs;
}

bool CBaseOutputThread::isIdle() {
    platform::LockGuard lock(m_mutex);
    return m_idle;
}

size_t CBaseOutputThread::queuedFrames() {
    platform::LockGuard lock(m_mutex);
    return m_frames.size();
}

bool CBaseOutputThread::isOutputFrameThrough(const OutputFramePtr& frame, bool serialIOLocked) {
    if (!frame || !serialIOLocked) return true;
    const int32_t channel = frame->getChannelType();
    const int32_t control = frame->getControlType();
    // The front panel's frames travel on its UART channel (the RS-232 one has
    // no transport); while an upgrader holds the panel only its frames pass,
    // so nothing else lands between the flash frames.
    const bool toFrontPanel = channel == FrameChannelType_ATFA_RS232 || channel == FrameChannelType_ATFM_UART;
    if (toFrontPanel && control != FrameControlType_UPGRADE_ATFA_RS232) return false;
    if (channel == FrameChannelType_ATPower_UART && control != FrameControlType_UPGRADE_ATPower_UART) return false;
    return true;
}

bool CBaseOutputThread::isTimeToSend(const OutputFramePtr& frame) {
    if (!m_lastSendTime || !frame) return true;
    return nowUs() >= m_lastSendTime->m_timeUs + frame->getIntervalUs();
}

void CBaseOutputThread::send(const FrameWrapperPtr& frame) {
    if (!frame) {
        logging::warn("CBaseOutputThread/send sfw not valid");
        return;
    }
    Sender sender;
    {
        platform::LockGuard lock(m_senderMutex);
        sender = m_sender;
    }
    if (sender) sender(frame);
}

void CBaseOutputThread::updateLastSendTime(COutputBaseFrame* frame) {
    if (frame == nullptr) return;
    if (!m_lastSendTime) m_lastSendTime = std::make_shared<_tagSLastFrameSendTime>();
    m_lastSendTime->m_boardType = frame->getBoardType();
    m_lastSendTime->m_slot = frame->getSlot();
    m_lastSendTime->m_timeUs = nowUs();
}

OutputFramePtr CBaseOutputThread::takeBatch() {
    OutputFrameList batch;
    {
        platform::UniqueLock lock(m_mutex);
        m_idle = true;
        m_condition.wait(lock, [this] { return (!m_frames.empty() && !m_callerSending) || !m_running.load(); });
        m_idle = false;
        if (!m_running.load()) return nullptr;
        if (pacingNowUs() < m_nextSendUs) {
            // Nothing may leave before the gap ends: what arrives until then
            // joins this batch and shares its one batch gap. Not idle meanwhile,
            // so no answer goes out on its producer's thread.
            lock.unlock();
            if (!waitForPacingGap()) return nullptr;
            lock.lock();
            if (!m_running.load()) return nullptr;
        }
        batch.swap(m_frames);
    }
    if (batch.empty()) return nullptr;
    m_batchesTaken.fetch_add(1);
    m_framesBatched.fetch_add(batch.size());
    return std::make_shared<COutputSerialFrame>(batch);
}

void CBaseOutputThread::run() {
    setThreadName(m_name);
    setThreadTimerSlackMinimum();
    while (m_running.load()) {
        // A batch whose frames cannot be made (memory short) is dropped
        // alone; the thread sends the next.
        workboundary::run("host output batch", [this] {
            OutputFramePtr batch = takeBatch();
            if (!batch || !batch->isValid()) return;
            batch->send(this);
            noteBatchEnd();
        });
    }
    platform::LockGuard lock(m_mutex);
    m_frames.clear();
}
