// The one sleep of the product's device-only waits: development runs and
// tests shorten it; the device never does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Sleep.h"
#include "support/TempDataRoot.h"

using namespace std::chrono_literals;

namespace {

// Runs a wait far longer than any test may take; true when it came back
// early (it was shortened), false when it would have had to be waited out.
bool shortened(std::chrono::milliseconds wait) {
    const auto start = std::chrono::steady_clock::now();
    platform::sleepFor(wait);
    return std::chrono::steady_clock::now() - start < wait / 2;
}

struct EnvGuard {
    explicit EnvGuard(const char* value) {
        if (value != nullptr)
            ::setenv("TAMRIK_WAIT_PERCENT", value, 1);
        else
            ::unsetenv("TAMRIK_WAIT_PERCENT");
    }
    ~EnvGuard() { ::unsetenv("TAMRIK_WAIT_PERCENT"); }
};

}  // namespace

TEST(Sleep, DevelopmentModeTakesTheWaitPercentFromTheEnvironment) {
    testsupport::TempDataRoot root;
    EnvGuard env("0");
    const auto before = platform::requestedSleepTotal();
    EXPECT_TRUE(shortened(60s));
    EXPECT_TRUE(shortened(1h));
    // Asked-for waits are counted whole, however long they took.
    EXPECT_EQ(platform::requestedSleepTotal() - before, 60s + 1h);
    platform::sleepFor(-5ms);  // nothing to wait for, nothing counted
    EXPECT_EQ(platform::requestedSleepTotal() - before, 60s + 1h);
}

TEST(Sleep, ScopedPercentWinsAndIsUndone) {
    EnvGuard env(nullptr);
    {
        platform::ScopedWaitPercent none(0);
        EXPECT_TRUE(shortened(60s));  // also without a data root
        {
            platform::ScopedWaitPercent clamped(-20);
            EXPECT_TRUE(shortened(60s));
        }
        EXPECT_TRUE(shortened(60s));
    }
    // Back to the whole wait: a short one is waited out.
    EXPECT_FALSE(shortened(20ms));
}

TEST(Sleep, TheDeviceIgnoresTheEnvironment) {
    EnvGuard env("0");
    const char* root = std::getenv("TAMRIK_ROOT");
    ASSERT_EQ(root, nullptr);  // no data root: device mode
    EXPECT_FALSE(shortened(20ms));
}

// A wait measured on a clock is scaled as a slept one would be.
TEST(Sleep, ScaledWaitFollowsTheSameSetting) {
    struct Case {
        bool dataRoot;
        const char* percent;
        std::chrono::milliseconds expected;
    };
    for (const Case c : {Case{true, "25", 2s}, Case{true, "0", 20ms}, Case{true, "250", 8s}, Case{true, "x", 8s},
                         Case{true, nullptr, 8s}, Case{false, "0", 8s}}) {
        SCOPED_TRACE(std::string(c.dataRoot ? "data root, " : "device, ") + (c.percent ? c.percent : "unset"));
        std::optional<testsupport::TempDataRoot> root;
        if (c.dataRoot) root.emplace();
        EnvGuard env(c.percent);
        EXPECT_EQ(platform::scaledWait(8s), c.expected);
    }
    platform::ScopedWaitPercent half(50);
    EXPECT_EQ(platform::scaledWait(8s), 4s);
}

// A loop paced by a scaled wait (a backup's one-second progress tick) never
// spins: however small the percentage, a wait keeps a tenth of itself, at
// most 20 ms, rounded up to the millisecond where it is measured.
TEST(Sleep, AScaledWaitNeverReachesZero) {
    platform::ScopedWaitPercent none(0);
    const struct {
        std::chrono::milliseconds wait;
        std::chrono::milliseconds scaled;
    } cases[] = {{1s, 20ms}, {1h, 20ms}, {100ms, 10ms}, {5ms, 1ms}, {1ms, 1ms}, {0ms, 0ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wait.count());
        EXPECT_EQ(platform::scaledWait(c.wait), c.scaled);
    }
    platform::ScopedWaitPercent one(1);
    EXPECT_EQ(platform::scaledWait(10s), 100ms) << "the percentage where it is above the floor";
}

// A development run may give silent hosts longer than the device's limit;
// anything else, or the device itself, keeps the device's.
TEST(Sleep, HostLivenessIsTheDevicesUnlessADevelopmentRunSetsAValidOne) {
    struct SCase {
        bool development;
        const char* value;
        std::chrono::seconds expected;
    };
    const SCase cases[] = {
        {true, nullptr, 10s}, {true, "120", 120s}, {true, "1", 1s},   {true, "3600", 3600s},
        {true, "0", 10s},     {true, "3601", 10s}, {true, "-5", 10s}, {true, "12s", 10s},
        {true, "", 10s},      {false, "120", 10s},
    };
    for (const SCase& c : cases) {
        std::optional<testsupport::TempDataRoot> root;
        if (c.development) root.emplace();
        if (c.value != nullptr)
            ::setenv("TAMRIK_HOST_LIVENESS_S", c.value, 1);
        else
            ::unsetenv("TAMRIK_HOST_LIVENESS_S");
        EXPECT_EQ(platform::hostLiveness(10s), c.expected)
            << (c.development ? "development, " : "device, ") << (c.value ? c.value : "unset");
        ::unsetenv("TAMRIK_HOST_LIVENESS_S");
    }
}
