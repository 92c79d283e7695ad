/*
 * Runs queued tasks on threads made by the constructor, which sleep on one condition until there
 * is a task or the pool is being destroyed.
 */
#include "core/ThreadPool.h"

#include "core/ThreadName.h"

ThreadPool::ThreadPool(size_t threads) {
    m_workers.reserve(threads);
    for (size_t i = 0; i < threads; ++i) m_workers.emplace_back([this] { loop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so that a worker between its check and its wait cannot miss the
        // wake-up.
        m_stop = true;
    }
    m_condition.notify_all();
    for (auto& worker : m_workers) {
        if (worker.joinable()) worker.join();
    }
}

void ThreadPool::loop() {
    // Idle pool threads are recognisable by name; a running job renames its thread.
    setThreadName("ThreadPool");
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_condition.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            // Tasks still queued at destruction are run before the workers leave.
            if (m_stop && m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop();
        }
        // Run without the lock so other workers can take tasks; an exception that escapes the task
        // ends the process.
        task();
    }
}
