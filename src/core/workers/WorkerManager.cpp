#include "core/workers/WorkerManager.h"

#include <exception>
#include <new>
#include <optional>

#include "core/threads/WorkBoundary.h"
#include "platform/Allocator.h"
#include "platform/Log.h"

#include "core/threads/ThreadName.h"
#include "core/workers/JobOrigin.h"
#include "core/workers/ThreadPool.h"
#include "platform/Locks.h"

CWorkerManager::CWorkerManager(WorkerFactory factory, size_t threads, UnmadeWorkerReport unmade)
    : m_factory(std::move(factory)),
      m_unmadeReport(std::move(unmade)),
      m_threadPool(std::make_unique<ThreadPool>(threads)) {}

CWorkerManager::~CWorkerManager() { shutdown(); }

void CWorkerManager::shutdown() {
    std::unique_ptr<ThreadPool> pool;
    {
        platform::LockGuard lock(m_poolMutex);
        pool = std::move(m_threadPool);
    }
    pool.reset();  // runs what is queued, then joins
    m_stoppingPool.reset();  // a stop's pool: nothing is queued there, its running jobs are awaited
}

void CWorkerManager::stopTakingJobs() {
    std::unique_ptr<ThreadPool> pool;
    {
        platform::LockGuard lock(m_poolMutex);
        pool = std::move(m_threadPool);
    }
    if (!pool) return;
    const size_t dropped = pool->stopDroppingQueued();
    if (dropped > 0) logging::warn("CWorkerManager: {} queued job(s) dropped at the stop, never started", dropped);
    m_stoppingPool = std::move(pool);
}

bool CWorkerManager::awaitJobsUntil(std::chrono::steady_clock::time_point deadline) {
    if (!m_stoppingPool) return true;
    if (!m_stoppingPool->awaitWorkersUntil(deadline)) return false;
    m_stoppingPool.reset();
    return true;
}

bool CWorkerManager::run(std::shared_ptr<CBaseEvent> event) {
    if (!event) return false;
    if (!event->m_originTicket) event->m_originTicket = joborigin::issue(event->originWeight());
    platform::LockGuard lock(m_poolMutex);
    if (!m_threadPool) {
        logging::warn("CWorkerManager worker {} exists", event->m_type);
        event->m_originTicket.reset();
        return false;
    }
    bool queued = false;
    try {
        // A job queued while a host's frame is handled logs as that frame
        // would: the pool carries the input scope.
        queued = m_threadPool->tryEnqueue([this, event] {
            setThreadName("CWorkerManager");
            processEvent(event);
        });
    } catch (const std::exception& e) {
        logging::error("CWorkerManager/run job {} not queued: {}", event->m_type, e.what());
    }
    if (!queued) {
        event->m_originTicket.reset();
        const CLogBudget::SGrant grant = m_refusalLog.take();
        if (grant.unlogged > 0) logging::error("CWorkerManager/run {} more jobs refused", grant.unlogged);
        if (grant.log) {
            logging::error("CWorkerManager/run job {} refused: {} jobs queued", event->m_type, ThreadPool::kQueueLimit);
        }
    }
    return queued;
}

std::unique_ptr<CWorker> CWorkerManager::createWorker(const std::shared_ptr<CBaseEvent>& event) {
    if (!event || !m_factory) return nullptr;
    return m_factory(event);
}

void CWorkerManager::processEvent(std::shared_ptr<CBaseEvent> event) {
    std::unique_ptr<CWorker> worker;
    bool linked = false;
    // The job boundary: a throwing job (out of memory above all) fails
    // alone, with its own failure report, and is still unlinked, reported to
    // its creator and freed. Its worker's making is inside it: a job whose
    // worker cannot be had fails the same way, its report made on the links
    // its worker would have handed it (its busy kind cleared on the device's
    // model), never unreported.
    const workboundary::SEnded ended = workboundary::attempt([&] {
        worker = createWorker(event);
        if (!worker) return;
        m_runningWorkers.fetch_add(1);
        linked = true;
        worker->process(event);
    });
    if (ended.done() && !worker) return;
    if (!ended.done()) {
        const bool outOfMemory = ended.outcome == workboundary::EOutcome::OutOfMemory;
        failJob(event, worker.get(), outOfMemory ? CBaseEvent::EFailure::OutOfMemory : CBaseEvent::EFailure::Exception,
                ended.why);
    }
    if (linked) m_runningWorkers.fetch_sub(1);
    event->m_originTicket.reset();
    // What the job freed goes back to the system now, not when the heap
    // happens to shrink.
    platform::returnFreedMemory();
    // A creator that is gone (a waiter that gave up) is not told.
    if (const std::shared_ptr<CEventCreator> creator = event->m_creator.lock()) {
        try {
            creator->onEventFinished(event);
        } catch (const std::exception& e) {
            logging::error("CWorkerManager/processEvent creator of job {} failed: {}", event->m_type, e.what());
        } catch (...) {
            logging::error("CWorkerManager/processEvent creator of job {} failed", event->m_type);
        }
    }
}

void CWorkerManager::failJob(const std::shared_ptr<CBaseEvent>& event, CWorker* worker, CBaseEvent::EFailure why,
                             const char* what) noexcept {
    // Memory may still be short here: a line or a report that cannot be
    // made is dropped, never thrown on.
    try {
        logging::error("CWorkerManager/processEvent job {} failed: {}", event->m_type, what);
    } catch (...) {
    }
    try {
        if (worker != nullptr) worker->fail(event, why);
        else if (m_unmadeReport) m_unmadeReport(event, why);
        else event->onFailure(why);
    } catch (...) {
        try {
            logging::error("CWorkerManager/processEvent job {} failed to report its failure", event->m_type);
        } catch (...) {
        }
    }
}

size_t CWorkerManager::runningWorkerCount() {
    return m_runningWorkers.load();
}
