#pragma once
// How long the loop's callbacks hold it: the longest one, and how many went
// over 5 ms and over 50 ms, by what ran. The loop binds its meter to its
// thread (bindToThisThread); each callback entry point opens a scope
// (loophold::CScope) naming what runs, and only the outermost scope of a
// thread counts, so a callback that runs posted work inline counts once. A
// thread with no meter bound (the UDP server's own loop, unit tests) records
// nothing. record() runs on the loop's thread; the readers (the minute's
// log line, the teardown line, tests) may be on any: a mutex guards the
// figures, taken once per callback and uncontended.

#include <chrono>
#include <cstdint>
#include "platform/Locks.h"
#include <string>
#include <vector>

class CLoopHoldMeter {
public:
    static constexpr std::chrono::milliseconds kLongHold{5};
    static constexpr std::chrono::milliseconds kVeryLongHold{50};

    struct SKind {
        std::string what;
        uint64_t callbacks = 0;
        uint64_t overLong = 0;      // over kLongHold
        uint64_t overVeryLong = 0;  // over kVeryLongHold
        std::chrono::nanoseconds longest{0};
    };
    struct SFigures {
        uint64_t callbacks = 0;
        uint64_t overLong = 0;
        uint64_t overVeryLong = 0;
        std::chrono::nanoseconds longest{0};
        std::string longestWhat;
        std::vector<SKind> kinds;  // in the order each first ran
    };

    // One callback that held the loop for `held`; what names it (a literal).
    void record(const char* what, std::chrono::nanoseconds held);
    // Everything recorded since the meter was made.
    SFigures total() const;
    // The line of the period since the last call (then a new period starts):
    // empty when no callback of the period went over kLongHold.
    std::string takePeriodLine();
    // The whole run's figures as one line, each kind with its callbacks and
    // its longest (written when the loop ends; bench_loophold reads it).
    std::string totalLine() const;

    // Binds the meter to the calling thread (null unbinds).
    static void bindToThisThread(CLoopHoldMeter* meter);
    static CLoopHoldMeter* boundToThisThread();

private:
    static void add(SFigures& figures, const char* what, std::chrono::nanoseconds held);
    static std::string describe(const SFigures& figures);

    mutable platform::Mutex m_mutex;  // guards both sets of figures
    SFigures m_total;
    SFigures m_period;
};

namespace loophold {

// Times one callback of the loop from its construction to its end, for the
// meter bound to the thread (none: nothing is timed).
class CScope {
public:
    explicit CScope(const char* what);
    ~CScope();
    CScope(const CScope&) = delete;
    CScope& operator=(const CScope&) = delete;

private:
    CLoopHoldMeter* m_meter;
    const char* m_what;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace loophold
