/*
 * Queues functions and runs them in order through one pool job at a time. post() adds an item and,
 * when no job carries the lane yet, hands the pool a CTaskEvent. CTaskWorker runs that event,
 * which calls drain() to work through the queue.
 */
#include "core/workers/JobLane.h"

#include "platform/Log.h"

#include "core/CoreServices.h"
#include "platform/WorkStop.h"
#include "platform/Locks.h"

void CTaskWorker::process(std::shared_ptr<CBaseEvent> event) {
    if (auto* task = dynamic_cast<CTaskEvent*>(event.get())) task->run();
}

std::shared_ptr<CJobLane> CJobLane::create(const char* name, Runner runner) {
    return std::shared_ptr<CJobLane>(new CJobLane(name, std::move(runner)));
}

CJobLane::CJobLane(const char* name, Runner runner) : m_name(name), m_runner(std::move(runner)) {}

bool CJobLane::post(std::function<void()> item) {
    {
        platform::LockGuard lock(m_mutex);
        // One pool job carries items of many posters: each item keeps its own's scope.
        m_items.push_back(logging::carryInput(std::move(item)));
        // The carrying job takes this item too: drain() clears m_carried in the same locked step
        // in which it finds the queue empty.
        if (m_carried) return true;
        m_carried = true;
    }
    // Weak, so a queued job does not keep the lane alive; with the lane gone it does nothing.
    std::weak_ptr<CJobLane> weak = weak_from_this();
    auto job = std::make_shared<CTaskEvent>([weak] {
        if (auto lane = weak.lock()) lane->drain();
    });
    const bool queued = m_runner ? m_runner(job) : unwiredCoreServiceDefaults().runJob(job);
    if (queued) return true;
    platform::LockGuard lock(m_mutex);
    m_items.clear();
    m_carried = false;
    logging::error("{}: no worker took the lane's job, its work is dropped", m_name);
    return false;
}

bool CJobLane::busy() {
    platform::LockGuard lock(m_mutex);
    return m_carried;
}

uint64_t CJobLane::itemsRun() const {
    platform::LockGuard lock(m_mutex);
    return m_run;
}

void CJobLane::drain() {
    for (;;) {
        std::function<void()> item;
        {
            platform::LockGuard lock(m_mutex);
            if (m_items.empty() || platform::workStopRequested()) {
                m_items.clear();
                m_carried = false;
                return;
            }
            item = std::move(m_items.front());
            m_items.pop_front();
            ++m_run;
        }
        // Called outside the lock, so an item may post to its own lane.
        item();
    }
}
