// The running service answers the device search and heartbeats to the
// sender, and keeps data-block reads back while it starts, except the
// basic information.

#include <gtest/gtest.h>

#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace {

std::vector<uint8_t> searchFrame() {
    std::vector<uint8_t> f = {0xEB, 0x00, 0x00, 0x10, 0x00, 0x55, 0xEE, 0xCC};
    f.resize(16, 0);
    return f;
}

void expectSearchAnswer(const std::vector<uint8_t>& a) {
    ASSERT_EQ(a.size(), 47u);
    EXPECT_EQ(a[0], 0xEA);
    EXPECT_EQ(a[1], 0x00);
    EXPECT_EQ(a[2], 47);
    EXPECT_EQ(a[3], 0x00);
    EXPECT_EQ(a[4], 1);
    EXPECT_EQ(a[22], 2);
    EXPECT_EQ(a[23], 0x22);
}

// Sends a frame of an unregistered class: once received frames reach the
// host parser it logs the missing class.
bool hostParserReached(testsupport::ServiceFixture& service, testsupport::HostClient& client) {
    testsupport::HostFrameSpec unknown;
    unknown.mainType = 0x0099;
    client.send(testsupport::buildHostFrame(unknown, {}));
    return service.waitForLog("Failed to create frame: CHostToArmFrame009900");
}

}  // namespace

TEST(ReadsService, SearchHeartbeatAndEarlyReadsOverUdp) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));

    testsupport::HostClient udp;
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    // A service that cannot be reached fails these tests; it never skips them.
    ASSERT_TRUE(hostParserReached(service, udp)) << "received frames do not reach the host parser";
    ASSERT_TRUE(udp.send(searchFrame()));
    expectSearchAnswer(udp.readOnce(5000));  // back to this socket's own port

    ASSERT_TRUE(udp.send({0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0}));
    EXPECT_EQ(udp.readOnce(5000), (std::vector<uint8_t>{0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0}));

    // The readiness probe is never answered; the basic information always is.
    testsupport::HostFrameSpec probe;
    probe.mainType = 0x0002;
    ASSERT_TRUE(udp.send(testsupport::buildHostFrame(probe, {})));
    ASSERT_TRUE(udp.send(testsupport::blockReadFrame(0x60)));
    const std::vector<uint8_t> answer = udp.readOnce(5000);
    ASSERT_EQ(answer.size(), 308u);
    EXPECT_EQ(answer[0], 0xF1);
    // The block follows the 8-byte answer header: magic, then its code.
    EXPECT_EQ(answer[8], 0xAB);
    EXPECT_EQ(answer[12], 0x60);
    EXPECT_EQ(answer[13], 0x00);

    EXPECT_EQ(service.stop(), 0);
}

TEST(ReadsService, DeviceSearchOverTcp) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: ")) << "the service runs no TCP host server";
    testsupport::HostClient tcp;
    ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
    ASSERT_TRUE(hostParserReached(service, tcp)) << "received frames do not reach the host parser";
    ASSERT_TRUE(tcp.send(searchFrame()));
    expectSearchAnswer(tcp.read(47, testsupport::kEventWaitMs));
    EXPECT_EQ(service.stop(), 0);
}
