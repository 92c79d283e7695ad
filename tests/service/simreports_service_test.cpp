#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/ServiceFixture.h"

using testsupport::ServiceFixture;

namespace {

// Capture lines of all-boards detection requests (SPI, command 0x09 at byte 16).
size_t detectionRequests(const ServiceFixture& service) {
    std::ifstream capture(service.root().at("/fpga-capture.log"));
    size_t count = 0;
    std::string line;
    while (std::getline(capture, line)) {
        const size_t bytes = line.rfind(' ');
        if (line.find(" spi slot=00f0 board=f0 chip=0 len=25 ") != std::string::npos &&
            line.compare(bytes + 1 + 32, 2, "09") == 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace

TEST(SimReportsService, DetectionRequestsAreAnsweredWithTheChassisStatus) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    // The answered status part reaches the status frame, which applies it.
    ASSERT_TRUE(service.waitForLog("board info change change", 8000)) << service.logText();
    EXPECT_EQ(service.logText().find("Failed to create frame: CFpgaToArmFrame0a"), std::string::npos);
    EXPECT_GE(detectionRequests(service), 1u) << service.root().readFile("/fpga-capture.log");
    // The default chassis was written for the simulator to report.
    EXPECT_FALSE(service.root().readFile("/chassis.json").empty());
    EXPECT_NE(service.logText().find("SimulatedFpga: the chassis reports in 1 status part(s)"), std::string::npos);
    EXPECT_EQ(service.stop(), 0);
}
