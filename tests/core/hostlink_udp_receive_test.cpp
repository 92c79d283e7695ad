// What a LAN host can send to the UDP endpoints (the host port and the log
// endpoint): an empty datagram is ignored, and only a receive that really
// fails is logged, within a budget.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "core/logging/LogManager.h"
#include "core/links/UdpServer.h"
#include "support/HostClient.h"
#include "support/LogCapture.h"

namespace {

// The log endpoint, counting what reaches it.
class CCountingLogEndpoint : public CLogManager {
public:
    void udpMessageReceived(const uint8_t*, int length, int, const sockaddr_in*) override {
        if (length == 1) ++markers;
    }
    std::atomic<int> markers{0};
};

// The receive step on a descriptor of the test's choosing.
class CReceiveProbeUdpServer : public CUdpServer {
public:
    using CUdpServer::CUdpServer;
    using CUdpServer::receiveDatagram;
};

// Sends zero-length datagrams, then a one-byte marker until the endpoint
// reports it (a datagram the kernel dropped is sent again).
bool sendEmptiesThenMarker(int port, int empties, const std::function<int()>& markersSeen) {
    testsupport::HostClient host;
    if (!host.openUdp(port)) return false;
    for (int i = 0; i < empties; ++i) {
        if (::send(host.fd(), nullptr, 0, 0) != 0) return false;
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (!host.send({0x42})) return false;
        for (int spin = 0; spin < 50; ++spin) {
            if (markersSeen() > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return false;
}

size_t udpReceiveLinesEndingInANewline(const testsupport::LogCapture& log) {
    size_t n = 0;
    for (const std::string& line : log.lines()) n += !line.empty() && line.back() == '\n' ? 1 : 0;
    return n;
}

}  // namespace

TEST(UdpReceiveTest, EmptyDatagramsAreIgnoredOnTheHostPortAndTheLogEndpoint) {
    testsupport::LogCapture log;
    {
        std::atomic<int> markers{0};
        CUdpServer server(39740);
        server.setDelivery(
            [](std::function<void()> work) {
                work();
                return true;
            },
            [&](const std::shared_ptr<_stFrameWrapper>& frame) {
                if (frame->bufferSize == 1) ++markers;
            });
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitUntilBound(5000));
        EXPECT_TRUE(sendEmptiesThenMarker(server.boundPort(), 100, [&] { return markers.load(); }));
        server.stop();
    }
    {
        CCountingLogEndpoint endpoint;
        ASSERT_TRUE(endpoint.start());
        ASSERT_TRUE(endpoint.waitUntilBound(5000));
        EXPECT_TRUE(sendEmptiesThenMarker(endpoint.boundPort(), 100, [&] { return endpoint.markers.load(); }));
        endpoint.stop();
    }
    EXPECT_EQ(log.count("udpReadCallback error"), 0u);
    EXPECT_EQ(udpReceiveLinesEndingInANewline(log), 0u);
}

TEST(UdpReceiveTest, AFailedReceiveLogsItsErrorWithinTheBudget) {
    testsupport::LogCapture log;
    CReceiveProbeUdpServer server(0);  // not started: the test drives the receive step
    CLogBudget::Clock::time_point now{};
    server.setLogClock([&now] { return now; });
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Not a socket: recvfrom fails, and says why.
    const int failures = 50;
    for (int i = 0; i < failures; ++i) server.receiveDatagram(pipeFds[0]);
    const std::string line =
        std::string("CUdpServer udpReadCallback error:") + std::strerror(ENOTSOCK) + "," + std::to_string(ENOTSOCK);
    EXPECT_EQ(server.receiveErrors(), static_cast<uint64_t>(failures));
    EXPECT_EQ(log.count(line), CUdpServer::kReceiveErrorLinesPerSecond);
    // A second on, the first failure hands over the count.
    now += std::chrono::seconds(1);
    server.receiveDatagram(pipeFds[0]);
    const size_t unlogged = failures - CUdpServer::kReceiveErrorLinesPerSecond;
    EXPECT_EQ(log.count("CUdpServer udpReadCallback: " + std::to_string(unlogged) + " more receive errors not logged"), 1u);
    EXPECT_EQ(log.count(line), CUdpServer::kReceiveErrorLinesPerSecond + 1);
    EXPECT_EQ(udpReceiveLinesEndingInANewline(log), 0u);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}
