/*
 * Drives the one-second timer by hand and checks what it uploads as the bridge's state changes. A
 * test edits the bridge bytes and calls tick(); the timer reads them through the injected reader,
 * and the fake services record the resulting uploads and health probe runs. The network state
 * cache outlives a single test, so SetUp drops its br0 entry first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/system/Timer1s.h"
#include "support/FakeCoreServices.h"
#include "util/Network.h"

namespace {

class Timer1sTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            platform::LockGuard lock(getNetworkStateCacheMutex());
            getNetworkStateCache().erase("br0");
        }
        // A frozen clock: the real timer never comes due, so every tick below
        // is driven by hand.
        timer.setBridgeReader([this](SNetworkState& state) { std::memcpy(&state, bridge.data(), sizeof(state)); });
        timer.start(services);
    }
    void tick() { timer.timerEvent(timer.timerId()); }

    int probeRuns() const { return services.healthProbeRuns.load(); }
    const std::vector<std::vector<uint16_t>>& pushes() const { return services.uploads; }

    // Declared before the timer, so it is destroyed after the timer that start() hands it to.
    testsupport::FakeCoreServices services;
    CTimer1s timer{[] { return int64_t{0}; }};
    // The reader copies sizeof(SNetworkState) bytes out of this array, so the state must not be
    // larger than it.
    std::array<uint8_t, 19> bridge{};
};

using Pushes = std::vector<std::vector<uint16_t>>;

TEST_F(Timer1sTest, BridgeComingUpPushesNetworkAndBasicInfoThenNetwork) {
    // Byte 0 says whether the bridge runs; bytes 1 to 4 are its address, here 192.168.1.10.
    bridge = {1, 192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 255, 1, 2, 3, 4, 5, 6};
    tick();
    EXPECT_EQ(pushes(), (Pushes{{97, 96}}));
    tick();
    EXPECT_EQ(pushes(), (Pushes{{97, 96}, {97}})) << "the cache still held the zero state";
    tick();
    tick();
    EXPECT_EQ(pushes().size(), 2u);
    EXPECT_EQ(probeRuns(), 4);

    bridge[4] = 11;  // new address, still running
    tick();
    EXPECT_EQ(pushes().back(), (std::vector<uint16_t>{97}));
    EXPECT_EQ(pushes().size(), 3u);

    bridge[0] = 0;  // goes down
    tick();
    EXPECT_EQ(pushes().back(), (std::vector<uint16_t>{97, 96}));
}

TEST_F(Timer1sTest, BridgeDownFromTheStartPushesNothing) {
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_TRUE(pushes().empty());
    // The health probe runs on each tick, even with the bridge down.
    EXPECT_EQ(probeRuns(), 5);
}

TEST_F(Timer1sTest, OtherTimerIdsAreIgnored) {
    // Marked as running, so that a tick wrongly handled would show up as a push.
    bridge[0] = 1;
    timer.timerEvent(timer.timerId() + 1000);
    EXPECT_EQ(probeRuns(), 0);
    EXPECT_TRUE(pushes().empty());
    const int32_t id = timer.timerId();
    timer.start(services);
    EXPECT_EQ(timer.timerId(), id) << "a second start restarts the same timer";
}

}  // namespace
