/*
 * Runs a body over and over on its own thread until stopped. start sets the running flag before
 * the thread exists, so run cannot see it false and leave at once; stop clears it, wakes idle
 * waiters and joins. Pause and stop take effect between two calls of the body, so a long body
 * delays both.
 */
#include "core/BaseThread.h"

#include <spdlog/spdlog.h>

#include "core/ThreadName.h"

CBaseThread::CBaseThread(Body body, void* arg, std::string name)
    : m_body(std::move(body)), m_arg(arg), m_name(std::move(name)) {}

CBaseThread::~CBaseThread() { stop(); }

void CBaseThread::start() {
    if (m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running.store(true);
    }
    m_pause.store(false);
    m_thread = std::thread([this] { run(); });
}

void CBaseThread::stop() {
    {
        // Under the waiters' mutex, so an idle wait cannot miss the change.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running.store(false);
    }
    m_wake.notify_all();
    onStop();
    // A body may call stop on its own thread, which cannot join itself; the thread then stays
    // joinable, and start does nothing until another thread's stop joins it.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CBaseThread::preRun() {
    spdlog::info("CBaseThread preRun running: {} pause: {}", isRunning(), isPaused());
    setThreadName(m_name);
}

bool CBaseThread::idleWait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate absorbs spurious wake-ups; false tells the body to return because of a stop,
    // true that the timeout passed.
    m_wake.wait_for(lock, timeout, [this] { return !m_running.load(); });
    return m_running.load();
}

void CBaseThread::run() {
    preRun();
    while (m_running.load(std::memory_order_acquire)) {
        if (!m_body || m_pause.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            m_body(m_arg);
        }
    }
}
