#pragma once
// A named loop thread that calls one body function over and over until it
// is stopped, and that can be paused. A paused thread, or one without a
// body, sleeps on a condition until it is resumed or stopped; a body with
// nothing to do waits in idleWait() until wake(), stop() or its due time.
// The body runs on the thread; start, stop, pause and wake may be called
// from any other thread. Subclass destructors call stop() before freeing
// their own members so a body never runs against freed state.

#include <atomic>
#include <chrono>
#include "platform/Locks.h"
#include <functional>
#include <string>
#include "platform/Thread.h"

class CBaseThread {
public:
    using Body = std::function<void(void*)>;

    CBaseThread(Body body, void* arg, std::string name = "CBaseThread");
    virtual ~CBaseThread();
    CBaseThread(const CBaseThread&) = delete;
    CBaseThread& operator=(const CBaseThread&) = delete;

    // Creates the thread; once per object (a second call while running does
    // nothing). Without a thread to spare it logs and leaves the object not
    // running.
    void start();
    // Clears the running flag, wakes idleWait() and joins the thread. Never
    // from the thread itself.
    void stop();
    // The service's stop: the same, but waits at most `bound` for the body
    // to end. False: the body still runs (held in a call the kernel does not
    // return from) and the thread is left behind; nothing may free the
    // object then (the process ends without it).
    bool stopWithin(std::chrono::nanoseconds bound);
    void setPause(bool pause);
    // Ends an idleWait() in progress (or the next one) early: work arrived.
    void wake();

    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    bool isPaused() const { return m_pause.load(std::memory_order_acquire); }
    const std::string& name() const { return m_name; }

protected:
    // Run once on the new thread before the loop: logs and names the thread.
    virtual void preRun();
    // For bodies with nothing to do: sleeps until wake() or stop(), or at the
    // latest until the deadline. Returns false once the thread is stopping.
    bool idleWait();
    // Called by stop() after the running flag is cleared, before the join:
    // a body that sleeps on its own condition wakes it here.
    virtual void onStop() {}
    // Sleeps up to the timeout, returning at once when stop() is called.
    bool idleWait(std::chrono::milliseconds timeout);
    bool idleWaitUntil(std::chrono::steady_clock::time_point deadline);

private:
    // After a turn that failed.
    static constexpr std::chrono::milliseconds kPauseAfterFailure{100};
    void run();
    // stop() and stopWithin() before their join.
    void requestStop();

    std::atomic<bool> m_running{true};
    std::atomic<bool> m_pause{false};
    Body m_body;
    void* m_arg;
    platform::Thread m_thread;
    platform::Mutex m_mutex;  // guards the flags' changes against waiters
    platform::Condition m_wake;
    bool m_woken = false;  // under m_mutex: a wake() not yet consumed
    std::string m_name;
};
