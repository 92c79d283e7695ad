#include "core/workers/WorkerManager.h"

#include <exception>

#include "platform/Log.h"

#include "core/threads/ThreadName.h"
#include "core/workers/ThreadPool.h"

CWorkerManager::CWorkerManager(WorkerFactory factory, size_t threads)
    : m_factory(std::move(factory)), m_threadPool(std::make_unique<ThreadPool>(threads)) {}

CWorkerManager::~CWorkerManager() {
    shutdown();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runningWorkers.clear();
}

void CWorkerManager::shutdown() {
    std::unique_ptr<ThreadPool> pool;
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        pool = std::move(m_threadPool);
    }
    pool.reset();  // runs what is queued, then joins
}

bool CWorkerManager::run(std::shared_ptr<CBaseEvent> event) {
    if (!event) return false;
    std::lock_guard<std::mutex> lock(m_poolMutex);
    if (!m_threadPool) {
        logging::warn("CWorkerManager worker {} exists", event->m_type);
        return false;
    }
    try {
        m_threadPool->enqueue([this, event] {
            setThreadName("CWorkerManager");
            processEvent(event);
        });
    } catch (const std::exception& e) {
        logging::error("CWorkerManager/run job {} not queued: {}", event->m_type, e.what());
        return false;
    }
    return true;
}

std::unique_ptr<CWorker> CWorkerManager::createWorker(const std::shared_ptr<CBaseEvent>& event) {
    if (!event || !m_factory) return nullptr;
    return m_factory(event);
}

void CWorkerManager::processEvent(std::shared_ptr<CBaseEvent> event) {
    std::unique_ptr<CWorker> worker = createWorker(event);
    if (!worker) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runningWorkers.push_back(worker.get());
    }
    // A throwing job must still be unlinked, reported to its creator and freed.
    try {
        worker->process(event);
    } catch (const std::exception& e) {
        logging::error("CWorkerManager/processEvent job {} failed: {}", event->m_type, e.what());
    } catch (...) {
        logging::error("CWorkerManager/processEvent job {} failed", event->m_type);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runningWorkers.remove(worker.get());
    }
    if (event->m_creator != nullptr) {
        try {
            event->m_creator->onEventFinished(event);
        } catch (const std::exception& e) {
            logging::error("CWorkerManager/processEvent creator of job {} failed: {}", event->m_type, e.what());
        } catch (...) {
            logging::error("CWorkerManager/processEvent creator of job {} failed", event->m_type);
        }
    }
}

size_t CWorkerManager::runningWorkerCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runningWorkers.size();
}
