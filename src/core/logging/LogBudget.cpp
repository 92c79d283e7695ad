/*
 * Counts events in one-second windows under one mutex; no timer runs, so a held count waits until
 * another event comes.
 */
#include "core/logging/LogBudget.h"
#include "platform/Locks.h"

CLogBudget::CLogBudget(size_t linesPerSecond, SteadyClock clock)
    : m_linesPerSecond(linesPerSecond), m_clock(std::move(clock)) {}

CLogBudget::SGrant CLogBudget::take() {
    platform::LockGuard lock(m_mutex);
    const Clock::time_point now = m_clock.now();
    SGrant grant;
    // A clock set back (a test's, or another clock) opens a window too.
    if (!m_windowOpen || now < m_windowStart || now - m_windowStart >= std::chrono::seconds(1)) {
        m_windowOpen = true;
        m_windowStart = now;
        m_loggedInWindow = 0;
        // With a budget of 5, 8 events in one window leave 3 held; the next window's first take()
        // returns them once, then counts itself.
        grant.unlogged = m_held;
        m_held = 0;
    }
    if (m_loggedInWindow < m_linesPerSecond) {
        ++m_loggedInWindow;
        grant.log = true;
    } else {
        ++m_held;
    }
    return grant;
}

void CLogBudget::setClock(SteadyClock clock) {
    platform::LockGuard lock(m_mutex);
    m_clock = std::move(clock);
}
