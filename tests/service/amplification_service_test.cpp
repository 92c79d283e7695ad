// The running service answers a datagram's source with at most a few times
// the bytes that source sent, until the source holds a TCP connection: a
// 48-byte quick-file read with a forged source brings that source no 61 KB.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace amplifysvc {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFileSize = 60000;
// 0x00FB fragments of 1400 record bytes, each with a 26-byte head; the
// record is a 40-byte head and the bytes read.
constexpr size_t kFragmentHead = 26;
constexpr size_t kRecordHead = 40;
// Three times what the address sent, plus the allowance (the ledger's).
constexpr size_t kFactor = 3;
constexpr size_t kAllowance = 4096;

// The 48-byte read of [start, start + len) of group 0's quick file.
Bytes readDatagram(uint32_t start, uint32_t len) {
    Bytes head = testsupport::quickFileHead(start, len, 0);
    head.resize(32);
    return testsupport::buildCommandFrame(0x0008, 0x04, head, 0, 0x4321);
}

uint32_t quickLe32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

size_t answerBytes(uint32_t len) {
    const size_t record = kRecordHead + len;
    return record + kFragmentHead * ((record + 1399) / 1400);
}

// Every datagram that comes: the first within the event wait, then until
// the service has been silent for a while.
size_t bytesUntilSilence(testsupport::HostClient& udp) {
    Bytes got = udp.readOnce();
    size_t total = got.size();
    while (!(got = udp.readOnce(1500)).empty()) total += got.size();
    return total;
}

struct AmplificationService : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(service.start()) << service.logText();
        ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
        ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
        tcpPort = service.numberAfter("createTcpServer with port: ");
        // Group 0's quick file, written over a connection of 127.0.0.1.
        testsupport::HostClient writer;
        ASSERT_TRUE(writer.connectTcp(tcpPort));
        // In pieces that fit a TCP frame (16 KiB), each extending the file.
        constexpr uint32_t kPiece = 10000;
        for (uint32_t start = 0; start < kFileSize; start += kPiece) {
            Bytes write = testsupport::quickFileHead(start, kPiece, kFileSize);
            write.resize(write.size() + kPiece, 0x5A);
            ASSERT_TRUE(writer.send(testsupport::buildCommandFrame(0x0008, 0x02, write, 0)));
        }
        Bytes info;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            info = testsupport::readBlock(writer, 0x008D, {0, 0});
            return info.size() >= 39 &&
                   (info[35] | info[36] << 8 | info[37] << 16 | static_cast<uint32_t>(info[38]) << 24) == kFileSize;
        })) << service.logText();
    }
    void TearDown() override { EXPECT_EQ(service.stop(), 0); }

    testsupport::ServiceFixture service;
    int tcpPort = 0;
};

}  // namespace amplifysvc

using namespace amplifysvc;

// The exact datagram of a reflection: 48 bytes asking for 61,158.
TEST_F(AmplificationService, AReadFromAnAddressHoldingNoConnectionGetsAtMostThreeTimesItsBytesAndTheAllowance) {
    const Bytes read = readDatagram(0, kFileSize);
    ASSERT_EQ(read.size(), 48u);
    testsupport::HostClient udp(testsupport::loopbackSource(40));
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    ASSERT_TRUE(udp.send(read));
    const size_t back = bytesUntilSilence(udp);
    EXPECT_GT(back, 0u) << "the allowance answers the first fragments";
    EXPECT_LE(back, kFactor * read.size() + kAllowance) << service.logText();
    EXPECT_TRUE(service.waitForLog("has not proven it receives")) << service.logText();
}

TEST_F(AmplificationService, AnAddressHoldingAConnectionReadsTheWholeFileOverUdp) {
    const std::string source = testsupport::loopbackSource(41);
    testsupport::HostClient tcp(source);
    ASSERT_TRUE(tcp.connectTcp(tcpPort));
    // Answered: the service holds the connection.
    ASSERT_TRUE(tcp.send(testsupport::kHeartbeat));
    ASSERT_EQ(tcp.read(8), testsupport::kHeartbeat);
    testsupport::HostClient udp(source);
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    ASSERT_TRUE(udp.send(readDatagram(0, kFileSize)));
    const size_t whole = answerBytes(kFileSize);
    ASSERT_EQ(whole, 61158u);
    size_t got = 0;
    for (size_t fragments = 0; fragments < 43 && got < whole; ++fragments) {
        const Bytes fragment = udp.readOnce();
        if (fragment.empty()) break;
        got += fragment.size();
    }
    EXPECT_EQ(got, whole) << service.logText();
}

TEST_F(AmplificationService, AnAddressHoldingNoConnectionReadsTheFileInSmallStepsWhole) {
    testsupport::HostClient udp(testsupport::loopbackSource(42));
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    // 4,000 bytes in 63 reads of at most 64 bytes: far past the allowance in all.
    constexpr uint32_t kStep = 64;
    size_t sent = 0;
    size_t back = 0;
    for (uint32_t start = 0; start < 4000; start += kStep) {
        const uint32_t len = std::min<uint32_t>(kStep, 4000 - start);
        const Bytes read = readDatagram(start, len);
        // As a host does: a read dropped while the previous one still held
        // the address's job tickets is sent again; a late answer to an
        // earlier copy is told apart by the start it carries.
        Bytes answer;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            if (!udp.send(read)) return false;
            sent += read.size();
            while (!(answer = udp.readOnce(300)).empty()) {
                back += answer.size();
                if (answer.size() >= 26 + 32 && quickLe32(answer, 26 + 28) == start) return true;
            }
            return false;
        })) << start << service.logText();
        ASSERT_EQ(answer.size(), answerBytes(len)) << start;
        EXPECT_EQ(answer[0], 0xFB);
    }
    EXPECT_GT(back, kAllowance);
    EXPECT_LE(back, kFactor * sent);
}
