// The FPGA parameter driver as the running service uses it, seen in the
// simulated FPGA's capture: the start-up write of every group and its
// enable pass, and the writes that follow a board pulled out and put back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChassisEdits.h"
#include "support/ServiceFixture.h"

using testsupport::occurrences;
using testsupport::ServiceFixture;
using testsupport::waitUntil;

namespace {

using Bytes = std::vector<uint8_t>;

// One frame of the capture sent over the LAN link, its raw header taken off.
struct LanFrame {
    Bytes bytes;
    uint8_t command() const { return bytes.size() > 16 ? bytes[16] : 0; }
    uint16_t counter() const { return static_cast<uint16_t>(bytes.at(19) | (bytes.at(20) << 8)); }
};

std::vector<LanFrame> lanFrames(const ServiceFixture& service) {
    std::vector<LanFrame> out;
    std::ifstream capture(service.root().at("/fpga-capture.log"));
    std::string line;
    while (std::getline(capture, line)) {
        // "<time> lan slot=.. board=.. chip=.. len=.. <hex>"
        if (line.find(" lan ") == std::string::npos) continue;
        const size_t hex = line.rfind(' ');
        if (hex == std::string::npos || line.size() - hex - 1 < 2 * 33) continue;
        LanFrame f;
        for (size_t i = hex + 1 + 64; i + 1 < line.size(); i += 2) {
            f.bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        }
        out.push_back(std::move(f));
    }
    return out;
}

// The index of the first frame at or after `from` with that command (and
// counter, for batch frames), or the frame count.
size_t find(const std::vector<LanFrame>& frames, size_t from, uint8_t command, int counter = -1) {
    for (size_t i = from; i < frames.size(); ++i) {
        if (frames[i].command() != command) continue;
        if (counter < 0 || frames[i].counter() == counter) return i;
    }
    return frames.size();
}

size_t count(const std::vector<LanFrame>& frames, size_t from, size_t to, uint8_t command) {
    return static_cast<size_t>(std::count_if(frames.begin() + static_cast<long>(from),
                                             frames.begin() + static_cast<long>(to),
                                             [command](const LanFrame& f) { return f.command() == command; }));
}

constexpr size_t kGroups = 2;        // the factory groups
constexpr size_t kLedBoardTypes = 2; // 0x87 (main board's output part) and 0x84

}  // namespace

TEST(DriverService, StartUpWritesEveryGroupThenEnablesTheScreens) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    std::vector<LanFrame> frames;
    // The enable pass's board frames follow the readiness line closely.
    ASSERT_TRUE(waitUntil([&] {
        frames = lanFrames(service);
        const size_t end = find(frames, 0, 0x49, 2);
        return end < frames.size() && count(frames, end, frames.size(), 0x38) >= kLedBoardTypes;
    }));

    // 256 invalid frames of 1450 bytes with their raw header.
    size_t at = find(frames, 0, 0x00);
    ASSERT_LE(at + 256, frames.size());
    const Bytes head{0x01, 0xF0, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0, 0, 0, 0, 0, 0, 0x7A, 0x05, 0x00};
    for (size_t i = at; i < at + 256; ++i) {
        ASSERT_EQ(frames[i].bytes.size() + 32, 1450u) << i;
        EXPECT_EQ(Bytes(frames[i].bytes.begin(), frames[i].bytes.begin() + 17), head) << i;
        EXPECT_TRUE(std::all_of(frames[i].bytes.begin() + 17, frames[i].bytes.end(), [](uint8_t b) { return b == 0; }));
    }
    at += 256;
    // Then the port-disable frame of each LED board type, for the invalid frames.
    size_t typeFrames = 0;
    bool tenPorts = false;
    for (; at < frames.size() && frames[at].command() == 0x38; ++at, ++typeFrames) {
        EXPECT_EQ(frames[at].bytes[4], 0);
        tenPorts = tenPorts || (frames[at].bytes[21] == 0xFF && frames[at].bytes[22] == 0x03);
    }
    EXPECT_EQ(typeFrames, kLedBoardTypes);
    EXPECT_TRUE(tenPorts);

    // The whole configuration: the group frames inside one batch of counter 0,
    // then the driver's own frames, the vsync batch taking counter 1.
    const size_t start0 = find(frames, at, 0x48);
    ASSERT_LT(start0, frames.size());
    EXPECT_EQ(frames[start0].counter(), 0);
    const size_t end0 = find(frames, start0, 0x49);
    ASSERT_LT(end0, frames.size());
    EXPECT_EQ(frames[end0].counter(), 0);
    EXPECT_EQ(count(frames, start0, end0, 0x49), 0u);
    EXPECT_GT(end0 - start0, 2 * kGroups) << "group frames between the batch frames";
    const size_t start1 = find(frames, end0, 0x48, 1);
    ASSERT_LT(start1, frames.size());
    EXPECT_EQ(count(frames, end0, start1, 0x48), 0u);
    const size_t end1 = find(frames, start1, 0x49, 1);
    ASSERT_LT(end1, frames.size());
    EXPECT_GE(occurrences(service.logText(), "SetParamToFpga end"), 1u);

    // Then (after its pause) the enable pass: batch 2 with one 0x81 per group, then
    // the port-disable frame of each valid output board with byte 4 = 1.
    const size_t start2 = find(frames, end1, 0x48, 2);
    const size_t end2 = find(frames, start2, 0x49, 2);
    ASSERT_LT(end2, frames.size());
    EXPECT_EQ(count(frames, start2, end2, 0x81), kGroups);
    size_t enabled = 0;
    for (size_t i = end2; i < frames.size(); ++i) {
        if (frames[i].command() != 0x38) continue;
        EXPECT_EQ(frames[i].bytes[4], 1);
        ++enabled;
    }
    EXPECT_EQ(enabled, 2u) << "the 0x87 part at 24 and the 0x84 board at 25";
    EXPECT_EQ(service.stop(), 0);
}

TEST(DriverService, ABoardPulledOutAndPutBackRewritesTheGroups) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const size_t writes = occurrences(service.logText(), "SetParamToFpga end");
    const size_t before = lanFrames(service).size();

    // Pulled out: {23, 28} for all groups, one write.
    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", false));
    ASSERT_TRUE(service.waitForLog("board pullout,slot = 0x11")) << service.logText();
    // Other reactions to the same report (signal and clip changes) may
    // write too; the pull-out's own write is among them.
    ASSERT_TRUE(waitUntil([&] { return occurrences(service.logText(), "SetParamToFpga end") >= writes + 1; }))
        << service.logText();
    std::vector<LanFrame> frames;
    ASSERT_TRUE(waitUntil([&] {
        frames = lanFrames(service);
        return find(frames, before, 0x5C) < frames.size();
    })) << "the gamut frame of id 28";
    const size_t batch = find(frames, before, 0x48);
    ASSERT_LT(batch, find(frames, before, 0x5C));
    EXPECT_LT(find(frames, batch, 0x49), find(frames, before, 0x5C));
    const size_t afterPull = frames.size();

    // Put back: {23, 28} again, then the ids of an inserted input board.
    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", true));
    ASSERT_TRUE(waitUntil([&] {
        return occurrences(service.logText(), "board insert,slot = 0x11,boardType = 0x11") == 2;
    })) << service.logText();
    ASSERT_TRUE(waitUntil([&] { return occurrences(service.logText(), "SetParamToFpga end") >= writes + 3; }))
        << service.logText();
    ASSERT_TRUE(waitUntil([&] {
        frames = lanFrames(service);
        return find(frames, afterPull, 0x5C) < frames.size();
    }));
    EXPECT_LT(find(frames, afterPull, 0x48), frames.size());
    EXPECT_EQ(service.stop(), 0);
}
