#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/FpgaInject.h"
#include "support/ServiceFixture.h"

using testsupport::ServiceFixture;

TEST(SimReportsService, DetectionRequestsAreAnsweredWithTheChassisStatus) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    // The answered status part reaches the status frame, which applies it.
    ASSERT_TRUE(service.waitForLog("board info change change")) << service.logText();
    EXPECT_EQ(service.logText().find("Failed to create frame: CFpgaToArmFrame0a"), std::string::npos);
    EXPECT_GE(detectionRequests(service), 1u) << service.root().readFile("/fpga-capture.log");
    // The default chassis was written for the simulator to report.
    EXPECT_FALSE(service.root().readFile("/chassis.json").empty());
    EXPECT_NE(service.logText().find("SimulatedFpga: the chassis reports in 1 status part(s)"), std::string::npos);
    EXPECT_EQ(service.stop(), 0);
}
