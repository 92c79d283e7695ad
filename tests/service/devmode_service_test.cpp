// In development mode the simulated device provides the files the health and
// network readers read on the device, so an idle run logs nothing alarming;
// the readers themselves are unchanged: a missing file gives the device's
// own warning, and an edited value reaches the service as on the device.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "support/ChassisEdits.h"
#include "support/FpgaInject.h"
#include "support/ServiceFixture.h"

using testsupport::ServiceFixture;

namespace {

constexpr const char* kThermal = "/sys/devices/virtual/thermal/thermal_zone0/temp";
const char* const kFanFiles[] = {
    "/sys/class/hwmon/hwmon11/pwm1",
    "/sys/class/hwmon/hwmon12/pwm1",
    "/sys/class/hwmon/hwmon13/pwm1",
    "/sys/class/hwmon/hwmon14/pwm1",
};

// The log's warning and error lines.
std::string alarmingLines(const std::string& log) {
    std::istringstream lines(log);
    std::string line, found;
    while (std::getline(lines, line)) {
        if (line.find("[warning]") != std::string::npos || line.find("[error]") != std::string::npos ||
            line.find("[critical]") != std::string::npos) {
            found += line + "\n";
        }
    }
    return found;
}

template <typename F>
bool eventually(F condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool fanFilesRead(const ServiceFixture& service, const std::string& duty) {
    for (const char* file : kFanFiles) {
        if (service.root().readFile(file) != duty) return false;
    }
    return true;
}

}  // namespace

TEST(DevelopmentMode, AnIdleRunLogsNoWarningAndAMissingThermalFileBringsTheDeviceWarningBack) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready", 40000)) << service.logText();
    EXPECT_NE(service.logText().find("development mode: data root " + service.root().path()), std::string::npos);
    EXPECT_FALSE(service.root().readFile("/sys/class/net/br0/address").empty());
    // Every periodic reader (thermal 1 s, bridge 1-2 s, resources and fans,
    // the device capture's 10 s cycle) runs in this window at least once,
    // most many times over: it is counted in the service's own ticks, the
    // board-detection requests of its one-second timer, not slept.
    // (The start-up itself may log the device's texts for the default model,
    // such as a group without a video layer; the window is what follows.)
    const size_t ticks = testsupport::detectionRequests(service);
    ASSERT_TRUE(testsupport::waitForDetectionRequests(service, ticks, 12)) << service.logText();
    const std::string log = service.logText();
    EXPECT_EQ(alarmingLines(log.substr(log.find("setDeviceParamReady ready"))), "");

    ASSERT_EQ(::unlink(service.root().at(kThermal).c_str()), 0);
    EXPECT_TRUE(service.waitForLog("getRkChipTemperature open file fail")) << service.logText();
    EXPECT_EQ(service.stop(), 0);
}

TEST(DevelopmentMode, RaisingTheSimulatedTemperatureMovesTheFanFiles) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready", 40000)) << service.logText();
    // The default main board reads 81.5 degrees: fan 80 %, duty 204.
    ASSERT_TRUE(eventually([&] { return fanFilesRead(service, "204"); }, 8000)) << service.logText();
    // 0x210 reads 92.3 degrees: full speed.
    std::string text = service.root().readFile("/chassis.json");
    const size_t at = text.find("\"temperatureWord\": 512", text.find("\"name\": \"main board\""));
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 22, "\"temperatureWord\": 528");
    testsupport::writeChassis(service, text);
    EXPECT_TRUE(eventually([&] { return fanFilesRead(service, "255"); }, 8000)) << service.logText();
    EXPECT_EQ(service.stop(), 0);
}
