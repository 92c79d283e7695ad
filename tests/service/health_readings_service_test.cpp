// The device-health readings against the running service: the loop never
// touches a device or kernel file (the debug service aborts at such a read
// on its loop thread), and a reading that cannot be had costs that reading
// only.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/BlockRead.h"
#include "support/FpgaInject.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace healthreadings {

using testsupport::occurrences;
using testsupport::ServiceFixture;

constexpr const char* kThermal = "/sys/devices/virtual/thermal/thermal_zone0/temp";

std::string deviceNameOf(testsupport::HostClient& host) {
    const std::vector<uint8_t> block = testsupport::readBlock(host, 0x0060);
    if (block.size() < 106 + 64) return "<short block>";
    const std::string field(block.begin() + 106, block.begin() + 106 + 64);
    return field.substr(0, field.find('\0'));
}

// The thermal zone is a FIFO that a writer holds open and never writes: a
// read that waits for it waits for ever (as a driver that never answers
// does). The service answers heartbeats all along, reports the reading once,
// goes on reading the fans, and a name a host set is on disk after SIGTERM.
TEST(HealthReadingsService, AThermalZoneThatNeverAnswersCostsItsReadingOnly) {
    ServiceFixture service;
    const std::string fifo = service.root().at(kThermal);
    std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read and write: the open itself never waits, and the FIFO always has
    // a writer, so a blocking read of it never ends.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("detectDeviceTempState read file fail")) << service.logText();
    // The other readings go on: a fan's new pulse count is seen.
    service.root().writeFile("/dev/pg_fan1_device", "300\n");
    ASSERT_TRUE(service.waitForLog("setDeviceFanState: index=0, bEnable=1, fanSpeed=9000")) << service.logText();
    ASSERT_TRUE(testsupport::udpHeartbeatAnswered(service.udpPort())) << service.logText();

    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    const std::string name = "ReadWithoutHeat";
    std::vector<uint8_t> field(64, 0);
    std::copy(name.begin(), name.end(), field.begin());
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0011;
    ASSERT_TRUE(host.send(testsupport::buildHostFrame(spec, field)));
    ASSERT_TRUE(service.waitForLog("SSetDeviceName name=" + name)) << service.logText();
    EXPECT_EQ(deviceNameOf(host), name);
    host.close();
    // More seconds of readings: the failing one is still reported once.
    const size_t ticks = testsupport::detectionRequests(service);
    ASSERT_TRUE(testsupport::waitForDetectionRequests(service, ticks, 3)) << service.logText();
    EXPECT_EQ(occurrences(service.logText(), "detectDeviceTempState read file fail"), 1u) << service.logText();

    EXPECT_EQ(service.stop(30000, SIGTERM), 0) << service.logText();
    EXPECT_EQ(service.logText().find("saves not written"), std::string::npos) << service.logText();
    ::close(writer);

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    EXPECT_EQ(deviceNameOf(host), name);
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

}  // namespace healthreadings
