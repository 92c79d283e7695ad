#pragma once
// The one home of the project's threads and plain waits (scripts/check_layers.py
// refuses std::thread, joins, std::this_thread's sleeps and futures anywhere
// else): Thread, Future and the unscaled sleep. Ending a thread (awaitEnd), a
// future's wait and the sleep are blocking primitives: each refuses the main
// loop's thread (platform/LoopThreadMark.h) and asks the lock rule
// (platform/Locks.h), so no thread waits for another while it holds a lock,
// and the loop waits for no thread. Starting one refuses the loop's thread too.
// Every body runs through the work boundary (platform/WorkBoundary.h): what
// it throws (an allocation failure above all) ends that thread alone,
// counted, with the line "thread failed: <why>", never the process. A thread
// whose body is a loop also runs each turn through the boundary, so that one
// failed turn fails that turn's work, reported the way that work reports it.
// The service's stop joins within a bound (awaitEndWithin): a body held
// inside a read the kernel does not return from is left behind, never waited on.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/LogInput.h"
#include "platform/WorkBoundary.h"

namespace platform {

using ThreadId = std::thread::id;
ThreadId currentThreadId();
unsigned hardwareThreads();

// Tests: the next `count` thread starts fail as if the system had no thread
// to spare (EAGAIN).
void failThreadStarts(int count);

namespace threadhome {
// The guard and the rule for a start, and a start tests make fail: throws
// std::system_error then.
void beforeStart();
void beforeJoin();
void beforeFutureWait();
// What a body's end tells a bounded wait (awaitEndWithin): set once the body
// has returned, on its own thread.
struct EndMark;
std::shared_ptr<EndMark> newEndMark();
void markEnded(EndMark& mark) noexcept;
// True once the mark is set, waiting at most `bound`.
bool waitEnded(EndMark& mark, std::chrono::nanoseconds bound);
// Held while a thread is made: the thread starts with the signals the loop
// handles blocked (the stop signals SIGINT, SIGTERM, SIGHUP, and SIGIO, the
// FPGA's interrupt, sent to the process), so they always reach the loop's thread.
// A handler run on another thread raced the loop's teardown, which closes the
// descriptors the handlers write to.
class StopSignalsHeldBack {
public:
    StopSignalsHeldBack() noexcept;
    ~StopSignalsHeldBack();
    StopSignalsHeldBack(const StopSignalsHeldBack&) = delete;
    StopSignalsHeldBack& operator=(const StopSignalsHeldBack&) = delete;

private:
    alignas(8) unsigned char m_saved[128];  // the maker's own mask
    bool m_held = false;
};
// Sets the mark when the body leaves, however it leaves.
struct EndNotice {
    std::shared_ptr<EndMark> mark;
    ~EndNotice() { markEnded(*mark); }
};
}  // namespace threadhome

class Thread {
public:
    Thread() noexcept = default;
    // Starts body(args...) at once; throws std::system_error when the system
    // has no thread to spare, as std::thread does (for callers that catch it).
    template <class F, class... Args,
              class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, Thread>>>
    explicit Thread(F&& body, Args&&... args) : m_end(threadhome::newEndMark()) {
        threadhome::beforeStart();
        threadhome::StopSignalsHeldBack held;
        // The body logs under its maker's input scope (a host's request's
        // thread spends that host's budget).
        auto carried = logging::carryInput(std::forward<F>(body));
        m_thread = std::thread(&Thread::bounded<decltype(carried), std::decay_t<Args>...>, m_end, std::move(carried),
                               std::forward<Args>(args)...);
    }
    Thread(Thread&&) noexcept = default;
    // As std::thread: ends the process when this one still runs.
    Thread& operator=(Thread&&) noexcept = default;
    ~Thread() = default;

    // Starts body when nothing runs here yet; false (nothing runs) when the
    // system has no thread to spare or one runs already. Never throws.
    template <class F>
    [[nodiscard]] bool start(F&& body) noexcept {
        if (m_thread.joinable()) return false;
        try {
            m_end = threadhome::newEndMark();
            threadhome::beforeStart();
            threadhome::StopSignalsHeldBack held;
            auto carried = logging::carryInput(std::forward<F>(body));
            m_thread = std::thread(&Thread::bounded<decltype(carried)>, m_end, std::move(carried));
            return true;
        } catch (...) {
            return false;
        }
    }

    // Waits for the body to end (a join).
    void awaitEnd() {
        threadhome::beforeJoin();
        m_thread.join();
    }
    // The stop's join: waits at most `bound` for the body to end; true once
    // it is joined (or nothing ran). False: the body still runs (a read the
    // kernel holds) and the thread stays joinable; the caller leaves it
    // behind (detach, or ends the process without it), never waits on.
    bool awaitEndWithin(std::chrono::nanoseconds bound);
    bool joinable() const noexcept { return m_thread.joinable(); }
    ThreadId get_id() const noexcept { return m_thread.get_id(); }
    void detach() { m_thread.detach(); }
    void swap(Thread& other) noexcept {
        m_thread.swap(other.m_thread);
        m_end.swap(other.m_end);
    }

    // The name the boundary's line and its test arm give every thread body.
    static constexpr const char* kBodyName = "thread";

private:
    // The end notice stands outside the boundary, so the end mark is set
    // after whatever the boundary did with a failure.
    template <class F, class... Args>
    static void bounded(std::shared_ptr<threadhome::EndMark> end, F body, Args... args) noexcept {
        threadhome::EndNotice notice{std::move(end)};
        workboundary::run(kBodyName, [&] { std::invoke(std::move(body), std::move(args)...); });
    }

    std::shared_ptr<threadhome::EndMark> m_end;  // set by the body's end
    std::thread m_thread;
};

// A task's result; its waits are blocking primitives.
template <class T>
class Future {
public:
    Future() noexcept = default;
    // Implicit: taken from a task as it is made.
    Future(std::future<T> future) noexcept : m_future(std::move(future)) {}

    T get() {
        threadhome::beforeFutureWait();
        return m_future.get();
    }
    void wait() const {
        threadhome::beforeFutureWait();
        m_future.wait();
    }
    bool valid() const noexcept { return m_future.valid(); }

private:
    std::future<T> m_future;
};

// Sleeps the whole wait, unscaled (platform/Sleep.h scales the device's
// waits): a blocking primitive like the rest.
void sleepUnscaled(std::chrono::nanoseconds wait);
template <class Rep, class Period>
void sleepUnscaled(const std::chrono::duration<Rep, Period>& wait) {
    sleepUnscaled(std::chrono::ceil<std::chrono::nanoseconds>(wait));
}

}  // namespace platform
