#pragma once
// The service's stop as long work sees it: a picture decode gives up between
// rows and a job's progress wait ends at once, so that the worker pool joins
// within moments of a stop instead of after the work. Requested once by the
// composition root when the service stops. Thread-safe.

#include <chrono>

namespace platform {

void requestWorkStop();
bool workStopRequested();
// Sleeps for `wait`, or until a stop is requested; false when stopped.
bool sleepUnlessStopped(std::chrono::milliseconds wait);

// The service cannot go on (a start-up step found no thread): it stops as a
// stop signal makes it, and the process then exits with a failure status,
// so that a supervisor starts it again.
void endServiceWithFailure();
bool serviceFailed();

// Tests: a stop requested for the guard's life, taken back after it.
class ScopedWorkStop {
public:
    ScopedWorkStop();
    ~ScopedWorkStop();
    ScopedWorkStop(const ScopedWorkStop&) = delete;
    ScopedWorkStop& operator=(const ScopedWorkStop&) = delete;
};

}  // namespace platform
