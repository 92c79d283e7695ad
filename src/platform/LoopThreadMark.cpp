#include "platform/LoopThreadMark.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

#include "platform/StackTrace.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

namespace {

std::atomic<platform::ThreadId> g_markedLoopThread{platform::ThreadId()};

#ifdef NDEBUG
constexpr bool kCountByDefault = true;
#else
constexpr bool kCountByDefault = false;
#endif
std::atomic<bool> g_counting{kCountByDefault};

// The doors reached at least once (a short list: one entry per primitive's
// call site).
platform::Mutex g_doorsMutex("loop doors");
platform::SLoopDoor* g_doors = nullptr;

// One warning line per call site and minute: enough to show a door in a
// field log, never a flood when the loop reaches it per frame.
constexpr int64_t kWarnEveryMs = 60'000;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void list(platform::SLoopDoor& door) {
    if (door.listed.exchange(true)) return;
    platform::LockGuard lock(g_doorsMutex);
    door.next = g_doors;
    g_doors = &door;
}

bool warnDue(platform::SLoopDoor& door) {
    const int64_t now = nowMs();
    int64_t last = door.lastWarnMs.load();
    while (last < 0 || now - last >= kWarnEveryMs) {
        if (door.lastWarnMs.compare_exchange_weak(last, now)) return true;
    }
    return false;
}

}  // namespace

namespace platform {

void markLoopThread(ThreadId thread) { g_markedLoopThread.store(thread, std::memory_order_release); }

bool onMarkedLoopThread() {
    const ThreadId marked = g_markedLoopThread.load(std::memory_order_acquire);
    return marked != ThreadId() && marked == currentThreadId();
}

void failOnLoopThread(const char* what) {
    logging::critical("{}: long work run on the main loop's thread", what);
    logging::flush();
    // The log may go to a file only: say it where a crash report looks too.
    std::fprintf(stderr, "%s: long work run on the main loop's thread\n", what);
    platform::printStackInSanitizerBuilds();
    std::abort();
}

void loopDoorReached(SLoopDoor& door) {
    if (!g_counting.load(std::memory_order_relaxed)) failOnLoopThread(door.what);
    const uint64_t calls = door.calls.fetch_add(1) + 1;
    list(door);
    if (warnDue(door)) {
        logging::warn("{}: blocking call on the main loop's thread ({} so far here, {}:{})", door.what, calls,
                      door.file, door.line);
    }
}

uint64_t loopDoorCalls(const char* what) {
    uint64_t sum = 0;
    platform::LockGuard lock(g_doorsMutex);
    for (const SLoopDoor* d = g_doors; d != nullptr; d = d->next) {
        if (std::strcmp(d->what, what) == 0) sum += d->calls.load();
    }
    return sum;
}

uint64_t loopDoorCallsTotal() {
    uint64_t sum = 0;
    platform::LockGuard lock(g_doorsMutex);
    for (const SLoopDoor* d = g_doors; d != nullptr; d = d->next) sum += d->calls.load();
    return sum;
}

ScopedLoopDoorCounting::ScopedLoopDoorCounting() : m_previous(g_counting.exchange(true)) {}

ScopedLoopDoorCounting::~ScopedLoopDoorCounting() { g_counting.store(m_previous); }

}  // namespace platform
