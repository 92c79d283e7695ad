// Commands whose work waits on the device, against the running service with
// the device's waits whole (100 %): the network settings, an EDID set, an
// HDMI board plugged in again and a factory reset. The debug service aborts
// at any sleep, sync or shell command on its loop thread, so each session
// also shows that its waits ran elsewhere: the service answers a heartbeat
// after it and stops cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/ChassisEdits.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace devicewaits {

using Bytes = std::vector<uint8_t>;
using testsupport::HostClient;
using testsupport::kHeartbeat;
using testsupport::occurrences;
using testsupport::ServiceFixture;
using testsupport::waitUntil;

Bytes request(uint16_t mainType, uint8_t sub, const Bytes& payload) {
    testsupport::HostFrameSpec spec;
    spec.mainType = mainType;
    spec.subCmdNum = sub;
    return testsupport::buildHostFrame(spec, payload);
}

using testsupport::linesWith;
using testsupport::shellLines;

// EDID frames (280 bytes behind the raw header) to the HDMI board's FPGA.
constexpr const char* kHdmiEdidCapture = "lan slot=0011 board=11 chip=0 len=312";
constexpr const char* kHdmiInsert =
    "judgeAndDealBoardPlug: board insert,slot = 0x11,boardType = 0x11,chipIdx = 0,boardSet = 4";

size_t edidFrames(const ServiceFixture& service) {
    return occurrences(service.root().readFile("/fpga-capture.log"), kHdmiEdidCapture);
}

class DeviceWaitsService : public ::testing::Test {
protected:
    void SetUp() override {
        service.setWaitPercent(100);
        ASSERT_TRUE(service.start()) << service.logText();
        ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
        ASSERT_TRUE(udp.openUdp(service.udpPort()));
        ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    }
    void TearDown() override { EXPECT_EQ(service.stop(), 0) << service.logText(); }

    // The loop still serves hosts (uploads the work pushes to this host
    // may come first). A datagram may be lost while the work resets the
    // device (a factory reset sets its network up again): the host asks
    // again, as a host does.
    void expectHeartbeatAnswered() {
        EXPECT_TRUE(waitUntil([&] { return udp.send(kHeartbeat) && udp.readOnce(1000) == kHeartbeat; }))
            << service.logText();
    }

    ServiceFixture service;
    HostClient udp;
};

TEST_F(DeviceWaitsService, NetworkSettingsTakeTheInterfaceDownAndUpOffTheLoop) {
    Bytes record(32, 0);
    const uint8_t numbers[] = {10, 1, 2, 3, 255, 255, 0, 0, 10, 1, 0, 1};
    std::copy(std::begin(numbers), std::end(numbers), record.begin() + 1);
    const size_t before = shellLines(service).size();
    ASSERT_TRUE(udp.send(request(0x0010, 0, record)));
    expectHeartbeatAnswered();
    const std::vector<std::string> expected = {
        "ip link set br0 down", "setprop persist.net.br0.mode 1",
        "setprop persist.net.br0.staticinfo 10.1.2.3,16,10.1.0.1,8.8.8.8,114.114.114.114", "ip link set br0 up"};
    ASSERT_TRUE(waitUntil([&] { return linesWith(shellLines(service), before, "br0").size() >= expected.size(); }));
    EXPECT_EQ(linesWith(shellLines(service), before, "br0"), expected);
    // Once up, the record is reported: the network block holds it.
    const Bytes ask = [] {
        Bytes payload(18, 0);
        payload[6] = 0x61;
        return testsupport::buildHostFrame(testsupport::HostFrameSpec{}, payload);
    }();
    Bytes block;
    ASSERT_TRUE(waitUntil([&] {
        udp.send(ask);
        block = udp.readOnce(2000);
        return std::search(block.begin(), block.end(), std::begin(numbers), std::begin(numbers) + 4) != block.end();
    })) << service.logText();
    expectHeartbeatAnswered();
}

TEST_F(DeviceWaitsService, AnEdidSetReachesTheBoardWithItsPausesOffTheLoop) {
    const size_t before = edidFrames(service);
    Bytes payload = {0x11, 0x00, 0x11, 0x00, 0x11, 0x00, 0x70, 0x17, 0x80, 0x07, 0x38, 0x04, 0, 0, 0, 0};
    payload.resize(payload.size() + 256, 0x01);
    ASSERT_TRUE(udp.send(request(0x0404, 0, payload)));
    ASSERT_TRUE(service.waitForLog("CHostToArmFrame040400:SSetVibVideoEDID slot=0x11")) << service.logText();
    expectHeartbeatAnswered();
    EXPECT_TRUE(waitUntil([&] { return edidFrames(service) == before + 1; })) << service.logText();
}

TEST_F(DeviceWaitsService, AnHdmiBoardPluggedInAgainGetsItsEdidsOffTheLoop) {
    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", false));
    ASSERT_TRUE(service.waitForLog("board pullout,slot = 0x11")) << service.logText();
    const size_t before = edidFrames(service);
    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", true));
    ASSERT_TRUE(service.waitForLogCount(kHdmiInsert, 2)) << service.logText();
    // The plug's driver write sends every port's EDID of the board.
    EXPECT_TRUE(waitUntil([&] { return edidFrames(service) >= before + 4; })) << service.logText();
    expectHeartbeatAnswered();
}

TEST_F(DeviceWaitsService, AFactoryResetRewritesTheDeviceOffTheLoop) {
    const size_t edidsBefore = edidFrames(service);
    const size_t before = shellLines(service).size();
    ASSERT_TRUE(udp.send(request(0x0051, 0, {0, 0, 0, 0})));
    ASSERT_TRUE(service.waitForLog("CHostToArmFrame005100: bSaveIp=0, bSaveLayout=0")) << service.logText();
    expectHeartbeatAnswered();
    // The reset model's blocks, EDIDs among them, went to the FPGA.
    EXPECT_TRUE(waitUntil([&] { return edidFrames(service) >= edidsBefore + 4; })) << service.logText();
    ASSERT_TRUE(waitUntil([&] { return !linesWith(shellLines(service), before, "ip link set br0 up").empty(); }))
        << service.logText();
    EXPECT_EQ(linesWith(shellLines(service), before, "web2_backup.sh").size(), 1u);
    expectHeartbeatAnswered();
}

}  // namespace devicewaits
