// The running service: a host creates output groups until both indices are
// taken, removes one, creates it again and renames a group, over TCP.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/BlockRead.h"

namespace {

// Builds command frames and payloads for one live host session, in which each step relies on the
// group count the previous one left. Answers are read before the next command goes out, and block
// reads then confirm the resulting state.
std::vector<uint8_t> command(uint16_t mainType, uint8_t sub, const std::vector<uint8_t>& payload, uint8_t flags) {
    return testsupport::buildCommandFrame(mainType, sub, payload, flags);
}

using testsupport::readBlock;

// Sizes are stored low byte first: 1920 is 0x0780, so byte 72 holds 0x80 and byte 73 holds 0x07.
std::vector<uint8_t> createPayload() {
    std::vector<uint8_t> p(84, 0);
    p[0] = 1;
    std::memcpy(p.data() + 4, "LED A", 5);
    p[72] = 0x80;  // 1920
    p[73] = 0x07;
    p[76] = 0x38;  // 1080
    p[77] = 0x04;
    p[82] = 1;
    p[83] = 1;
    return p;
}

// The caller supplies the checksum as a literal, so it is compared with the service's answer and
// not recomputed here.
std::vector<uint8_t> answer(uint8_t checksum, uint8_t status, uint16_t value) {
    std::vector<uint8_t> a = {0xEF, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, checksum, 0x34, 0x12, 0x0C, 0x10, 0x01};
    a.resize(36, 0);
    a[20] = status;
    a[22] = static_cast<uint8_t>(value);
    a[23] = static_cast<uint8_t>(value >> 8);
    return a;
}

bool contains(const std::vector<uint8_t>& block, const std::string& text) {
    return std::search(block.begin(), block.end(), text.begin(), text.end()) != block.end();
}

}  // namespace

TEST(OutputGroupService, AHostFillsRemovesAndRefillsTheGroupIndices) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));
    // Reads are held back until the device is ready: wait for the first.
    std::vector<uint8_t> groups;
    // An empty read means no answer yet and is retried; the deadline is tested only between reads,
    // so the last one may overrun it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (groups.empty() && std::chrono::steady_clock::now() < deadline) groups = readBlock(host, 0x004A, {}, 2000);
    // Guards the read of byte 12, the starting count below: a count of 1 leads to one create, 2 to
    // none.
    ASSERT_GE(groups.size(), 13u);

    // Create until both indices are taken; the next is refused.
    for (uint8_t count = groups[12]; count < 2; ++count) {
        ASSERT_TRUE(host.send(command(0x100c, 0x01, createPayload(), 0x04)));
        const std::vector<uint8_t> made = host.read(36);
        ASSERT_EQ(made.size(), 36u);
        EXPECT_EQ(made[20], 0);
    }
    ASSERT_TRUE(host.send(command(0x100c, 0x01, createPayload(), 0x04)));
    // A refusal carries status 12, with 0xFFFF where a successful create returns the index.
    EXPECT_EQ(host.read(36), answer(0x80, 12, 0xFFFF));
    EXPECT_TRUE(service.waitForLog("cann't new outputGroup"));
    EXPECT_EQ(readBlock(host, 0x0060).at(40), 2);

    // A removal answers nothing, even when asked.
    ASSERT_TRUE(host.send(command(0x100c, 0x02, {1}, 0x04)));
    // With no answer to read, the log line shows the removal was reached before the count is
    // checked.
    EXPECT_TRUE(service.waitForLog("SDeleteOg groupIdx=1"));
    EXPECT_EQ(readBlock(host, 0x0060).at(40), 1);

    ASSERT_TRUE(host.send(command(0x100c, 0x01, createPayload(), 0x04)));
    // The new group takes index 1, the one just freed.
    EXPECT_EQ(host.read(36), answer(0xF7, 0, 1));
    EXPECT_EQ(readBlock(host, 0x0060).at(40), 2);

    // Byte 0 stays zero to select group 0; the name starts at byte 1.
    std::vector<uint8_t> rename(65, 0);
    std::memcpy(rename.data() + 1, "Left", 4);
    ASSERT_TRUE(host.send(command(0x100c, 0x03, rename, 0)));
    // Group 0's name block.
    EXPECT_TRUE(contains(readBlock(host, 0x0038, {1, 0}, 3000), "Left"));
    host.close();
    EXPECT_EQ(service.stop(), 0);
}
