#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "monitor/DeviceDataCaptureThread.h"
#include "monitor/MonitorDataCapture.h"
#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorManager.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

using testsupport::LogCapture;
using testsupport::TempDataRoot;

namespace devcapturetest {

constexpr const char* kThermal = "/sys/devices/virtual/thermal/thermal_zone0/temp";

bool realFileExists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// The kernel's "cpu" line with the given counters (user nice system idle
// iowait irq softirq).
std::string statText(int user, int idle) {
    return "cpu  " + std::to_string(user) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
}

}  // namespace devcapturetest

using namespace devcapturetest;

TEST(DeviceCapture, ReadsTemperatureFromTheThermalZone) {
    TempDataRoot root;
    struct Case {
        const char* text;
        int expected;
    };
    for (const Case& c : {Case{"451\n", 45}, Case{"-15\n", -1}, Case{"45123", 4512}, Case{"abc", 0}}) {
        root.writeFile(kThermal, c.text);
        EXPECT_EQ(DeviceDataCaptureThread::GetRkChipTemperature(), c.expected) << c.text;
    }
}

TEST(DeviceCapture, AMissingThermalFileGivesZeroAndAWarning) {
    if (realFileExists(kThermal)) GTEST_SKIP() << "this machine has a thermal zone";
    TempDataRoot root;
    LogCapture log;
    EXPECT_EQ(DeviceDataCaptureThread::GetRkChipTemperature(), 0);
    EXPECT_EQ(log.count("GetRkChipTemperature open file fail"), 1u);
}

TEST(DeviceCapture, MemoryUsageFromMeminfo) {
    TempDataRoot root;
    struct Case {
        const char* text;
        float usage;
        int32_t total;
        int32_t available;
    };
    const Case cases[] = {
        {"MemTotal:       2000000 kB\nMemFree:  5 kB\nMemAvailable:    500000 kB\n", 75.0f, 2000000, 500000},
        // Without MemAvailable the memory counts as all in use.
        {"MemTotal:       2000000 kB\nMemFree:  5 kB\n", 100.0f, 2000000, 0},
        // Without MemTotal nothing is known: the outputs stay as they were.
        {"MemFree:  5 kB\nMemAvailable: 10 kB\n", 0.0f, -7, -7},
    };
    for (const Case& c : cases) {
        root.writeFile("/proc/meminfo", c.text);
        int32_t total = -7;
        int32_t available = -7;
        EXPECT_FLOAT_EQ(DeviceDataCaptureThread::GetMemoryUsage(&total, &available), c.usage) << c.text;
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(available, c.available);
    }
}

TEST(DeviceCapture, CpuUsageIsMeasuredBetweenTwoReads) {
    TempDataRoot root;
    DeviceDataCaptureThread capture(nullptr);
    root.writeFile("/proc/stat", statText(300, 700));
    EXPECT_FLOAT_EQ(capture.GetCpuUsage(), 30.0f);  // since boot
    root.writeFile("/proc/stat", statText(350, 750));
    EXPECT_FLOAT_EQ(capture.GetCpuUsage(), 50.0f);
    EXPECT_FLOAT_EQ(capture.GetCpuUsage(), 0.0f);  // unchanged counters
    // Not the "cpu" line: 0, and the counters stay.
    root.writeFile("/proc/stat", "intr 1 2 3\n");
    EXPECT_FLOAT_EQ(capture.GetCpuUsage(), 0.0f);
    root.writeFile("/proc/stat", statText(450, 750));
    EXPECT_FLOAT_EQ(capture.GetCpuUsage(), 100.0f);
}

// Computed in double: a file system below 1 GiB gets its true share, one
// whose size is not above its free space none, and nothing divides by zero.
TEST(DeviceCapture, DiskShareBelowOneGibAndOfEmptyFileSystems) {
    struct Case {
        double total;
        double free;
        double share;
        int32_t capacity;
    };
    const double mib = 1024.0 * 1024.0;
    const Case cases[] = {
        {512 * mib, 128 * mib, 75.0, 512},          // below 1 GiB
        {8192 * mib, 2048 * mib, 75.0, 8192},
        {100 * mib, 100 * mib, 0.0, 0},             // nothing used, or a failing one
        {0, 0, 0.0, 0},                             // empty: no division
        {10 * mib, 20 * mib, 0.0, 0},
        {1.5 * mib, 0.5 * mib, 100.0 * 2 / 3, 1},
    };
    for (const Case& c : cases) {
        int32_t capacity = -1;
        EXPECT_DOUBLE_EQ(DeviceDataCaptureThread::diskShareOf(c.total, c.free, &capacity), c.share) << c.total;
        EXPECT_EQ(capacity, c.capacity) << c.total;
    }
}

TEST(DeviceCapture, DiskShareAndSizeOfAFileSystem) {
    TempDataRoot root;
    int32_t capacity = -1;
    const double usage = DeviceDataCaptureThread::GetSingleDiskInfo("/", &capacity);
    EXPECT_GT(capacity, 0);
    EXPECT_GE(usage, 0.0);
    EXPECT_LE(usage, 100.0);
    capacity = -1;
    EXPECT_EQ(DeviceDataCaptureThread::GetSingleDiskInfo("/no/such/mount/here", &capacity), 0.0);
    EXPECT_EQ(capacity, 0);
}

// The capture runs as the switch says and hands its samples to the store;
// a stop during the ten-second wait returns at once.
TEST(DeviceCapture, TheSwitchStartsTheCaptureWhoseSamplesReachTheStore) {
    TempDataRoot root;
    root.writeFile(kThermal, "451\n");
    root.writeFile("/proc/meminfo", "MemTotal: 4000 kB\nMemAvailable: 1000 kB\n");
    root.writeFile("/proc/stat", statText(10, 30));
    root.writeFile("/data/.keep", "");
    MonitorManager manager;
    MonitorDataCaptureManager* captures = manager.getDataCaptureManager();
    manager.monitorSwitchFun(0x101);
    EXPECT_FALSE(captures->hasCapture("deviceCaptureThread"));
    manager.monitorSwitchFun(0x10101);
    EXPECT_TRUE(captures->isCaptureRunning("deviceCaptureThread"));
    SDeviceCaptureInfo info;
    for (int i = 0; i < 500 && info.diskCapacity.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        manager.getDataStorageManager()->getDeviceInfoStore()->get(info);
    }
    EXPECT_EQ(info.temperature, 45);
    EXPECT_EQ(info.memoryTotal, 4000);
    EXPECT_EQ(info.memoryAvailable, 1000);
    EXPECT_FLOAT_EQ(info.memoryUsage, 75.0f);
    EXPECT_FLOAT_EQ(info.cpuUsage, 25.0f);
    ASSERT_EQ(info.diskCapacity.size(), 2u);
    EXPECT_EQ(info.diskCapacity.begin()->first, "/");
    EXPECT_EQ(info.diskUsage.count("/data"), 1u);

    // Monitoring off: the thread stops, the object stays. The stop wakes
    // the capture's ten-second wait, which began at the sample just taken:
    // the switch returns before that wait could have run out (an order of
    // two events, not a speed: only a stop that waits it out misses it).
    const auto waitEnds = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    manager.monitorSwitchFun(0x10100);
    EXPECT_LT(std::chrono::steady_clock::now(), waitEnds) << "the stop waited out the capture's wait";
    EXPECT_TRUE(captures->hasCapture("deviceCaptureThread"));
    EXPECT_FALSE(captures->isCaptureRunning("deviceCaptureThread"));
    manager.monitorSwitchFun(0);
    EXPECT_FALSE(captures->hasCapture("deviceCaptureThread"));
}

TEST(DeviceCapture, StartAndStopAreIdempotent) {
    TempDataRoot root;
    LogCapture log;
    DeviceDataCaptureThread capture(nullptr);
    capture.stop();
    capture.start();
    capture.start();
    EXPECT_TRUE(capture.isRunning());
    capture.stop();
    capture.stop();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(log.count("stopThread!!!"), 3u);
    capture.start();  // a fresh thread
    EXPECT_TRUE(capture.isRunning());
}
