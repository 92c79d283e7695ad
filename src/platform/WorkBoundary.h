#pragma once
// The boundary of every thread's work, and the one place that catches what
// a piece of work throws: a pool job, an HTTP request, a received frame, a
// loop callback, a save or upload turn, a frame an output thread sends, a
// serial write, a capture sample. An exception (an allocation failure above
// all: std::bad_alloc) ends that piece alone, counted, with a budgeted line;
// the thread goes on with its next piece and the process lives. Whoever
// called it then fails the piece in its own way (a 503, a frame dropped, a
// job's failure report). No other file catches std::bad_alloc
// (scripts/check_layers.py refuses it). Thread-safe.

#include <cstdint>
#include <exception>
#include <new>
#include <utility>

namespace workboundary {

// How a piece of work ended.
enum class EOutcome : uint8_t {
    Done,
    OutOfMemory,  // an allocation failed (std::bad_alloc)
    Failed,       // any other exception
};

// The failures every boundary took since the process started (tests and
// benchmarks read them; never reset).
struct SCounts {
    uint64_t outOfMemory = 0;
    uint64_t failed = 0;
};
SCounts counts();

// How a piece of work ended, and why when it failed (the exception's text,
// cut to fit: nothing is allocated to keep it).
struct SEnded {
    EOutcome outcome = EOutcome::Done;
    char why[160] = "";
    bool done() const { return outcome == EOutcome::Done; }
};

// Counts one failure without a line (a boundary that writes its own).
void count(EOutcome outcome) noexcept;
bool armedToFail(const char* what) noexcept;
[[noreturn]] void failAllocation();
// Counts one failure of the work `what` names and writes
// "<what> failed: <why>", budgeted per `what` (one name, one budget).
// Never throws: memory may still be short.
void note(const char* what, EOutcome outcome, const char* why) noexcept;
// The line of note() alone, for work attempt() has counted.
void writeLine(const char* what, const char* why) noexcept;
void keepWhy(SEnded& ended, const char* why) noexcept;

// Runs one piece of work; what it throws ends it here, counted. The caller
// writes the line (the job boundary names its job).
template <typename Work>
SEnded attempt(Work&& work) noexcept {
    SEnded ended;
    try {
        work();
        return ended;
    } catch (const std::bad_alloc&) {
        ended.outcome = EOutcome::OutOfMemory;
        keepWhy(ended, "out of memory");
    } catch (const std::exception& e) {
        ended.outcome = EOutcome::Failed;
        keepWhy(ended, e.what());
    } catch (...) {
        ended.outcome = EOutcome::Failed;
        keepWhy(ended, "unknown exception");
    }
    count(ended.outcome);
    return ended;
}

// Runs one piece of work; what it throws ends it here, counted, with the
// line "<what> failed: <why>".
template <typename Work>
EOutcome run(const char* what, Work&& work) noexcept {
    const SEnded ended = attempt([what, &work] {
        if (armedToFail(what)) failAllocation();
        work();
    });
    if (!ended.done()) writeLine(what, ended.why);
    return ended.outcome;
}

// The same for an exception a library caught and hands over (the HTTP
// library's handler of a route's exception).
EOutcome take(const char* what, const std::exception_ptr& thrown) noexcept;

// Tests: throws std::bad_alloc, as an allocation that failed does.
[[noreturn]] void failAllocation();
// Tests: the next `count` runs of `what` fail as an allocation that failed
// would, before their work; every boundary takes it here, in its one home,
// so no boundary needs a hook of its own.
void failNextRuns(const char* what, int count);
bool armedToFail(const char* what) noexcept;

}  // namespace workboundary
