#pragma once
// How long the loop's callbacks hold it: the longest one, and how many went
// over 5 ms and over 50 ms, by what ran, in wall time and in the loop
// thread's own CPU time, so that a field log tells a long handler (CPU) from
// a thread the system did not run (wall only). The loop binds its meter to
// its thread (bindToThisThread); each callback entry point opens a scope
// (loophold::CScope) naming what runs, and only the outermost scope of a
// thread counts, so a callback that runs posted work inline counts once.
// Inside an entry, the command a frame runs (its class and number) or the
// name of a posted closure run inline is noted as the entry's detail
// (loophold::noteDetail). A thread with no meter bound (the UDP server's own
// loop, unit tests) records nothing. The meter also says what the loop runs
// now and how many times it turned (an entry began or ended), which the
// watchdog (core/mainloop/LoopWatchdog.h) reads from its own thread. record()
// runs on the loop's thread; the readers (the minute's log line, the
// teardown line, the watchdog, tests) may be on any: a mutex guards the
// figures, taken twice per callback and uncontended.

#include <chrono>
#include <cstdint>
#include "platform/Locks.h"
#include <string>
#include <string_view>
#include <vector>

class CLoopHoldMeter {
public:
    static constexpr std::chrono::milliseconds kLongHold{5};
    static constexpr std::chrono::milliseconds kVeryLongHold{50};

    // One entry of the loop, as it ended.
    struct SHold {
        const char* what = nullptr;  // the entry point (a literal)
        std::string detail;          // the command or closure inside it; may be empty
        std::chrono::nanoseconds wall{0};
        std::chrono::nanoseconds cpu{0};  // the loop thread's CPU time in it
    };
    struct SKind {
        std::string what;
        uint64_t callbacks = 0;
        uint64_t overLong = 0;         // wall time over kLongHold
        uint64_t overVeryLong = 0;     // wall time over kVeryLongHold
        uint64_t overVeryLongCpu = 0;  // CPU time over kVeryLongHold
        std::chrono::nanoseconds longest{0};
        std::chrono::nanoseconds longestCpu{0};
    };
    struct SFigures {
        uint64_t callbacks = 0;
        uint64_t overLong = 0;
        uint64_t overVeryLong = 0;
        uint64_t overVeryLongCpu = 0;
        std::chrono::nanoseconds longest{0};
        std::string longestWhat;  // "TCP read: host command 0x001C01" when a detail was noted
        std::chrono::nanoseconds longestCpu{0};
        std::string longestCpuWhat;
        std::vector<SKind> kinds;  // in the order each first ran
    };
    // The minute's line: empty when no callback of the period went over
    // kLongHold; a warning only when one ran over kVeryLongHold of CPU (a
    // long wall time alone is the machine's load, not the handler).
    struct SPeriodLine {
        std::string text;
        bool warning = false;
    };

    // One entry that held the loop.
    void record(const SHold& hold);
    // An entry with no detail whose CPU time equals its wall time.
    void record(const char* what, std::chrono::nanoseconds held) { record(SHold{what, {}, held, held}); }
    // Everything recorded since the meter was made.
    SFigures total() const;
    // The line of the period since the last call (then a new period starts).
    SPeriodLine takePeriodLine();
    // The whole run's figures as one line, each kind with its callbacks and
    // its longest (written when the loop ends; bench_loophold reads it).
    std::string totalLine() const;

    // What the loop runs now ("TCP read: host command 0x001C01"), empty
    // between entries; and the turns so far (each entry's start and end).
    std::string currentEntry() const;
    uint64_t turns() const;

    // Binds the meter to the calling thread (null unbinds).
    static void bindToThisThread(CLoopHoldMeter* meter);
    static CLoopHoldMeter* boundToThisThread();

    // The loop thread, by loophold::CScope.
    void enter(const char* what);
    void noteDetail(std::string_view detail);
    void leave(std::chrono::nanoseconds wall, std::chrono::nanoseconds cpu);

private:
    static void add(SFigures& figures, const SHold& hold);
    static std::string describe(const SFigures& figures);
    static std::string entryName(const char* what, const std::string& detail);

    mutable platform::Mutex m_mutex;  // guards everything below
    SFigures m_total;
    SFigures m_period;
    const char* m_currentWhat = nullptr;  // null between entries
    std::string m_currentDetail;
    uint64_t m_turns = 0;
};

namespace loophold {

// Times one callback of the loop from its construction to its end, in wall
// and thread CPU time, for the meter bound to the thread (none: nothing is
// timed). A scope inside another notes its name as the outer entry's detail
// when the entry has none yet.
class CScope {
public:
    explicit CScope(const char* what);
    ~CScope();
    CScope(const CScope&) = delete;
    CScope& operator=(const CScope&) = delete;

private:
    CLoopHoldMeter* m_meter;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::nanoseconds m_cpuStart{0};
};

// Whether an entry of a bound meter is open on this thread (a caller that
// must format a detail checks it first).
bool metering();
// Names what the open entry runs (a command, a closure); a later note
// replaces an earlier one. No meter or no entry: nothing.
void noteDetail(std::string_view detail);
// The calling thread's CPU time so far.
std::chrono::nanoseconds threadCpuTime();

}  // namespace loophold
