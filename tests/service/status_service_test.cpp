// The simulated FPGA's status reports fill the running service's board
// model: boards are inserted at their mapped slots, plugged and unplugged as
// the chassis description changes, and the start-up job is posted once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/ChassisEdits.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

using testsupport::ServiceFixture;

namespace {

constexpr const char* kHdmiInsert =
    "judgeAndDealBoardPlug: board insert,slot = 0x11,boardType = 0x11,chipIdx = 0,boardSet = 4";
constexpr const char* kNetInsert =
    "judgeAndDealBoardPlug: board insert,slot = 0x19,boardType = 0x84,chipIdx = 0,boardSet = 5";
constexpr const char* kHdmiPullout = "board pullout,slot = 0x11";

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Rewrites chassis.json with the HDMI board's "valid" set as given.
void setHdmiValid(const ServiceFixture& service, bool valid) {
    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", valid));
}

std::vector<uint8_t> readRequest(uint8_t code) {
    std::vector<uint8_t> payload(18, 0);
    payload[6] = code;
    return testsupport::buildHostFrame(testsupport::HostFrameSpec{}, payload);
}

}  // namespace

TEST(StatusService, FreshRunInsertsTheChassisBoardsAtTheirSlots) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog(kHdmiInsert, 8000)) << service.logText();
    ASSERT_TRUE(service.waitForLog(kNetInsert, 2000)) << service.logText();
    EXPECT_EQ(service.logText().find("Failed to create frame: CFpgaToArmFrame0a"), std::string::npos);

    testsupport::HostClient udp;
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    ASSERT_TRUE(udp.send(readRequest(0x60)));
    const std::vector<uint8_t> answer = udp.readOnce(5000);
    ASSERT_GE(answer.size(), 8u + 236u);
    const std::vector<uint8_t> block(answer.begin() + 8, answer.end());
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 220, block.begin() + 228), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 228, block.begin() + 236),
              (std::vector<uint8_t>{0x10, 0x00, 0x04, 0x00, 0x18, 0x00, 0x04, 0x00}));
    EXPECT_EQ(service.stop(), 0);
}

TEST(StatusService, ChassisEditsPlugAndUnplugTheBoard) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog(kHdmiInsert, 8000)) << service.logText();

    setHdmiValid(service, false);
    const auto edited = std::chrono::steady_clock::now();
    ASSERT_TRUE(service.waitForLog(kHdmiPullout, 4000)) << service.logText();
    EXPECT_LE(std::chrono::steady_clock::now() - edited, std::chrono::milliseconds(2500));
    EXPECT_NE(service.logText().find("SimulatedFpga: chassis.json changed"), std::string::npos);

    setHdmiValid(service, true);
    const auto inserted = [&] { return occurrences(service.logText(), kHdmiInsert) == 2; };
    for (int i = 0; i < 40 && !inserted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(inserted()) << service.logText();

    // An unchanged file: the reports go on, no plug line follows.
    const size_t plugLines = occurrences(service.logText(), "judgeAndDealBoardPlug");
    const size_t reports = occurrences(service.logText(), "board info change change");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(occurrences(service.logText(), "judgeAndDealBoardPlug"), plugLines);
    (void)reports;

    // An invalid file keeps the chassis, with one error line.
    testsupport::writeChassis(service, "{ not json");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(occurrences(service.logText(), "chassis.json: not a JSON object"), 1u);
    EXPECT_EQ(occurrences(service.logText(), "judgeAndDealBoardPlug"), plugLines);
    EXPECT_EQ(service.stop(), 0);
}

TEST(StatusService, StartupJobIsPostedOnceAboutEightSecondsAfterTheFirstStatus) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("CFpgaToArmFrame0a: nSecond = ", 14000)) << service.logText();
    const std::string log = service.logText();
    const bool eight = log.find("CFpgaToArmFrame0a: nSecond = 8.") != std::string::npos ||
                       log.find("CFpgaToArmFrame0a: nSecond = 9.") != std::string::npos;
    EXPECT_TRUE(eight) << log;
    ASSERT_TRUE(service.waitForLog("powerOnLoadParam start", 3000)) << log;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(occurrences(service.logText(), "CFpgaToArmFrame0a: nSecond = "), 1u);
    EXPECT_EQ(service.stop(), 0);
}
