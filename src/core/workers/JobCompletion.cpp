/*
 * Receives the end of a job for whoever posted it. CJobDoneWait latches a flag that waitFor()
 * sleeps on, so an end that comes before the wait still counts. CCompletionToken passes the end to
 * a callback and counts the calls under way, so that detach() can wait for them.
 */
#include "core/workers/JobCompletion.h"
#include "platform/Locks.h"

std::shared_ptr<CJobDoneWait> CJobDoneWait::create(int32_t jobType) {
    return std::shared_ptr<CJobDoneWait>(new CJobDoneWait(jobType));
}

void CJobDoneWait::onEventFinished(std::shared_ptr<CBaseEvent> event) {
    if (!event || (m_jobType >= 0 && event->m_type != m_jobType)) return;
    {
        platform::LockGuard lock(m_mutex);
        m_done = true;
    }
    m_wake.notify_all();
}

bool CJobDoneWait::waitFor(std::chrono::milliseconds limit) {
    platform::UniqueLock lock(m_mutex);
    return m_wake.wait_for(lock, limit, [this] { return m_done; });
}

bool CJobDoneWait::done() {
    platform::LockGuard lock(m_mutex);
    return m_done;
}

std::shared_ptr<CCompletionToken> CCompletionToken::create(Callback onFinished) {
    return std::shared_ptr<CCompletionToken>(new CCompletionToken(std::move(onFinished)));
}

void CCompletionToken::onEventFinished(std::shared_ptr<CBaseEvent> event) {
    {
        platform::LockGuard lock(m_mutex);
        if (m_detached || !m_onFinished) return;
        ++m_inFlight;
    }
    // Counted, not locked, across the owner's callback: it may take the
    // owner's own locks and post work.
    struct SLeave {
        CCompletionToken& token;
        ~SLeave() {
            {
                platform::LockGuard lock(token.m_mutex);
                --token.m_inFlight;
            }
            token.m_idle.notify_all();
        }
    } leave{*this};
    m_onFinished(std::move(event));
}

void CCompletionToken::detach() {
    platform::UniqueLock lock(m_mutex);
    // Set before the wait: later ends turn back at this flag, so m_inFlight can only fall. A
    // callback that called detach() would wait for its own count forever.
    m_detached = true;
    m_idle.wait(lock, [this] { return m_inFlight == 0; });
}
