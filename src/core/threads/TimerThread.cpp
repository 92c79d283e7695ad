/*
 * Runs a table of timers on one thread with a single libevent event, the tick, set for the
 * earliest due time. A tick goes through onTick() to checkTimers(), which calls timerEvent() for
 * the due timers and sets the tick again through armLocked(). The timer operations change the
 * table under m_mutex and end in armLocked() too. stopThread() raises m_stopRequested and fires
 * the tick by hand; the loop breaks and timerRun() frees the event and the base, while the table
 * stays for a later startThread().
 */
#include "core/threads/TimerThread.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"

#include "core/loop/EventThreads.h"
#include "core/threads/ThreadLaunch.h"
#include "core/threads/ThreadName.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

CTimerThread::CTimerThread(std::string name, Clock clock)
    : m_startTime(std::chrono::steady_clock::now()), m_clock(std::move(clock)), m_name(std::move(name)) {}

CTimerThread::~CTimerThread() { stopThread(); }

int64_t CTimerThread::nowUs() const {
    if (m_clock) return m_clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_startTime)
        .count();
}

bool CTimerThread::startThread() {
    platform::LockGuard lock(m_mutex);
    if (m_thread.joinable()) return m_eventBase != nullptr;
    if (m_eventBase == nullptr) {
        m_eventBase = newNotifiableEventBase(true);
        if (m_eventBase == nullptr) {
            logging::error("{} event_base_new error", m_name);
            return false;
        }
    }
    if (m_tickEvent == nullptr) {
        m_tickEvent = event_new(m_eventBase, -1, EV_TIMEOUT, &CTimerThread::onTick, this);
        if (m_tickEvent == nullptr) {
            logging::error("{} event_new error", m_name);
            event_base_free(m_eventBase);
            m_eventBase = nullptr;
            return false;
        }
    }
    // Cleared before armLocked(), which sets nothing while a stop is requested. Timers kept from
    // an earlier run or a failed start get their tick here.
    m_stopRequested.store(false);
    armLocked();
    try {
        // Launched with m_mutex held: the new thread's timerRun() waits at its own lock until
        // m_thread is assigned.
        m_thread = threadlaunch::launch([this] { timerRun(); });
    } catch (const std::system_error& e) {
        // The timers stay; the next startTimer tries again. The base goes
        // with its descriptors until then.
        logging::error("{} thread not started: {}", m_name, e.what());
        event_free(m_tickEvent);
        m_tickEvent = nullptr;
        event_base_free(m_eventBase);
        m_eventBase = nullptr;
        return false;
    }
    return true;
}

void CTimerThread::stopThread() {
    platform::Thread thread;
    {
        platform::LockGuard lock(m_mutex);
        if (!m_thread.joinable()) return;
        if (m_thread.get_id() == platform::currentThreadId()) return;  // cannot join itself
        m_stopRequested.store(true);
        // Runs the wake-up at once; it breaks the loop, also one that has not
        // started yet.
        if (m_tickEvent != nullptr) event_active(m_tickEvent, EV_TIMEOUT, 1);
        // Moved out under the lock so that a second caller finds nothing to join. The join comes
        // after the unlock, because timerRun() needs m_mutex to finish.
        thread = std::move(m_thread);
    }
    thread.awaitEnd();
}

void CTimerThread::nameThread() { setThreadName(m_name); }

void CTimerThread::timerRun() {
    nameThread();
    event_base* base = nullptr;
    {
        platform::LockGuard lock(m_mutex);
        base = m_eventBase;
    }
    if (base == nullptr) return;
    logging::debug("{}/{} enter loop", m_name, "timerRun");
    setThreadTimerSlackMinimum();
    // Without an enabled timer nothing is pending: the loop waits anyway.
    event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
    platform::LockGuard lock(m_mutex);
    logging::debug("{}/{} exit loop", m_name, "timerRun");
    // The event goes before its base, and both pointers are nulled under the lock so that
    // armLocked() does nothing until startThread() makes new ones.
    if (m_tickEvent != nullptr) event_free(m_tickEvent);
    m_tickEvent = nullptr;
    event_base_free(m_eventBase);
    m_eventBase = nullptr;
}

void CTimerThread::onTick(int, short, void* arg) {
    auto* self = static_cast<CTimerThread*>(arg);
    workboundary::run(self->m_name.c_str(), [self] { self->checkTimers(); });
}

void CTimerThread::checkTimers() {
    if (m_stopRequested.load()) {
        platform::LockGuard lock(m_mutex);
        if (m_eventBase != nullptr) event_base_loopbreak(m_eventBase);
        return;
    }
    // The tick is armed again however this pass ends (a timerEvent that
    // throws among them): a tick left unarmed would stop every timer.
    struct SArmAgain {
        CTimerThread& self;
        ~SArmAgain() {
            platform::LockGuard lock(self.m_mutex);
            self.armLocked();
        }
    } armAgain{*this};
    // The due timers one at a time, in ascending id order, found under the
    // lock and called outside it: nothing is allocated for the pass, which
    // runs when memory may be short.
    for (int32_t after = INT32_MIN;;) {
        int32_t dueId = 0;
        {
            platform::LockGuard lock(m_mutex);
            // The pass keeps the last id, not an iterator, because timerEvent() may start or kill
            // timers while the lock is free. With timers 1001 and 1003 both due, after goes from
            // INT32_MIN to 1001 to 1003, and the next search reaches the end.
            auto it = m_timers.upper_bound(after);
            for (; it != m_timers.end(); ++it) {
                _tagSTimerItem& item = *it->second;
                const int64_t now = nowUs();
                if (item.m_enabled && now - item.m_lastUs >= item.m_intervalUs) {
                    // Counted from now, not from the due time: a 10 ms timer due at 10000 but seen
                    // at 10300 is next due at 20300. Set before the call, so a restartTimer()
                    // inside timerEvent() is not overwritten.
                    item.m_lastUs = nowUs();
                    break;
                }
            }
            if (it == m_timers.end()) break;
            dueId = it->first;
        }
        after = dueId;
        timerEvent(dueId);
    }
    m_checks.fetch_add(1);
}

void CTimerThread::armLocked() {
    if (m_tickEvent == nullptr || m_stopRequested.load()) return;
    int64_t delayUs = -1;
    if (m_clock) {
        delayUs = kHandClockCheckUs;
    } else {
        const int64_t now = nowUs();
        for (const auto& [id, item] : m_timers) {
            if (!item->m_enabled) continue;
            // An overdue timer gives 0, so the tick fires at once. With m_lastUs 12000, an
            // interval of 5000 and now 14500 the wait is 2500. The smallest wait wins; -1 left
            // after the loop means no timer is enabled.
            const int64_t wait = std::max<int64_t>(0, item->m_lastUs + item->m_intervalUs - now);
            if (delayUs < 0 || wait < delayUs) delayUs = wait;
        }
    }
    if (delayUs < 0) {
        event_del(m_tickEvent);
        return;
    }
    const timeval tv{static_cast<time_t>(delayUs / 1000000), static_cast<suseconds_t>(delayUs % 1000000)};
    // Adding an event that is already pending replaces its timeout, so one tick serves the whole
    // table.
    event_add(m_tickEvent, &tv);
}

int32_t CTimerThread::startTimer(int32_t milliseconds) {
    // Called before the lock below, as startThread() takes m_mutex itself. The timer enters the
    // table even when no thread could be started.
    startThread();
    auto item = std::make_shared<_tagSTimerItem>();
    item->m_intervalUs = milliseconds * 1000;
    item->m_enabled = true;
    platform::LockGuard lock(m_mutex);
    item->m_id = m_nextTimerId++;
    item->m_lastUs = nowUs();
    m_timers[item->m_id] = item;
    armLocked();
    logging::debug("{}/{} timerId {}", m_name, "startTimer", item->m_id);
    return item->m_id;
}

// Also brings back a disabled timer, whose entry disableTimer() leaves in the table. The new
// interval counts from this call; an unknown id changes nothing.
void CTimerThread::restartTimer(int32_t timerId, int32_t milliseconds) {
    platform::LockGuard lock(m_mutex);
    auto it = m_timers.find(timerId);
    if (it == m_timers.end()) return;
    it->second->m_intervalUs = milliseconds * 1000;
    it->second->m_lastUs = nowUs();
    it->second->m_enabled = true;
    armLocked();
}

void CTimerThread::disableTimer(int32_t timerId) {
    platform::LockGuard lock(m_mutex);
    auto it = m_timers.find(timerId);
    if (it != m_timers.end()) it->second->m_enabled = false;
    armLocked();
}

int32_t CTimerThread::killTimer(int32_t timerId) {
    platform::LockGuard lock(m_mutex);
    auto it = m_timers.find(timerId);
    if (it == m_timers.end()) {
        logging::debug("{}/{} timerId {} not found", m_name, "killTimer", timerId);
        return 0;
    }
    m_timers.erase(it);
    armLocked();
    logging::debug("{}/{} {} timerId {}", m_name, "killTimer", m_timers.size(), timerId);
    return 0;
}
