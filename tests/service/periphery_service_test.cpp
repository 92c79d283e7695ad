// The running service passes host bytes on: to the connection registered as
// communication object 10 (by its connection, never a successor at the same
// address) and to the receiving cards through the FPGA, whose answers come
// back to the requester.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/FpgaInject.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes peripheryRequest(uint16_t mainType, uint8_t sub, const Bytes& payload, bool checksum = true) {
    testsupport::HostFrameSpec spec;
    spec.mainType = mainType;
    spec.subCmdNum = sub;
    spec.withChecksum = checksum;
    return testsupport::buildHostFrame(spec, payload);
}

// The capture lines of frames sent to the FPGA over the LAN link.
std::vector<std::string> fpgaLanCaptureLines(const testsupport::ServiceFixture& service) {
    std::ifstream capture(service.root().at("/fpga-capture.log"));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(capture, line)) {
        if (line.find(" lan ") != std::string::npos) out.push_back(line);
    }
    return out;
}

// The next frame a host registered for pushes gets that is not a push: the
// service pushes it whatever changes meanwhile (a reading, a board's state),
// at any moment between the frames passed on to it.
Bytes nextFrameBesidesPushes(testsupport::HostClient& host) {
    constexpr size_t kHeadSize = 7;
    for (;;) {
        Bytes frame = host.read(kHeadSize);
        if (frame.size() < kHeadSize) return frame;
        const uint32_t length = testsupport::le32(frame, 3);
        if (length < kHeadSize || length > 0x10000) return frame;
        const Bytes rest = host.read(length - kHeadSize);
        frame.insert(frame.end(), rest.begin(), rest.end());
        if (frame.size() < length || testsupport::le16(frame, 0) != 0x00F8) return frame;
    }
}

}  // namespace

TEST(PeripheryService, ObjectTenGetsThePassedOnBytesAndItsSuccessorNever) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    // Ready first: a host registered for uploads gets the start-up progress
    // until then, which would come before the bytes read below.
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready"));
    const int port = service.tcpPort();
    testsupport::HostClient a;
    testsupport::HostClient b;
    ASSERT_TRUE(a.connectTcp(port));
    ASSERT_TRUE(b.connectTcp(port));
    ASSERT_TRUE(b.send(peripheryRequest(0x0082, 0x00, {0x0A, 0, 0, 0, 0x01}, false)));
    ASSERT_TRUE(service.waitForLog("SOpInternalCommunicationObject object=10 ,activeUploadData = 1"));

    const Bytes passOn = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    ASSERT_TRUE(a.send(peripheryRequest(0x00A9, 0x01, passOn)));
    const Bytes want = {0xA9, 0x00, 0x01, 0x13, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x02,
                        0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    EXPECT_EQ(nextFrameBesidesPushes(b), want);
    EXPECT_TRUE(a.read(1, 300).empty()) << "the requester gets nothing";

    // Object 10 goes away; the next connection may take its address but
    // never its frames.
    b.close();
    testsupport::HostClient c;
    ASSERT_TRUE(c.connectTcp(port));
    ASSERT_TRUE(a.send(peripheryRequest(0x00A9, 0x01, passOn)));
    // A's frames are handled in order: once the next one is logged, the
    // pass-on has been handled too.
    ASSERT_TRUE(a.send(peripheryRequest(0x0056, 0x00, {0x01, 0x4D})));
    ASSERT_TRUE(service.waitForLog("enable=1,bright = 77")) << service.logText();
    EXPECT_TRUE(c.read(1, 300).empty());
    EXPECT_EQ(service.stop(), 0);
}

TEST(PeripheryService, ReceivingCardBytesReachTheFpgaAndTheCardsAnswerTheRequester) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));

    const size_t before = fpgaLanCaptureLines(service).size();
    // Every port, 10 data bytes.
    Bytes request = {0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00};
    for (uint8_t i = 1; i <= 10; ++i) request.push_back(i);
    ASSERT_TRUE(host.send(peripheryRequest(0x00CD, 0x00, request)));
    std::string line;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (const std::string& l : fpgaLanCaptureLines(service)) {
            if (l.find(" len=65 ") != std::string::npos) line = l;
        }
        return !line.empty() && fpgaLanCaptureLines(service).size() > before;
    })) << service.logText();
    // The 65 bytes: the link's 32-byte header, then the FPGA frame with
    // command 0xCC and the all-ports address at bytes 16-18, the data last.
    const std::string hex = line.substr(line.rfind(' ') + 1);
    ASSERT_EQ(hex.size(), 130u);
    const std::string frame = hex.substr(64);
    EXPECT_EQ(frame.substr(32, 6), "ccffff") << line;
    EXPECT_EQ(frame.substr(frame.size() - 20), "0102030405060708090a") << line;

    // The cards' answer (an 0xEE report) goes back to this host.
    const Bytes report = testsupport::rcvCardReport(120, 0x03);
    ASSERT_TRUE(testsupport::injectFpgaLines(service, testsupport::lanInjection(report)));
    const Bytes relayed = host.read(64, testsupport::kEventWaitMs);
    ASSERT_EQ(relayed.size(), 64u);
    EXPECT_EQ(relayed, Bytes(report.begin() + 16, report.begin() + 80));

    // A dataLen beyond the bytes carried: nothing, no pause of the capture.
    const size_t lines = fpgaLanCaptureLines(service).size();
    request[4] = 20;
    ASSERT_TRUE(host.send(peripheryRequest(0x00CD, 0x00, request)));
    ASSERT_TRUE(service.waitForLog("dataLen 20 refused"));
    EXPECT_EQ(fpgaLanCaptureLines(service).size(), lines);
    EXPECT_EQ(service.stop(), 0);
}
