/*
 * Polls on the calling thread against the steady clock, so setting the system time does not
 * stretch or cut a wait.
 */
#include "support/Waits.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace testsupport {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Quick looks first (most waits end within milliseconds), then every
    // 20 ms, as a condition may read a file.
    auto pause = std::chrono::milliseconds(1);
    // The condition is looked at before the deadline, so even a timeout of 0 gets one look.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        // Pauses run 1, 2, 4, 8, 16 and then 20 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

bool waitWhileMoving(const std::function<bool()>& condition, const std::function<size_t()>& progress, int stallMs) {
    size_t seen = progress();
    for (;;) {
        // Each change of progress ends this inner wait and starts a new one with the full stallMs.
        if (waitUntil([&] { return condition() || progress() != seen; }, stallMs)) {
            if (condition()) return true;
            seen = progress();
            continue;
        }
        return false;
    }
}

bool staysFalse(const std::function<bool()>& condition, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Looking before the clock check gives one last look after the deadline has passed.
        if (condition()) return false;
        if (std::chrono::steady_clock::now() >= deadline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace testsupport
