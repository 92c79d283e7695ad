// The health readings' threads: a source whose reading does not come back
// costs that reading only (reported once, its last value stands, the other
// sources go on being read), and a stop does not wait for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/system/HealthReadings.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"

namespace {

// The thermal zone's reading waits on a gate the test opens.
struct HeldThermal {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);

    CHealthReadings::BeforeRead hook() const {
        return [gate = gate, reads = reads](const std::string& path) {
            if (path != healthreadings::kThermalPath) return;
            ++*reads;
            gate.wait();
        };
    }
};

// The fewest readings any source but the thermal zone has had.
uint64_t othersRead(const SHealthReadings& r) {
    uint64_t least = std::min({r.cpuFreq.sequence, r.hdmi.sequence, r.procStat.sequence, r.memInfo.sequence});
    for (const auto* list : {&r.fans, &r.disks}) {
        for (const SHealthReading& one : *list) least = std::min(least, one.sequence);
    }
    return least;
}

// One request, then every other source's reading of it: the requests come
// one reading round apart, as the one-second timer's do.
void requestRound(CHealthReadings& readings) {
    const uint64_t before = othersRead(readings.snapshot());
    readings.request();
    ASSERT_TRUE(testsupport::waitUntil([&] { return othersRead(readings.snapshot()) > before; }));
}

TEST(HealthReadings, AReadingThatHangsIsReportedOnceAndTheOthersGoOn) {
    testsupport::TempDataRoot root;
    root.writeFile(healthreadings::kThermalPath, "41000\n");
    root.writeFile("/dev/pg_fan1_device", "7\n");
    testsupport::LogCapture log;
    HeldThermal held;
    CHealthReadings readings(held.hook());
    const int rounds = CHealthReadings::kHangRequests + 3;
    for (int i = 0; i < rounds; ++i) requestRound(readings);

    SHealthReadings last = readings.snapshot();
    EXPECT_EQ(readings.hangsReported(), 1u);
    EXPECT_EQ(log.count("health reading /sys/devices/virtual/thermal/thermal_zone0/temp hangs"), 1u);
    EXPECT_TRUE(last.temperature.hung);
    EXPECT_FALSE(last.temperature.taken);
    EXPECT_EQ(held.reads->load(), 1) << "no second reading is started behind a hanging one";
    EXPECT_EQ(last.fans[0].sequence, static_cast<uint64_t>(rounds));
    EXPECT_EQ(last.fans[0].text, "7\n");
    EXPECT_EQ(othersRead(last), static_cast<uint64_t>(rounds)) << "the others are read each round";

    held.release->set_value();
    ASSERT_TRUE(testsupport::waitUntil([&] { return readings.snapshot().temperature.taken; }));
    last = readings.snapshot();
    EXPECT_FALSE(last.temperature.hung);
    EXPECT_EQ(last.temperature.text, "41000\n");
    // Its line follows the value, written once the reading's lock is let go.
    EXPECT_TRUE(testsupport::waitUntil([&] { return log.count("answers again") > 0; }));
    EXPECT_EQ(log.count("answers again"), 1u);
    requestRound(readings);
    EXPECT_EQ(readings.hangsReported(), 1u);
}

// Keeps a promise until the last copy of the reading hook that holds it
// goes, which is when the last thread that runs the hook has ended.
struct SLastHookCopy {
    std::promise<void> gone;
    ~SLastHookCopy() { gone.set_value(); }
};

TEST(HealthReadings, AStopLeavesAHangingReadingBehind) {
    testsupport::TempDataRoot root;
    testsupport::LogCapture log;
    HeldThermal held;
    auto last = std::make_shared<SLastHookCopy>();
    std::future<void> threadsGone = last->gone.get_future();
    {
        CHealthReadings readings([hook = held.hook(), last](const std::string& path) { hook(path); });
        last.reset();
        requestRound(readings);
        ASSERT_TRUE(testsupport::waitUntil([&] { return held.reads->load() == 1; }));
        readings.stop();  // returns although the thermal reading still waits
    }
    EXPECT_EQ(log.count("left behind at stop"), 1u);
    // The thread left behind ends once its read returns, on its own state.
    held.release->set_value();
    // Its read resolves the data root from the environment: it ends before
    // this case's root goes, or the next case's root changes the
    // environment under that read.
    EXPECT_EQ(threadsGone.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
