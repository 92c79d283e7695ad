#include "platform/Sleep.h"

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

int clampPercent(long value) { return value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value); }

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

}  // namespace

void sleepFor(std::chrono::milliseconds wait) { sleepForMicroseconds(wait); }

void sleepForMicroseconds(std::chrono::microseconds wait) {
    if (wait.count() <= 0) return;
    TAMRIK_ASSERT_OFF_LOOP_THREAD("sleepFor");
    g_requestedUs += wait.count();
    const std::chrono::microseconds scaled = wait * waitPercent() / 100;
    if (scaled.count() > 0) std::this_thread::sleep_for(scaled);
}

std::chrono::milliseconds scaledWait(std::chrono::milliseconds wait) { return wait * waitPercent() / 100; }

std::chrono::milliseconds requestedSleepTotal() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(g_requestedUs.load()));
}

ScopedWaitPercent::ScopedWaitPercent(int percent) : m_previous(g_overridePercent.exchange(clampPercent(percent))) {}

ScopedWaitPercent::~ScopedWaitPercent() { g_overridePercent.store(m_previous); }

}  // namespace platform
