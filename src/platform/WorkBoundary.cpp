/*
 * The shared state behind the boundary: the process-wide failure counts, the failure line, and the
 * failures tests arm. A run first asks armedToFail, then attempt() in the header catches and
 * counts what the work throws, and writeLine reports it.
 */
#include "platform/WorkBoundary.h"
#include "platform/Locks.h"
#include <string>

#include <atomic>
#include <cstring>

#include "platform/Log.h"

namespace workboundary {

namespace {

std::atomic<uint64_t> g_outOfMemory{0};
std::atomic<uint64_t> g_failed{0};

}  // namespace

SCounts counts() { return {g_outOfMemory.load(), g_failed.load()}; }

void count(EOutcome outcome) noexcept {
    if (outcome == EOutcome::OutOfMemory) ++g_outOfMemory;
    if (outcome == EOutcome::Failed) ++g_failed;
}

void keepWhy(SEnded& ended, const char* why) noexcept {
    // strncpy adds no terminator when the text has 159 bytes or more, so the last byte is set by
    // hand.
    std::strncpy(ended.why, why != nullptr ? why : "", sizeof ended.why - 1);
    ended.why[sizeof ended.why - 1] = '\0';
}

void note(const char* what, EOutcome outcome, const char* why) noexcept {
    count(outcome);
    writeLine(what, why);
}

void writeLine(const char* what, const char* why) noexcept {
    if (what == nullptr) what = "work";
    if (why == nullptr) why = "";
    try {
        // Each piece of work its own budget: a flood of one kind hides no other.
        const logging::Site site{__FILE__, __LINE__, what};
        logging::vwriteBudgeted(logging::Level::error, site, "{} failed: {}", fmt::make_format_args(what, why));
    } catch (...) {
        // No memory for the line either: the count stands.
    }
}

EOutcome take(const char* what, const std::exception_ptr& thrown) noexcept {
    if (!thrown) return EOutcome::Done;
    // Rethrown inside run(), so that attempt's catch clauses sort, count and report it like any
    // other failure.
    return run(what, [&thrown] { std::rethrow_exception(thrown); });
}

void failAllocation() { throw std::bad_alloc(); }

namespace {
std::atomic<int> g_armedRuns{0};  // a run asks the name only while some are armed
platform::Mutex g_armedMutex;
std::string g_armedWhat;
}  // namespace

void failNextRuns(const char* what, int count) {
    platform::LockGuard lock(g_armedMutex);
    // Replaces any earlier arming, its name and its remaining count alike.
    g_armedWhat = what != nullptr ? what : "";
    g_armedRuns.store(count > 0 ? count : 0);
}

bool armedToFail(const char* what) noexcept {
    // The usual case, nothing armed, costs one relaxed load and no lock. The count is looked at
    // again under the mutex, because another thread may have used up the last failure meanwhile.
    if (g_armedRuns.load(std::memory_order_relaxed) == 0 || what == nullptr) return false;
    platform::LockGuard lock(g_armedMutex);
    if (g_armedRuns.load() == 0 || g_armedWhat != what) return false;
    g_armedRuns.fetch_sub(1);
    return true;
}

}  // namespace workboundary
