// The device side never holds the loop, the host answers or the stop: a
// cascade line whose controller stops reading, a LAN host flooding frames
// for the devices behind the cascade, and a board flapping in the FPGA's
// status reports. Throughout, a second host reads block 0x0060 every 50 ms
// and each read must be answered; the service's peak memory stays near
// idle, and SIGTERM ends it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/links/PtyPeer.h"
#include "platform/SimulatedChassis.h"
#include "platform/SimulatedFpgaReports.h"
#include "support/BlockRead.h"
#include "support/FpgaInject.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// No speed is asserted here: a read within 50 ms and a stop within 2 s are
// the device's figures, which bench/ measures (bench_hostlink's bystander).
// A read the service never answers, or a stop held behind the device's
// backlog, fails on any machine: the waits for them end only a stuck one.
// Peak memory growth allowed over idle: 16 MB; a sanitizer build's own
// bookkeeping of the flood's frames adds a little (16.4 MB seen under ASan
// on two cores), so there the bound is half as much again.
constexpr long kDeviceSideGrowthBoundKb = (testsupport::kSanitizedBuild ? 24 : 16) * 1024;

// A second host reading block 0x0060 every 50 ms on its own thread; records
// the reads and those that got no answer (the slowest is printed only).
class BasicInfoProbe {
public:
    explicit BasicInfoProbe(int tcpPort) {
        m_ok = m_host.connectTcp(tcpPort);
        if (m_ok) m_thread = std::thread([this] { run(); });
    }
    ~BasicInfoProbe() { stop(); }
    void stop() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }
    bool ok() const { return m_ok; }
    int reads() const { return m_reads.load(); }
    int unanswered() const { return m_unanswered.load(); }
    long worstMs() const { return m_worstMs.load(); }

private:
    void run() {
        while (m_running) {
            const auto start = Clock::now();
            const Bytes block = testsupport::readBlock(m_host, 0x60, {}, testsupport::kEventWaitMs);
            const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            ++m_reads;
            if (block.empty()) ++m_unanswered;
            m_worstMs = std::max(m_worstMs.load(), ms);
            std::this_thread::sleep_until(start + 50ms);
        }
    }

    testsupport::HostClient m_host;
    bool m_ok = false;
    std::atomic<bool> m_running{true};
    std::atomic<int> m_reads{0};
    std::atomic<int> m_unanswered{0};
    std::atomic<long> m_worstMs{0};
    std::thread m_thread;
};

Bytes frameForDevice5();
size_t floodWithoutBlocking(int tcpPort, const Bytes& frame, int perSecond, std::chrono::milliseconds duration);

class DeviceSideServiceTest : public ::testing::Test {
protected:
    // Started and ready (the parameters loaded); the idle peak noted.
    void startReady() {
        ASSERT_TRUE(m_service.start()) << m_service.logText();
        ASSERT_TRUE(m_service.waitForLog("createTcpServer with port: "));
        m_tcpPort = m_service.numberAfter("createTcpServer with port: ");
        ASSERT_GT(m_tcpPort, 0);
        ASSERT_TRUE(m_service.waitForLog("setDeviceParamReady ready")) << m_service.logText();
        m_idlePeakKb = testsupport::peakResidentKb(m_service.pid());
    }

    void expectPromptAnswers(const BasicInfoProbe& probe) {
        RecordProperty("worst_read_ms", static_cast<int>(probe.worstMs()));
        std::printf("reads %d, worst answer %ld ms\n", probe.reads(), probe.worstMs());
        EXPECT_GE(probe.reads(), 1);
        EXPECT_EQ(probe.unanswered(), 0);
    }

    void expectBoundedMemory() {
        const long grownKb = testsupport::peakResidentKb(m_service.pid()) - m_idlePeakKb;
        std::printf("peak memory grew by %ld KB\n", grownKb);
        EXPECT_LT(grownKb, kDeviceSideGrowthBoundKb);
    }

    void expectPromptStop() {
        const auto start = Clock::now();
        EXPECT_EQ(m_service.stop(testsupport::kEventWaitMs, SIGTERM), 0);
        const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::printf("stopped in %ld ms\n", static_cast<long>(stopMs));
    }

    void floodOtherDevices(bool drained) {
        linkstest::PtyPeer cascade(m_service.root().at("/dev/ttyS0"));
        ASSERT_TRUE(cascade.ok());
        startReady();
        ASSERT_TRUE(cascade.write(testsupport::cascadeDownstreamLinkUp()));
        // The acknowledgement shows the report was taken.
        ASSERT_GE(cascade.read(9, 10000).size(), 9u);
        std::atomic<bool> reading{drained};
        std::thread drain([&] {
            while (reading) cascade.read(1 << 16, 50);
        });
        BasicInfoProbe probe(m_tcpPort);
        ASSERT_TRUE(probe.ok());
        const size_t sent = floodWithoutBlocking(m_tcpPort, frameForDevice5(), 6000, 3s);
        EXPECT_GT(sent, 1000u);
        probe.stop();
        expectPromptAnswers(probe);
        expectBoundedMemory();
        expectPromptStop();
        reading = false;
        drain.join();
    }

    testsupport::ServiceFixture m_service;
    int m_tcpPort = 0;
    long m_idlePeakKb = 0;
    // Freed memory counts as freed, so that peak memory shows the queues.
    testsupport::ScopedSmallQuarantine m_quarantine;
};

// The cascade controller's report of its clock (0x004601), as it sends it.
Bytes clockReport(uint8_t second) {
    Bytes payload(17, 0);
    payload[1] = 0xE4;  // 2020
    payload[2] = 0x07;
    payload[3] = 1;
    payload[4] = 1;
    payload[7] = second;
    return testsupport::buildHostFrame(
        testsupport::HostFrameSpec{.mainType = 0x0046, .subCmdNum = 1, .targetBitmap = {}}, payload);
}

// A 234-byte host frame for the device at cascade index 5 only.
Bytes frameForDevice5() {
    return testsupport::buildHostFrame(testsupport::HostFrameSpec{.targetIndex = 5, .targetBitmap = {}}, Bytes(218, 0x33));
}

// Sends `perSecond` frames a second for `duration` on a TCP connection
// without ever blocking (what the service does not take is skipped).
size_t floodWithoutBlocking(int tcpPort, const Bytes& frame, int perSecond, std::chrono::milliseconds duration) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(tcpPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    size_t sent = 0;
    const auto start = Clock::now();
    const int perTick = perSecond / 100;
    for (auto tick = start; tick - start < duration; tick += 10ms) {
        for (int i = 0; i < perTick; ++i) {
            if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                static_cast<ssize_t>(frame.size())) {
                ++sent;
            }
        }
        std::this_thread::sleep_until(tick + 10ms);
    }
    ::close(fd);
    return sent;
}

}  // namespace

// The cascade controller's end of its line is open and never read, and it
// sends its clock report again and again; each report is acknowledged with
// 25 bytes that the line never takes. Host reads are all answered,
// the line's queue stays bounded (its drops are logged), and SIGTERM ends
// the service at once. (Before, the acknowledgements blocked the one output
// thread that also answers hosts, and the stop waited behind them.)
TEST_F(DeviceSideServiceTest, ACascadeLineThatNeverDrainsHoldsNoHostAnswerNorTheStop) {
    linkstest::PtyPeer cascade(m_service.root().at("/dev/ttyS0"));
    ASSERT_TRUE(cascade.ok());
    startReady();
    BasicInfoProbe probe(m_tcpPort);
    ASSERT_TRUE(probe.ok());
    // 6,000 reports, counted rather than timed (at most 2,000 a second: a
    // 33-byte report, 25 bytes back), so that a slow machine floods as much.
    for (int i = 0; i < 600; ++i) {
        Bytes burst;
        for (int k = 0; k < 10; ++k) {
            const Bytes one = clockReport(static_cast<uint8_t>((i + k) % 60));
            burst.insert(burst.end(), one.begin(), one.end());
        }
        ASSERT_TRUE(cascade.write(burst));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(m_service.waitForLog("serial line 0: frame dropped")) << m_service.logText();
    probe.stop();
    expectPromptAnswers(probe);
    expectBoundedMemory();
    expectPromptStop();
}

// With the downstream cascade link up, a LAN host sends 6,000 frames a
// second for the device at cascade index 5. Whether the cascade line is
// read at full speed or never, another host's reads are all answered, the
// service's memory stays near idle and SIGTERM ends it.
// (Before, each forwarded copy queued without bound on the output thread
// that answers hosts: host reads waited seconds and memory grew by GBs.)
TEST_F(DeviceSideServiceTest, FramesForOtherDevicesWithTheLineDrained) { floodOtherDevices(true); }

TEST_F(DeviceSideServiceTest, FramesForOtherDevicesWithTheLineNeverRead) { floodOtherDevices(false); }

// The HDMI input board flips in 200 status reports 5 ms apart. Host reads
// stay answered, the board ends in its final state (in),
// its plug work ran coalesced on a worker, and SIGTERM ends the service at
// once. (Before, every flip loaded the board's files and wrote the FPGA with
// its pauses on the loop: hosts went unanswered for seconds, and the stop
// waited behind the backlog.)
TEST_F(DeviceSideServiceTest, AFlappingBoardHoldsNeitherTheLoopNorTheStop) {
    startReady();
    platform::SimulatedChassis chassis;
    ASSERT_TRUE(chassis.initFromText(platform::SimulatedChassis::defaultDescription()));
    std::vector<platform::SimulatedChassis::Record> records = chassis.records();
    auto hdmi = std::find_if(records.begin(), records.end(), [](const auto& r) { return r[3508] == 0x11; });
    ASSERT_NE(hdmi, records.end());
    BasicInfoProbe probe(m_tcpPort);
    ASSERT_TRUE(probe.ok());
    for (int i = 0; i < 200; ++i) {
        const bool valid = i % 2 == 1;  // pulled first, plugged last (as the chassis has it)
        (*hdmi)[4] = static_cast<uint8_t>(((*hdmi)[4] & ~1) | (valid ? 1 : 0));
        std::string lines;
        for (const auto& part : platform::SimulatedFpgaReports::buildParts(records)) {
            lines += "spi " + testsupport::hexText(part) + "\n";
        }
        ASSERT_TRUE(testsupport::injectFpgaLines(m_service, lines));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(m_service.waitForLogCount("board pullout,slot = 0x11", 50)) << m_service.logText();
    // Two more detection reports: every injected report has been taken.
    const size_t requests = testsupport::detectionRequests(m_service);
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::detectionRequests(m_service) >= requests + 2; }));
    probe.stop();
    expectPromptAnswers(probe);
    const std::string log = m_service.logText();
    const size_t lastIn = log.rfind("board insert,slot = 0x11");
    ASSERT_NE(lastIn, std::string::npos);
    EXPECT_GT(lastIn, log.rfind("board pullout,slot = 0x11"));
    EXPECT_TRUE(m_service.waitForLog("input board hot plug ,load param. slot=17")) << log;
    expectPromptStop();
}
