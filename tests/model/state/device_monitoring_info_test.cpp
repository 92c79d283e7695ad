/*
 * Checks how health figures are worked out from kernel files and when a change is uploaded to the
 * hosts. Tests write files under a temporary data root, read them through CHealthReadings, hand
 * the readings to CDeviceMonitoringInfo and carry out the returned effects on fake services, which
 * pass the block codes back to the fixture. Changes are judged against the state last saved as
 * reported, so whether the upload callback saves it decides if a steady value is uploaded again.
 * The debug-only part at the end checks which storage calls stop the process when made off the
 * loop's thread.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/loop/LoopThread.h"
#include "core/system/HealthReadings.h"
#include "model/state/DeviceMonitoringInfo.h"
#include "model/state/ImageLibInfo.h"
#include "support/TempDataRoot.h"
#include "util/Configure.h"
#include "support/FakeModelServices.h"
#include "support/LogCapture.h"
#include "support/Packed.h"

namespace {

using testsupport::val;

using namespace std::chrono_literals;

// The same absolute path has two uses: root.writeFile() puts a file for it under the test root,
// while std::filesystem looks at the host's own file.
constexpr const char* kThermal = "/sys/devices/virtual/thermal/thermal_zone0/temp";
constexpr const char* kStat = "/proc/stat";
constexpr const char* kHdmi = "/sys/class/drm/card0-HDMI-A-1/status";

// Plays the clock and the hosts for the monitor. Nothing runs in the background: a value is read,
// judged and uploaded only when a test makes the call, so upload counts are exact.
class StateHealth : public ::testing::Test {
protected:
    void SetUp() override {
        // Saving on block 137 makes each upload the new base for comparison. Without it a later
        // check would still compare with the older state and upload again. The test on monitor
        // covers an upload that comes before build().
        services.onUpload = [this](const std::vector<uint16_t>& codes) {
            for (uint16_t code : codes) {
                uploads.push_back(code);
                // The health block's builder takes the reported state first.
                if (code == CDeviceMonitoringInfo::kDataBlockHealth && monitor) monitor->saveReportedState();
            }
        };
    }

    testsupport::FakeModelServices services;

    // Called by each test rather than by SetUp, so device files can be written first or an applier
    // passed in. The clock lambda reads the member now at every call, so moving now is enough and
    // the monitor need not be rebuilt.
    void build(CDeviceMonitoringInfo::PreviewApplier applier = {}) {
        monitor = std::make_unique<CDeviceMonitoringInfo>(SteadyClock([this] { return now; }), std::move(applier));
        readings = std::make_unique<CHealthReadings>();
    }
    // Every source read once more (on this thread, as the readings' threads do).
    SHealthReadings read() { return readings->readNow(); }
    // Counts single codes, not upload calls, since the last uploads.clear(); one call with several
    // codes adds an entry for each.
    size_t count(uint16_t code) const { return std::count(uploads.begin(), uploads.end(), code); }

    testsupport::TempDataRoot root;
    // Moves only when a test adds to it, so the interval checks do not depend on how fast the
    // machine runs.
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    std::vector<uint16_t> uploads;
    std::unique_ptr<CDeviceMonitoringInfo> monitor;
    std::unique_ptr<CHealthReadings> readings;
};

TEST_F(StateHealth, InitialValues) {
    build();
    // The word holds the state in its low 8 bits and the temperature above them: 1 + 3000 * 256 =
    // 768001.
    EXPECT_EQ(monitor->getTemperatureState(), 1u | (3000u << 8));
    const SFixedHealthValues fixed = monitor->getFixedValues();
    EXPECT_EQ(val(fixed.flags), 0x1F);
    EXPECT_EQ(val(fixed.values[0]), 550);
    EXPECT_EQ(val(fixed.values[1]), 150);
    const SResourceUsage usage = monitor->getUsageInfo();
    EXPECT_EQ(val(usage.cpuUsage), 1000);
    EXPECT_EQ(val(usage.diskCount), 2);
    // The three fan entries exist before any device has been read.
    auto [fanCount, fans] = monitor->getFanStates();
    ASSERT_EQ(fanCount, 3);
    EXPECT_EQ(val(fans[1].deviceIndex), 2);
    EXPECT_EQ(val(fans[1].maxSpeed), 4500);
}

TEST_F(StateHealth, TemperatureStateAndHysteresis) {
    build();
    struct Case {
        const char* text;
        uint32_t state;
        uint16_t temperature;
    };
    // The cases build on each other. "-5" is stored without its sign as 5, and the line break
    // after 41000 does not disturb the number.
    for (const Case& c : {Case{"0", 3, 0}, Case{"-5", 3, 5}, Case{"41000\n", 1, 41000}}) {
        root.writeFile(kThermal, c.text);
        carryOutModelEffects(services, monitor->detectDeviceTempState(read().temperature));
        EXPECT_EQ(monitor->getTemperatureState(), c.state | (static_cast<uint32_t>(c.temperature) << 8)) << c.text;
    }
    // Start to "0" changes the state from 1 to 3 and uploads; 0 to 5 is silent; 5 to 41000 uploads
    // again, which makes 2.
    EXPECT_EQ(count(137), 2u) << "\"-5\" keeps the state and moves by less than 500";

    // The base is the reported 41000, not the last reading: 41499 is 499 away and silent, 41500 is
    // exactly 500 away and uploads, although it is only 1 above the reading before it.
    uploads.clear();
    root.writeFile(kThermal, "41499");
    carryOutModelEffects(services, monitor->detectDeviceTempState(read().temperature));
    EXPECT_EQ(count(137), 0u);
    root.writeFile(kThermal, "41500");
    carryOutModelEffects(services, monitor->detectDeviceTempState(read().temperature));
    EXPECT_EQ(count(137), 1u);

    // The temperature now stays at 41500, so only elapsed time can cause an upload: nothing at 15
    // s after the last one, one at 16 s.
    uploads.clear();
    now += 15s;
    carryOutModelEffects(services, monitor->detectDeviceTempState(read().temperature));
    EXPECT_EQ(count(137), 0u) << "15 s is not yet more than 15.001 s";
    now += 1s;
    carryOutModelEffects(services, monitor->detectDeviceTempState(read().temperature));
    EXPECT_EQ(count(137), 1u);
}

TEST_F(StateHealth, MissingSourceLoggedOncePerChange) {
    // Holds the last 64 log lines, so the counts are right only while the lines logged by this
    // test fit in it.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    auto logger = spdlog::default_logger();
    logger->sinks().push_back(sink);
    build();
    // Searches the whole buffer at each call, so the result is a running total and not the count
    // since the last call.
    auto failures = [&] {
        size_t n = 0;
        for (const auto& line : sink->last_formatted()) {
            if (line.find("detectDeviceTempState open file fail") != std::string::npos) ++n;
        }
        return n;
    };
    // Three failed reads in a row are one change, from readable to missing, and give one line.
    for (int i = 0; i < 3; ++i) carryOutModelEffects(services, monitor->detectDeviceTempState(read().temperature));
    // The host may have a thermal zone; only a missing one is counted.
    const bool hostHasZone = std::filesystem::exists(kThermal);
    EXPECT_EQ(failures(), hostHasZone ? 0u : 1u);
    // A good read in between makes the next failure a new change. Two failed reads follow, but
    // only the first adds a line, so the total goes from 1 to 2.
    root.writeFile(kThermal, "30000");
    carryOutModelEffects(services, monitor->detectDeviceTempState(read().temperature));
    std::filesystem::remove(root.at(kThermal));
    carryOutModelEffects(services, monitor->detectDeviceTempState(read().temperature));
    carryOutModelEffects(services, monitor->detectDeviceTempState(read().temperature));
    EXPECT_EQ(failures(), hostHasZone ? 0u : 2u);
    // The default logger is shared by the whole process, so the sink must come off again.
    // pop_back() removes whichever sink is last, so no other may be added after this one. The
    // checks above are EXPECTs, which do not leave the test early and skip this step.
    logger->sinks().pop_back();
}

TEST_F(StateHealth, CpuUsageFromStatDeltas) {
    build();
    // The first sample counts from zero: total 1000, idle 800, so 200 of 1000 is busy, which is 20
    // % or 2000 in hundredths of a percent. The cpu0 line is not added in.
    root.writeFile(kStat, "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
    carryOutModelEffects(services, monitor->detectDeviceResourceUsage(read()));
    EXPECT_EQ(val(monitor->getUsageInfo().cpuUsage), 2000);
    carryOutModelEffects(services, monitor->detectDeviceResourceUsage(read()));
    EXPECT_EQ(val(monitor->getUsageInfo().cpuUsage), 0) << "no change gives total 0";
    // Against the sample before, the total grows by 400 (1000 to 1400) and idle by 300, so 100 of
    // 400 is busy: 2500.
    root.writeFile(kStat, "cpu  150 10 140 1100 0 0 0 0 0 0\n");
    carryOutModelEffects(services, monitor->detectDeviceResourceUsage(read()));
    EXPECT_EQ(val(monitor->getUsageInfo().cpuUsage), 2500);

    // Memory is kept in hundredths of a GiB: 4194304 kB is 4 GiB or 400, and 1 GiB free leaves 300
    // used. The clock of 1800000 kHz becomes 180, in steps of 10 MHz.
    root.writeFile("/proc/meminfo", "MemTotal: 4194304 kB\nMemFree: 1048576 kB\n");
    root.writeFile("/sys/devices/system/cpu/cpufreq/policy0/cpuinfo_cur_freq", "1800000\n");
    carryOutModelEffects(services, monitor->detectDeviceResourceUsage(read()));
    const SResourceUsage usage = monitor->getUsageInfo();
    EXPECT_EQ(val(usage.memTotal), 400);
    EXPECT_EQ(val(usage.memUsed), 300);
    EXPECT_EQ(val(usage.cpuClock), 180);
}

TEST_F(StateHealth, UsageReportsOnChangeOnly) {
    build();
    root.writeFile(kStat, "cpu  0 0 0 100 0 0 0 0 0 0\n");
    carryOutModelEffects(services, monitor->detectDeviceResourceUsage(read()));
    ASSERT_EQ(count(137), 1u) << "the first check always reports";
    uploads.clear();
    // "/" is the real file system under the test root: other writers may move
    // its figures meanwhile, and a moved disk is a change.
    const auto disksBefore = monitor->getUsageInfo().disks;
    // The same counters give a usage of 0 again, so the CPU figure cannot cause an upload here.
    carryOutModelEffects(services, monitor->detectDeviceResourceUsage(read()));
    if (monitor->getUsageInfo().disks == disksBefore) {
        EXPECT_EQ(count(137), 0u);
    }
    uploads.clear();
    root.writeFile(kStat, "cpu  100 0 0 100 0 0 0 0 0 0\n");
    carryOutModelEffects(services, monitor->detectDeviceResourceUsage(read()));
    EXPECT_EQ(count(137), 1u) << "CPU moved from 0 to 5000";
}

TEST_F(StateHealth, FanSpeedsFromPulseCounts) {
    // The number in a device file is a pulse count. Entries 0, 1 and 2 belong to fan1, fan3 and
    // fan4, so the index does not follow the device number.
    root.writeFile("/dev/pg_fan1_device", "2\n");
    root.writeFile("/dev/pg_fan3_device", "1\n");
    build();  // pg_fan4_device is absent: its entry keeps its start values
    carryOutModelEffects(services, monitor->detectDeviceFanState(read().fans));
    auto [countFans, fans] = monitor->getFanStates();
    ASSERT_EQ(fans.size(), 3u);
    // The speed is the count times 30: 2 gives 60 and 1 gives 30. At 60 the fan counts as running,
    // at 30 it does not.
    EXPECT_EQ(val(fans[0].speed), 60);
    EXPECT_EQ(val(fans[0].running), 1);
    EXPECT_EQ(val(fans[1].speed), 30);
    EXPECT_EQ(val(fans[1].running), 0);
    EXPECT_EQ(val(fans[2].speed), 500);
    EXPECT_EQ(count(137), 1u);

    uploads.clear();
    // 10 pulses give 300, only 240 above the reported 60. The 30 pulses below give 900, which is
    // 840 above it and so uploads.
    root.writeFile("/dev/pg_fan1_device", "10\n");
    carryOutModelEffects(services, monitor->detectDeviceFanState(read().fans));
    EXPECT_EQ(val(monitor->getFanStates().second[0].speed), 300) << "the device is read again from its start";
    EXPECT_EQ(count(137), 0u) << "a move below 500 rpm with the same running flag";
    root.writeFile("/dev/pg_fan1_device", "30\n");
    carryOutModelEffects(services, monitor->detectDeviceFanState(read().fans));
    EXPECT_EQ(count(137), 1u);
}

TEST_F(StateHealth, UnreadableFansAtTheirStartValuesAreNoChange) {
    // No fan device and no host taking block 137: nothing saves the reported
    // state, and the start values must still not count as a change.
    services.onUpload = [this](const std::vector<uint16_t>& codes) {
        uploads.insert(uploads.end(), codes.begin(), codes.end());
    };
    build();
    // Time moves on in every round, so the zero count cannot come from a clock that stands still.
    for (int i = 0; i < 5; ++i) {
        now += 1s;
        carryOutModelEffects(services, monitor->detectDeviceFanState(read().fans));
    }
    EXPECT_EQ(count(137), 0u);
}

TEST_F(StateHealth, SteadyFansNoHostTakesAreReportedEachSecondButLoggedOnce) {
    // Replaces the fixture's callback with one that records but never saves the reported state, as
    // if no host had read block 137.
    services.onUpload = [this](const std::vector<uint16_t>& codes) {
        uploads.insert(uploads.end(), codes.begin(), codes.end());
    };
    root.writeFile("/dev/pg_fan1_device", "100\n");
    build();
    // Created after build(), so lines logged during construction are not counted.
    testsupport::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        now += 1s;
        carryOutModelEffects(services, monitor->detectDeviceFanState(read().fans));
    }
    EXPECT_EQ(count(137), 3u) << "still a change against what the hosts last read";
    EXPECT_EQ(log.count("setDeviceFanState: index=0"), 1u);
    root.writeFile("/dev/pg_fan1_device", "200\n");
    now += 1s;
    carryOutModelEffects(services, monitor->detectDeviceFanState(read().fans));
    EXPECT_EQ(log.count("setDeviceFanState: index=0"), 2u) << "a new speed is logged";
}

TEST_F(StateHealth, HdmiStateNeedsOnlinePreviewBoard) {
    int calls = 0;
    bool boardOnline = false;
    // The applier's answer has three meanings: no value leaves the change unstored, to be tried
    // again; true stores it and uploads block 156; false stores it without an upload.
    build([&](const std::vector<SDeviceInterfaceEntry>& entries) -> std::optional<bool> {
        ++calls;
        EXPECT_EQ(val(entries[0].bytes[0]), 0xB0);
        if (!boardOnline) return std::nullopt;
        return entries[0].bytes[2] == 1;
    });
    root.writeFile(kHdmi, "something\nconnected\n");
    carryOutModelEffects(services, monitor->detectDeviceInterfaceState(read().hdmi));
    carryOutModelEffects(services, monitor->detectDeviceInterfaceState(read().hdmi));
    EXPECT_EQ(calls, 2) << "not stored without a board, so seen again";
    EXPECT_EQ(count(156), 0u);
    boardOnline = true;
    // With the board online the pending change is applied by the third call and stored, so the
    // fourth check finds nothing new.
    carryOutModelEffects(services, monitor->detectDeviceInterfaceState(read().hdmi));
    EXPECT_EQ(count(156), 1u);
    EXPECT_EQ(val(monitor->getInterfaces()[0].bytes[2]), 1);
    carryOutModelEffects(services, monitor->detectDeviceInterfaceState(read().hdmi));
    EXPECT_EQ(calls, 3) << "no change, nothing applied";
    // "disconnected" contains "connected", so a plain search for the shorter word would take this
    // for a plugged cable.
    root.writeFile(kHdmi, "disconnected\n");
    carryOutModelEffects(services, monitor->detectDeviceInterfaceState(read().hdmi));
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(val(monitor->getInterfaces()[0].bytes[2]), 0);
    EXPECT_EQ(count(156), 1u) << "applied, but no port reported a change";
}

TEST_F(StateHealth, StorageFigures) {
    build();
    const std::string dir = CConfigure().getManualBackUpDir();
    for (int i = 0; i < 5; ++i) {
        // Five files of 1 MiB each are 5 MiB, which appears below as 50 because storage figures
        // are in tenths of a MiB.
        std::ofstream(dir + "/backup_idx" + std::to_string(i) + ".zip") << std::string(1024 * 1024, 'x');
    }
    EXPECT_EQ(monitor->getManualBackUpFileCount(), 5);
    // This getter also creates a missing entry, with total 0. The refresh that follows fills in
    // the used size but leaves that total, so the remaining size stays 0.
    EXPECT_EQ(monitor->getBackUpRemainSize(), 0u) << "a missing entry is created empty";
    monitor->updateBackUpStorageUsage();
    SStorageUsage backup = monitor->getStorageUsage()[CDeviceMonitoringInfo::kStorageManualBackUp];
    EXPECT_EQ(val(backup.valid), 1);
    EXPECT_EQ(val(backup.used), 50);
    EXPECT_EQ(val(backup.remaining), 0) << "an entry made empty keeps total 0";

    SImageLibInfo lib;
    monitor->updateImageLibStorageUsage(lib);
    SStorageUsage images = monitor->getStorageUsage()[CDeviceMonitoringInfo::kStorageImageLib];
    EXPECT_EQ(val(images.total), 0);
    EXPECT_EQ(val(images.used), 0);
    EXPECT_EQ(val(images.remaining), 0);
    SImageLibState state;
    // 1 GiB is 1024 MiB or 10240 tenths, and 104857600 bytes are 100 MiB or 1000 tenths, which
    // leaves 9240.
    state.totalStorageCapacity = 1073741824ULL;
    state.usedStorageCapacity = 104857600ULL;
    lib.setLibInfo(state);
    lib.setCapacityValid(1);
    monitor->updateImageLibStorageUsage(lib);
    images = monitor->getStorageUsage()[CDeviceMonitoringInfo::kStorageImageLib];
    EXPECT_EQ(val(images.total), 10240);
    EXPECT_EQ(val(images.used), 1000);
    EXPECT_EQ(val(images.remaining), 9240);

    // A tenth of a MiB is 104857.6 bytes and the result is rounded to the nearest: half is
    // 52428.8, so 52428 gives 0 and 52429 gives 1.
    EXPECT_EQ(CDeviceMonitoringInfo::bytesToTenthMiB(52428), 0);
    EXPECT_EQ(CDeviceMonitoringInfo::bytesToTenthMiB(52429), 1);
}

#ifndef NDEBUG
// The storage figures belong to the loop, which copies them for the host
// block: a debug build stops any of their setters called off the loop.
TEST(StateHealthDeathTest, StorageSettersOffTheLoopAbort) {
    // The statement under test starts a thread. In this style the child process runs the test
    // binary afresh instead of going on from a plain fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // getBackUpRemainSize() belongs in the list despite its name, because it may create an entry.
    const struct {
        const char* name;
        std::function<void(CDeviceMonitoringInfo&)> set;
    } kSetters[] = {
        {"backup bytes", [](CDeviceMonitoringInfo& m) { m.setBackUpStorageBytes(std::optional<uint64_t>(1024)); }},
        {"backup refresh", [](CDeviceMonitoringInfo& m) { m.updateBackUpStorageUsage(); }},
        {"image library", [](CDeviceMonitoringInfo& m) { m.updateImageLibStorageUsage(SImageLibInfo()); }},
        {"both", [](CDeviceMonitoringInfo& m) { m.updateStorageUsage(SImageLibInfo()); }},
        {"remaining (makes a missing entry)", [](CDeviceMonitoringInfo& m) { m.getBackUpRemainSize(); }},
    };
    for (const auto& setter : kSetters) {
        SCOPED_TRACE(setter.name);
        // The block runs in the child, so binding the loop there leaves the parent process
        // unbound. The setter then runs on a thread other than the bound one and must end the
        // child with this message on stderr.
        EXPECT_DEATH(
            {
                testsupport::TempDataRoot root;
                CDeviceMonitoringInfo monitoring;
                std::thread loop(loopthread::bindCurrent);  // the loop's thread, bound, then gone
                loop.join();
                setter.set(monitoring);
            },
            "the device model used off the main loop's thread");
    }
}
#endif

}  // namespace
