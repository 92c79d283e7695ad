#pragma once
// A stand-in main loop on a thread of its own: a loop door to hand to the
// code under test. Work given to it runs there, one item
// at a time, while the caller waits (as the loop's blocking post does; a
// post waits too); work from the stand-in's own thread runs at once. Tells its thread's id,
// so that a test can see what ran on the loop, and records how long each
// item held it (benchmarks read that; tests never assert on time).
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/loop/LoopDoor.h"

namespace testsupport {

class LoopThreadStandIn : public ILoopDoor {
public:
    LoopThreadStandIn() : m_thread([this] { serve(); }) {}
    ~LoopThreadStandIn() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    LoopThreadStandIn(const LoopThreadStandIn&) = delete;
    LoopThreadStandIn& operator=(const LoopThreadStandIn&) = delete;

    std::thread::id id() const { return m_thread.get_id(); }

    bool post(std::function<void()> work, const char* = CLoopTaskQueue::kPostedWork) override { return run(work); }
    bool runAndWait(const std::function<void()>& work) override { return run(work); }
    bool runModelWork(const std::function<void()>& work) override { return run(work); }

    // The longest time one item held the loop, all the items' time together,
    // and the items run, since the last reset.
    std::chrono::nanoseconds longestHold() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_longest;
    }
    std::chrono::nanoseconds totalHold() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_total;
    }
    size_t itemsRun() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }
    void resetHolds() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_longest = {};
        m_total = {};
        m_items = 0;
    }

private:
    struct Item {
        const std::function<void()>* work;
        bool done = false;
    };

    bool run(const std::function<void()>& work) {
        if (std::this_thread::get_id() == id()) {
            work();
            return true;
        }
        Item item{&work};
        std::unique_lock<std::mutex> lock(m_mutex);
        m_queue.push_back(&item);
        m_changed.notify_all();
        m_changed.wait(lock, [&item] { return item.done; });
        return true;
    }

    void serve() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;
            Item* item = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            (*item->work)();
            const auto held = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
            lock.lock();
            if (held > m_longest) m_longest = held;
            m_total += held;
            ++m_items;
            item->done = true;
            m_changed.notify_all();
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item*> m_queue;
    bool m_stopping = false;
    std::chrono::nanoseconds m_longest{};
    std::chrono::nanoseconds m_total{};
    size_t m_items = 0;
    std::thread m_thread;
};

}  // namespace testsupport
