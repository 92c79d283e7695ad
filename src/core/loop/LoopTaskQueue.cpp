#include "core/loop/LoopTaskQueue.h"

#include <event2/event.h>

#include <condition_variable>
#include <exception>

#include "platform/Log.h"

struct CLoopTaskQueue::Completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    bool ran = false;

    void finish(bool didRun) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            ran = didRun;
        }
        cv.notify_all();
    }
};

CLoopTaskQueue::~CLoopTaskQueue() { detach(); }

bool CLoopTaskQueue::attach(event_base* base, std::thread::id loopThread) {
    if (base == nullptr) return false;
    event* wake = event_new(base, -1, 0, &CLoopTaskQueue::onWake, this);
    if (wake == nullptr) {
        logging::error("CLoopTaskQueue/attach event_new error");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wakeEvent != nullptr) event_free(m_wakeEvent);
    m_wakeEvent = wake;
    m_loopThread = loopThread;
    if (!m_tasks.empty()) event_active(m_wakeEvent, EV_READ, 0);
    return true;
}

void CLoopTaskQueue::detach() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wakeEvent != nullptr) event_free(m_wakeEvent);
        m_wakeEvent = nullptr;
        m_loopThread = std::thread::id();
        dropped.swap(m_tasks);
        m_dropped += dropped.size();
    }
    for (auto& task : dropped) {
        if (task.done) task.done->finish(false);
    }
}

bool CLoopTaskQueue::enqueue(Task task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wakeEvent == nullptr) {
        ++m_dropped;
        return false;
    }
    m_tasks.push_back(std::move(task));
    event_active(m_wakeEvent, EV_READ, 0);
    return true;
}

bool CLoopTaskQueue::post(std::function<void()> work) {
    if (!work) return false;
    return enqueue(Task{std::move(work), nullptr});
}

bool CLoopTaskQueue::postAndWait(std::function<void()> work) {
    if (!work) return false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool onLoop = m_wakeEvent != nullptr && m_loopThread == std::this_thread::get_id();
        lock.unlock();
        if (onLoop) {
            work();
            return true;
        }
    }
    auto done = std::make_shared<Completion>();
    if (!enqueue(Task{std::move(work), done})) return false;
    std::unique_lock<std::mutex> lock(done->mutex);
    done->cv.wait(lock, [&] { return done->finished; });
    return done->ran;
}

size_t CLoopTaskQueue::droppedCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

size_t CLoopTaskQueue::pendingCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.size();
}

void CLoopTaskQueue::onWake(int, short, void* arg) { static_cast<CLoopTaskQueue*>(arg)->runQueued(); }

void CLoopTaskQueue::runQueued() {
    std::deque<Task> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch.swap(m_tasks);
    }
    for (auto& task : batch) {
        try {
            task.work();
        } catch (const std::exception& e) {
            logging::error("CLoopTaskQueue/runQueued posted work failed: {}", e.what());
        } catch (...) {
            logging::error("CLoopTaskQueue/runQueued posted work failed");
        }
        if (task.done) task.done->finish(true);
    }
}
