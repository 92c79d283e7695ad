#pragma once
// A thread with millisecond timers: its own event base sleeps until the
// earliest enabled timer is due, then calls timerEvent() for each due timer
// (in ascending id order) and arms itself for the next one; with no enabled
// timer it sleeps until a timer operation changes that. The timer
// operations are thread-safe and may be called from timerEvent() itself;
// timerEvent() runs on the timer thread, never under the table's lock.
//
// The thread starts with startThread() or the first startTimer(), never in
// the constructor, so the tick never reaches a half-built subclass. A
// subclass destructor calls stopThread() first, so that timerEvent() is
// never called on a destroyed subclass.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include "platform/Locks.h"
#include <string>
#include "platform/Thread.h"

struct event;
struct event_base;

struct _tagSTimerItem {
    int32_t m_id = 0;
    int32_t m_intervalUs = 0;
    bool m_enabled = false;
    int64_t m_lastUs = 0;
};

class CTimerThread {
public:
    // Microseconds since the instance's start; tests pass a clock of their own.
    using Clock = std::function<int64_t()>;

    explicit CTimerThread(std::string name = "CTimerThread", Clock clock = nullptr);
    virtual ~CTimerThread();
    CTimerThread(const CTimerThread&) = delete;
    CTimerThread& operator=(const CTimerThread&) = delete;

    // Makes the base and the tick and starts the thread; false when the base
    // or the tick could not be made (logged).
    bool startThread();
    // Breaks the loop and joins the thread; no timerEvent() after it returns.
    void stopThread();

    int32_t startTimer(int32_t milliseconds);
    void restartTimer(int32_t timerId, int32_t milliseconds);
    void disableTimer(int32_t timerId);
    int32_t killTimer(int32_t timerId);

    // A clock moved by hand gives no deadline to sleep until: the thread
    // looks at it again this often (real time).
    static constexpr int64_t kHandClockCheckUs = 200;

    // Number of finished timer checks; lets tests wait for ticks.
    uint64_t checkCount() const { return m_checks.load(); }
    const std::string& name() const { return m_name; }

protected:
    virtual void nameThread();
    virtual void timerRun();
    virtual void timerEvent(int32_t timerId) = 0;

private:
    static void onTick(int fd, short what, void* arg);
    void checkTimers();
    int64_t nowUs() const;
    // Arms the wake-up for the earliest due timer; m_mutex held.
    void armLocked();

    platform::Mutex m_mutex;
    platform::Thread m_thread;
    event* m_tickEvent = nullptr;  // one-shot, armed for the next due timer
    event_base* m_eventBase = nullptr;
    std::map<int32_t, std::shared_ptr<_tagSTimerItem>> m_timers;
    // The ids this thread hands out: a timer's id names it to its own thread
    // only (timerEvent() and the operations of that thread).
    int32_t m_nextTimerId = 1001;
    std::chrono::steady_clock::time_point m_startTime;
    Clock m_clock;
    std::atomic<uint64_t> m_checks{0};
    std::atomic<bool> m_stopRequested{false};  // seen by the tick: a break before the loop runs is not lost
    std::string m_name;
};
