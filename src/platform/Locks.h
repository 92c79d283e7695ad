#pragma once
// The one home of the project's locks (scripts/check_layers.py refuses the
// standard ones anywhere else): Mutex, its guards, a condition and the lock
// rule. The rule: no thread blocks while it holds a lock. Every lock taken
// through these types is counted on its thread, with where it was taken;
// every blocking primitive (the loop doors of platform/LoopThreadMark.h, a
// join, a condition wait, a future's wait, a sleep) asks
// that the count is zero (a condition's own lock aside). A debug build then
// aborts naming the lock and the primitive; a release build counts the call
// and writes one warning a minute per call site, so that a lock held across
// a wait shows up in a field log. So a lock is held across bounded work only,
// and a lock the loop takes never makes the loop wait for a thread that waits.
// The types are annotated for Clang's thread-safety analysis
// (platform/ThreadSafety.h).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/ThreadSafety.h"

namespace platform {

namespace lockrule {
// The calling thread took / released the lock `mutex` (its name may be null).
void acquired(const void* mutex, const char* name, const char* file, int line);
void released(const void* mutex);
}  // namespace lockrule

// Project locks the calling thread holds.
int heldLockCount();
// A blocking primitive `what`, called at file:line, found a lock held (other
// than `own`, the lock the primitive itself releases while it waits): aborts
// in debug builds (unless counting is chosen), else counts and warns.
void lockRuleBroken(const char* what, const char* file, int line, const void* own = nullptr);
// The rule asked at a blocking primitive: one thread-local read when no lock is held.
inline void assertNoLockHeld(const char* what, const char* file, int line, const void* own = nullptr) {
    if (heldLockCount() > (own != nullptr ? 1 : 0)) lockRuleBroken(what, file, line, own);
}
// Blocking calls made while holding a lock, by primitive and in all, since
// the process started (counting mode only reaches them in debug builds).
uint64_t lockRuleBreaks(const char* what);
uint64_t lockRuleBreaksTotal();

// Tests: a broken lock rule counts as in release builds (no abort) for the
// guard's life.
class ScopedLockRuleCounting {
public:
    ScopedLockRuleCounting();
    ~ScopedLockRuleCounting();
    ScopedLockRuleCounting(const ScopedLockRuleCounting&) = delete;
    ScopedLockRuleCounting& operator=(const ScopedLockRuleCounting&) = delete;

private:
    bool m_previous;
};

class Condition;

// A mutex; a name, when given, is what the rule's lines call it (else the
// place it was taken).
class CAPABILITY("mutex") Mutex {
public:
    constexpr Mutex() noexcept = default;
    explicit constexpr Mutex(const char* name) noexcept : m_name(name) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock(const char* file = __builtin_FILE(), int line = __builtin_LINE()) ACQUIRE() {
        m_raw.lock();
        lockrule::acquired(this, m_name, file, line);
    }
    bool try_lock(const char* file = __builtin_FILE(), int line = __builtin_LINE()) TRY_ACQUIRE(true) {
        if (!m_raw.try_lock()) return false;
        lockrule::acquired(this, m_name, file, line);
        return true;
    }
    void unlock() RELEASE() {
        lockrule::released(this);
        m_raw.unlock();
    }

private:
    friend class Condition;
    std::mutex m_raw;
    const char* m_name = nullptr;
};

// A mutex its holder may take again. Kept for the few owners whose callbacks
// re-enter; a new owner takes a Mutex.
class CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    explicit RecursiveMutex(const char* name) : m_name(name) {}
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock(const char* file = __builtin_FILE(), int line = __builtin_LINE()) ACQUIRE() {
        m_raw.lock();
        lockrule::acquired(this, m_name, file, line);
    }
    void unlock() RELEASE() {
        lockrule::released(this);
        m_raw.unlock();
    }

private:
    std::recursive_mutex m_raw;
    const char* m_name = nullptr;
};

// Holds a lock for its scope.
template <class M>
class SCOPED_CAPABILITY BasicLockGuard {
public:
    explicit BasicLockGuard(M& mutex, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        ACQUIRE(mutex)
        : m_mutex(mutex) {
        m_mutex.lock(file, line);
    }
    ~BasicLockGuard() RELEASE() { m_mutex.unlock(); }
    BasicLockGuard(const BasicLockGuard&) = delete;
    BasicLockGuard& operator=(const BasicLockGuard&) = delete;

private:
    M& m_mutex;
};
using LockGuard = BasicLockGuard<Mutex>;
using RecursiveLockGuard = BasicLockGuard<RecursiveMutex>;

// A lock that may be released and taken again in its scope, and waited with
// on a Condition.
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        ACQUIRE(mutex)
        : m_mutex(&mutex) {
        m_mutex->lock(file, line);
        m_owns = true;
    }
    UniqueLock(Mutex& mutex, std::defer_lock_t) noexcept EXCLUDES(mutex) : m_mutex(&mutex) {}
    ~UniqueLock() RELEASE() {
        if (m_owns) m_mutex->unlock();
    }
    UniqueLock(UniqueLock&& other) noexcept : m_mutex(other.m_mutex), m_owns(other.m_owns) {
        other.m_mutex = nullptr;
        other.m_owns = false;
    }
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;
    UniqueLock& operator=(UniqueLock&&) = delete;

    void lock(const char* file = __builtin_FILE(), int line = __builtin_LINE()) ACQUIRE() {
        m_mutex->lock(file, line);
        m_owns = true;
    }
    void unlock() RELEASE() {
        m_owns = false;
        m_mutex->unlock();
    }
    bool owns_lock() const noexcept { return m_owns; }
    explicit operator bool() const noexcept { return m_owns; }
    Mutex* mutex() const noexcept { return m_mutex; }

private:
    Mutex* m_mutex;
    bool m_owns = false;
};

// A condition waited on with a UniqueLock. A wait asks the lock rule with its
// own lock aside: a thread waiting here holds no other project lock.
class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void notify_one() noexcept { m_cv.notify_one(); }
    void notify_all() noexcept { m_cv.notify_all(); }

    void wait(UniqueLock& lock, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        NO_THREAD_SAFETY_ANALYSIS {
        Mutex& m = enter(lock, file, line);
        std::unique_lock<std::mutex> inner(m.m_raw, std::adopt_lock);
        m_cv.wait(inner);
        inner.release();
        leave(m, file, line);
    }
    template <class Pred>
    void wait(UniqueLock& lock, Pred pred, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        NO_THREAD_SAFETY_ANALYSIS {
        while (!pred()) wait(lock, file, line);
    }

    template <class Clock, class Dur>
    std::cv_status wait_until(UniqueLock& lock, const std::chrono::time_point<Clock, Dur>& until,
                              const char* file = __builtin_FILE(), int line = __builtin_LINE())
        NO_THREAD_SAFETY_ANALYSIS {
        Mutex& m = enter(lock, file, line);
        std::unique_lock<std::mutex> inner(m.m_raw, std::adopt_lock);
        const std::cv_status status = m_cv.wait_until(inner, until);
        inner.release();
        leave(m, file, line);
        return status;
    }
    template <class Clock, class Dur, class Pred>
    bool wait_until(UniqueLock& lock, const std::chrono::time_point<Clock, Dur>& until, Pred pred,
                    const char* file = __builtin_FILE(), int line = __builtin_LINE()) NO_THREAD_SAFETY_ANALYSIS {
        while (!pred()) {
            if (wait_until(lock, until, file, line) == std::cv_status::timeout) return pred();
        }
        return true;
    }

    template <class Rep, class Period>
    std::cv_status wait_for(UniqueLock& lock, const std::chrono::duration<Rep, Period>& wait,
                            const char* file = __builtin_FILE(), int line = __builtin_LINE())
        NO_THREAD_SAFETY_ANALYSIS {
        return wait_until(lock, std::chrono::steady_clock::now() + ceilToClock(wait), file, line);
    }
    template <class Rep, class Period, class Pred>
    bool wait_for(UniqueLock& lock, const std::chrono::duration<Rep, Period>& wait, Pred pred,
                  const char* file = __builtin_FILE(), int line = __builtin_LINE()) NO_THREAD_SAFETY_ANALYSIS {
        return wait_until(lock, std::chrono::steady_clock::now() + ceilToClock(wait), std::move(pred), file, line);
    }

private:
    template <class Rep, class Period>
    static std::chrono::steady_clock::duration ceilToClock(const std::chrono::duration<Rep, Period>& wait) {
        return std::chrono::ceil<std::chrono::steady_clock::duration>(wait);
    }
    // Asks the rule (the waiter's own lock aside) and notes the lock given
    // back for the wait; leave notes it taken again.
    static Mutex& enter(UniqueLock& lock, const char* file, int line);
    static void leave(Mutex& mutex, const char* file, int line);

    std::condition_variable m_cv;
};

// Exclusive use of something its holder may keep across waits (a folder
// being written and synced): taking it waits while another holds it, as a
// lock would, but holding it is no lock, so its holder may block. Who takes
// it holds no lock; the main loop's thread finding it held is a loop door.
// Its holder may take it again (a callback re-entering the owner).
class BusyClaim {
public:
    BusyClaim() = default;
    BusyClaim(const BusyClaim&) = delete;
    BusyClaim& operator=(const BusyClaim&) = delete;

    void take(const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // Takes the claim when nobody else holds it; never waits.
    bool tryTake();
    void give();

private:
    Mutex m_mutex;
    Condition m_free;
    std::thread::id m_holder GUARDED_BY(m_mutex);
    int m_depth GUARDED_BY(m_mutex) = 0;
};

// Holds a claim for its scope.
class ScopedClaim {
public:
    explicit ScopedClaim(BusyClaim& claim, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : m_claim(claim) {
        m_claim.take(file, line);
    }
    ~ScopedClaim() { m_claim.give(); }
    ScopedClaim(const ScopedClaim&) = delete;
    ScopedClaim& operator=(const ScopedClaim&) = delete;

private:
    BusyClaim& m_claim;
};

}  // namespace platform
