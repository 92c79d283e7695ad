#pragma once
// Waits of the tests: a condition looked at until it holds, the bound only
// ending a failing case; or watched for a while to show that what must not
// happen does not. Thread-safe as the condition is.

#include <cstddef>
#include <functional>

namespace testsupport {

// How long a test waits for an event before it gives up: only a bound for
// a failing case, long enough for a loaded machine, never a figure a
// passing case depends on.
constexpr int kEventWaitMs = 60000;

// Looks at the condition (often at first, every 20 ms later) until it
// holds; false after the timeout.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kEventWaitMs);

// As waitUntil, but the bound counts from the last change of progress():
// long work that keeps moving on a loaded machine is waited for to its
// end, work that stalls is given up once it has not moved for stallMs.
bool waitWhileMoving(const std::function<bool()>& condition, const std::function<size_t()>& progress,
                     int stallMs = kEventWaitMs);

// True when the condition held at no look during ms (every few ms): what
// must not happen is watched for as long as it would take to show.
bool staysFalse(const std::function<bool()>& condition, int ms);

}  // namespace testsupport
