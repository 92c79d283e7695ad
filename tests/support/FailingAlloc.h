#pragma once
// Real allocations that fail on demand: a test executable linked with
// tamrik_test_failing_alloc (tests/support/failing_alloc) has every form of
// operator new (plain, array, nothrow, aligned) counted, and the Nth one
// after arming fails as an exhausted heap fails: std::bad_alloc from the
// throwing forms, null from the nothrow ones. malloc itself is left alone
// (the sanitizers own it) unless a test arms its own failure of it (below);
// the libraries this project reaches through C (libevent, zlib) are not
// counted by operator new's arming.
//
// A sweep fails each allocation of a piece of work in turn, as SQLite's and
// curl's test suites do: N = 1, 2, 3 ... until the work ends without
// reaching its Nth allocation. Arm a thread to count only the work that
// thread runs (in-process work with its module's fixtures), or the process
// to count every thread (work a server's worker runs).
//
// Unarmed, the forms only allocate; arming is per thread or process-wide and
// costs nothing to the threads not armed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace testalloc {

// This thread's Nth allocation from now (1: the next) fails; 0 counts
// without failing.
void failNthOnThisThread(uint64_t n) noexcept;
// The Nth allocation from now of any thread fails; 0 counts without failing.
void failNthOfProcess(uint64_t n) noexcept;
// While it lives, this thread's allocations are not counted by a
// process-wide arming (a test's own client, whose failures are not the
// work's).
class CNotCountedHere {
public:
    CNotCountedHere() noexcept;
    ~CNotCountedHere();
    CNotCountedHere(const CNotCountedHere&) = delete;
    CNotCountedHere& operator=(const CNotCountedHere&) = delete;

private:
    bool m_before;
};
// Disarms both; answers the allocations counted since arming (this
// thread's, plus the process's when it was armed).
uint64_t disarm() noexcept;
// Whether the armed failure has happened (since the last arming).
bool failureReached() noexcept;
// False where the test build leaves operator new to its sanitizer
// (ThreadSanitizer links its own forms): nothing is counted or fails, and a
// test that needs a failure skips.
bool available() noexcept;

// The C library's own allocations (malloc, which iconv_open, for one, makes
// its converters with): this thread's Nth malloc from now fails as an
// exhausted heap fails, null with errno ENOMEM; operator new's storage is a
// malloc too, so it counts. Only where the sanitizer lets its malloc be
// wrapped (AddressSanitizer builds); elsewhere nothing fails and
// mallocFailureAvailable() is false.
void failNthMallocOnThisThread(uint64_t n) noexcept;
// Disarms it; answers whether the Nth malloc was reached (and failed).
bool disarmMalloc() noexcept;
bool mallocFailureAvailable() noexcept;

// A heap that runs out of big blocks: the next allocation of at least
// `bytes`, on whichever thread makes it, fails (once; 0 disarms). Answers
// whether that failure is still to come.
void failNextOfAtLeast(std::size_t bytes) noexcept;
bool sizedFailurePending() noexcept;
// Counts the allocations of at least `bytes` from now, on every thread
// (0 stops counting); `countedOfAtLeast()` answers them.
void countOfAtLeast(std::size_t bytes) noexcept;
uint64_t countedOfAtLeast() noexcept;
// Keeps the largest allocation made on any thread while watching.
void watchLargest(bool on) noexcept;
std::size_t largestWatched() noexcept;

enum class EScope : uint8_t { ThisThread, Process };

// One run of a sweep: what happened at this N.
struct SStep {
    uint64_t n = 0;
    bool failed = false;      // the Nth allocation was reached and failed
    uint64_t counted = 0;     // allocations the run made
};

// Runs work() with its Nth allocation failing for N = first, first+1, ...
// until a run ends without reaching N, or maxN; check(step) after each run
// (disarmed: gtest's assertions allocate freely). Answers the runs made and
// the allocations of the last, complete one.
struct SSweep {
    uint64_t runs = 0;
    uint64_t completeRunAllocations = 0;
    bool completed = false;  // a run got through without a failure
    uint64_t failedRuns = 0;  // runs whose Nth allocation failed
};

// A sampled sweep steps by `sampled`; TAMRIK_FULL_SWEEP=1 in the
// environment makes it full (every N), as scripts/alloc-sweep.sh runs it.
inline uint64_t strideOf(uint64_t sampled) {
    const char* full = std::getenv("TAMRIK_FULL_SWEEP");
    return full != nullptr && full[0] == '1' ? 1 : sampled;
}
// The stride that samples about `runs` of `allocations` (1 when full).
inline uint64_t strideFor(uint64_t allocations, uint64_t runs) { return strideOf(allocations / runs + 1); }
// The allocations work() makes on this thread, none failing.
template <typename Work>
uint64_t countOnThisThread(Work&& work) {
    failNthOnThisThread(0);
    work();
    return disarm();
}
// Prints "alloc sweep <work>: <runs> runs, <failedRuns> failed" (the line
// scripts/alloc-sweep.sh gathers).
inline void print(const char* work, const SSweep& swept) {
    std::printf("alloc sweep %s: %llu runs, %llu failed\n", work, static_cast<unsigned long long>(swept.runs),
                static_cast<unsigned long long>(swept.failedRuns));
    std::fflush(stdout);
}
template <typename Work, typename Check>
SSweep sweep(EScope scope, Work&& work, Check&& check, uint64_t maxN = 100000, uint64_t first = 1, uint64_t stride = 1) {
    SSweep out;
    for (uint64_t n = first; n <= maxN; n += stride) {
        if (scope == EScope::ThisThread) {
            failNthOnThisThread(n);
        } else {
            failNthOfProcess(n);
        }
        work();
        SStep step;
        step.n = n;
        step.failed = failureReached();
        step.counted = disarm();
        ++out.runs;
        if (step.failed) ++out.failedRuns;
        check(step);
        if (!step.failed) {
            out.completed = true;
            out.completeRunAllocations = step.counted;
            break;
        }
    }
    return out;
}

}  // namespace testalloc
