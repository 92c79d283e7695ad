// The simulated FPGA's status reports fill the running service's board
// model: boards are inserted at their mapped slots, plugged and unplugged as
// the chassis description changes, and the start-up job is posted once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "core/links/PtyPeer.h"
#include "support/BlockRead.h"
#include "support/ChassisEdits.h"
#include "support/FpgaInject.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

using testsupport::occurrences;
using testsupport::ServiceFixture;
using testsupport::waitUntil;

namespace {

constexpr const char* kHdmiInsert =
    "judgeAndDealBoardPlug: board insert,slot = 0x11,boardType = 0x11,chipIdx = 0,boardSet = 4";
constexpr const char* kNetInsert =
    "judgeAndDealBoardPlug: board insert,slot = 0x19,boardType = 0x84,chipIdx = 0,boardSet = 5";
constexpr const char* kHdmiPullout = "board pullout,slot = 0x11";

// Rewrites chassis.json with the HDMI board's "valid" set as given.
void setHdmiValid(const ServiceFixture& service, bool valid) {
    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", valid));
}

// A one-part input signal report (sub-command 0x20 of frame 0x08) for the
// IP board at (slot, type) with one port record.
std::vector<uint8_t> signalReport(uint8_t slot, uint8_t type, uint8_t videoType, uint8_t videoIdx, uint8_t ports) {
    std::vector<uint8_t> f(659, 0);
    f[0] = 0x02;
    f[1] = slot;
    f[6] = type;
    f[14] = static_cast<uint8_t>((f.size() - 16) & 0xFF);
    f[15] = static_cast<uint8_t>((f.size() - 16) >> 8);
    f[16] = 0x08;
    f[22] = 0x40;
    f[32] = 1;  // one part, index 0
    f[36] = 0x20;
    f[40] = 0x40;
    f[44] = slot;
    f[50] = type;
    f[74] = ports;
    f[467] = videoType;
    f[468] = videoIdx;
    f[467 + 15] = 0x01;
    return f;
}

// The input ports 0x0063 lists for a board type; -1 when the type is absent.
int portsOfType(const std::vector<uint8_t>& block, uint8_t type) {
    if (block.size() < 32) return -1;
    size_t at = 32;
    for (uint8_t k = 0; k < block[12] && at + 8 <= block.size(); ++k) {
        if (block[at] == type) return block[at + 1];
        at += 8 + 2 * block[at + 1];
    }
    return -1;
}

}  // namespace

TEST(StatusService, AnIpBoardReportAddsAPortAndTwelvePortsAreRefused) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient udp;
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    const auto portsOf0x11 = [&] {
        if (!udp.send(testsupport::blockReadFrame(0x63))) return -1;
        const std::vector<uint8_t> answer = udp.readOnce(3000);
        if (answer.size() < 8) return -1;
        return portsOfType(std::vector<uint8_t>(answer.begin() + 8, answer.end()), 0x11);
    };
    ASSERT_EQ(portsOf0x11(), 4);

    ASSERT_TRUE(testsupport::injectFpgaLines(service, testsupport::lanInjection(signalReport(17, 0x11, 0x11, 5, 1))));
    int ports = -1;
    EXPECT_TRUE(waitUntil([&] { return (ports = portsOf0x11()) == 5; })) << ports << service.logText();

    ASSERT_TRUE(testsupport::injectFpgaLines(service, testsupport::lanInjection(signalReport(17, 0x11, 0x11, 6, 12))));
    EXPECT_TRUE(service.waitForLog("输入端口数量大于最大数量11")) << service.logText();
    EXPECT_EQ(portsOf0x11(), 5);
    EXPECT_EQ(service.stop(), 0);
}

// The preview board's controller (object 7) gets the source list as framed
// uploads 0x00FA when a board change reaches the preview board.
TEST(StatusService, ThePreviewControllerGetsTheSourceListInFragments) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient controller;
    ASSERT_TRUE(controller.connectTcp(service.tcpPort()));
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0082;
    spec.withChecksum = false;
    ASSERT_TRUE(controller.send(testsupport::buildHostFrame(spec, {7, 0, 0, 0, 0})));
    ASSERT_TRUE(service.waitForLog("SOpInternalCommunicationObject object=7 "));

    // Pulled out and put back: every list sent meanwhile comes whole. Lists
    // are read until the put-back has been taken and no list is half read.
    setHdmiValid(service, false);
    ASSERT_TRUE(service.waitForLog(kHdmiPullout));
    setHdmiValid(service, true);
    std::vector<std::vector<std::vector<uint8_t>>> lists;
    std::vector<std::vector<uint8_t>> pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kEventWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pending.empty() && !lists.empty() && occurrences(service.logText(), kHdmiInsert) == 2) break;
        std::vector<uint8_t> f = controller.read(5, 200);
        if (f.size() < 5) continue;
        const size_t length = static_cast<size_t>(f[3] | (f[4] << 8));
        const std::vector<uint8_t> rest = controller.read(length - 5, testsupport::kEventWaitMs);
        f.insert(f.end(), rest.begin(), rest.end());
        ASSERT_EQ(f.size(), length);
        if (f[0] != 0xFA || f[1] != 0x00 || f[2] != 6) continue;
        const uint16_t count = static_cast<uint16_t>(f[12] | (f[13] << 8));
        const uint16_t index = static_cast<uint16_t>(f[14] | (f[15] << 8));
        if (index == 0) pending.clear();
        ASSERT_EQ(index, pending.size()) << "fragments in order";
        pending.push_back(f);
        if (index + 1 != count) continue;
        lists.push_back(pending);
        pending.clear();
    }
    ASSERT_FALSE(lists.empty()) << service.logText();
    EXPECT_EQ(occurrences(service.logText(), kHdmiInsert), 2u) << service.logText();
    // Whole 40-byte entries, at most 1400 bytes a fragment, every fragment
    // carrying the total of the list and its headers (the 36-entry split is
    // checked in-process).
    for (const auto& fragments : lists) {
        size_t listBytes = 0;
        for (const auto& f : fragments) {
            const size_t payload = f.size() - 32;
            EXPECT_EQ(payload % 40, 0u);
            EXPECT_LE(payload, 1400u);
            EXPECT_EQ(f[16], payload / 40);
            EXPECT_EQ(f[7] & 0x80, 0x80);
            listBytes += payload;
        }
        EXPECT_GT(listBytes, 0u) << "the chassis's inputs are listed";
        for (const auto& f : fragments) {
            EXPECT_EQ(static_cast<size_t>(f[8] | (f[9] << 8) | (f[10] << 16) | (f[11] << 24)),
                      listBytes + 32 * fragments.size());
        }
    }
    EXPECT_EQ(service.stop(), 0);
}

// With the cascade microcontroller on its line reporting a downstream link,
// a host frame for another cascade device goes down the line and makes that
// host the reply target of the receiving cards' net-port reports.
TEST(StatusService, NetPortReportsReachTheHostOfTheLastForwardedFrame) {
    ServiceFixture service;
    linkstest::PtyPeer cascade(service.root().at("/dev/ttyS0"));
    ASSERT_TRUE(cascade.ok());
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();

    // USB status: up 0, down 1; acknowledged on the line.
    testsupport::HostFrameSpec usb;
    usb.mainType = 0x0042;
    usb.targetIndex = 0;
    std::vector<uint8_t> status(12, 0);
    status[1] = 1;
    const std::vector<uint8_t> ack{0xF3, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0xFF, 0x01};
    ASSERT_TRUE(cascade.write(testsupport::buildHostFrame(usb, status)));
    ASSERT_TRUE(service.waitForLog("CHostToArmFrame004200 : get usb status up:0 down:1")) << service.logText();
    std::vector<uint8_t> fromService = cascade.read(ack.size(), 3000);
    // (Other frames may share the line: look for the acknowledgement.)
    for (int i = 0; i < 10 && std::search(fromService.begin(), fromService.end(), ack.begin(), ack.end()) == fromService.end(); ++i) {
        const std::vector<uint8_t> more = cascade.readSome(300);
        fromService.insert(fromService.end(), more.begin(), more.end());
    }
    EXPECT_NE(std::search(fromService.begin(), fromService.end(), ack.begin(), ack.end()), fromService.end());

    // A read for cascade device 1 goes down the line.
    testsupport::HostClient udp;
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    testsupport::HostFrameSpec forwarded;
    forwarded.targetIndex = 1;
    std::vector<uint8_t> read(18, 0);
    read[6] = 0x60;
    const std::vector<uint8_t> request = testsupport::buildHostFrame(forwarded, read);
    ASSERT_TRUE(udp.send(request));
    std::vector<uint8_t> down = cascade.read(request.size(), 3000);
    for (int i = 0; i < 10 && std::search(down.begin(), down.end(), request.begin(), request.end()) == down.end(); ++i) {
        const std::vector<uint8_t> more = cascade.readSome(300);
        down.insert(down.end(), more.begin(), more.end());
    }
    EXPECT_NE(std::search(down.begin(), down.end(), request.begin(), request.end()), down.end());
    EXPECT_TRUE(udp.readOnce(300).empty()) << "not for this device: no answer of its own";

    struct Case {
        uint8_t byte23;
        size_t answer;
    };
    for (const Case c : {Case{0x03, 64}, Case{0x01, 184}}) {
        const std::vector<uint8_t> report = testsupport::rcvCardReport(200, c.byte23);
        ASSERT_TRUE(testsupport::injectFpgaLines(service, testsupport::lanInjection(report)));
        const std::vector<uint8_t> relayed = udp.readOnce(3000);
        ASSERT_EQ(relayed.size(), c.answer) << static_cast<int>(c.byte23);
        EXPECT_EQ(std::vector<uint8_t>(relayed.begin(), relayed.begin() + 8),
                  std::vector<uint8_t>(report.begin() + 16, report.begin() + 24));
        EXPECT_EQ(relayed.back(), report[16 + c.answer - 1]);
    }
    EXPECT_EQ(service.stop(), 0);
}

TEST(StatusService, FreshRunInsertsTheChassisBoardsAtTheirSlots) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog(kHdmiInsert)) << service.logText();
    ASSERT_TRUE(service.waitForLog(kNetInsert)) << service.logText();
    EXPECT_EQ(service.logText().find("Failed to create frame: CFpgaToArmFrame0a"), std::string::npos);

    testsupport::HostClient udp;
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    ASSERT_TRUE(udp.send(testsupport::blockReadFrame(0x60)));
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
    ASSERT_TRUE(service.waitForLog(kHdmiInsert)) << service.logText();

    // The edit reaches the model with the report that carries it.
    setHdmiValid(service, false);
    ASSERT_TRUE(service.waitForLog(kHdmiPullout)) << service.logText();
    const std::string log = service.logText();
    const size_t changed = log.find("SimulatedFpga: chassis.json changed");
    ASSERT_NE(changed, std::string::npos) << log;
    EXPECT_GT(log.find(kHdmiPullout), changed) << log;

    setHdmiValid(service, true);
    // The report that plugs the board in ends with its change line; count
    // from there, or that line would be taken for a change of the next ones.
    EXPECT_TRUE(waitUntil([&] {
        const std::string text = service.logText();
        return occurrences(text, kHdmiInsert) == 2 &&
               text.find("board info change change", text.rfind(kHdmiInsert)) != std::string::npos;
    })) << service.logText();

    // An unchanged file: the reports go on (two more are taken) and change
    // nothing, so no plug line and no board change follow.
    const size_t plugLines = occurrences(service.logText(), "judgeAndDealBoardPlug");
    const size_t changes = occurrences(service.logText(), "board info change change");
    ASSERT_TRUE(testsupport::waitForDetectionRequests(service, testsupport::detectionRequests(service)));
    EXPECT_EQ(occurrences(service.logText(), "judgeAndDealBoardPlug"), plugLines) << service.logText();
    EXPECT_EQ(occurrences(service.logText(), "board info change change"), changes) << service.logText();

    // An invalid file keeps the chassis, with one error line however many
    // reports follow.
    testsupport::writeChassis(service, "{ not json");
    ASSERT_TRUE(service.waitForLog("chassis.json: not a JSON object")) << service.logText();
    ASSERT_TRUE(testsupport::waitForDetectionRequests(service, testsupport::detectionRequests(service)));
    EXPECT_EQ(occurrences(service.logText(), "chassis.json: not a JSON object"), 1u);
    EXPECT_EQ(occurrences(service.logText(), "judgeAndDealBoardPlug"), plugLines);
    EXPECT_EQ(service.stop(), 0);
}

// The start-up job waits for the first reports (8 s without an image
// library, the 2 s and 8 s rule is checked on a clock of its own in the
// params tests); here a quarter of the device's waits: 2 s.
TEST(StatusService, StartupJobIsPostedOnceAfterTheFirstReportsWait) {
    ServiceFixture service;
    service.setWaitPercent(25);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("CFpgaToArmFrame0a: nSecond = ")) << service.logText();
    EXPECT_GE(service.numberAfter("CFpgaToArmFrame0a: nSecond = "), 2) << service.logText();
    ASSERT_TRUE(service.waitForLog("powerOnLoadParam start")) << service.logText();
    // Later reports post nothing more.
    ASSERT_TRUE(testsupport::waitForDetectionRequests(service, testsupport::detectionRequests(service)));
    EXPECT_EQ(occurrences(service.logText(), "CFpgaToArmFrame0a: nSecond = "), 1u);
    EXPECT_EQ(service.stop(), 0);
}
