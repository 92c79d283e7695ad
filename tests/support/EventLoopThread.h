#pragma once
// An event base run on a thread of its own with a task queue attached: the
// loop's primitives (the queue, the hold meter, the watchdog) driven as the
// main loop drives them, without the loop object. Thread-safe as the queue is.

#include <event2/event.h>
#include <event2/thread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "core/loop/EventThreads.h"
#include "core/loop/LoopTaskQueue.h"
#include "platform/SteadyClock.h"

namespace testsupport {

class EventLoopThread {
public:
    explicit EventLoopThread(SteadyClock clock = SteadyClock()) {
        queue.setClock(std::move(clock));
        ensureLibeventThreading();
        base = event_base_new();
        evthread_make_base_notifiable(base);
        // A far timer keeps the loop alive while nothing else is pending.
        keepAlive = event_new(base, -1, EV_PERSIST, [](int, short, void*) {}, nullptr);
        timeval hour{3600, 0};
        event_add(keepAlive, &hour);
        thread = std::thread([this] {
            queue.attach(base, std::this_thread::get_id());
            attached = true;
            event_base_dispatch(base);
            queue.detach();
        });
        while (!attached.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EventLoopThread(const EventLoopThread&) = delete;
    EventLoopThread& operator=(const EventLoopThread&) = delete;
    ~EventLoopThread() {
        queue.post([this] { event_base_loopbreak(base); });
        thread.join();
        event_free(keepAlive);
        event_base_free(base);
    }

    event_base* base = nullptr;
    event* keepAlive = nullptr;
    CLoopTaskQueue queue;
    std::atomic<bool> attached{false};
    std::thread thread;
};

}  // namespace testsupport
