#pragma once
// The main loop's thread as the platform layer knows it: the loop marks its
// thread when it binds it (core/loop/LoopThread.h). Every primitive that can
// sleep or block (sleeps and device pauses, fsync and directory syncs, file
// copies and tree removals, shell commands and child processes, waits on
// another thread, reads whose size a host or a file decides) refuses that
// thread through TAMRIK_ASSERT_OFF_LOOP_THREAD: a debug build aborts, so a
// new way for the loop to reach one fails at once in the tests instead of
// holding every host on a device; a release build counts the call per
// primitive and writes a budgeted warning line per call site, so that a door
// the tests missed shows up in a field log. The same macro asks the lock
// rule (platform/Locks.h): no such call while the thread holds a project
// lock. Thread-safe.

#include <atomic>
#include <cstdint>

#include "platform/Locks.h"
#include "platform/Thread.h"

namespace platform {

void markLoopThread(ThreadId thread);
// True on the marked thread only (false while none is marked).
bool onMarkedLoopThread();
// Logs who broke the rule and aborts.
[[noreturn]] void failOnLoopThread(const char* what);

// One place where a primitive refuses the loop (one per macro use, a static
// of the primitive itself): what it is and how often the loop reached it.
struct SLoopDoor {
    const char* what;
    const char* file;
    int line;
    std::atomic<uint64_t> calls{0};
    std::atomic<int64_t> lastWarnMs{-1};
    std::atomic<bool> listed{false};
    SLoopDoor* next = nullptr;  // the list of doors reached, under its lock
};

// The loop reached door: aborts in debug builds (unless counting is chosen
// for tests); counts and warns within the door's budget otherwise.
void loopDoorReached(SLoopDoor& door);
// Calls made on the loop thread to the primitive named what, summed over its
// call sites, since the process started (counting mode only reaches it).
uint64_t loopDoorCalls(const char* what);
// Every such call, whichever primitive.
uint64_t loopDoorCallsTotal();

// Tests: doors count as release builds do (no abort) for the guard's life.
class ScopedLoopDoorCounting {
public:
    ScopedLoopDoorCounting();
    ~ScopedLoopDoorCounting();
    ScopedLoopDoorCounting(const ScopedLoopDoorCounting&) = delete;
    ScopedLoopDoorCounting& operator=(const ScopedLoopDoorCounting&) = delete;

private:
    bool m_previous;
};

}  // namespace platform

// One atomic load and a compare on every call, and one thread-local read for
// the lock rule; the door's static is constant-initialised, so it costs no
// guard.
#define TAMRIK_ASSERT_OFF_LOOP_THREAD(what)                                                 \
    do {                                                                                    \
        static ::platform::SLoopDoor tamrikLoopDoor_{(what), __FILE__, __LINE__};           \
        if (::platform::onMarkedLoopThread()) ::platform::loopDoorReached(tamrikLoopDoor_); \
        ::platform::assertNoLockHeld((what), __FILE__, __LINE__);                           \
    } while (0)
