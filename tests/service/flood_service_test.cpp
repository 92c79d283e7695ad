// Floods against the running service: a host that sends heartbeats and never
// reads is closed at the output high-water mark; a UDP flood and a TCP host
// pipelining commands leave the service's memory within a fixed bound above
// idle, heartbeats stay answered, and the pipelining host loses nothing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/ServiceFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

using testsupport::kHeartbeat;
constexpr size_t kSearchAnswer = 47;
// Growth allowed above idle while flooded (before the bounds a few seconds
// of flood grew the service by hundreds of megabytes).
constexpr long kFloodGrowthBoundKb = 64 * 1024;

std::vector<uint8_t> deviceSearch() {
    std::vector<uint8_t> f = {0xEB, 0x00, 0x00, 0x10, 0x00, 0x55, 0xEE, 0xCC};
    f.resize(16, 0);
    return f;
}

class FloodServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_service.start());
        ASSERT_TRUE(m_service.waitForLog("createTcpServer with port: "));
        ASSERT_TRUE(m_service.waitForLog("CUdpServer/run bound udp port"));
        m_tcpPort = m_service.numberAfter("createTcpServer with port: ");
        ASSERT_GT(m_tcpPort, 0);
        // Idle means started: the parameters loaded.
        ASSERT_TRUE(m_service.waitForLog("setDeviceParamReady ready")) << m_service.logText();
        m_idleKb = testsupport::residentKb(m_service.pid());
    }
    void TearDown() override {
        EXPECT_EQ(m_service.stop(), 0);
    }

    // A second host's heartbeat is answered (the wait only bounds a failure).
    bool heartbeatAnswered(int timeoutMs = testsupport::kEventWaitMs) {
        testsupport::HostClient probe;
        if (!probe.connectTcp(m_tcpPort) || !probe.send(kHeartbeat)) return false;
        return probe.read(8, timeoutMs) == kHeartbeat;
    }

    testsupport::ServiceFixture m_service;
    int m_tcpPort = 0;
    long m_idleKb = 0;
    // Freed memory counts as freed: a sanitizer's quarantine would hide
    // whether the service's own queues stay bounded.
    testsupport::ScopedSmallQuarantine m_quarantine;
};

}  // namespace

TEST_F(FloodServiceTest, HostThatFloodsHeartbeatsAndNeverReadsIsNoLongerRead) {
    testsupport::HostClient lazy;
    ASSERT_TRUE(lazy.connectTcp(m_tcpPort));
    std::vector<uint8_t> burst;
    for (int i = 0; i < 8192; ++i) burst.insert(burst.end(), kHeartbeat.begin(), kHeartbeat.end());
    // Until the service says it stopped reading (its unsent answers passed
    // the bound) and the socket stays full: a socket full for a while on a
    // loaded machine is not yet a pause, so the log line decides.
    size_t sent = 0;
    auto heldSince = Clock::now();
    bool held = false;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (sent < 16 * 8 * 1024 * 1024 && Clock::now() < end) {
        const size_t at = sent % burst.size();
        const ssize_t n = ::send(lazy.fd(), burst.data() + at, burst.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            held = false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!held) heldSince = Clock::now();
            held = true;
            if (Clock::now() - heldSince > std::chrono::milliseconds(500)) {
                if (m_service.logText().find("unsent full: reading paused") != std::string::npos) break;
                heldSince = Clock::now();
            }
            pollfd p{lazy.fd(), POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            break;
        }
    }
    EXPECT_TRUE(m_service.waitForLog("unsent full: reading paused"));
    EXPECT_LT(sent, 16u * 8u * 1024u * 1024u);
    EXPECT_LE(testsupport::residentKb(m_service.pid()) - m_idleKb, kFloodGrowthBoundKb);
    EXPECT_TRUE(heartbeatAnswered());
}

TEST_F(FloodServiceTest, UdpFloodStaysWithinTheBoundAndHeartbeatsAreAnswered) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m_service.udpPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<uint8_t> search = deviceSearch();
    // The flood is a count, not a time, however fast this machine is: it
    // ends by itself, so a slow machine answers late but never hangs.
    constexpr uint64_t kFloodDatagrams = 20000;
    std::atomic<bool> flooding{true};
    std::atomic<uint64_t> datagrams{0};
    std::thread flooder([&] {
        while (flooding.load() && datagrams.load() < kFloodDatagrams) {
            if (::sendto(sock, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0) {
                datagrams.fetch_add(1);
            }
            // Answers come back to this socket: let the kernel drop them.
        }
    });
    // Heartbeats go out one after the other while the flood runs, until it
    // has sent its datagrams.
    long peakKb = 0;
    int probes = 0;
    int answered = 0;
    while (probes < 10 || datagrams.load() < kFloodDatagrams) {
        ++probes;
        answered += heartbeatAnswered() ? 1 : 0;
        peakKb = std::max(peakKb, testsupport::residentKb(m_service.pid()));
    }
    flooding = false;
    flooder.join();
    ::close(sock);
    EXPECT_EQ(answered, probes);
    EXPECT_LE(peakKb - m_idleKb, kFloodGrowthBoundKb) << "idle " << m_idleKb << " kB, peak " << peakKb << " kB";
    // Whether the bound had to drop anything depends on how fast this machine
    // floods against how fast the loop takes frames; the drop itself is
    // tested on the server alone.
    if (m_service.logText().find("CUdpServer/udpMessageReceived busy") == std::string::npos) {
        std::printf("note: the loop kept up with %llu datagrams, none dropped\n",
                    static_cast<unsigned long long>(datagrams.load()));
    }
}

// The most a TCP socket's send buffer grows to here (the kernel's own
// tuning): answers beyond it and the host's small receive buffer wait in
// the service, whose reading of that host must then pause.
size_t kernelSendBufferMax() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    size_t least = 0, initial = 0, most = 0;
    if (in >> least >> initial >> most) return most;
    return 4u * 1024u * 1024u;
}

// The host sends its whole pipeline of block reads (their answers are
// large: few requests pass what the kernel holds, however slow the
// service) before it reads an answer, as a host that writes first and
// reads after does: its answers pass what the kernel holds, so the service
// stops reading it (logged) rather than hold them; once it reads, every
// request is answered.
TEST_F(FloodServiceTest, PipeliningTcpHostIsHeldBackAndLosesNothing) {
    constexpr uint16_t kTypefaceList = 0x008E;
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(m_tcpPort, 4096));
    const size_t answerSize = testsupport::readBlock(host, kTypefaceList).size() + 8;
    ASSERT_GT(answerSize, 512u);
    const size_t answersBeyondKernel = kernelSendBufferMax() + 2u * 1024u * 1024u;
    const size_t reads = answersBeyondKernel / answerSize + 1;
    std::vector<uint8_t> all;
    const std::vector<uint8_t> read = testsupport::blockReadFrame(kTypefaceList);
    for (size_t i = 0; i < reads; ++i) all.insert(all.end(), read.begin(), read.end());
    std::thread writer([&] { host.send(all); });  // blocks while the service holds it back
    // The service's memory is sampled while the host reads nothing, too.
    long peakKb = 0;
    bool paused = false;
    const auto pauseEnd = Clock::now() + std::chrono::seconds(120);
    while (!paused && Clock::now() < pauseEnd) {
        peakKb = std::max(peakKb, testsupport::residentKb(m_service.pid()));
        paused = m_service.waitForLog("reading paused", 100);
    }
    // The answers, cut into frames by their length field.
    size_t answers = 0;
    size_t otherSizes = 0;
    std::vector<uint8_t> pending;
    uint8_t buf[65536];
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (answers < reads && Clock::now() < end) {
        pollfd p{host.fd(), POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::recv(host.fd(), buf, sizeof(buf), 0);
            if (n <= 0) break;
            pending.insert(pending.end(), buf, buf + n);
            size_t at = 0;
            while (pending.size() - at >= 8) {
                const size_t length = pending[at + 3] | (pending[at + 4] << 8);
                if (length < 8 || pending.size() - at < length) break;
                ++answers;
                otherSizes += length == answerSize ? 0 : 1;
                at += length;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        }
        peakKb = std::max(peakKb, testsupport::residentKb(m_service.pid()));
    }
    writer.join();
    EXPECT_TRUE(paused) << m_service.logText();
    EXPECT_EQ(answers, reads);
    EXPECT_EQ(otherSizes, 0u);
    EXPECT_TRUE(pending.empty());
    EXPECT_LE(peakKb - m_idleKb, kFloodGrowthBoundKb) << "idle " << m_idleKb << " kB, peak " << peakKb << " kB";
    EXPECT_TRUE(heartbeatAnswered());
}
