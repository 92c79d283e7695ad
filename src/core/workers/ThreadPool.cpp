#include "core/workers/ThreadPool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Log.h"

#include "core/threads/ThreadLaunch.h"
#include "core/threads/ThreadName.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

ThreadPool::ThreadPool(size_t threads) {
    sem_init(&m_wake, 0, 0);
    m_workers.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
        if (!addWorker()) break;
    }
    if (m_workers.size() < threads) {
        logging::error("ThreadPool: {} of {} threads started", m_workers.size(), threads);
    }
}

bool ThreadPool::addWorker() {
    try {
        platform::Thread worker = threadlaunch::launch([this] { loop(); });
        platform::LockGuard lock(m_mutex);
        m_workers.push_back(std::move(worker));
        m_workerCount.store(m_workers.size());
    } catch (const std::system_error& e) {
        logging::error("ThreadPool: thread not started: {}", e.what());
        return false;
    }
    return true;
}

bool ThreadPool::tryEnqueue(std::function<void()> task) {
    noWorkerLeft();
    {
        platform::LockGuard lock(m_mutex);
        if (m_stop) throw std::runtime_error("enqueue on stopped ThreadPool");
        if (m_tasks.size() >= kQueueLimit) return false;
        // A task logs under the input scope of whoever queued it.
        m_tasks.push(logging::carryInput(std::move(task)));
    }
    wakeOne();
    return true;
}

void ThreadPool::wakeOne() { sem_post(&m_wake); }

size_t ThreadPool::queued() {
    platform::LockGuard lock(m_mutex);
    return m_tasks.size();
}

void ThreadPool::noWorkerLeft() {
    // A pool left without threads tries again, outside the queue's lock (a
    // thread start is a wait); one caller at a time tries.
    if (m_workerCount.load() > 0) return;
    if (!m_adding.exchange(true)) {
        const bool added = m_workerCount.load() > 0 || addWorker();
        m_adding.store(false);
        if (added) return;
    }
    if (m_workerCount.load() == 0) throw std::runtime_error("enqueue on ThreadPool without threads");
}

size_t ThreadPool::stopDroppingQueued() {
    std::queue<std::function<void()>> dropped;
    {
        platform::LockGuard lock(m_mutex);
        m_stop = true;
        dropped.swap(m_tasks);
    }
    const size_t count = dropped.size();
    // Freed outside the queue's lock: a dropped job's last owner may be here.
    dropped = {};
    for (size_t i = 0; i < m_workers.size(); ++i) wakeOne();
    return count;
}

bool ThreadPool::awaitWorkersUntil(std::chrono::steady_clock::time_point deadline) {
    bool allEnded = true;
    for (auto& worker : m_workers) {
        if (!worker.joinable() || worker.get_id() == platform::currentThreadId()) continue;
        const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        if (!worker.awaitEndWithin(left)) allEnded = false;
    }
    return allEnded;
}

ThreadPool::~ThreadPool() {
    {
        platform::LockGuard lock(m_mutex);
        m_stop = true;
    }
    // One post per worker: each ends once it finds the queue empty.
    for (size_t i = 0; i < m_workers.size(); ++i) wakeOne();
    bool leftAlone = false;
    for (auto& worker : m_workers) {
        // A pool ended by one of its own tasks (the process exiting from a
        // job) cannot wait for that task: its thread is left to end alone.
        if (worker.get_id() == platform::currentThreadId()) {
            worker.detach();
            leftAlone = true;
        } else if (worker.joinable()) {
            worker.awaitEnd();
        }
    }
    if (!leftAlone) sem_destroy(&m_wake);
}

void ThreadPool::loop() {
    // Idle pool threads are recognisable by name; a running job renames its thread.
    setThreadName("ThreadPool");
    for (;;) {
        if (sem_wait(&m_wake) != 0) {
            if (errno == EINTR) continue;
            logging::error("ThreadPool: wait failed: {}", std::strerror(errno));
            return;
        }
        std::function<void()> task;
        {
            platform::LockGuard lock(m_mutex);
            if (m_tasks.empty()) {
                if (m_stop) return;
                continue;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop();
        }
        runTask(task);
    }
}

void ThreadPool::runTask(const std::function<void()>& task) noexcept {
    // The last line: a job's own boundary (CWorkerManager) reports its
    // failures; whatever passes it still never ends the process.
    try {
        task();
    } catch (...) {
        try {
            logging::error("ThreadPool: a task ended with an exception");
        } catch (...) {
        }
    }
}
