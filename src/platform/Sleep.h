#pragma once
// The product's waits that only matter on the device: an interface taking
// its new settings, a retried shell command, the last log lines at exit,
// the FPGA's first reports before the start-up job. Every such wait goes
// through sleepFor (or scaledWait, where it is measured on a clock rather
// than slept) so that tests and development runs can shorten it.
// Thread-safe.

#include <chrono>

namespace platform {

// Sleeps for `wait`, scaled by the wait percentage: that of a live
// ScopedWaitPercent when there is one; else, in development mode, the value
// of TAMRIK_WAIT_PERCENT (0-100, default 100); else the whole wait. A wait
// scaled down never reaches zero: it keeps a tenth of itself, at most 20 ms
// (and at least a microsecond), so that a loop paced by it never spins.
void sleepFor(std::chrono::milliseconds wait);
// The same for waits finer than a millisecond (flash page pacing).
void sleepForMicroseconds(std::chrono::microseconds wait);

// `wait` as sleepFor would take it now, rounded up to the millisecond (so
// never zero for a wait that is not): for a device-only wait that is
// measured against a clock instead of slept, or waited on a condition.
std::chrono::milliseconds scaledWait(std::chrono::milliseconds wait);

// Sum of every wait asked for so far, before scaling, so that a test can see
// that a wait was asked for even when it took no time.
std::chrono::milliseconds requestedSleepTotal();

// How long a TCP host may stay silent before it is dropped: `deviceLimit`,
// or in development mode the seconds of TAMRIK_HOST_LIVENESS_S (1-3600) when
// set. The service scenarios' simulated hosts send no heartbeats while the
// scenario waits on the service, which on a loaded machine outlasts the
// device's limit; a real host heartbeats well within it.
std::chrono::seconds hostLiveness(std::chrono::seconds deviceLimit);

// Tests: waits take `percent` of their time (0: the least, above) while the
// guard lives; the previous setting comes back after.
class ScopedWaitPercent {
public:
    explicit ScopedWaitPercent(int percent);
    ~ScopedWaitPercent();
    ScopedWaitPercent(const ScopedWaitPercent&) = delete;
    ScopedWaitPercent& operator=(const ScopedWaitPercent&) = delete;

private:
    int m_previous;
};

}  // namespace platform
