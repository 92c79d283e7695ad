#pragma once
// The one way for another thread to run work on an event loop: a queue of
// closures under a mutex plus a wake-up event on the loop's base. post() and
// postAndWait() are thread-safe; attach() and detach() are called on the
// loop's own thread (or while the loop is not running). Work posted while
// the queue is detached, or still queued at detach(), is dropped unrun.
// A wake-up runs a bounded slice of the queue (kSliceTasks tasks or
// kSliceTime, whichever ends first) and re-arms itself behind the loop's
// next poll, so socket events get their turn between slices; each task is
// timed by the loop's hold meter under the name it was posted with. When
// posts outrun the slices (the backlog left after a slice grew over the one
// left before it), the next slices are twice as long, up to kMaxSliceTasks
// and kMaxSliceTime, so the queue cannot grow without bound; once it drains
// they are small again.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include "platform/Locks.h"
#include "platform/LogInput.h"
#include "platform/SteadyClock.h"
#include "platform/Thread.h"

struct event;
struct event_base;

class CLoopTaskQueue {
public:
    using Clock = std::chrono::steady_clock;
    // What one wake-up runs at most before the loop polls again.
    static constexpr size_t kSliceTasks = 64;
    static constexpr std::chrono::milliseconds kSliceTime{2};
    static constexpr size_t kMaxSliceTasks = 64 * 1024;
    static constexpr std::chrono::milliseconds kMaxSliceTime{64};

    CLoopTaskQueue() = default;
    ~CLoopTaskQueue();
    CLoopTaskQueue(const CLoopTaskQueue&) = delete;
    CLoopTaskQueue& operator=(const CLoopTaskQueue&) = delete;

    // Binds to a base whose loop runs on loopThread; false when the wake-up
    // event cannot be made. The base must be notifiable from other threads.
    bool attach(event_base* base, platform::ThreadId loopThread);
    // Unbinds; queued work is dropped and its waiters released.
    void detach();

    // Queues work for the loop; false when dropped (not attached). what
    // names it for the loop's hold meter (a literal).
    bool post(std::function<void()> work, const char* what = kPostedWork);
    // Runs work on the loop and waits for it; on the loop thread it runs at
    // once. False when the work was dropped instead of run.
    bool postAndWait(std::function<void()> work);

    size_t droppedCount() const;
    size_t pendingCount() const;
    // Wake-ups that ran posted work (one slice each).
    uint64_t slicesRun() const;
    // The tasks the next slice may run at most.
    size_t sliceTasks() const;
    // Tests drive the slice's clock by hand (before attach).
    void setClock(SteadyClock clock) { m_clock = std::move(clock); }

    static constexpr const char* kPostedWork = "posted work";

private:
    struct Completion;
    struct Task {
        std::function<void()> work;
        std::shared_ptr<Completion> done;
        const char* what = kPostedWork;
        // The input scope of the poster: the task's lines spend the budget
        // of the host whose input posted it, or the service's own.
        logging::CarriedInput input;
    };

    static void onWake(int fd, short what, void* arg);
    void runQueued();
    bool enqueue(Task task);
    // The next task of the slice, false when none is left.
    bool takeNext(Task& task);
    // Loop thread, after a slice: re-arms behind the next poll when work is left.
    void endSlice();

    mutable platform::Mutex m_mutex;  // guards everything below
    std::deque<Task> m_tasks GUARDED_BY(m_mutex);
    event* m_wakeEvent GUARDED_BY(m_mutex) = nullptr;
    platform::ThreadId m_loopThread GUARDED_BY(m_mutex);
    size_t m_dropped GUARDED_BY(m_mutex) = 0;
    // The wake-up is active or re-armed: a post needs not activate it again
    // (activating it during a slice would run the next slice before the poll).
    bool m_armed GUARDED_BY(m_mutex) = false;
    uint64_t m_slices GUARDED_BY(m_mutex) = 0;
    // The current slice's bounds, and the backlog the last slice left.
    size_t m_sliceTasks GUARDED_BY(m_mutex) = kSliceTasks;
    std::chrono::milliseconds m_sliceTime GUARDED_BY(m_mutex) = kSliceTime;
    size_t m_lastLeft GUARDED_BY(m_mutex) = 0;
    SteadyClock m_clock;
};
