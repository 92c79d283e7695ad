// The receiving cards' answers name no request: the running service keeps
// one pass-through request with them at a time and hands each answer to the
// host and connection that sent it, whichever host asked last.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/frames/PassThroughGate.h"
#include "support/FpgaInject.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A receiving-card pass-through to every port with 4 data bytes; with
// `dataLen` past them the request is refused and only logged, which tells
// the test that the frames of its host before it were handled.
Bytes passThrough(uint8_t tag, uint8_t dataLen = 4) {
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x00CD;
    spec.subCmdNum = 0x00;
    return testsupport::buildHostFrame(spec, {0xFF, 0xFF, 0x00, 0x00, dataLen, 0x00, tag, tag, tag, tag});
}

// The cards' fixed-size report, its byte 24 naming it: 64 bytes to the host.
Bytes cardReport(uint8_t tag) {
    Bytes report = testsupport::rcvCardReport(120, 0x03);
    report[24] = tag;
    return report;
}

Bytes relayedOf(const Bytes& report) { return Bytes(report.begin() + 16, report.begin() + 80); }

// Reads whole 64-byte answers until none comes for a while.
std::vector<Bytes> answersOf(testsupport::HostClient& host, bool udp) {
    std::vector<Bytes> out;
    Bytes pending;
    for (;;) {
        const Bytes more = udp ? host.readOnce(1500) : host.read(1, 1500);
        if (more.empty()) break;
        pending.insert(pending.end(), more.begin(), more.end());
        while (pending.size() >= 64) {
            out.emplace_back(pending.begin(), pending.begin() + 64);
            pending.erase(pending.begin(), pending.begin() + 64);
        }
    }
    EXPECT_TRUE(pending.empty()) << pending.size() << " bytes of a partial answer";
    return out;
}

struct Case {
    const char* what;
    bool secondUdp;
    int floodFromFirst;  // requests of the first host, all before the second's
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

}  // namespace

class PassThroughService : public ::testing::TestWithParam<Case> {};

TEST_P(PassThroughService, EachHostGetsTheAnswersToItsOwnRequests) {
    const Case c = GetParam();
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient a;
    testsupport::HostClient b;
    ASSERT_TRUE(a.connectTcp(service.tcpPort()));
    ASSERT_TRUE(c.secondUdp ? b.openUdp(service.udpPort()) : b.connectTcp(service.tcpPort()));

    // Host A's requests, then host B's one, each host's handled in order.
    for (int i = 0; i < c.floodFromFirst; ++i) ASSERT_TRUE(a.send(passThrough(static_cast<uint8_t>(0xA0 + i))));
    ASSERT_TRUE(a.send(passThrough(0xAF, 21)));
    ASSERT_TRUE(service.waitForLog("dataLen 21 refused")) << service.logText();
    ASSERT_TRUE(b.send(passThrough(0xB0)));
    ASSERT_TRUE(b.send(passThrough(0xBF, 22)));
    ASSERT_TRUE(service.waitForLog("dataLen 22 refused")) << service.logText();

    // The cards answer every request that reaches them, in turn: A's first
    // request and what of A's waits, then B's.
    const size_t waitingOfA = std::min<size_t>(c.floodFromFirst - 1, CPassThroughGate::kQueuePerSource);
    std::string lines;
    std::vector<Bytes> reports;
    for (size_t i = 0; i < 1 + waitingOfA + 1; ++i) {
        reports.push_back(cardReport(static_cast<uint8_t>(i + 1)));
        lines += testsupport::lanInjection(reports.back());
    }
    ASSERT_TRUE(testsupport::injectFpgaLines(service, lines));

    std::vector<Bytes> wantA;
    for (size_t i = 0; i < 1 + waitingOfA; ++i) wantA.push_back(relayedOf(reports[i]));
    EXPECT_EQ(answersOf(a, false), wantA) << c.what;
    EXPECT_EQ(answersOf(b, c.secondUdp), std::vector<Bytes>{relayedOf(reports.back())}) << c.what;
    if (c.floodFromFirst > 1 + static_cast<int>(waitingOfA)) {
        EXPECT_TRUE(service.waitForLog("receiving-card pass-through refused: busy")) << c.what;
    }
    EXPECT_EQ(service.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PassThroughService,
                         ::testing::Values(Case{"two TCP hosts back to back", false, 1},
                                           Case{"a TCP host floods, a UDP host asks once", true, 12}),
                         [](const auto& info) { return info.index == 0 ? "TwoTcpHosts" : "FloodAndUdpHost"; });
