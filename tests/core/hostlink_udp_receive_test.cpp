// What a LAN host can send to the UDP endpoints (the host port and the log
// endpoint): an empty datagram is ignored, only a receive that really fails
// is logged, within a budget, and the jobs one source's datagrams queue take
// its tickets, within its share.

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
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/logging/LogManager.h"
#include "core/links/UdpServer.h"
#include "core/workers/JobOrigin.h"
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

// A thumbnail read as a flooding host sends it: block 0x0CB1, flag 0x40,
// zero selector.
std::vector<uint8_t> thumbnailRead() {
    std::vector<uint8_t> payload(18 + 4, 0);
    payload[6] = 0xB1;
    payload[7] = 0x0C;
    testsupport::HostFrameSpec spec;
    spec.flags = 0x40;
    return testsupport::buildHostFrame(spec, payload);
}

// A UDP server whose "loop" runs each frame at once and whose "worker pool"
// queues one job per frame and runs none until the test says: each job
// holds the ticket it took, per source address.
class CTicketCountingUdp {
public:
    CTicketCountingUdp() : server(39760) {
        server.setDelivery(
            [](std::function<void()> work) {
                work();
                return true;
            },
            [this](const std::shared_ptr<_stFrameWrapper>& frame) {
                joborigin::Ticket ticket = joborigin::issue(1);
                std::lock_guard<std::mutex> lock(mutex);
                ++routed;
                if (ticket) jobs[frame->route.udpAddress].push_back(std::move(ticket));
            });
    }
    bool start() { return server.start() && server.waitUntilBound(5000); }
    // Sends one datagram and waits until it was routed or dropped (one at a
    // time, so that the kernel drops none).
    bool sendOne(testsupport::HostClient& host, const std::vector<uint8_t>& frame) {
        const size_t before = seen();
        if (!host.send(frame)) return false;
        for (int spin = 0; spin < 100000 && seen() == before; ++spin) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return seen() == before + 1;
    }
    size_t seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return routed + server.droppedFrames();
    }
    size_t jobsOf(const testsupport::HostClient& host) {
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        getsockname(host.fd(), reinterpret_cast<sockaddr*>(&local), &len);
        std::lock_guard<std::mutex> lock(mutex);
        return jobs[local.sin_addr.s_addr].size();
    }
    // The jobs of that host end.
    void runJobsOf(const testsupport::HostClient& host) {
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        getsockname(host.fd(), reinterpret_cast<sockaddr*>(&local), &len);
        std::lock_guard<std::mutex> lock(mutex);
        jobs.erase(local.sin_addr.s_addr);
    }

    std::mutex mutex;
    size_t routed = 0;
    std::map<uint32_t, std::vector<joborigin::Ticket>> jobs;
    CUdpServer server;
};

}  // namespace

TEST(UdpJobTicketTest, OneSourcesDatagramsQueueJobsUpToItsShareAndTheOthersStillGetTheirs) {
    testsupport::LogCapture log;
    CTicketCountingUdp udp;
    ASSERT_TRUE(udp.start());
    const std::vector<uint8_t> read = thumbnailRead();
    testsupport::HostClient flooder("127.0.0.2");
    testsupport::HostClient bystander("127.0.0.3");
    ASSERT_TRUE(flooder.openUdp(udp.server.boundPort()));
    ASSERT_TRUE(bystander.openUdp(udp.server.boundPort()));
    constexpr size_t kFlood = 200;
    for (size_t i = 0; i < kFlood; ++i) ASSERT_TRUE(udp.sendOne(flooder, read)) << i;
    EXPECT_EQ(udp.jobsOf(flooder), CUdpServer::kJobsPerSource);
    EXPECT_EQ(udp.server.ticketDrops(), kFlood - CUdpServer::kJobsPerSource);
    EXPECT_EQ(udp.server.droppedFrames(), udp.server.ticketDrops());
    EXPECT_EQ(log.count("CUdpServer/udpMessageReceived busy"), 1u);
    // Another host's reads are taken, each with its ticket.
    for (unsigned i = 0; i < CUdpServer::kJobsPerSource; ++i) ASSERT_TRUE(udp.sendOne(bystander, read));
    EXPECT_EQ(udp.jobsOf(bystander), CUdpServer::kJobsPerSource);
    EXPECT_EQ(udp.server.jobTickets().heldInAll(), 2 * CUdpServer::kJobsPerSource);
    // Once the flooder's jobs end, its next datagram is taken again.
    udp.runJobsOf(flooder);
    EXPECT_EQ(udp.server.jobTickets().heldInAll(), CUdpServer::kJobsPerSource);
    ASSERT_TRUE(udp.sendOne(flooder, read));
    EXPECT_EQ(udp.jobsOf(flooder), 1u);
    EXPECT_EQ(udp.server.ticketDrops(), kFlood - CUdpServer::kJobsPerSource);
    udp.server.stop();
}

TEST(UdpJobTicketTest, DatagramsTogetherHoldNoMoreThanTheirTotal) {
    CTicketCountingUdp udp;
    ASSERT_TRUE(udp.start());
    const std::vector<uint8_t> read = thumbnailRead();
    // Sources each within their share fill the total for datagrams.
    constexpr unsigned kSources = CUdpServer::kJobsInAll / CUdpServer::kJobsPerSource;
    std::vector<std::unique_ptr<testsupport::HostClient>> hosts;
    for (unsigned s = 0; s < kSources; ++s) {
        hosts.push_back(std::make_unique<testsupport::HostClient>(testsupport::loopbackSource(s)));
        ASSERT_TRUE(hosts.back()->openUdp(udp.server.boundPort()));
        for (unsigned i = 0; i < CUdpServer::kJobsPerSource; ++i) ASSERT_TRUE(udp.sendOne(*hosts.back(), read));
    }
    EXPECT_EQ(udp.server.jobTickets().heldInAll(), CUdpServer::kJobsInAll);
    EXPECT_EQ(udp.server.ticketDrops(), 0u);
    testsupport::HostClient late("127.0.0.4");
    ASSERT_TRUE(late.openUdp(udp.server.boundPort()));
    ASSERT_TRUE(udp.sendOne(late, read));
    EXPECT_EQ(udp.jobsOf(late), 0u);
    EXPECT_EQ(udp.server.ticketDrops(), 1u);
    // One source's jobs end: the late host is served.
    udp.runJobsOf(*hosts.front());
    ASSERT_TRUE(udp.sendOne(late, read));
    EXPECT_EQ(udp.jobsOf(late), 1u);
    udp.server.stop();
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
