// The cascaded devices' answers name no request: the running service keeps
// one request that awaits their answer on the cascade line at a time and
// hands each answer to the host and connection that sent it, while frames
// that ask nothing back (writes) go down at once and take no one's answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/links/PtyPeer.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A read of block 0x0060 from the device at cascade index 5 only: this
// device passes it down and answers nothing itself.
Bytes readFromDevice5(uint16_t requestId) {
    Bytes payload(18, 0);
    payload[6] = 0x60;
    return testsupport::buildHostFrame(
        testsupport::HostFrameSpec{.mainType = 0x0001, .targetIndex = 5, .requestId = requestId, .targetBitmap = {}},
        payload);
}

// A write for device 5 that asks for no answer (a connection registering
// as communication object 1).
Bytes writeToDevice5(uint16_t requestId) {
    return testsupport::buildHostFrame(
        testsupport::HostFrameSpec{.mainType = 0x0082, .targetIndex = 5, .requestId = requestId, .targetBitmap = {}},
        {1, 0, 0, 0, 0});
}

// A frame for this device with a wrong checksum: dropped with a line, which
// tells the test that its host's frames before it were handled.
Bytes badChecksumMarker() {
    Bytes f = testsupport::buildHostFrame(
        testsupport::HostFrameSpec{.mainType = 0x0082, .targetIndex = 0, .targetBitmap = {}}, {1, 0, 0, 0, 0});
    f[11] ^= 0x01;
    return f;
}

// A cascaded device's answer, its last byte naming it.
Bytes cascadeAnswer(uint8_t tag) {
    Bytes f{0xF1, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, tag};
    return f;
}

// The next copy of a host frame the cascade line carries (the service's own
// frames to the controller skipped), or nothing.
Bytes nextCopy(linkstest::PtyPeer& line) {
    for (;;) {
        Bytes head = line.read(5, testsupport::kEventWaitMs);
        if (head.size() < 5) return {};
        const size_t length = head[3] | (head[4] << 8);
        if (length < 5) return {};
        const Bytes rest = line.read(length - head.size(), testsupport::kEventWaitMs);
        head.insert(head.end(), rest.begin(), rest.end());
        if (head[1] == 0 && (head[0] == 0x01 || head[0] == 0x82)) return head;
    }
}

// Whole 16-byte answers until none comes for a while.
std::vector<Bytes> answersOf(testsupport::HostClient& host) {
    std::vector<Bytes> out;
    Bytes pending;
    for (;;) {
        const Bytes more = host.read(1, 1500);
        if (more.empty()) break;
        pending.insert(pending.end(), more.begin(), more.end());
        while (pending.size() >= 16) {
            out.emplace_back(pending.begin(), pending.begin() + 16);
            pending.erase(pending.begin(), pending.begin() + 16);
        }
    }
    EXPECT_TRUE(pending.empty()) << pending.size() << " bytes of a partial answer";
    return out;
}

}  // namespace

TEST(CascadePassThroughService, EachHostGetsTheCascadeAnswersToItsOwnRequests) {
    testsupport::ServiceFixture service;
    linkstest::PtyPeer cascade(service.root().at("/dev/ttyS0"));
    ASSERT_TRUE(cascade.ok());
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(cascade.write(testsupport::cascadeDownstreamLinkUp()));
    // Taken (the line carries the service's own frames too: its
    // acknowledgement alone does not say so).
    ASSERT_TRUE(service.waitForLog("CHostToArmFrame004200 : get usb status up:1 down:1")) << service.logText();

    testsupport::HostClient a;
    testsupport::HostClient b;
    ASSERT_TRUE(a.connectTcp(service.tcpPort()));
    ASSERT_TRUE(b.connectTcp(service.tcpPort()));

    // A's read goes down; B's write follows at once, A's read still out.
    ASSERT_TRUE(a.send(readFromDevice5(0xA1)));
    ASSERT_EQ(nextCopy(cascade), readFromDevice5(0xA1)) << service.logText();
    ASSERT_TRUE(b.send(writeToDevice5(0xB0)));
    EXPECT_EQ(nextCopy(cascade), writeToDevice5(0xB0)) << "a write waits for no one";
    // B's read comes while A's is unanswered.
    ASSERT_TRUE(b.send(readFromDevice5(0xB1)));
    ASSERT_TRUE(b.send(badChecksumMarker()));
    ASSERT_TRUE(service.waitForLog("mainType = 0x0082")) << service.logText();

    // The cascade answers A's read, then B's once it reached it.
    ASSERT_TRUE(cascade.write(cascadeAnswer(1)));
    EXPECT_EQ(nextCopy(cascade), readFromDevice5(0xB1));
    ASSERT_TRUE(cascade.write(cascadeAnswer(2)));

    EXPECT_EQ(answersOf(a), std::vector<Bytes>{cascadeAnswer(1)});
    EXPECT_EQ(answersOf(b), std::vector<Bytes>{cascadeAnswer(2)});
    EXPECT_EQ(service.stop(), 0);
}
