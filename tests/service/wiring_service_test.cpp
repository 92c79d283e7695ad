#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/ServiceFixture.h"

using testsupport::ServiceFixture;

// Every upward path the running service takes is wired: the loop threads,
// the start-up job, the board-detection ticks and their frames to the FPGA.
TEST(ServiceWiring, StartingAndRunningLogsNoUnwiredOperation) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("devicesStartingInfo: start-up task")) << service.logText();
    // A detection tick has sent its requests to the simulated FPGA.
    for (int i = 0; i < 200 && service.root().readFile("/fpga-capture.log").empty(); ++i) usleep(50000);
    EXPECT_FALSE(service.root().readFile("/fpga-capture.log").empty());
    EXPECT_EQ(service.stop(), 0);
    const std::string log = service.logText();
    EXPECT_EQ(log.find("not wired"), std::string::npos) << log;
}
