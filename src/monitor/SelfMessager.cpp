/*
 * Holds the bus's reader/writer lock and the worker thread that runs deliveries in the order they
 * were posted. Each delivery carries the owners it concerns, and release() lets an owner wait
 * until the deliveries queued so far no longer involve it. The queue, the sequence numbers and the
 * running delivery's owners share one mutex, which is dropped while a task runs so that handlers
 * may post or release themselves.
 */
#include "monitor/SelfMessager.h"

#include <algorithm>

#include "core/threads/ThreadName.h"
#include "core/threads/WorkBoundary.h"
#include "platform/Locks.h"
#include "platform/LogInput.h"
#include "platform/Thread.h"

void SelfMessager::lockRead() {
    platform::UniqueLock lock(m_lock.mutex);
    // writerCount includes waiting writers, so new readers queue behind them and a writer is not
    // starved. A thread already holding the read side must therefore not take it again: with a
    // writer waiting, both would block.
    m_lock.readCond.wait(lock, [&] { return m_lock.writerCount == 0; });
    ++m_lock.readerCount;
}

void SelfMessager::unlockRead() {
    platform::LockGuard lock(m_lock.mutex);
    --m_lock.readerCount;
    if (m_lock.readerCount == 0 && m_lock.writerCount != 0) m_lock.writeCond.notify_one();
}

void SelfMessager::lockWrite() {
    platform::UniqueLock lock(m_lock.mutex);
    // Counted before the wait, which is what holds new readers back; writing tells the one active
    // writer from those waiting.
    ++m_lock.writerCount;
    m_lock.writeCond.wait(lock, [&] { return m_lock.readerCount == 0 && !m_lock.writing; });
    m_lock.writing = true;
}

void SelfMessager::unlockWrite() {
    platform::LockGuard lock(m_lock.mutex);
    --m_lock.writerCount;
    m_lock.writing = false;
    // Waiting writers go first, one at a time; readers are woken only when none is left.
    if (m_lock.writerCount != 0) {
        m_lock.writeCond.notify_one();
    } else {
        m_lock.readCond.notify_all();
    }
}

MessageWorker::MessageWorker() {
    m_thread = platform::Thread([this] { run(); });
    platform::LockGuard lock(m_mutex);
    m_threadId = m_thread.get_id();
}

MessageWorker::~MessageWorker() {
    {
        platform::LockGuard lock(m_mutex);
        // Set under the mutex so the worker cannot miss it between testing its condition and going
        // to sleep.
        m_stop = true;
    }
    m_cond.notify_all();
    m_doneCond.notify_all();
    if (m_thread.joinable()) m_thread.awaitEnd();
}

void MessageWorker::post(Task task, std::vector<const void*> owners) {
    {
        platform::LockGuard lock(m_mutex);
        Entry entry;
        entry.seq = ++m_nextSeq;
        // A handler logs under the input scope of the publisher (an HTTP
        // request's client, a host's frame), never outside every scope.
        entry.task = logging::carryInput(std::move(task));
        entry.owners = std::move(owners);
        m_tasks.push_back(std::move(entry));
    }
    m_cond.notify_one();
}

// Needs m_mutex held. Sequence 0 in m_runningSeq means that no delivery is running.
bool MessageWorker::holdsBefore(const void* owner, uint64_t limit) const {
    if (m_runningSeq != 0 && m_runningSeq <= limit &&
        std::find(m_runningOwners.begin(), m_runningOwners.end(), owner) != m_runningOwners.end()) {
        return true;
    }
    for (const Entry& entry : m_tasks) {
        // The queue is in ascending sequence order, so nothing after this entry can matter.
        if (entry.seq > limit) break;
        if (std::find(entry.owners.begin(), entry.owners.end(), owner) != entry.owners.end()) return true;
    }
    return false;
}

void MessageWorker::release(const void* owner) {
    platform::UniqueLock lock(m_mutex);
    // Called from inside a handler, waiting would block on the very delivery that is running. The
    // owner is instead moved to the dropped list of each queued entry, which its task receives
    // when it runs.
    if (platform::currentThreadId() == m_threadId) {
        for (Entry& entry : m_tasks) {
            auto it = std::find(entry.owners.begin(), entry.owners.end(), owner);
            if (it == entry.owners.end()) continue;
            entry.owners.erase(it);
            entry.dropped.push_back(owner);
        }
        return;
    }
    // Only deliveries posted up to now count: with 7 as the last number, number 8 does not prolong
    // the wait, so steady posting cannot hold the caller forever.
    const uint64_t limit = m_nextSeq;
    m_doneCond.wait(lock, [&] { return m_stop || !holdsBefore(owner, limit); });
}

void MessageWorker::run() {
    setThreadName("bus-delivery");
    platform::UniqueLock lock(m_mutex);
    while (!m_stop) {
        m_cond.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
        if (m_stop || m_tasks.empty()) break;
        Entry entry = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_runningSeq = entry.seq;
        // Copied, since release() reads these under the mutex while the task uses the entry
        // without it.
        m_runningOwners = entry.owners;
        lock.unlock();
        // A delivery that fails (memory short) fails alone; the next goes on.
        workboundary::run("bus delivery", [&entry] { entry.task(entry.dropped); });
        entry = Entry();  // the message and handlers go before the owners are released
        lock.lock();
        m_runningSeq = 0;
        m_runningOwners.clear();
        // Wakes every waiter, as each one checks for a different owner and limit.
        m_doneCond.notify_all();
    }
    m_runningSeq = 0;
    m_runningOwners.clear();
    // Deliveries still queued at the stop are discarded without being run.
    m_tasks.clear();
    m_doneCond.notify_all();
}
