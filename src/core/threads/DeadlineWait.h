#pragma once
// A wait until a point on the steady clock that ends on time. A thread asleep
// on a timer wakes some tens of microseconds after its deadline; at one
// element per 0.2 ms that alone costs a fifth of the paced rate. So the wait
// sleeps on an absolute deadline until kSpinUs before it and spins the rest.
// Only a thread with an element waiting to leave calls it: an idle thread
// sleeps on its queue and never spins.
//
// Threads: until() on the waiting thread; wake() from any thread.

#include <atomic>
#include "platform/Locks.h"
#include <cstdint>

class CDeadlineWait {
public:
    // The stretch before a deadline that is spun rather than slept.
    static constexpr int64_t kSpinUs = 50;

    // The steady clock in microseconds since the first use in this process,
    // truncated: a deadline of whole microseconds has come when this reaches it.
    static int64_t nowUs();
    // The same clock rounded up: the moment an event is noted at is never
    // before the event, so a gap counted from it is never short by the
    // fraction of a microsecond that truncating would drop.
    static int64_t nowUsRoundedUp();

    // Returns when nowUs() reaches deadlineUs (at once when it has passed) or
    // when `go` turns false; returns `go`.
    bool until(int64_t deadlineUs, const std::atomic<bool>& go);
    // Makes a sleeping until() look at its flag again (after the flag changed).
    void wake();

private:
    platform::Mutex m_mutex;
    platform::Condition m_wake;
};
