// The running service: a host captures a screen into preset 5, loads it
// back while a second load is refused busy, and lets a polled scene group
// play it, over TCP; and loads run while the simulated chassis pulls and
// plugs boards under them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/BlockRead.h"
#include "support/ChassisEdits.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"

namespace {

// Every preset command asks for an answer; only refusals give one.
std::vector<uint8_t> presetCommand(uint16_t mainType, uint8_t sub, const std::vector<uint8_t>& payload,
                                   uint16_t requestId) {
    return testsupport::buildCommandFrame(mainType, sub, payload, 0x04, requestId);
}

// Whether work kind 19 (a preset load) is busy, as a host reads it: bit 19
// of the work bits at offset 248 of the basic block (0x0060), read over UDP
// (no pushes arrive there).
bool presetLoadBusy(testsupport::HostClient& udp) {
    if (!udp.send(testsupport::blockReadFrame(0x0060))) return true;
    const std::vector<uint8_t> answer = udp.readOnce(5000);
    if (answer.size() < 8 + 252) return true;
    return (answer[8 + 250] & (1u << 3)) != 0;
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

// Each load's jobs (the worker, its progress thread and the saves they ask
// for) run while the FPGA's status reports pull the input and the net-port
// board out and plug them back in: every load ends, every flip is seen, the
// boards are back and saved, and the service stops cleanly. A walk of the
// board list off the loop aborts a debug build (the fixture shows its
// stack); under the thread sanitizer a race of the walk with the reports
// is reported.
TEST(PresetSceneService, LoadsRunWhileBoardsArePulledAndPlugged) {
    using testsupport::occurrences;
    constexpr size_t kRounds = 5;
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));
    testsupport::HostClient udp;
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(host.send(presetCommand(0x1007, 0x05, {0, 5, 0, 0}, 0x72A9)));  // capture preset 5
    const std::vector<uint8_t> captured = testsupport::readBlock(host, 0x0048, {0, 5, 0});
    ASSERT_GE(captured.size(), 26u);
    ASSERT_EQ(captured.at(23), 0) << "preset 5 holds a scene";

    const char* const pulls[] = {"board pullout,slot = 0x11", "board pullout,slot = 0x19"};
    const char* const inserts[] = {"board insert,slot = 0x11,boardType = 0x11",
                                   "board insert,slot = 0x19,boardType = 0x84"};
    const std::string started = service.logText();
    const size_t insertsBefore[] = {occurrences(started, inserts[0]), occurrences(started, inserts[1])};
    for (size_t round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return !presetLoadBusy(udp); })) << "load " << round - 1 << " ended";
        ASSERT_TRUE(host.send(presetCommand(0x1002, 0x00, {0, 5, 0}, static_cast<uint16_t>(0x0700 + round))));
        for (const char* board : {"HDMIx4In", "RJ45x10Netport"}) {
            ASSERT_TRUE(testsupport::setBoardValid(service, board, false));
        }
        for (const char* pull : pulls) {
            ASSERT_TRUE(service.waitForLogCount(pull, round)) << pull << " in round " << round;
        }
        for (const char* board : {"HDMIx4In", "RJ45x10Netport"}) {
            ASSERT_TRUE(testsupport::setBoardValid(service, board, true));
        }
        for (size_t b = 0; b < 2; ++b) {
            ASSERT_TRUE(service.waitForLogCount(inserts[b], insertsBefore[b] + round))
                << inserts[b] << " in round " << round;
        }
    }
    ASSERT_TRUE(service.waitForLogCount("load preset end", kRounds)) << service.logText();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !presetLoadBusy(udp); }));
    EXPECT_EQ(occurrences(service.logText(), "load preset start"), kRounds) << "no load was refused busy";

    // Both boards are back: a save of every output board, asked for now,
    // writes the net-port board's file.
    const size_t saved = occurrences(service.logText(), "save output board param");
    ASSERT_TRUE(host.send(presetCommand(0x1002, 0x00, {0, 5, 0}, 0x07FF)));
    ASSERT_TRUE(service.waitForLogCount("load preset end", kRounds + 1));
    EXPECT_TRUE(service.waitForLogCount("save output board param", saved + 1)) << service.logText();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}
