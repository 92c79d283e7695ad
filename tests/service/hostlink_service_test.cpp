// The running service's host link over loopback TCP: heartbeat answers,
// bad lengths, unknown frame classes.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/HostClient.h"
#include "support/ServiceFixture.h"

namespace {

using testsupport::kHeartbeat;

class HostLinkServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_service.start());
        ASSERT_TRUE(m_service.waitForLog("createTcpServer with port: "));
        m_tcpPort = m_service.numberAfter("createTcpServer with port: ");
        ASSERT_GT(m_tcpPort, 0);
        ASSERT_TRUE(m_client.connectTcp(m_tcpPort));
    }
    void TearDown() override {
        m_client.close();
        EXPECT_EQ(m_service.stop(), 0);
    }

    testsupport::ServiceFixture m_service;
    testsupport::HostClient m_client;
    int m_tcpPort = 0;
};

}  // namespace

TEST_F(HostLinkServiceTest, HeartbeatIsAnsweredWithExactlyEightBytes) {
    std::vector<uint8_t> bytes = kHeartbeat;
    std::vector<uint8_t> frame(16, 0);  // a frame after it in the same write
    frame[0] = 0x34;
    frame[1] = 0xEE;
    frame[2] = 0x56;
    frame[3] = 16;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    ASSERT_TRUE(m_client.send(bytes));
    EXPECT_EQ(m_client.read(8), kHeartbeat);
    EXPECT_TRUE(m_client.read(1, 300).empty());
    EXPECT_TRUE(m_service.waitForLog("Failed to create frame: CHostToArmFrameee3456"));
}

TEST_F(HostLinkServiceTest, BadLengthsEmptyTheBufferAndTheConnectionStays) {
    for (int bad : {15, 16385}) {
        std::vector<uint8_t> bytes(20, 0);
        bytes[3] = static_cast<uint8_t>(bad & 0xFF);
        bytes[4] = static_cast<uint8_t>(bad >> 8);
        ASSERT_TRUE(m_client.send(bytes));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(m_client.send(kHeartbeat));
        EXPECT_EQ(m_client.read(8), kHeartbeat) << bad;
    }
}

TEST_F(HostLinkServiceTest, UnknownClassIsLogged) {
    std::vector<uint8_t> unknown = {0x34, 0xEE, 0x56, 0x10, 0x00};
    unknown.resize(16, 0);
    ASSERT_TRUE(m_client.send(unknown));
    EXPECT_TRUE(m_service.waitForLog("Failed to create frame: CHostToArmFrameee3456"));
}

TEST(HostLinkUdpServiceTest, AnswersGoToEachSendersAddressAndPort) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
    EXPECT_EQ(service.udpPort(), service.requestedUdpPort());  // the port from the command line
    testsupport::HostClient a;
    testsupport::HostClient b;
    ASSERT_TRUE(a.openUdp(service.udpPort()));
    ASSERT_TRUE(b.openUdp(service.udpPort()));
    ASSERT_TRUE(b.send(kHeartbeat));
    EXPECT_EQ(b.readOnce(5000), kHeartbeat);
    EXPECT_TRUE(a.readOnce(200).empty());
    ASSERT_TRUE(a.send(kHeartbeat));
    EXPECT_EQ(a.readOnce(5000), kHeartbeat);
    EXPECT_EQ(service.stop(), 0);
}

namespace {

// Each datagram bind of the service waits 1.5 s first.
void slowDatagramBinds(testsupport::ServiceFixture& service) {
    testsupport::SSlowSyscalls slow;
    slow.datagramBindDelayMs = 1500;
    service.setSlowSyscalls(slow);
}

}  // namespace

// A host that takes the UDP port as soon as the TCP port is bound: the UDP
// server binds on its own thread, later.
TEST(HostLinkUdpServiceTest, AHostTakingTheUdpPortRightAfterTheTcpOneReachesTheService) {
    testsupport::ServiceFixture service;
    slowDatagramBinds(service);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient udp;
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    ASSERT_TRUE(udp.send(kHeartbeat));
    EXPECT_EQ(udp.readOnce(5000), kHeartbeat);
    EXPECT_EQ(service.stop(), 0);
}

// Every port the internal log endpoint tries is taken, and each datagram
// bind is slow: a stop that comes while it still searches is taken at its
// next try, not after the rest of the search (40 tries, a minute), nor once
// the teardown has joined the other threads. The ports' binds fail in use
// inside the service: sockets held here could not keep them, as the other
// services of a parallel run take and free those very ports at any time.
TEST(HostLinkUdpServiceTest, AStopWhileTheLogEndpointStillSearchesAPortIsTakenAtItsNextTry) {
    constexpr int kLogEndpointPort = 11968;
    testsupport::ServiceFixture service;
    testsupport::SSlowSyscalls slow;
    slow.datagramBindDelayMs = 1500;
    slow.datagramTakenFirst = kLogEndpointPort;
    slow.datagramTakenLast = kLogEndpointPort + 39;
    service.setSlowSyscalls(slow);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog("udp bind error"));
    EXPECT_EQ(service.stop(), 0);
    const std::string log = service.logText();
    const size_t stopAt = log.find("Caught an interrupt signal");
    ASSERT_NE(stopAt, std::string::npos) << log;
    size_t failedAfterStop = 0;
    for (size_t at = log.find("udp bind error", stopAt); at != std::string::npos;
         at = log.find("udp bind error", at + 1)) {
        ++failedAfterStop;
    }
    // The try the stop came in (if any) ends; none begins after it, and the
    // search says the stop ended it.
    EXPECT_LE(failedAfterStop, 1u) << log;
    EXPECT_EQ(log.find("CLogManager/run bound udp port", stopAt), std::string::npos) << log;
    EXPECT_NE(log.find("createUdpSocket stopped before a port was bound", stopAt), std::string::npos) << log;
}

namespace {

// Listens on TCP 9999 for the test's length, as another program would;
// -1 when something else already holds it (taken all the same).
int holdTcpPort9999() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(9999);
    // Connections of earlier tests may linger on 9999 in TIME_WAIT: the
    // service's listener binds past them, and so must this one.
    const int reuse = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The search answer carries the stored port (9999) whatever the host server
// bound: a host server moved to another port is named at start.
TEST(HostLinkPortServiceTest, AHostServerOffTheStoredPortIsWarnedAtStart) {
    const int held = holdTcpPort9999();
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    const int bound = service.numberAfter("createTcpServer with port: ");
    if (held < 0 && bound == 9999) GTEST_SKIP() << "TCP 9999 was freed by its holder before the service bound";
    ASSERT_NE(bound, 9999);
    EXPECT_TRUE(service.waitForLog("the device search answers with the stored network port 9999, but the host "
                                   "server listens on TCP port " +
                                   std::to_string(bound)))
        << service.logText();
    EXPECT_EQ(service.stop(), 0);
    if (held >= 0) ::close(held);
}
