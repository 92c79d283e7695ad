// The running service reacts to what the simulated FPGA reports: an input
// that changes resolution gets a whole-frame clip written to the FPGA once,
// and the main board's temperature drives the fan outputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/links/PtyPeer.h"
#include "support/FpgaInject.h"
#include "support/ServiceFixture.h"

using testsupport::occurrences;
using testsupport::ServiceFixture;
using testsupport::waitUntil;

namespace {

const char* const kFanFiles[] = {
    "/sys/class/hwmon/hwmon11/pwm1",
    "/sys/class/hwmon/hwmon12/pwm1",
    "/sys/class/hwmon/hwmon13/pwm1",
    "/sys/class/hwmon/hwmon14/pwm1",
};
constexpr const char* kClipWrite = "dealInputClipChanges: blocks 14:HotBackupScaling, 50:InputSplice for every group";

bool fanFilesRead(const ServiceFixture& service, const std::string& duty) {
    for (const char* file : kFanFiles) {
        if (service.root().readFile(file) != duty) return false;
    }
    return true;
}

// Replaces, for each (from, to), the first occurrence of from after marker,
// and puts the description in place in one step.
void editChassis(const ServiceFixture& service, const std::string& marker,
                 const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string text = service.root().readFile("/chassis.json");
    for (const auto& [from, to] : edits) {
        const size_t at = text.find(from, text.find(marker));
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    const std::string path = service.root().at("/chassis.json");
    std::ofstream(path + ".new") << text;
    std::rename((path + ".new").c_str(), path.c_str());
}

}  // namespace

TEST(ReactionsService, InputResolutionChangeWritesTheClipOnce) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    // The reactions run once the parameters are loaded (the start-up job
    // waits for the image library first); the first signals' clips are told then.
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog(kClipWrite)) << service.logText();
    // Each input's first report is a change, and two reported in turn at the
    // start are written in turn: the start has settled once a detection pass
    // writes nothing more.
    size_t before = 0;
    for (int pass = 0; pass < 10; ++pass) {
        before = occurrences(service.logText(), kClipWrite);
        ASSERT_TRUE(testsupport::waitForDetectionRequests(service, detectionRequests(service)));
        if (occurrences(service.logText(), kClipWrite) == before) break;
    }
    ASSERT_TRUE(testsupport::waitForDetectionRequests(service, detectionRequests(service)));
    EXPECT_EQ(occurrences(service.logText(), kClipWrite), before) << "unchanged reports write nothing";

    // The first input: its height comes first, its width last among its fields.
    editChassis(service, "\"inputs\"", {{"\"height\": 1080", "\"height\": 720"}, {"\"width\": 1920", "\"width\": 1280"}});
    ASSERT_TRUE(service.waitForLog("calculateClip x 0 y:0 w 1280 h 720")) << service.logText();
    ASSERT_TRUE(waitUntil([&] { return occurrences(service.logText(), kClipWrite) == before + 1; }))
        << service.logText();
    ASSERT_TRUE(testsupport::waitForDetectionRequests(service, detectionRequests(service)));
    EXPECT_EQ(occurrences(service.logText(), kClipWrite), before + 1) << "unchanged reports write nothing";
    EXPECT_EQ(service.stop(), 0);
}

TEST(ReactionsService, MainBoardTemperatureMovesTheFanDuty) {
    ServiceFixture service;
    for (const char* file : kFanFiles) service.root().writeFile(file, "0");
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    // 0x200 reads 81.5 degrees: fan 80, duty 204.
    ASSERT_TRUE(waitUntil([&] { return fanFilesRead(service, "204"); })) << service.logText();
    // 0x180 reads below zero: the least fan speed, 20, duty 51.
    editChassis(service, "\"name\": \"main board\"", {{"\"temperatureWord\": 512", "\"temperatureWord\": 384"}});
    EXPECT_TRUE(waitUntil([&] { return fanFilesRead(service, "51"); })) << service.logText();
    // The log is written by its own thread: the line may follow the fan files.
    constexpr const char* kChanged = "dealDeviceTemperatureChange change = TRUE ";
    EXPECT_TRUE(waitUntil([&] { return occurrences(service.logText(), kChanged) >= 2; })) << service.logText();
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(occurrences(service.logText(), kChanged), 2u);
}

// Automatic brightness on the main board goes to the cascaded devices as one
// host frame on the cascade line.
TEST(ReactionsService, AutoBrightnessReachesTheCascadeLine) {
    ServiceFixture service;
    linkstest::PtyPeer cascade(service.root().at("/dev/ttyS0"));
    ASSERT_TRUE(cascade.ok());
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    // Mode 1, value 100: the report that carries it is a change.
    editChassis(service, "\"mainBoard\"", {{"\"inputSlotCount\"", "\"autoBright\": 25601, \"inputSlotCount\""}});
    ASSERT_TRUE(service.waitForLog("dealDeviceAutoBrightChange change = TRUE ")) << service.logText();
    const std::vector<uint8_t> expected = {0x56, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                           0x00, 0x00, 0xCB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x64};
    std::vector<uint8_t> seen;
    const bool found = waitUntil([&] {
        const std::vector<uint8_t> more = cascade.readSome(200);
        seen.insert(seen.end(), more.begin(), more.end());
        return std::search(seen.begin(), seen.end(), expected.begin(), expected.end()) != seen.end();
    });
    EXPECT_TRUE(found) << service.logText();
    EXPECT_EQ(service.stop(), 0);
}
