#pragma once
// A fixed set of threads running queued tasks first in, first out. enqueue()
// is thread-safe and never waits for a worker: the queue's mutex is held
// only to push or pop, and idle workers sleep on a semaphore, whose post
// never waits (a condition variable's signal can wait behind a woken worker
// that was descheduled before it ran, and the loop posts jobs here). The
// destructor runs every task already queued, then joins.
// Threads that cannot be started are left out (logged); a pool left with
// none tries again at each enqueue and refuses the task when it still
// cannot.

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <functional>
#include "platform/Thread.h"
#include <memory>
#include "platform/Locks.h"
#include <queue>
#include <stdexcept>
#include <type_traits>
#include <vector>

class ThreadPool {
public:
    explicit ThreadPool(size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the callable; fails with std::runtime_error("enqueue on stopped
    // ThreadPool") once the pool has begun to stop, and when it has no
    // thread and cannot start one.
    template <class F>
    platform::Future<std::invoke_result_t<F>> enqueue(F&& f) {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        platform::Future<R> result = task->get_future();
        noWorkerLeft();
        {
            platform::LockGuard lock(m_mutex);
            if (m_stop) throw std::runtime_error("enqueue on stopped ThreadPool");
            m_tasks.emplace(logging::carryInput([task] { (*task)(); }));
        }
        wakeOne();
        return result;
    }

    // Tasks waiting for a thread, beyond which tryEnqueue refuses one: a
    // host cannot make the pool hold more than this.
    static constexpr size_t kQueueLimit = 1024;

    // Queues the task unless kQueueLimit tasks wait already (false then);
    // fails as enqueue does once stopped.
    bool tryEnqueue(std::function<void()> task);
    size_t queued();

    size_t size() const { return m_workerCount.load(); }

    // The service's stop: refuses tasks from now on, drops those still
    // queued (they never start) and tells every worker to end once its task
    // is done. Returns how many were dropped; never waits.
    size_t stopDroppingQueued();
    // Joins the workers until `deadline`; false when one still runs then:
    // it stays joinable, and the pool must outlive it (the process ends
    // without it).
    bool awaitWorkersUntil(std::chrono::steady_clock::time_point deadline);

private:
    void loop();
    static void runTask(const std::function<void()>& task) noexcept;
    // One post for one task (or one worker's stop); never waits.
    void wakeOne();
    // Starts one more thread; false (logged) when none can be made.
    bool addWorker();
    // Throws when the pool has no thread and cannot start one; called
    // without the queue's lock.
    void noWorkerLeft() EXCLUDES(m_mutex);

    std::vector<platform::Thread> m_workers;
    std::queue<std::function<void()>> m_tasks GUARDED_BY(m_mutex);
    platform::Mutex m_mutex;  // guards m_tasks and m_stop, held only to push or pop
    sem_t m_wake;        // one post per task queued and per worker told to stop
    bool m_stop GUARDED_BY(m_mutex) = false;
    std::atomic<size_t> m_workerCount{0};  // threads started
    std::atomic<bool> m_adding{false};     // a caller is starting a thread for a pool without any
};
