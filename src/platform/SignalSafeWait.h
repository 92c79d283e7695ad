#pragma once
// A crash handler's wait, kept apart from platform/Thread.h (defined in
// Thread.cpp, the home of the project's waits) so that only the crash path
// includes it.

#include <atomic>
#include <chrono>

namespace platform {

// Looks at `flag` every 10 ms until it is set or `bound` has passed; true
// once set. Signal-safe (an atomic load and nanosleep): no lock, no
// allocation, on any thread, the loop's too.
bool waitForFlagInSignalHandler(const std::atomic<bool>& flag, std::chrono::milliseconds bound) noexcept;

}  // namespace platform
