// The running service: receiving-card parameter files kept in the device are
// listed at start-up with ids from 0, saved into the cards through the FPGA
// link, and deleted, as block 0x008F shows.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/BlockRead.h"
#include "support/Bytes.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace {

using RcvBytes = std::vector<uint8_t>;

RcvBytes rcvFileRequest(uint8_t sub, uint16_t id) {
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0086;
    spec.subCmdNum = sub;
    return testsupport::buildHostFrame(spec, {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)});
}

// The ids and names of block 0x008F's name list.
std::vector<std::pair<uint16_t, std::string>> rcvStoredFiles(testsupport::HostClient& host) {
    const RcvBytes block = testsupport::readBlock(host, 0x008F, {2});
    std::vector<std::pair<uint16_t, std::string>> out;
    if (block.size() < 32) return out;
    const uint16_t count = testsupport::le16(block, 13);
    for (size_t k = 0; k < count && 32 + 70 * (k + 1) <= block.size(); ++k) {
        const size_t at = 32 + 70 * k;
        out.emplace_back(testsupport::le16(block, at), std::string(reinterpret_cast<const char*>(&block[at + 6])));
    }
    return out;
}

// The frames in the FPGA capture that carry a file's bytes to the cards.
size_t rcvCardFrames(const testsupport::ServiceFixture& service) {
    std::ifstream capture(service.root().at("/fpga-capture.log"));
    std::string hexRun;
    for (size_t i = 0; i < 512; ++i) hexRun += "5a";
    size_t frames = 0;
    for (std::string line; std::getline(capture, line);) {
        if (line.find(" lan ") != std::string::npos && line.find(hexRun) != std::string::npos) ++frames;
    }
    return frames;
}

}  // namespace

TEST(RcvFileService, StoredFilesAreListedSavedAndDeleted) {
    testsupport::ServiceFixture service;
    // Three save items of 1536 bytes; the same bytes give three send packets.
    service.root().writeFile("/data/local/rcvcmd/a.rcvcmd", std::string(3 * 1536, 'Z'));
    service.root().writeFile("/data/local/rcvbp/b.rcvbp", "x");
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    EXPECT_TRUE(service.waitForLog("loadRcvFileInDevice rcvfile name = b.rcvbp"));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    EXPECT_EQ(rcvStoredFiles(host),
              (std::vector<std::pair<uint16_t, std::string>>{{0, "a.rcvcmd"}, {1, "b.rcvbp"}}));

    ASSERT_TRUE(host.send(rcvFileRequest(0x03, 0)));
    ASSERT_TRUE(service.waitForLog("end save rcv param")) << service.logText();
    // A finished save reads 100 once, then 0.
    const RcvBytes first = testsupport::readBlock(host, 0x008F, {1});
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(first[31], 100);
    EXPECT_EQ(testsupport::readBlock(host, 0x008F, {1}).at(31), 0);
    EXPECT_TRUE(service.logText().find("rcvfile ID=0 name=a.rcvcmd save") != std::string::npos);

    ASSERT_TRUE(host.send(rcvFileRequest(0x04, 1)));
    ASSERT_TRUE(service.waitForLog("deleteRecieveCardParamFile：Delete ")) << service.logText();
    EXPECT_EQ(rcvStoredFiles(host), (std::vector<std::pair<uint16_t, std::string>>{{0, "a.rcvcmd"}}));
    EXPECT_FALSE(std::ifstream(service.root().at("/data/local/rcvbp/b.rcvbp")).good());
    // Three send packets and three save items went to every port's cards; the
    // last may still wait in the LAN output queue when the save's job ends.
    EXPECT_TRUE(testsupport::waitUntil([&] { return rcvCardFrames(service) >= 6; }));
    host.close();
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(rcvCardFrames(service), 6u);
}
