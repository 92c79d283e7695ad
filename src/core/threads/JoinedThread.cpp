/*
 * Ends a thread together with its owner's scope: end() calls the release function, then joins, and
 * does nothing once the thread is joined.
 */
#include "core/threads/JoinedThread.h"

#include <exception>
#include <utility>

CJoinedThread::CJoinedThread(std::function<void()> body, Release release)
    : m_release(std::move(release)), m_exceptionsAtStart(std::uncaught_exceptions()), m_thread(std::move(body)) {}

// Comparing counts, not testing for nonzero, keeps an object built during unwinding from reporting
// a failure when its own scope ends normally.
CJoinedThread::~CJoinedThread() { end(std::uncaught_exceptions() > m_exceptionsAtStart); }

void CJoinedThread::awaitEnd() { end(false); }

void CJoinedThread::end(bool failing) {
    if (!m_thread.joinable()) return;
    if (m_release) m_release(failing);
    m_thread.awaitEnd();
}
