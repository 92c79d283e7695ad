// A host whose connection is closed to make room for newcomers, against the
// running service: what it wrote before it went (the bytes TCP took) is
// applied, none dropped with the connection.
//
// The host's reading is held by a quick-file read it does not read (the
// read keeps the link busy to its end), so its renames wait unread in the
// service when forged addresses fill the table: half of it held longer and
// in use (kept whoever comes), the other half newer than the host's last
// frame, so that the host's connection is the one that gives way.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/AdmissionAdversary.h"
#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"

namespace evictionsvc {

using Bytes = std::vector<uint8_t>;
namespace adv = testsupport::adversary;

constexpr size_t kClientLimit = 256;  // the TCP server's table
// The largest quick file: more than the kernel's buffers and the service's
// unsent bound hold, so its read never ends while the host reads nothing.
constexpr uint32_t kQuickFileSize = 129u * 255u * 73u;
constexpr uint32_t kQuickFilePiece = 16332;

// An input the device has: the main board's own (video 4 of slot 16) and
// the four of the HDMI board in slot 17.
struct SInput {
    uint16_t slot;
    uint8_t boardType;
    uint8_t videoType;
    uint8_t videoIdx;
};
const std::vector<SInput> kInputs = {
    {16, 0x18, 0x40, 4}, {17, 0x11, 0x11, 0}, {17, 0x11, 0x11, 1}, {17, 0x11, 0x11, 2}, {17, 0x11, 0x11, 3}};

// Renames an input video (command 0x0401/0x00), no answer asked.
Bytes renameInput(const SInput& in, const std::string& name) {
    Bytes payload = {static_cast<uint8_t>(in.slot & 0xFF), static_cast<uint8_t>(in.slot >> 8), in.boardType, 0,
                     in.videoType, in.videoIdx};
    payload.resize(70, 0);
    std::copy(name.begin(), name.end(), payload.begin() + 6);
    return testsupport::buildCommandFrame(0x0401, 0x00, payload, 0);
}

std::string nameOf(size_t round, size_t input) { return "Ev" + std::to_string(round) + "-" + std::to_string(input); }

// The board's input names block holds the text.
bool namesHold(testsupport::HostClient& host, const SInput& in, const std::string& text) {
    const Bytes names = testsupport::readBlock(host, 0x0001, {1, 0, 0, 0, static_cast<uint8_t>(in.slot), 0, in.boardType, 0});
    return std::search(names.begin(), names.end(), text.begin(), text.end()) != names.end();
}

// Bytes written on the socket that its peer has not acknowledged yet.
int unacknowledged(int fd) {
    int queued = -1;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// The TCP table as the adversary drives it: each attacker holds one
// connection in use (a heartbeat answered); the bystander is the renaming
// host.
struct STcpTable : adv::ITable {
    int port = 0;
    size_t rounds = 0;
    std::unique_ptr<testsupport::HostClient> host;
    std::map<uint32_t, std::unique_ptr<testsupport::HostClient>> attackers;

    static bool beat(testsupport::HostClient& client) {
        return client.send(testsupport::kHeartbeat) && client.read(8) == testsupport::kHeartbeat;
    }
    void bystanderTakes() override {
        // A small receive buffer it never reads: the quick file's fragments
        // fill it, and the read holds the host's link to its end.
        host = std::make_unique<testsupport::HostClient>(adv::dotted(adv::bystander()));
        ASSERT_TRUE(host->connectTcp(port, 4096));
        Bytes read = testsupport::quickFileHead(0, kQuickFileSize, 0);
        read.resize(32);
        ASSERT_TRUE(host->send(testsupport::buildCommandFrame(0x0008, 0x04, read, 0, 0x4242)));
        ASSERT_EQ(host->read(8).size(), 8u) << "the read's first fragment";
        Bytes renames;
        for (size_t r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < kInputs.size(); ++i) {
                const Bytes frame = renameInput(kInputs[i], nameOf(r, i));
                renames.insert(renames.end(), frame.begin(), frame.end());
            }
        }
        ASSERT_TRUE(host->send(renames));
        // Written: the service's side took every byte.
        ASSERT_TRUE(testsupport::waitUntil([&] { return unacknowledged(host->fd()) == 0; }));
    }
    void bystanderUses() override {}
    void attackerTakes(uint32_t source) override {
        auto client = std::make_unique<testsupport::HostClient>(adv::dotted(source));
        ASSERT_TRUE(client->connectTcp(port));
        ASSERT_TRUE(beat(*client)) << adv::dotted(source);
        attackers[source] = std::move(client);
    }
    // Every heartbeat sent before any answer is read: one round trip for the
    // whole table, not one per attacker. Beaten one after the other, a slow
    // build takes more than the 5 s of "in use" to go round, the first
    // attackers are idle again by the end, and the host (in use while its
    // read's answer waits) is among the kept half.
    void attackersUse() override {
        for (auto& [source, client] : attackers) ASSERT_TRUE(client->send(testsupport::kHeartbeat)) << adv::dotted(source);
        for (auto& [source, client] : attackers) ASSERT_EQ(client->read(8), testsupport::kHeartbeat) << adv::dotted(source);
    }
};

}  // namespace evictionsvc

using namespace evictionsvc;

// A host writes a run of renames while its reading is held; forged
// addresses fill the table behind it and one more arrives: the host's
// connection is closed to make room, and every rename it wrote is applied,
// the last of each input read back.
TEST(EvictionService, AnEvictedHostsWrittenRenamesAreAllApplied) {
    testsupport::ServiceFixture service;
    service.setOpenFileLimit(4096);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const int port = service.tcpPort();
    ASSERT_GT(port, 0);

    // The quick file the host reads, written whole by another host.
    {
        testsupport::HostClient writer("127.0.0.1");
        ASSERT_TRUE(writer.connectTcp(port));
        Bytes all;
        for (uint32_t at = 0; at < kQuickFileSize; at += kQuickFilePiece) {
            const uint32_t length = std::min(kQuickFilePiece, kQuickFileSize - at);
            Bytes piece = testsupport::quickFileHead(at, length, kQuickFileSize);
            piece.resize(piece.size() + length, static_cast<uint8_t>(at / kQuickFilePiece));
            const Bytes f = testsupport::buildCommandFrame(0x0008, 0x02, piece, 0);
            all.insert(all.end(), f.begin(), f.end());
        }
        ASSERT_TRUE(writer.send(all));
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const Bytes info = testsupport::readBlock(writer, 0x008D, {0, 0});
            return info.size() >= 39 &&
                   (info[35] | info[36] << 8 | info[37] << 16 | static_cast<uint32_t>(info[38]) << 24) == kQuickFileSize;
        })) << "the quick file was not written whole";
    }

    STcpTable table;
    table.port = port;
    table.rounds = 8;
    adv::SPlan plan;
    plan.side = adv::ESide::After;
    plan.bystanderFirst = false;  // behind the half of the table that is kept
    plan.fill = kClientLimit / 2;
    plan.rounds = 1;
    plan.perRound = kClientLimit / 2 - 1;  // the table full, the host in it
    adv::run(table, plan);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // Every attacker's connection in use once more; the newcomer's arrival
    // closes the idlest of the rest: the host's. A slow build may still be
    // reading the host's held renames then (each one read makes the host the
    // latest used), and an attacker gives way instead: the attackers (the
    // newcomers among them) are used and another newcomer comes, until the
    // host is the one closed.
    const auto closedByPeer = [](const testsupport::HostClient& client) {
        pollfd p{client.fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        uint8_t byte = 0;
        const ssize_t n = ::recv(client.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    };
    constexpr size_t kNewcomers = 8;
    bool hostClosed = false;
    for (size_t k = 0; k < kNewcomers && !hostClosed; ++k) {
        std::erase_if(table.attackers, [&](const auto& entry) { return closedByPeer(*entry.second); });
        table.attackersUse();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const uint32_t source = adv::attacker(plan.side, plan.fill + plan.perRound + k);
        auto newcomer = std::make_unique<testsupport::HostClient>(adv::dotted(source));
        ASSERT_TRUE(newcomer->connectTcp(port));
        ASSERT_TRUE(STcpTable::beat(*newcomer));
        hostClosed = table.host->waitClosed(k + 1 < kNewcomers ? 5000 : testsupport::kEventWaitMs);
        table.attackers[source] = std::move(newcomer);
    }
    // On a failure, whom each newcomer closed instead.
    const auto madeRoom = [&service] {
        std::string lines;
        const std::string text = service.logText();
        for (size_t at = text.find("closed to make room"); at != std::string::npos;
             at = text.find("closed to make room", at + 1)) {
            const size_t newline = text.rfind('\n', at);
            const size_t begin = newline == std::string::npos ? 0 : newline + 1;
            lines += text.substr(begin, text.find('\n', at) - begin) + "\n";
        }
        return lines;
    };
    EXPECT_TRUE(hostClosed) << madeRoom();
    EXPECT_TRUE(service.waitForLog("tcp-life ip: " + adv::dotted(adv::bystander()) + " port: " +
                                   std::to_string(table.host->localPort()) + " closed to make room"))
        << service.logText();

    table.attackers.clear();
    testsupport::HostClient reader("127.0.0.1");
    ASSERT_TRUE(reader.connectTcp(port));
    const size_t last = table.rounds - 1;
    size_t applied = 0;
    (void)testsupport::waitUntil([&] {
        applied = 0;
        for (size_t i = 0; i < kInputs.size(); ++i) {
            if (namesHold(reader, kInputs[i], nameOf(last, i))) ++applied;
        }
        return applied == kInputs.size();
    });
    // On a failure, the last round each input holds (none: not one applied).
    std::string found;
    for (size_t i = 0; applied != kInputs.size() && i < kInputs.size(); ++i) {
        const SInput& in = kInputs[i];
        const Bytes names = testsupport::readBlock(reader, 0x0001, {1, 0, 0, 0, static_cast<uint8_t>(in.slot), 0, in.boardType, 0});
        found += "input " + std::to_string(i) + ": " + std::to_string(names.size()) + " bytes";
        for (size_t r = table.rounds; r-- > 0;) {
            if (namesHold(reader, in, nameOf(r, i))) {
                found += ", round " + std::to_string(r);
                break;
            }
        }
        found += "\n";
    }
    EXPECT_EQ(applied, kInputs.size()) << found;
    EXPECT_EQ(service.stop(), 0);
}

