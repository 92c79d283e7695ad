// One LAN host that takes what it can, against one running service with an
// open-file limit of 4096, one flood after another: whole-range quick-file
// reads from a client that never reads, quick-file pieces as fast as TCP
// takes them, connections pipelining block reads without reading, more
// connections than the client limit, and heartbeat senders that never read.
// Throughout, another host's block-0x0060 reads are all answered (how soon
// is a figure of bench_hostlink, not of this test: a loaded machine moves
// it); each flood grows the peak memory by less than 64 MB; the descriptors
// stay within the client limit; the log grows little once the floods end.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"

namespace hostload {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLoadQuickFileMax = 129u * 255u * 73u;
constexpr uint32_t kLoadPiece = 16332;
constexpr long kLoadGrowthBoundKb = 64 * 1024;
constexpr int kLoadClientLimit = 256;

Bytes loadQuickFileWrite(uint32_t at, const Bytes& data, uint32_t size) {
    Bytes payload = testsupport::quickFileHead(at, static_cast<uint32_t>(data.size()), size);
    payload.insert(payload.end(), data.begin(), data.end());
    return testsupport::buildCommandFrame(0x0008, 0x02, payload, 0);
}

Bytes loadQuickFileRead(uint32_t start, uint32_t len) {
    Bytes payload = testsupport::quickFileHead(start, len, 0);
    payload.resize(32);
    return testsupport::buildCommandFrame(0x0008, 0x04, payload, 0, 0x4242);
}

// Sends without waiting until everything went or the socket stays full for
// a while (the service stopped reading this client); the bytes sent.
size_t sendUntilHeldBack(int fd, const Bytes& bytes, size_t repeat, std::chrono::milliseconds heldFor) {
    size_t sent = 0;
    const size_t total = bytes.size() * repeat;
    auto heldSince = Clock::now();
    bool held = false;
    while (sent < total) {
        const size_t at = sent % bytes.size();
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            held = false;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (!held) {
            held = true;
            heldSince = Clock::now();
        } else if (Clock::now() - heldSince > heldFor) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sent;
}

class HostLoadService : public ::testing::Test {
protected:
    void SetUp() override {
        m_service.setOpenFileLimit(4096);
        ASSERT_TRUE(m_service.start()) << m_service.logText();
        ASSERT_TRUE(m_service.waitForLog("setDeviceParamReady ready")) << m_service.logText();
        m_port = m_service.tcpPort();
        ASSERT_GT(m_port, 0);
        ASSERT_TRUE(m_probe.connectTcp(m_port));
    }

    // Another host's block-0x0060 read: answered at all. Only a service that
    // is stuck behind the flood misses the event wait.
    bool probeAnswered() { return !testsupport::readBlock(m_probe, 0x0060, {}, testsupport::kEventWaitMs).empty(); }
    // Probes while `flood` runs on a thread of its own; the probes left
    // unanswered (at least five probes while it runs, five after).
    int unansweredProbesWhile(const std::function<void()>& flood) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            flood();
            done = true;
        });
        int unanswered = 0;
        int probes = 0;
        while (!done.load() || probes < 5) {
            if (!probeAnswered()) ++unanswered;
            ++probes;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        t.join();
        // The flood's connections are still open and held: probe again.
        for (int i = 0; i < 5; ++i) {
            if (!probeAnswered()) ++unanswered;
        }
        return unanswered;
    }
    long peakKb() { return testsupport::peakResidentKb(m_service.pid()); }

    testsupport::ServiceFixture m_service;
    testsupport::HostClient m_probe;
    int m_port = 0;
    // Freed memory counts as freed: the sanitizer's quarantine would hide
    // whether what the hosts sent stayed bounded.
    testsupport::ScopedSmallQuarantine m_quarantine;
};

}  // namespace hostload

using namespace hostload;

TEST_F(HostLoadService, OneHostTakesNothingTheOthersNeed) {
    const int baseDescriptors = testsupport::openDescriptorCount(m_service.pid());
    const auto logSizeAtStart = std::filesystem::file_size(m_service.logPath());

    // A whole quick file, written by a host that reads (the pieces queue
    // only as fast as they are written).
    {
        testsupport::HostClient writer;
        ASSERT_TRUE(writer.connectTcp(m_port));
        Bytes chunk(kLoadPiece, 0x5A);
        Bytes all;
        for (uint32_t at = 0; at < kLoadQuickFileMax; at += kLoadPiece) {
            chunk.resize(std::min(kLoadPiece, kLoadQuickFileMax - at));
            const Bytes f = loadQuickFileWrite(at, chunk, kLoadQuickFileMax);
            all.insert(all.end(), f.begin(), f.end());
        }
        ASSERT_TRUE(writer.send(all));
        bool whole = false;
        for (int i = 0; i < 600 && !whole; ++i) {
            const Bytes info = testsupport::readBlock(writer, 0x008D, {0, 0});
            whole = info.size() >= 39 && (info[35] | info[36] << 8 | info[37] << 16 | static_cast<uint32_t>(info[38]) << 24) == kLoadQuickFileMax;
            if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(whole) << "the quick file was not written whole";
    }

    // 1. Whole-range reads from a client with a small receive buffer that
    // never reads.
    long peak = peakKb();
    testsupport::HostClient reader;
    ASSERT_TRUE(reader.connectTcp(m_port, 4096));
    int unanswered = unansweredProbesWhile([&] { sendUntilHeldBack(reader.fd(), loadQuickFileRead(0, kLoadQuickFileMax), 100, std::chrono::milliseconds(300)); });
    EXPECT_EQ(unanswered, 0) << "whole-range reads";
    EXPECT_LT(peakKb() - peak, kLoadGrowthBoundKb) << "whole-range reads";
    reader.close();

    // 3. Quick-file pieces as fast as TCP takes them.
    peak = peakKb();
    testsupport::HostClient pieces;
    ASSERT_TRUE(pieces.connectTcp(m_port));
    unanswered = unansweredProbesWhile([&] { sendUntilHeldBack(pieces.fd(), loadQuickFileWrite(0, Bytes(kLoadPiece, 0x33), kLoadPiece), 6000, std::chrono::seconds(5)); });
    EXPECT_EQ(unanswered, 0) << "quick-file pieces";
    EXPECT_LT(peakKb() - peak, kLoadGrowthBoundKb) << "quick-file pieces";
    pieces.close();

    // 4. Ten connections pipelining 3000 block reads each, never reading.
    peak = peakKb();
    std::vector<std::unique_ptr<testsupport::HostClient>> pipeliners;
    const Bytes read0060 = testsupport::blockReadFrame(0x0060);
    unanswered = unansweredProbesWhile([&] {
        for (int i = 0; i < 10; ++i) {
            pipeliners.push_back(std::make_unique<testsupport::HostClient>());
            if (!pipeliners.back()->connectTcp(m_port, 4096)) return;
        }
        std::vector<std::thread> senders;
        for (auto& p : pipeliners) {
            senders.emplace_back([&p, &read0060] { sendUntilHeldBack(p->fd(), read0060, 3000, std::chrono::milliseconds(300)); });
        }
        for (auto& s : senders) s.join();
    });
    EXPECT_EQ(unanswered, 0) << "pipelined reads";
    EXPECT_LT(peakKb() - peak, kLoadGrowthBoundKb) << "pipelined reads";
    pipeliners.clear();

    // 5. More connections than the client limit: those beyond it are closed
    // at once.
    peak = peakKb();
    std::vector<int> held;
    unanswered = unansweredProbesWhile([&] { held = testsupport::holdConnections(m_port, 600); });
    int descriptors = testsupport::openDescriptorCount(m_service.pid());
    EXPECT_LE(descriptors, baseDescriptors + kLoadClientLimit + 8) << "connections";
    EXPECT_EQ(unanswered, 0) << "connections";
    EXPECT_LT(peakKb() - peak, kLoadGrowthBoundKb) << "connections";
    for (int fd : held) ::close(fd);

    // 6. Ten heartbeat senders that never read, 8 MB each.
    peak = peakKb();
    std::vector<std::unique_ptr<testsupport::HostClient>> beaters;
    Bytes beats;
    for (int i = 0; i < 8192; ++i) beats.insert(beats.end(), testsupport::kHeartbeat.begin(), testsupport::kHeartbeat.end());
    unanswered = unansweredProbesWhile([&] {
        for (int i = 0; i < 10; ++i) {
            beaters.push_back(std::make_unique<testsupport::HostClient>());
            if (!beaters.back()->connectTcp(m_port, 4096)) return;
        }
        std::vector<std::thread> senders;
        for (auto& b : beaters) {
            senders.emplace_back([&b, &beats] { sendUntilHeldBack(b->fd(), beats, 128, std::chrono::milliseconds(300)); });
        }
        for (auto& s : senders) s.join();
    });
    EXPECT_EQ(unanswered, 0) << "heartbeat senders";
    EXPECT_LT(peakKb() - peak, kLoadGrowthBoundKb) << "heartbeat senders";
    beaters.clear();

    // Every flood's clients have closed: the service answers, and
    // the log grew little.
    // The probing host goes on reading while it waits, as a host keeps its
    // connection alive: one silent past the heartbeat interval is closed.
    auto probedAt = std::chrono::steady_clock::now();
    (void)testsupport::waitUntil([&] {
        if (std::chrono::steady_clock::now() - probedAt > std::chrono::seconds(1)) {
            (void)probeAnswered();
            probedAt = std::chrono::steady_clock::now();
        }
        return testsupport::openDescriptorCount(m_service.pid()) <= baseDescriptors + 4;
    });
    EXPECT_TRUE(probeAnswered());
    const auto logSize = std::filesystem::file_size(m_service.logPath());
    EXPECT_LT(logSize - logSizeAtStart, 2u * 1024u * 1024u);
    EXPECT_EQ(m_service.stop(), 0);
}
