#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <string>

#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

using testsupport::ServiceFixture;

TEST(Service, StartsRunsItsThreadsAndExitsCleanlyOnSigint) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();

    const std::string log = service.logText();
    std::smatch started;
    ASSERT_TRUE(std::regex_search(log, started, std::regex("TamrikService started! thread id (\\d+)")));
    std::smatch entered;
    ASSERT_TRUE(std::regex_search(log, entered, std::regex("main thread enter: (\\d+)")));
    EXPECT_EQ(started[1], entered[1]);  // both on the main thread

    // The host UDP endpoint is on the port given on the command line.
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
    EXPECT_EQ(service.udpPort(), service.requestedUdpPort());

    const auto names = service.threadNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(service.mainThreadName(), "corvad");
    const auto pool = std::count(names.begin(), names.end(), "ThreadPool") +
                      std::count(names.begin(), names.end(), "CWorkerManager");
    EXPECT_EQ(pool, 12);
    for (const char* loop : {"CSaveProcessorP", "CActiveUploadDa", "CParamBackUp", "CUdpServer", "CLogManager"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), loop), 1) << loop;
    }

    // Development mode records the scheduling change instead of making it.
    const std::string actions = service.root().readFile("/platform-actions.log");
    EXPECT_NE(actions.find("sched_setscheduler SCHED_FIFO max"), std::string::npos);
    EXPECT_NE(actions.find("pthread_setschedparam SCHED_FIFO 99"), std::string::npos);

    EXPECT_EQ(service.stop(), 0);
    const std::string end = service.logText();
    const size_t caught = end.find("Caught an interrupt signal; exiting cleanly in two seconds.");
    const size_t loopExit = end.find("libevent loop exit:");
    const size_t exited = end.find("TamrikService exited!");
    ASSERT_NE(caught, std::string::npos) << end;
    ASSERT_NE(loopExit, std::string::npos) << end;
    ASSERT_NE(exited, std::string::npos) << end;
    EXPECT_LT(caught, loopExit);
    EXPECT_LT(loopExit, exited);
}

TEST(Service, VersionFlagNeitherPrintsNorStopsAndAnExtraPositionalKeepsTheDefaultPort) {
    ServiceFixture service;
    // "<free port> -v": the flag is accepted and ignored.
    ASSERT_TRUE(service.start({"-v"})) << service.logText();
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
    EXPECT_EQ(service.udpPort(), service.requestedUdpPort());
    EXPECT_EQ(service.stop(), 0);
    const std::string console = service.root().readFile("/service-stdout.log");
    EXPECT_EQ(console.find("show version"), std::string::npos);  // no usage text
    EXPECT_NE(console.find("TamrikService exited!"), std::string::npos);

    ServiceFixture extra;
    // Two positionals do not parse: the default port 9099 (or the next free one up).
    ASSERT_TRUE(extra.start({"1"})) << extra.logText();
    ASSERT_TRUE(extra.waitForLog("CUdpServer/run bound udp port"));
    EXPECT_GE(extra.udpPort(), 9099);
    EXPECT_EQ(extra.stop(), 0);
}

namespace {

// A service manager stops the service with SIGTERM and a closed terminal
// sends SIGHUP: each stops it as SIGINT does, and a change still waiting out
// the save's quiet time is written before it exits.
class ServiceStopSignal : public ::testing::TestWithParam<int> {};

std::string deviceNameOf(testsupport::HostClient& host) {
    const std::vector<uint8_t> block = testsupport::readBlock(host, 0x0060);
    if (block.size() < 106 + 64) return "<short block>";
    const std::string field(block.begin() + 106, block.begin() + 106 + 64);
    return field.substr(0, field.find('\0'));
}

}  // namespace

TEST_P(ServiceStopSignal, StopsCleanlyAndKeepsTheChangeItWasSaving) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    const std::string name = "StoppedBySignal";
    std::vector<uint8_t> field(64, 0);
    std::copy(name.begin(), name.end(), field.begin());
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0011;
    ASSERT_TRUE(host.send(testsupport::buildHostFrame(spec, field)));
    ASSERT_TRUE(service.waitForLog("SSetDeviceName name=" + name)) << service.logText();
    host.close();

    // At once: the save is still waiting out its quiet time.
    EXPECT_EQ(service.stop(30000, GetParam()), 0) << service.logText();
    const std::string end = service.logText();
    EXPECT_NE(end.find("Caught an interrupt signal; exiting cleanly in two seconds."), std::string::npos) << end;
    EXPECT_NE(end.find("TamrikService exited!"), std::string::npos) << end;

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    EXPECT_EQ(deviceNameOf(host), name);
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStopSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sighup");
                         });
