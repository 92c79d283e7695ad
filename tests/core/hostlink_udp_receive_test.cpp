// What a LAN host can send to the UDP endpoints (the host port and the log
// endpoint): an empty datagram is ignored, and only a receive that really
// fails is logged, within a budget.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/logging/LogManager.h"
#include "core/links/UdpServer.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/LogCapture.h"
#include "support/Waits.h"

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

namespace {

// A datagram socket bound to a loopback address of its own (the whole of
// 127.0.0.0/8 is this machine): a host with a source address of its own.
int udpSocketFrom(const char* address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return -1;
    return fd;
}

bool sendTo(int fd, int port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(bytes.size());
}

}  // namespace

// The loop takes datagrams from the sources in turn: a burst from one host
// does not stand before another host's frame.
TEST(UdpReceiveTest, ABurstFromOneSourceWaitsItsTurnBehindAnotherSourcesFrame) {
    std::mutex mutex;
    std::vector<std::function<void()>> held;  // posted, not yet run by "the loop"
    std::vector<uint32_t> routedFrom;         // source address of each frame routed, in order
    CUdpServer server(39760);
    server.setDelivery(
        [&](std::function<void()> work) {
            std::lock_guard<std::mutex> lock(mutex);
            held.push_back(std::move(work));
            return true;
        },
        [&](const FrameWrapperPtr& frame) { routedFrom.push_back(frame->route.udpAddress); });
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitUntilBound(5000));
    const int burstHost = udpSocketFrom("127.0.0.2");
    const int otherHost = udpSocketFrom("127.0.0.3");
    ASSERT_GE(burstHost, 0);
    ASSERT_GE(otherHost, 0);
    auto heldCount = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    };
    const std::vector<uint8_t> frame = testsupport::buildHostFrame(testsupport::HostFrameSpec{}, {});
    constexpr size_t kBurst = 300;
    for (size_t i = 0; i < kBurst + 1; ++i) {
        ASSERT_TRUE(sendTo(i < kBurst ? burstHost : otherHost, server.boundPort(), frame));
        // One at a time, so that the kernel drops none of them.
        ASSERT_TRUE(testsupport::waitUntil([&] { return heldCount() == i + 1; }));
    }
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(mutex);
        work.swap(held);
    }
    for (auto& w : work) w();
    ASSERT_EQ(routedFrom.size(), kBurst + 1);
    in_addr other{};
    ::inet_pton(AF_INET, "127.0.0.3", &other);
    size_t otherAt = 0;
    while (otherAt < routedFrom.size() && routedFrom[otherAt] != other.s_addr) ++otherAt;
    EXPECT_EQ(otherAt, 1u);  // behind the one frame of the burst whose turn it was
    EXPECT_EQ(std::count(routedFrom.begin(), routedFrom.end(), other.s_addr), 1);
    EXPECT_EQ(server.framesInFlight(), 0);
    server.stop();
    ::close(burstHost);
    ::close(otherHost);
}
