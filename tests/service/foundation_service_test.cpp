#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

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
