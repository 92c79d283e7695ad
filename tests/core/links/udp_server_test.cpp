// What a LAN host can send to the UDP endpoints (the host port and the log
// endpoint): an empty datagram is ignored, only a receive that really fails
// is logged, within a budget, and the jobs one source's datagrams queue take
// its tickets, within its share.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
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

#include "core/links/LogManager.h"
#include "core/links/RealSource.h"
#include "core/links/UdpServer.h"
#include "core/workers/SourceTickets.h"
#include "core/workers/JobOrigin.h"
#include "support/AdmissionAdversary.h"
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
    server.setLogClock(SteadyClock([&now] { return now; }));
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
        // The budgets' clock held still: a flood logs its one line however
        // slowly it is sent.
        server.setLogClock(SteadyClock([] { return CLogBudget::Clock::time_point{}; }));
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
        (void)testsupport::waitUntil([&] { return seen() != before; });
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

// Eight sources within their share spend the total: a newcomer's datagrams
// are still taken, up to an even share of the total, and no more.
TEST(UdpJobTicketTest, PastTheTotalANewcomerIsTakenUpToAnEvenShare) {
    CTicketCountingUdp udp;
    ASSERT_TRUE(udp.start());
    const std::vector<uint8_t> read = thumbnailRead();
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
    constexpr unsigned kEvenShare = CUdpServer::kJobsInAll / (kSources + 1);
    for (unsigned i = 0; i < kEvenShare + 2; ++i) ASSERT_TRUE(udp.sendOne(late, read));
    EXPECT_EQ(udp.jobsOf(late), kEvenShare);
    EXPECT_EQ(udp.server.ticketDrops(), 2u);
    // A source at its share is not taken past the total.
    ASSERT_TRUE(udp.sendOne(*hosts.front(), read));
    EXPECT_EQ(udp.server.ticketDrops(), 3u);
    // One source's jobs end: the late host is served to its full share.
    udp.runJobsOf(*hosts.front());
    ASSERT_TRUE(udp.sendOne(late, read));
    EXPECT_EQ(udp.jobsOf(late), kEvenShare + 1);
    udp.server.stop();
}

// Thousands of sources asking for a ticket each hold no more than
// perSource x total together.
TEST(UdpJobTicketTest, ManySourcesTogetherHoldABoundedNumberOfTickets) {
    CSourceTickets tickets(CUdpServer::kJobsPerSource, CUdpServer::kJobsInAll);
    std::vector<joborigin::Ticket> held;
    for (uint32_t source = 1; source <= 4096; ++source) {
        if (tickets.admits(source)) held.push_back(tickets.issue(source, 1));
    }
    EXPECT_LE(tickets.heldInAll(), CUdpServer::kJobsPerSource * CUdpServer::kJobsInAll);
    EXPECT_GE(tickets.heldInAll(), CUdpServer::kJobsInAll);
    held.clear();
    EXPECT_EQ(tickets.heldInAll(), 0u);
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

namespace {

// A UDP server that records what it routes; the test hands it datagrams as
// if they came in on an interface of its choosing.
class CArrivalProbeUdp : public CUdpServer {
public:
    CArrivalProbeUdp() : CUdpServer(39760) {
        setDelivery(
            [](std::function<void()> work) {
                work();
                return true;
            },
            [this](const std::shared_ptr<_stFrameWrapper>& frame) {
                std::lock_guard<std::mutex> lock(mutex);
                routedFrom.push_back(frame->route.udpAddress);
            });
    }
    using CUdpServer::takeDatagram;
    int socket() const {
        for (int fd = 0; fd < 4096; ++fd) {
            if (isOwnSocket(fd)) return fd;
        }
        return -1;
    }
    std::mutex mutex;
    std::vector<uint32_t> routedFrom;
};

sockaddr_in fromAddress(const char* dotted, uint16_t port) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(port);
    ::inet_pton(AF_INET, dotted, &from.sin_addr);
    return from;
}

// A server whose deliveries to the loop are held until the test runs them,
// and whose routed frames are recorded by source address.
struct SHeldUdpServer {
    std::mutex mutex;
    std::vector<std::function<void()>> held;
    std::vector<uint32_t> routedFrom;
    CUdpServer server{39760};
    int fd = -1;

    // Starts the server and finds its socket; false when either fails.
    bool start() {
        server.setDelivery(
            [this](std::function<void()> work) {
                std::lock_guard<std::mutex> lock(mutex);
                held.push_back(std::move(work));
                return true;
            },
            [this](const FrameWrapperPtr& frame) { routedFrom.push_back(frame->route.udpAddress); });
        if (!server.start() || !server.waitUntilBound(5000)) return false;
        for (int f = 0; f < 4096 && fd < 0; ++f) fd = server.isOwnSocket(f) ? f : -1;
        return fd >= 0;
    }
    void receive(const std::vector<uint8_t>& frame, const sockaddr_in& from) {
        server.udpMessageReceived(frame.data(), static_cast<int>(frame.size()), fd, &from);
    }
    void runHeld() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(mutex);
            work.swap(held);
        }
        for (auto& w : work) w();
    }
    long routedCount(uint32_t address) const { return std::count(routedFrom.begin(), routedFrom.end(), address); }
};

platform::SIpv4Interface deviceInterface(unsigned index, const char* address, const char* broadcast, bool loopback) {
    platform::SIpv4Interface i;
    i.index = index;
    ::inet_pton(AF_INET, address, &i.address);
    if (broadcast != nullptr) ::inet_pton(AF_INET, broadcast, &i.broadcast);
    i.loopback = loopback;
    return i;
}

}  // namespace

TEST(RealSourceTest, OnlyRealSourcesAreServedByKind) {
    const std::vector<platform::SIpv4Interface> device = {deviceInterface(1, "127.0.0.1", nullptr, true),
                                                          deviceInterface(2, "192.168.1.5", "192.168.1.255", false)};
    struct SCase {
        const char* source;
        bool onLoopback;
        ESourceKind kind;
    };
    const SCase cases[] = {
        {"0.0.0.0", false, ESourceKind::Unspecified},
        {"0.0.0.0", true, ESourceKind::Unspecified},
        {"255.255.255.255", false, ESourceKind::Broadcast},
        {"192.168.1.255", false, ESourceKind::Broadcast},
        {"224.0.0.251", false, ESourceKind::Multicast},
        {"239.255.255.250", true, ESourceKind::Multicast},
        {"192.168.1.5", false, ESourceKind::OwnAddress},
        {"127.0.0.1", false, ESourceKind::LoopbackFromOutside},
        {"127.0.3.7", false, ESourceKind::LoopbackFromOutside},
        // Tests, benchmarks and the device's own processes.
        {"127.0.0.1", true, ESourceKind::Real},
        {"127.0.3.7", true, ESourceKind::Real},
        {"192.168.1.5", true, ESourceKind::Real},
        {"192.168.1.20", false, ESourceKind::Real},
        {"10.0.0.1", false, ESourceKind::Real},
    };
    for (const SCase& c : cases) {
        uint32_t source = 0;
        ASSERT_EQ(::inet_pton(AF_INET, c.source, &source), 1);
        EXPECT_EQ(judgeSource(source, c.onLoopback, device), c.kind) << c.source << " loopback " << c.onLoopback;
    }
    EXPECT_FALSE(answerableAddress(0, htons(9099)));
    EXPECT_FALSE(answerableAddress(0xFFFFFFFFu, htons(9099)));
    EXPECT_FALSE(answerableAddress(fromAddress("224.0.0.1", 1).sin_addr.s_addr, htons(9099)));
    EXPECT_FALSE(answerableAddress(fromAddress("10.0.0.1", 1).sin_addr.s_addr, 0));
    EXPECT_TRUE(answerableAddress(fromAddress("10.0.0.1", 1).sin_addr.s_addr, htons(9099)));
}

// A heartbeat from 0.0.0.0:9099 (as a DHCP client's packets look) is never
// routed, so never answered to the service's own port; nor are broadcast,
// multicast or loopback sources that came in from outside. Each is counted,
// with one line a second.
TEST(RealSourceTest, DatagramsFromUnrealSourcesAreDroppedBeforeRoutingWithOneLine) {
    testsupport::LogCapture log;
    CArrivalProbeUdp udp;
    ASSERT_TRUE(udp.start());
    ASSERT_TRUE(udp.waitUntilBound(5000));
    const int fd = udp.socket();
    ASSERT_GE(fd, 0);
    const unsigned loopbackIndex = ::if_nametoindex("lo");
    ASSERT_NE(loopbackIndex, 0u);
    // An index no interface has stands for the LAN port: not the loopback.
    constexpr unsigned kOutside = 100000;
    const std::vector<uint8_t> heartbeat = {0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0};
    const std::vector<uint8_t> frame = testsupport::buildHostFrame(testsupport::HostFrameSpec{}, {});
    const struct {
        const char* source;
        unsigned ifindex;
    } unreal[] = {{"0.0.0.0", kOutside}, {"0.0.0.0", loopbackIndex}, {"255.255.255.255", kOutside},
                  {"224.0.0.1", kOutside}, {"127.0.0.1", kOutside}, {"127.0.0.2", kOutside}};
    for (const auto& u : unreal) {
        const sockaddr_in from = fromAddress(u.source, 9099);
        udp.takeDatagram(heartbeat.data(), static_cast<int>(heartbeat.size()), fd, from, u.ifindex);
        udp.takeDatagram(frame.data(), static_cast<int>(frame.size()), fd, from, u.ifindex);
    }
    EXPECT_EQ(udp.unrealSourceDrops(), 2 * std::size(unreal));
    EXPECT_EQ(log.count("dropped: source is"), 1u);
    {
        std::lock_guard<std::mutex> lock(udp.mutex);
        EXPECT_TRUE(udp.routedFrom.empty());
    }
    // Loopback sources on the loopback interface, and any LAN host, are served.
    udp.takeDatagram(frame.data(), static_cast<int>(frame.size()), fd, fromAddress("127.0.0.1", 9099), loopbackIndex);
    udp.takeDatagram(frame.data(), static_cast<int>(frame.size()), fd, fromAddress("127.0.5.9", 40000), loopbackIndex);
    udp.takeDatagram(frame.data(), static_cast<int>(frame.size()), fd, fromAddress("10.20.30.40", 9099), kOutside);
    {
        std::lock_guard<std::mutex> lock(udp.mutex);
        EXPECT_EQ(udp.routedFrom.size(), 3u);
    }
    EXPECT_EQ(udp.unrealSourceDrops(), 2 * std::size(unreal));
    // And no answer ever goes to an address no host can have.
    auto answer = std::make_shared<_stFrameWrapper>(true);
    answer->setData(frame.data(), static_cast<int64_t>(frame.size()));
    answer->route = CUdpServer::datagramRoute(fd, fromAddress("0.0.0.0", 9099));
    udp.sendDataToHost(answer);
    answer->route = CUdpServer::datagramRoute(fd, fromAddress("255.255.255.255", 9099));
    udp.sendDataToHost(answer);
    EXPECT_EQ(udp.unanswerableAnswers(), 2u);
    udp.stop();
}

// A real datagram over the loopback interface names it through IP_PKTINFO:
// tests and benchmarks on 127.0.0.0/8 are served.
TEST(RealSourceTest, LoopbackHostsOnTheLoopbackInterfaceAreServed) {
    CArrivalProbeUdp udp;
    ASSERT_TRUE(udp.start());
    ASSERT_TRUE(udp.waitUntilBound(5000));
    const int host = udpSocketFrom("127.0.0.7");
    ASSERT_GE(host, 0);
    const std::vector<uint8_t> frame = testsupport::buildHostFrame(testsupport::HostFrameSpec{}, {});
    ASSERT_TRUE(sendTo(host, udp.boundPort(), frame));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard<std::mutex> lock(udp.mutex);
        return udp.routedFrom.size() == 1;
    }));
    EXPECT_EQ(udp.unrealSourceDrops(), 0u);
    udp.stop();
    ::close(host);
}

// At the bound of frames waiting for the loop, a newcomer's datagram takes
// the place of the oldest frame of the source with the most waiting.
TEST(UdpReceiveTest, AtTheWaitingBoundANewcomerTakesTheLargestSourcesOldestPlace) {
    SHeldUdpServer udp;
    ASSERT_TRUE(udp.start());
    CUdpServer& server = udp.server;
    const std::vector<uint8_t> frame = testsupport::buildHostFrame(testsupport::HostFrameSpec{}, {});
    // Two flooders fill the bound, one with three times the other's frames.
    const sockaddr_in big = fromAddress("127.0.0.2", 1000);
    const sockaddr_in small = fromAddress("127.0.0.3", 1000);
    const sockaddr_in bystander = fromAddress("127.0.0.4", 1000);
    for (int64_t i = 0; i < CUdpServer::kFramesInFlightLimit; ++i) udp.receive(frame, i % 4 == 0 ? small : big);
    ASSERT_EQ(server.framesInFlight(), CUdpServer::kFramesInFlightLimit);
    constexpr int kBystander = 10;
    for (int i = 0; i < kBystander; ++i) udp.receive(frame, bystander);
    EXPECT_EQ(server.evictedFrames(), static_cast<uint64_t>(kBystander));
    EXPECT_EQ(server.droppedFrames(), 0u);
    EXPECT_EQ(server.framesInFlight(), CUdpServer::kFramesInFlightLimit);
    udp.runHeld();
    EXPECT_EQ(udp.routedCount(bystander.sin_addr.s_addr), kBystander);
    EXPECT_EQ(udp.routedCount(small.sin_addr.s_addr), CUdpServer::kFramesInFlightLimit / 4);
    EXPECT_EQ(udp.routedCount(big.sin_addr.s_addr), CUdpServer::kFramesInFlightLimit * 3 / 4 - kBystander);
    EXPECT_EQ(server.framesInFlight(), 0);
    server.stop();
}

// Forged datagrams from many addresses, one frame waiting each, sorting
// before and after a bystander whose frame waits among them: the newcomers
// take the places of the frames that came first, never the bystander's for
// where its address sorts; its frame is routed on either side.
TEST(UdpReceiveTest, AtTheWaitingBoundForgedSourcesOnEitherSideNeverTakeABystandersFrame) {
    namespace adv = testsupport::adversary;
    const std::vector<uint8_t> frame = testsupport::buildHostFrame(testsupport::HostFrameSpec{}, {});
    for (const adv::ESide side : {adv::ESide::Before, adv::ESide::After}) {
        SHeldUdpServer udp;
        ASSERT_TRUE(udp.start());
        struct SQueueUnderAttack : adv::ITable {
            SHeldUdpServer* udp = nullptr;
            const std::vector<uint8_t>* frame = nullptr;
            void send(uint32_t source) { udp->receive(*frame, fromAddress(adv::dotted(source).c_str(), 1000)); }
            void bystanderTakes() override { send(adv::bystander()); }
            void bystanderUses() override {}  // its frame waits
            void attackerTakes(uint32_t source) override { send(source); }
        } table;
        table.udp = &udp;
        table.frame = &frame;
        adv::SPlan plan;
        plan.side = side;
        plan.bystanderFirst = false;
        plan.fill = CUdpServer::kFramesInFlightLimit - 1;
        plan.rounds = 4;
        plan.perRound = 100;
        adv::run(table, plan);
        EXPECT_EQ(udp.server.evictedFrames(), plan.rounds * plan.perRound) << adv::sideName(side);
        EXPECT_EQ(udp.server.droppedFrames(), 0u) << adv::sideName(side);
        udp.runHeld();
        EXPECT_EQ(udp.routedCount(adv::bystander()), 1) << adv::sideName(side);
        EXPECT_EQ(udp.routedFrom.size(), static_cast<size_t>(CUdpServer::kFramesInFlightLimit)) << adv::sideName(side);
        udp.server.stop();
    }
}

// Answers cannot be taken back: with the bound full of one source's answers
// waiting, another source's datagram is still taken (up to an even share,
// within twice the bound), the answering source's is not.
TEST(UdpReceiveTest, AtTheBoundFullOfAnswersANewcomerIsTakenUpToAnEvenShare) {
    std::vector<std::function<void()>> held;
    CUdpServer server(39760);
    server.setDelivery(
        [&](std::function<void()> work) {
            held.push_back(std::move(work));
            return true;
        },
        [](const FrameWrapperPtr&) {});
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitUntilBound(5000));
    int fd = -1;
    for (int f = 0; f < 4096 && fd < 0; ++f) fd = server.isOwnSocket(f) ? f : -1;
    ASSERT_GE(fd, 0);
    const sockaddr_in flooder = fromAddress("127.0.0.2", 1000);
    const sockaddr_in bystander = fromAddress("127.0.0.4", 1000);
    for (int64_t i = 0; i < CUdpServer::kFramesInFlightLimit; ++i) server.noteAnswerQueued(flooder.sin_addr.s_addr);
    const std::vector<uint8_t> frame = testsupport::buildHostFrame(testsupport::HostFrameSpec{}, {});
    server.udpMessageReceived(frame.data(), static_cast<int>(frame.size()), fd, &flooder);
    EXPECT_EQ(server.droppedFrames(), 1u);
    constexpr int64_t kEvenShare = CUdpServer::kFramesInFlightLimit / 2;
    for (int64_t i = 0; i < kEvenShare + 5; ++i) {
        server.udpMessageReceived(frame.data(), static_cast<int>(frame.size()), fd, &bystander);
    }
    EXPECT_EQ(held.size(), static_cast<size_t>(kEvenShare));
    EXPECT_EQ(server.droppedFrames(), 6u);
    EXPECT_EQ(server.evictedFrames(), 0u);
    for (auto& w : held) w();
    EXPECT_EQ(server.framesInFlight(), CUdpServer::kFramesInFlightLimit);
    server.stop();
}

namespace {

// A UDP server that keeps every frame it routes; the ledger's clock is the
// test's.
struct CLedgerProbeUdp : CUdpServer {
    CLedgerProbeUdp() : CUdpServer(39780) {
        setLogClock(SteadyClock([this] { return now; }));
        setDelivery(
            [](std::function<void()> work) {
                work();
                return true;
            },
            [this](const FrameWrapperPtr& frame) { routed.push_back(frame); });
    }
    int socket() const {
        for (int fd = 0; fd < 4096; ++fd) {
            if (isOwnSocket(fd)) return fd;
        }
        return -1;
    }
    // A datagram from `from`, as the receive thread hands it on; the frame routed.
    FrameWrapperPtr receive(const std::vector<uint8_t>& bytes, const sockaddr_in& from) {
        udpMessageReceived(bytes.data(), static_cast<int>(bytes.size()), socket(), &from);
        return routed.empty() ? nullptr : routed.back();
    }
    // Answers the routed frame with `bytes` bytes, as the output side does.
    void answer(const FrameWrapperPtr& request, size_t bytes) {
        auto out = std::make_shared<_stFrameWrapper>(true);
        const std::vector<uint8_t> payload(bytes, 0xEA);
        out->setData(payload.data(), static_cast<int64_t>(payload.size()));
        out->route = request->route;
        sendDataToHost(out);
    }
    // Heartbeats from `count` forged sources of 10.1.0.0/16.
    void forgedFlood(uint32_t count) {
        const std::vector<uint8_t> heartbeat = {0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0};
        for (uint32_t i = 0; i < count; ++i) {
            sockaddr_in forged = fromAddress("10.1.0.0", 9099);
            forged.sin_addr.s_addr = htonl(ntohl(forged.sin_addr.s_addr) + 1 + i);
            receive(heartbeat, forged);
        }
    }
    CLogBudget::Clock::time_point now{};
    std::vector<FrameWrapperPtr> routed;
};

const std::vector<uint8_t> kSearch = {0xEB, 0x00, 0x00, 0x10, 0x00, 0x55, 0xEE, 0xCC, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr size_t kSearchAnswer = 47;

}  // namespace

// A search's answer is bounded by the search itself: forged sources filling
// the ledger while it waits its turn cannot take its room away.
TEST(UdpAmplificationTest, ASearchIsAnsweredAfterMoreForgedSourcesThanTheLedgerKeeps) {
    CLedgerProbeUdp udp;
    ASSERT_TRUE(udp.start());
    ASSERT_TRUE(udp.waitUntilBound(5000));
    const int host = udpSocketFrom("127.0.0.9");
    ASSERT_GE(host, 0);
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ASSERT_EQ(::getsockname(host, reinterpret_cast<sockaddr*>(&from), &length), 0);
    const FrameWrapperPtr search = udp.receive(kSearch, from);
    ASSERT_NE(search, nullptr);
    udp.forgedFlood(CAmplificationLedger::kAddresses + 100);
    udp.answer(search, kSearchAnswer);
    ASSERT_EQ(udp.ledger().refusedSends(), 0u);
    pollfd wait{host, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, testsupport::kEventWaitMs), 1);
    uint8_t got[64];
    EXPECT_EQ(::recv(host, got, sizeof(got), 0), static_cast<ssize_t>(kSearchAnswer));
    udp.stop();
    ::close(host);
}

// A burst of forged sources fills the ledger for a while, not for good: an
// address that comes after the forgetting time gets its allowance again.
TEST(UdpAmplificationTest, AfterABurstOfForgedSourcesANewAddressGetsItsAllowanceOnceTheyAreForgotten) {
    CLedgerProbeUdp udp;
    ASSERT_TRUE(udp.start());
    ASSERT_TRUE(udp.waitUntilBound(5000));
    udp.forgedFlood(CAmplificationLedger::kAddresses + 100);
    // A block read over UDP: its answer is past three times the read, within the allowance.
    const std::vector<uint8_t> read = testsupport::buildHostFrame(testsupport::HostFrameSpec{}, {});
    constexpr size_t kBlockAnswer = 1024;
    ASSERT_GT(kBlockAnswer, CAmplificationLedger::kFactor * read.size());
    struct Case {
        std::chrono::seconds after;
        const char* address;
        uint64_t refused;
    };
    // Within the forgetting time a newcomer starts without the allowance;
    // once the burst is forgotten, with it.
    for (const Case c : {Case{std::chrono::seconds(1), "127.0.0.21", 1},
                         Case{CAmplificationLedger::kForgetAfter, "127.0.0.22", 1}}) {
        udp.now += c.after;
        udp.answer(udp.receive(read, fromAddress(c.address, 40000)), kBlockAnswer);
        EXPECT_EQ(udp.ledger().refusedSends(), c.refused) << c.address;
    }
    udp.stop();
}
