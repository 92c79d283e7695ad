#pragma once
// Runs jobs on a pool of twelve threads: for each job a worker made for its
// type runs it, then the job's creator is told. run() is thread-safe. The
// factory that maps job types to workers is given by the composition root,
// since the workers live in higher modules.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include "platform/Locks.h"

#include "core/logging/LogBudget.h"
#include "core/workers/Worker.h"

class ThreadPool;

class CWorkerManager {
public:
    // Returns a new worker for the job, or null when its type has none.
    using WorkerFactory = std::function<std::unique_ptr<CWorker>(const std::shared_ptr<CBaseEvent>&)>;
    // Reports the failure of a job whose worker could not be made, on the
    // links that worker would have handed it (a worker that takes no heap,
    // made on the reporting thread's stack); unset: the job's own onFailure.
    using UnmadeWorkerReport = std::function<void(const std::shared_ptr<CBaseEvent>&, CBaseEvent::EFailure)>;

    explicit CWorkerManager(WorkerFactory factory, size_t threads = 12, UnmadeWorkerReport unmade = {});
    ~CWorkerManager();
    CWorkerManager(const CWorkerManager&) = delete;
    CWorkerManager& operator=(const CWorkerManager&) = delete;

    // Queues the job; true when queued. False (logged) once shut down, and
    // past the pool's queue bound (logged within a budget). A job queued
    // while a host's frame is processed takes that host's ticket.
    bool run(std::shared_ptr<CBaseEvent> event);
    // Runs every queued job to its end, joins the pool threads and refuses
    // jobs from then on. Idempotent; never from a pool thread.
    void shutdown();
    // The service's stop: refuses jobs from now on and drops those queued
    // (they never start); running jobs end at their next look at the stop
    // (platform/WorkStop.h). Never waits.
    void stopTakingJobs();
    // Waits until `deadline` for the running jobs; true once the pool is
    // joined. False: a job still runs (a read the kernel holds); its thread
    // is left behind, and the manager must outlive it.
    bool awaitJobsUntil(std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<CWorker> createWorker(const std::shared_ptr<CBaseEvent>& event);
    void processEvent(std::shared_ptr<CBaseEvent> event);

    size_t runningWorkerCount();

private:
    // Logs the job's failure and has the job report it through its worker
    // (CWorker::fail), or the report of an unmade worker.
    void failJob(const std::shared_ptr<CBaseEvent>& event, CWorker* worker, CBaseEvent::EFailure why,
                 const char* what) noexcept;

    WorkerFactory m_factory;
    UnmadeWorkerReport m_unmadeReport;
    platform::Mutex m_poolMutex;  // guards m_threadPool against shutdown
    std::unique_ptr<ThreadPool> m_threadPool;
    // The pool the stop took away, until its threads are joined (the
    // stopping thread's own).
    std::unique_ptr<ThreadPool> m_stoppingPool;
    // Counted, not listed: linking a worker takes no allocation, so a job
    // whose worker was made always fails through that worker.
    std::atomic<size_t> m_runningWorkers{0};
    CLogBudget m_refusalLog{1};
};
