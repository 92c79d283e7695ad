// The running service: a host captures a screen into preset 5, loads it
// back while a second load is refused busy, and lets a polled scene group
// play it, over TCP.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace {

// Every preset command asks for an answer; only refusals give one.
std::vector<uint8_t> presetCommand(uint16_t mainType, uint8_t sub, const std::vector<uint8_t>& payload,
                                   uint16_t requestId) {
    return testsupport::buildCommandFrame(mainType, sub, payload, 0x04, requestId);
}

}  // namespace

TEST(PresetSceneService, CaptureLoadAndPlayAPresetScene) {
    testsupport::ServiceFixture service;
    // The device's waits at their full length, as the loop meets them there.
    service.setWaitPercent(100);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));
    // Reads are held back until the device is ready: wait for the first.
    const std::vector<uint8_t> scene5 = {0, 5, 0};
    std::vector<uint8_t> before;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (before.empty() && std::chrono::steady_clock::now() < deadline)
        before = testsupport::readBlock(host, 0x0048, scene5, 2000);
    ASSERT_GE(before.size(), 26u);
    EXPECT_EQ(before.at(23), 1) << "a fresh preset is empty";

    // Capture: no answer, so the next answer is the read's.
    ASSERT_TRUE(host.send(presetCommand(0x1007, 0x05, {0, 5, 0, 0}, 0x72A9)));
    const std::vector<uint8_t> after = testsupport::readBlock(host, 0x0048, scene5);
    ASSERT_GE(after.size(), 26u);
    EXPECT_EQ(after.at(23), 0);
    EXPECT_EQ(after.at(24), 5);
    EXPECT_EQ(after.at(25), 0);

    // The load answers nothing; one sent while it runs is refused busy.
    ASSERT_TRUE(host.send(presetCommand(0x1002, 0x00, {0, 5, 0}, 0x07B3)));
    ASSERT_TRUE(host.send(presetCommand(0x1002, 0x00, {0, 5, 0}, 0x07B9)));
    std::vector<uint8_t> busy = host.read(36);
    ASSERT_EQ(busy.size(), 36u);
    busy[7] = 0;  // checksum
    std::vector<uint8_t> expected = {0xEF, 0, 0, 0x24, 0, 0, 0, 0, 0xB9, 0x07, 0x02, 0x10, 0};
    expected.resize(36, 0);
    expected[20] = 13;
    EXPECT_EQ(busy, expected);
    ASSERT_TRUE(service.waitForLog("load preset end"));
    EXPECT_TRUE(service.waitForLog("CLoadPresetSceneEvent: progress="));

    // A polled scene group listing preset 5 plays it.
    std::vector<uint8_t> list = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 5, 0, 1, 0, 0, 0, 0, 0};
    ASSERT_TRUE(host.send(presetCommand(0x1008, 0x06, list, 0x0806)));
    ASSERT_TRUE(host.send(presetCommand(0x1008, 0x03, {0, 0, 0, 0, 0, 0, 1}, 0x0803)));
    EXPECT_TRUE(service.waitForLog("Last Load Preset: 5"));
    host.close();
    EXPECT_EQ(service.stop(), 0);
}
