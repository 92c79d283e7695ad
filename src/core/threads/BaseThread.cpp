#include "core/threads/BaseThread.h"

#include <system_error>

#include "core/threads/WorkBoundary.h"
#include "platform/Allocator.h"
#include "platform/Log.h"

#include "core/threads/ThreadLaunch.h"
#include "core/threads/ThreadName.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

CBaseThread::CBaseThread(Body body, void* arg, std::string name)
    : m_body(std::move(body)), m_arg(arg), m_name(std::move(name)) {}

CBaseThread::~CBaseThread() { stop(); }

void CBaseThread::start() {
    if (m_thread.joinable()) return;
    {
        platform::LockGuard lock(m_mutex);
        m_running.store(true);
    }
    m_pause.store(false);
    try {
        m_thread = threadlaunch::launch([this] { run(); });
    } catch (const std::system_error& e) {
        // Not running; a later start() tries again.
        logging::error("{} thread not started: {}", m_name, e.what());
        platform::LockGuard lock(m_mutex);
        m_running.store(false);
    }
}

void CBaseThread::requestStop() {
    {
        // Under the waiters' mutex, so an idle wait cannot miss the change.
        platform::LockGuard lock(m_mutex);
        m_running.store(false);
    }
    m_wake.notify_all();
    onStop();
}

void CBaseThread::stop() {
    requestStop();
    if (m_thread.joinable() && m_thread.get_id() != platform::currentThreadId()) m_thread.awaitEnd();
}

bool CBaseThread::stopWithin(std::chrono::nanoseconds bound) {
    requestStop();
    if (!m_thread.joinable() || m_thread.get_id() == platform::currentThreadId()) return true;
    return m_thread.awaitEndWithin(bound);
}

void CBaseThread::preRun() {
    logging::info("CBaseThread preRun running: {} pause: {}", isRunning(), isPaused());
    setThreadName(m_name);
}

void CBaseThread::setPause(bool pause) {
    {
        platform::LockGuard lock(m_mutex);
        m_pause.store(pause);
    }
    m_wake.notify_all();
}

void CBaseThread::wake() {
    {
        platform::LockGuard lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

bool CBaseThread::idleWait() {
    platform::UniqueLock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_woken || !m_running.load(); });
    m_woken = false;
    return m_running.load();
}

bool CBaseThread::idleWait(std::chrono::milliseconds timeout) {
    return idleWaitUntil(std::chrono::steady_clock::now() + timeout);
}

bool CBaseThread::idleWaitUntil(std::chrono::steady_clock::time_point deadline) {
    platform::UniqueLock lock(m_mutex);
    m_wake.wait_until(lock, deadline, [this] { return m_woken || !m_running.load(); });
    m_woken = false;
    return m_running.load();
}

void CBaseThread::run() {
    preRun();
    while (m_running.load(std::memory_order_acquire)) {
        if (!m_body || m_pause.load(std::memory_order_acquire)) {
            // Sleeps until resumed or stopped instead of looking every
            // millisecond.
            platform::UniqueLock lock(m_mutex);
            m_wake.wait(lock, [this] {
                return !m_running.load() || (m_body && !m_pause.load(std::memory_order_acquire));
            });
        } else {
            // One turn of the body is one piece of work (a save, an upload,
            // a backup, a cycling step): a turn that fails (memory short)
            // fails alone, and the next comes after a pause, not at once.
            const workboundary::EOutcome outcome = workboundary::run(m_name.c_str(), [this] { m_body(m_arg); });
            // What the turn freed goes back to the system.
            platform::returnFreedMemory();
            if (outcome != workboundary::EOutcome::Done) idleWait(kPauseAfterFailure);
        }
    }
}
