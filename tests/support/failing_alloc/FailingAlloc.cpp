// The counted forms of operator new and their deletes (tests/support/FailingAlloc.h).
// Linked as objects into the executables that sweep allocations: a
// replacement of the global forms must sit in the program itself.

#include "support/FailingAlloc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// The sanitizer's malloc is a weak alias of its interceptor: a malloc of the
// program's own replaces it and hands on to the interceptor.
#if !defined(TAMRIK_NO_FAILING_ALLOC) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMRIK_FAILING_MALLOC 1
extern "C" void* __interceptor_malloc(std::size_t size);
#endif
#endif

namespace {

// Constant-initialised: reached without a thread-local wrapper, so the
// forms never allocate to find it.
struct SThreadArm {
    bool notCounted;  // by a process-wide arming
    bool armed;
    bool failed;
    uint64_t failAt;  // 0: count only
    uint64_t seen;
};
// Each thread counts for itself, so arming one leaves the others alone. notCounted is separate
// from armed: it only keeps this thread out of the process-wide count.
thread_local SThreadArm t_arm{false, false, false, 0, 0};

// Constant-initialised as t_arm: malloc reaches it before anything else.
struct SMallocArm {
    bool armed;
    bool failed;
    uint64_t failAt;
    uint64_t seen;
};
thread_local SMallocArm t_malloc{false, false, 0, 0};

// The process-wide arming: one count shared by the threads, hence atomics.
std::atomic<bool> g_processArmed{false};
std::atomic<bool> g_processFailed{false};
std::atomic<uint64_t> g_processFailAt{0};
std::atomic<uint64_t> g_processSeen{0};

// For the two size thresholds 0 means off.
std::atomic<std::size_t> g_failSizeFrom{0};
std::atomic<std::size_t> g_countSizeFrom{0};
std::atomic<uint64_t> g_sizedSeen{0};
std::atomic<bool> g_watchLargest{false};
std::atomic<std::size_t> g_largest{0};

// Only the replaced operators below call these (none where the tree
// replaces no allocator).
#ifndef TAMRIK_NO_FAILING_ALLOC
bool failHere(std::size_t size) noexcept {
    // This check comes first and returns at once, so an allocation failed for its size enters none
    // of the counts below and sets neither failed flag. The exchange lets just one thread win when
    // several large requests arrive together.
    std::size_t failFrom = g_failSizeFrom.load(std::memory_order_relaxed);
    // The one allocation that takes the arming away fails.
    if (failFrom != 0 && size >= failFrom && g_failSizeFrom.compare_exchange_strong(failFrom, 0)) return true;
    const std::size_t countFrom = g_countSizeFrom.load(std::memory_order_relaxed);
    if (countFrom != 0 && size >= countFrom) g_sizedSeen.fetch_add(1, std::memory_order_relaxed);
    if (g_watchLargest.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends as soon as another thread has stored a
        // size at least as large.
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    bool fail = false;
    if (t_arm.armed) {
        ++t_arm.seen;
        // With failAt 3 the first two allocations pass, the third fails and the fourth passes
        // again, as seen has moved on.
        if (t_arm.failAt != 0 && t_arm.seen == t_arm.failAt) {
            t_arm.failed = true;
            fail = true;
        }
    }
    if (!t_arm.notCounted && g_processArmed.load(std::memory_order_acquire)) {
        // fetch_add gives the value before the addition, so adding 1 numbers this allocation from
        // 1. Numbers are not shared between threads, so a single allocation matches the target.
        const uint64_t seen = g_processSeen.fetch_add(1, std::memory_order_acq_rel) + 1;
        const uint64_t at = g_processFailAt.load(std::memory_order_relaxed);
        if (at != 0 && seen == at) {
            g_processFailed.store(true, std::memory_order_release);
            fail = true;
        }
    }
    return fail;
}

void* take(std::size_t size) noexcept {
    if (failHere(size)) return nullptr;
    // malloc may return null for size 0, which would look like a failure; asking for 1 byte keeps
    // null meaning failure alone.
    return std::malloc(size != 0 ? size : 1);
}

void* takeAligned(std::size_t size, std::align_val_t align) noexcept {
    if (failHere(size)) return nullptr;
    std::size_t alignment = static_cast<std::size_t>(align);
    // posix_memalign rejects an alignment smaller than a pointer, so 4 becomes 8 where pointers
    // have 8 bytes.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size != 0 ? size : 1) == 0 ? p : nullptr;
}

// An injected failure and a real lack of memory both reach the caller as bad_alloc.
void* takeOrThrow(std::size_t size) {
    void* p = take(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* takeAlignedOrThrow(std::size_t size, std::align_val_t align) {
    void* p = takeAligned(size, align);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
#endif

}  // namespace

namespace testalloc {

// Arming again starts a new count. With n 0 nothing fails and disarm() tells how many allocations
// the code made, which is the range of n for a sweep.
void failNthOnThisThread(uint64_t n) noexcept {
    t_arm.failed = false;
    t_arm.seen = 0;
    t_arm.failAt = n;
    t_arm.armed = true;
}

void failNthOfProcess(uint64_t n) noexcept {
    g_processFailed.store(false);
    g_processSeen.store(0);
    g_processFailAt.store(n);
    // Set last with release order: a thread that sees the arming in failHere also sees the count
    // and target stored above.
    g_processArmed.store(true, std::memory_order_release);
}

// Adds up the counts of whichever armings were on, 0 if none. The failed flags stay set, so
// failureReached() can still be asked afterwards.
uint64_t disarm() noexcept {
    uint64_t counted = 0;
    if (t_arm.armed) counted += t_arm.seen;
    t_arm.armed = false;
    if (g_processArmed.exchange(false)) counted += g_processSeen.load();
    return counted;
}

// Keeps the earlier setting and restores it, so scopes may nest.
CNotCountedHere::CNotCountedHere() noexcept : m_before(t_arm.notCounted) { t_arm.notCounted = true; }
CNotCountedHere::~CNotCountedHere() { t_arm.notCounted = m_before; }

void failNextOfAtLeast(std::size_t bytes) noexcept { g_failSizeFrom.store(bytes); }
bool sizedFailurePending() noexcept { return g_failSizeFrom.load() != 0; }
void countOfAtLeast(std::size_t bytes) noexcept {
    g_sizedSeen.store(0);
    g_countSizeFrom.store(bytes);
}
uint64_t countedOfAtLeast() noexcept { return g_sizedSeen.load(); }

void watchLargest(bool on) noexcept {
    if (on) g_largest.store(0);
    // Switching off leaves the largest size in place for largestWatched(); only switching on
    // clears it.
    g_watchLargest.store(on);
}
std::size_t largestWatched() noexcept { return g_largest.load(); }

// n 0 leaves malloc unarmed, unlike the operator new armings, where 0 counts only.
void failNthMallocOnThisThread(uint64_t n) noexcept { t_malloc = SMallocArm{n != 0, false, n, 0}; }

// Tells whether the failure happened, even though malloc has by then disarmed itself.
bool disarmMalloc() noexcept {
    t_malloc.armed = false;
    return t_malloc.failed;
}

#ifdef TAMRIK_FAILING_MALLOC
bool mallocFailureAvailable() noexcept { return true; }
#else
bool mallocFailureAvailable() noexcept { return false; }
#endif

// Covers this thread's arming and the process-wide one. A failure by size shows in
// sizedFailurePending() turning false instead.
bool failureReached() noexcept { return t_arm.failed || g_processFailed.load(std::memory_order_acquire); }

#ifdef TAMRIK_NO_FAILING_ALLOC
bool available() noexcept { return false; }
#else
bool available() noexcept { return true; }
#endif

}  // namespace testalloc

#ifdef TAMRIK_FAILING_MALLOC
extern "C" void* malloc(std::size_t size) {
    if (t_malloc.armed && ++t_malloc.seen == t_malloc.failAt) {
        // Disarmed before returning, so one arming fails one call and later mallocs on this thread
        // pass through.
        t_malloc.armed = false;
        t_malloc.failed = true;
        errno = ENOMEM;
        return nullptr;
    }
    return __interceptor_malloc(size);
}
#endif

#ifndef TAMRIK_NO_FAILING_ALLOC
// The array and nothrow forms are replaced too, so that each goes through failHere once and is
// counted once.
void* operator new(std::size_t size) { return takeOrThrow(size); }
void* operator new[](std::size_t size) { return takeOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new(std::size_t size, std::align_val_t align) { return takeAlignedOrThrow(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return takeAlignedOrThrow(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return takeAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return takeAligned(size, align);
}

// Memory from malloc and from posix_memalign is both released with free, so the aligned and plain
// deletes can share one body. They must be replaced together with the news above, whose memory
// they receive.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#endif
