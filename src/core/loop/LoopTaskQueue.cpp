/*
 * Carries closures from other threads to an event loop and runs them there in bounded slices.
 * enqueue() appends under m_mutex and activates the wake-up event only if m_armed is clear; the
 * loop then calls runQueued(), which takes tasks one by one and finishes in endSlice(), where the
 * event is re-armed or left idle. postAndWait() adds a shared Completion that runQueued() or
 * detach() finishes, so a waiter is released whether its task ran or was dropped.
 */
#include "core/loop/LoopTaskQueue.h"

#include <algorithm>

#include <event2/event.h>

#include "platform/Locks.h"
#include <exception>
#include <optional>

#include "platform/WorkBoundary.h"
#include "platform/Log.h"

#include "core/loop/LoopHoldMeter.h"
#include "platform/Thread.h"

// Owned by both the waiter and the task, so it outlives the notify even if the waiter has already
// returned. ran means the task was run, not that it succeeded.
struct CLoopTaskQueue::Completion {
    platform::Mutex mutex;
    platform::Condition cv;
    bool finished = false;
    bool ran = false;

    void finish(bool didRun) {
        {
            platform::LockGuard lock(mutex);
            finished = true;
            ran = didRun;
        }
        cv.notify_all();
    }
};

CLoopTaskQueue::~CLoopTaskQueue() { detach(); }

bool CLoopTaskQueue::attach(event_base* base, platform::ThreadId loopThread) {
    if (base == nullptr) return false;
    // With no descriptor and no flags, only event_active() or a timer fires it. It is made before
    // the old event is freed, so a failure leaves an existing binding intact.
    event* wake = event_new(base, -1, 0, &CLoopTaskQueue::onWake, this);
    if (wake == nullptr) {
        logging::error("CLoopTaskQueue/attach event_new error");
        return false;
    }
    platform::LockGuard lock(m_mutex);
    if (m_wakeEvent != nullptr) event_free(m_wakeEvent);
    m_wakeEvent = wake;
    m_loopThread = loopThread;
    m_armed = !m_tasks.empty();
    if (m_armed) event_active(m_wakeEvent, EV_READ, 0);
    return true;
}

void CLoopTaskQueue::detach() {
    std::deque<Task> dropped;
    {
        platform::LockGuard lock(m_mutex);
        if (m_wakeEvent != nullptr) event_free(m_wakeEvent);
        m_wakeEvent = nullptr;
        m_loopThread = platform::ThreadId();
        m_armed = false;
        // Moved out so that waiters are released and closures destroyed without m_mutex held.
        dropped.swap(m_tasks);
        m_dropped += dropped.size();
    }
    for (auto& task : dropped) {
        if (task.done) task.done->finish(false);
    }
}

bool CLoopTaskQueue::enqueue(Task task) {
    task.input = logging::CarriedInput();
    // The attached check and the push share one lock, so detach() cannot slip between them and
    // leave a task queued with no event to run it.
    platform::LockGuard lock(m_mutex);
    if (m_wakeEvent == nullptr) {
        ++m_dropped;
        return false;
    }
    m_tasks.push_back(std::move(task));
    if (!m_armed) {
        m_armed = true;
        event_active(m_wakeEvent, EV_READ, 0);
    }
    return true;
}

bool CLoopTaskQueue::post(std::function<void()> work, const char* what) {
    if (!work) return false;
    return enqueue(Task{std::move(work), nullptr, what != nullptr ? what : kPostedWork, {}});
}

bool CLoopTaskQueue::postAndWait(std::function<void()> work) {
    if (!work) return false;
    {
        platform::UniqueLock lock(m_mutex);
        const bool onLoop = m_wakeEvent != nullptr && m_loopThread == platform::currentThreadId();
        lock.unlock();
        // Waiting here would deadlock, as this thread is the one that must run the task. The work
        // runs unlocked so that it can post, and it goes ahead of tasks already queued.
        if (onLoop) {
            work();
            return true;
        }
    }
    auto done = std::make_shared<Completion>();
    if (!enqueue(Task{std::move(work), done, kPostedWork, {}})) return false;
    platform::UniqueLock lock(done->mutex);
    done->cv.wait(lock, [&] { return done->finished; });
    return done->ran;
}

size_t CLoopTaskQueue::droppedCount() const {
    platform::LockGuard lock(m_mutex);
    return m_dropped;
}

size_t CLoopTaskQueue::pendingCount() const {
    platform::LockGuard lock(m_mutex);
    return m_tasks.size();
}

void CLoopTaskQueue::onWake(int, short, void* arg) { static_cast<CLoopTaskQueue*>(arg)->runQueued(); }

uint64_t CLoopTaskQueue::slicesRun() const {
    platform::LockGuard lock(m_mutex);
    return m_slices;
}

size_t CLoopTaskQueue::sliceTasks() const {
    platform::LockGuard lock(m_mutex);
    return m_sliceTasks;
}

bool CLoopTaskQueue::takeNext(Task& task) {
    platform::LockGuard lock(m_mutex);
    if (m_wakeEvent == nullptr || m_tasks.empty()) return false;  // detached by a task, or done
    task = std::move(m_tasks.front());
    m_tasks.pop_front();
    return true;
}

void CLoopTaskQueue::endSlice() {
    platform::LockGuard lock(m_mutex);
    ++m_slices;
    // Example: 10 left, then 30, doubles 64 tasks and 2 ms to 128 and 4 ms. The first backlog
    // after a drain only sets m_lastLeft, and a shrinking one keeps the current bounds.
    const size_t left = m_wakeEvent == nullptr ? 0 : m_tasks.size();
    if (left == 0) {
        m_sliceTasks = kSliceTasks;
        m_sliceTime = kSliceTime;
    } else if (m_lastLeft > 0 && left > m_lastLeft) {
        // Posts outrun the slices: longer ones until the backlog shrinks.
        m_sliceTasks = std::min(m_sliceTasks * 2, kMaxSliceTasks);
        m_sliceTime = std::min(m_sliceTime * 2, kMaxSliceTime);
    }
    m_lastLeft = left;
    if (left == 0) {
        // From here the next post activates the event itself; with work left, m_armed stays set
        // and posts rely on the timer below.
        m_armed = false;
        return;
    }
    // A zero timer, not event_active: an event activated now would run in
    // this same pass of the loop, before the sockets are polled; a due timer
    // is taken after the poll, behind the socket events it found.
    const timeval now{0, 0};
    event_add(m_wakeEvent, &now);
}

void CLoopTaskQueue::runQueued() {
    const auto now = [this] { return m_clock.now(); };
    const Clock::time_point start = now();
    size_t sliceTasks = 0;
    std::chrono::milliseconds sliceTime{};
    {
        platform::LockGuard lock(m_mutex);
        sliceTasks = m_sliceTasks;
        sliceTime = m_sliceTime;
    }
    size_t ran = 0;
    Task task;
    while (ran < sliceTasks && takeNext(task)) {
        ++ran;
        {
            loophold::CScope hold(task.what);
            const logging::ResumedInput input(task.input);
            // A task that fails (memory short) fails alone; the loop goes on.
            workboundary::run(task.what, task.work);
        }
        if (task.done) task.done->finish(true);
        task = Task{};
        // Checked after a task, so a slice that finds work runs at least one, and a single long
        // task can pass the bound.
        if (now() - start >= sliceTime) break;
    }
    endSlice();
}
