#pragma once
// The one way for another thread to run work on an event loop: a queue of
// closures under a mutex plus a wake-up event on the loop's base. post() and
// postAndWait() are thread-safe; attach() and detach() are called on the
// loop's own thread (or while the loop is not running). Work posted while
// the queue is detached, or still queued at detach(), is dropped unrun.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct event;
struct event_base;

class CLoopTaskQueue {
public:
    CLoopTaskQueue() = default;
    ~CLoopTaskQueue();
    CLoopTaskQueue(const CLoopTaskQueue&) = delete;
    CLoopTaskQueue& operator=(const CLoopTaskQueue&) = delete;

    // Binds to a base whose loop runs on loopThread; false when the wake-up
    // event cannot be made. The base must be notifiable from other threads.
    bool attach(event_base* base, std::thread::id loopThread);
    // Unbinds; queued work is dropped and its waiters released.
    void detach();

    // Queues work for the loop; false when dropped (not attached).
    bool post(std::function<void()> work);
    // Runs work on the loop and waits for it; on the loop thread it runs at
    // once. False when the work was dropped instead of run.
    bool postAndWait(std::function<void()> work);

    size_t droppedCount() const;
    size_t pendingCount() const;

private:
    struct Completion;
    struct Task {
        std::function<void()> work;
        std::shared_ptr<Completion> done;
    };

    static void onWake(int fd, short what, void* arg);
    void runQueued();
    bool enqueue(Task task);

    mutable std::mutex m_mutex;  // guards everything below
    std::deque<Task> m_tasks;
    event* m_wakeEvent = nullptr;
    std::thread::id m_loopThread;
    size_t m_dropped = 0;
};
