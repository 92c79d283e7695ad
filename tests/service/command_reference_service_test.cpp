// The examples of docs/command-reference.md, one per command family, sent
// byte for byte from the page to the running service: each does what the
// page says (its log line, the block a host reads after it, its answer).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/BlockRead.h"
#include "support/Bytes.h"
#include "support/HostClient.h"
#include "support/ServiceFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct SExample {
    Bytes send;
    Bytes answer;  // empty: the page shows none
};

// Every fenced block of the page that begins with "send": its hex bytes,
// and those of its "answer" lines.
std::vector<SExample> pageExamples() {
    const char* source = std::getenv("TAMRIK_SOURCE_DIR");
    if (source == nullptr) return {};
    std::ifstream in(std::string(source) + "/docs/command-reference.md");
    std::vector<SExample> examples;
    std::string line;
    bool inFence = false;
    Bytes* into = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            inFence = !inFence;
            into = nullptr;
            continue;
        }
        if (!inFence) continue;
        std::string rest = line;
        if (line.rfind("send ", 0) == 0) {
            examples.emplace_back();
            into = &examples.back().send;
            rest = line.substr(5);
        } else if (line.rfind("answer ", 0) == 0 && !examples.empty()) {
            into = &examples.back().answer;
            rest = line.substr(7);
        } else if (line.rfind("       ", 0) != 0) {
            into = nullptr;
        }
        if (into == nullptr) continue;
        std::istringstream hex(rest);
        std::string byte;
        while (hex >> byte) into->push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return examples;
}

std::string textAt(const Bytes& block, size_t at, size_t width) {
    if (block.size() < at + width) return "<short block>";
    const std::string field(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + width));
    return field.substr(0, field.find('\0'));
}

}  // namespace

TEST(CommandReferenceService, EachFamilysExampleDoesWhatThePageSays) {
    const std::vector<SExample> examples = pageExamples();
    ASSERT_EQ(examples.size(), 5u) << "the page's examples: one per family, and the canvas mode's answer";
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));

    // Class 0x00: the rename asks for an answer and gets none: the next frame
    // on the connection is the read's own answer.
    ASSERT_TRUE(host.send(examples[0].send));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame001100:SSetDeviceName name=Lobby")) << service.logText();
    EXPECT_EQ(textAt(testsupport::readBlock(host, 0x0060), 106, 64), "Lobby");

    // Class 0x04: the first HDMI input's name.
    ASSERT_TRUE(host.send(examples[1].send));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame040100:SSetVibVideoName slot=0x11, boardType=0x11, "
                                   "boardIdx=0x00, videoType=0x11, videoIdx=0x00, name=Camera 1"))
        << service.logText();
    const Bytes names = testsupport::readBlock(host, 0x0001, {1, 0, 0, 0, 0x11, 0, 0x11, 0});
    EXPECT_EQ(textAt(names, 32 + 8, 64), "Camera 1");

    // Class 0x0B: net port 1's backup flag, bit 1 of byte 10 of its entry.
    ASSERT_TRUE(host.send(examples[2].send));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame0b3100:SSetOutputPortBackup  portIdx=0x01, flag=1"))
        << service.logText();
    const Bytes ports = testsupport::readBlock(host, 0x00A1, {1, 0, 0, 0, 0x19, 0, 0x84, 0});
    ASSERT_GE(ports.size(), 32u);
    const size_t entry = testsupport::le32(ports, 8);
    ASSERT_EQ(entry, 12u);
    int found = 0;
    for (size_t at = 32; at + entry <= ports.size(); at += entry) {
        if (testsupport::le16(ports, at + 5) != 1) continue;
        ++found;
        EXPECT_EQ(ports[at + 10] & 0x02, 0x02) << "the backup flag";
    }
    EXPECT_EQ(found, 1) << "net port 1 reported once";

    // Class 0x10: group 0's name.
    ASSERT_TRUE(host.send(examples[3].send));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame107000:SSetOGName groupIdx=0,,name=Main wall"))
        << service.logText();
    EXPECT_EQ(textAt(testsupport::readBlock(host, 0x0038, {1, 0}), 32 + 1, 64), "Main wall");

    // The canvas mode of a group the device does not have: status 10, the
    // answer byte for byte as the page shows it.
    ASSERT_FALSE(examples[4].answer.empty());
    ASSERT_TRUE(host.send(examples[4].send));
    EXPECT_EQ(host.read(examples[4].answer.size()), examples[4].answer);
    EXPECT_EQ(service.stop(), 0);
}
