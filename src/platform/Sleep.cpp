/*
 * Shortens waits by a percentage and keeps a running total of what was asked for. Each call works
 * out the percentage afresh, so a change applies from the next wait on. The sleeping calls and
 * scaledWait share one scaling step, while hostLiveness goes its own way and ignores the
 * percentage. The override and the total are process-wide atomics, shared by all threads.
 */
#include "platform/Sleep.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/Platform.h"
#include "platform/LoopThreadMark.h"

namespace platform {

namespace {

constexpr int kNoOverride = -1;
std::atomic<int> g_overridePercent{kNoOverride};
std::atomic<int64_t> g_requestedUs{0};

// A wait scaled down keeps a tenth of itself, at most this: a loop that
// paces itself by one (a progress tick, a poll) then never spins, however
// small the percentage.
constexpr std::chrono::microseconds kScaledFloor{20000};

int clampPercent(long value) { return value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value); }

// The whole text must parse: "50x" counts as 100, while "250" parses and is clamped to 100.
int waitPercent() {
    const int forced = g_overridePercent.load();
    if (forced != kNoOverride) return forced;
    if (!isDevelopmentMode()) return 100;
    const char* text = std::getenv("TAMRIK_WAIT_PERCENT");
    if (text == nullptr || *text == '\0') return 100;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' ? clampPercent(value) : 100;
}

// The wait as scaled now; never zero for a wait that is not.
std::chrono::microseconds scaledMicroseconds(std::chrono::microseconds wait) {
    if (wait.count() <= 0) return std::chrono::microseconds(0);
    // A 50 ms wait has a floor of 5 ms, and a 1 s wait stops at 20 ms. For 5 µs the tenth
    // truncates to zero and is raised to 1 µs. Capping at the wait itself keeps clamp's upper
    // bound from falling below its lower one.
    const std::chrono::microseconds floor =
        std::clamp(wait / 10, std::chrono::microseconds(1), std::min(kScaledFloor, wait));
    return std::max(wait * waitPercent() / 100, floor);
}

}  // namespace

void sleepFor(std::chrono::milliseconds wait) { sleepForMicroseconds(wait); }

void sleepForMicroseconds(std::chrono::microseconds wait) {
    if (wait.count() <= 0) return;
    TAMRIK_ASSERT_OFF_LOOP_THREAD("sleepFor");
    g_requestedUs += wait.count();
    std::this_thread::sleep_for(scaledMicroseconds(wait));
}

std::chrono::milliseconds scaledWait(std::chrono::milliseconds wait) {
    // Rounding up matters here: 1 ms at 0 percent scales to 100 µs, which a truncating cast would
    // turn into zero.
    return std::chrono::ceil<std::chrono::milliseconds>(scaledMicroseconds(wait));
}

std::chrono::seconds hostLiveness(std::chrono::seconds deviceLimit) {
    if (!isDevelopmentMode()) return deviceLimit;
    const char* text = std::getenv("TAMRIK_HOST_LIVENESS_S");
    if (text == nullptr || *text == '\0') return deviceLimit;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Out-of-range values fall back to the device limit instead of being clamped, so 5000 does not
    // become 3600.
    if (*end != '\0' || value < 1 || value > 3600) return deviceLimit;
    return std::chrono::seconds(value);
}

std::chrono::milliseconds requestedSleepTotal() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(g_requestedUs.load()));
}

// The exchange saves the old override in the same step, so guards nest, provided they are
// destroyed in reverse order.
ScopedWaitPercent::ScopedWaitPercent(int percent) : m_previous(g_overridePercent.exchange(clampPercent(percent))) {}

ScopedWaitPercent::~ScopedWaitPercent() { g_overridePercent.store(m_previous); }

}  // namespace platform
