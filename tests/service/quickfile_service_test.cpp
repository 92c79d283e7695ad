// A host keeps a quick file on the running service: written in pieces by
// 0x000802, checked by 0x000803 (the result read in block 0x008D), read
// back by 0x000804 as 0x00FB fragments and released by 0x000801.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "util/Crc32.h"

namespace quickfilesvc {

using Bytes = std::vector<uint8_t>;

Bytes quickHead(uint32_t start, uint32_t len, uint32_t word) {
    return testsupport::quickFileHead(start, len, word, 0x42);  // info byte echoed back
}

// Low byte first. The top byte is made unsigned before its shift, because a byte of 0x80 or more
// moved up 24 places would not fit a signed int. The caller must make sure that at + 3 lies inside
// b.
uint32_t quickLe32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Reads block 0x008D of group 0 until it matches or the time is up.
Bytes waitForSaveFileInfo(testsupport::HostClient& host, const std::function<bool(const Bytes&)>& done) {
    // Bounded by time, not by tries: a loaded machine answers slowly.
    Bytes block;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        block = testsupport::readBlock(host, 0x008D, {0, 0});
        // The 39 bytes let done read the four-byte value at 35 to 38 without its own size check.
        if (block.size() >= 39 && done(block)) return block;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // On a timeout the last full block is still returned though done never accepted it, so callers
    // must check the value again; an empty result means the last read was too short.
    return block.size() >= 39 ? block : Bytes{};
}

}  // namespace quickfilesvc

using namespace quickfilesvc;

TEST(QuickFileService, WrittenCheckedReadAndReleased) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));

    Bytes data(600);
    // 13 is odd, so the pattern repeats only after 256 bytes and data taken from a slightly wrong
    // offset will not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    Bytes write = quickHead(0, 600, 600);
    write.insert(write.end(), data.begin(), data.end());
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x0008, 0x02, write, 0)));
    const Bytes written = waitForSaveFileInfo(host, [](const Bytes& b) { return quickLe32(b, 35) == 600; });
    ASSERT_GE(written.size(), 39u);
    EXPECT_EQ(quickLe32(written, 35), 600u) << service.logText();
    EXPECT_EQ(written[10], 0x42);
    const std::string tail = "/videoProcessor/quickFile/ogComplexLayout/og0/complexLayout.bin";
    std::string path = service.root().at("/tmp" + tail);
    // The file may be under either temporary root; the path settled here is also the one watched
    // after the release.
    if (!std::filesystem::exists(path)) path = service.root().at("/data/local/tmp" + tail);
    ASSERT_EQ(std::filesystem::file_size(path), 600u);

    // Covers bytes 100 to 599, so the check starts inside the file and runs to its end.
    const uint32_t crc = CCrc32().update(data.data() + 100, 500, true);
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x0008, 0x03, quickHead(100, 500, crc), 0)));
    // Byte 34 must leave zero before its value means anything; if it never does, the comparison
    // with 3 fails.
    const Bytes checked = waitForSaveFileInfo(host, [](const Bytes& b) { return b[34] != 0; });
    ASSERT_GE(checked.size(), 39u) << "no save-file information after the check";
    EXPECT_EQ(checked[34], 3) << "the check found the CRC equal";

    Bytes read = quickHead(550, 50, 0);
    read.resize(32);
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x0008, 0x04, read, 0, 0x4321)));
    // 26 bytes of frame header, 40 of fields and the 50 asked for: 116 in all, with the data
    // starting at 66.
    const Bytes fragment = host.read(26 + 90);
    ASSERT_EQ(fragment.size(), 116u);
    EXPECT_EQ(fragment[0], 0xFB);
    EXPECT_EQ(fragment[16] | fragment[17] << 8, 0x4321);
    EXPECT_EQ(quickLe32(fragment, 26 + 28), 550u);
    EXPECT_EQ(quickLe32(fragment, 26 + 32), 600u);
    // The CRC is of this fragment's 50 bytes alone, while the field before it holds the whole
    // file's 600.
    EXPECT_EQ(quickLe32(fragment, 26 + 36), CCrc32().update(data.data() + 550, 50, true));
    EXPECT_TRUE(std::equal(fragment.begin() + 66, fragment.end(), data.begin() + 550));

    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x0008, 0x01, Bytes(24, 0), 0)));
    // The test reads no answer to the release, so it polls for up to about five seconds until the
    // file is gone.
    for (int i = 0; i < 100 && std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(path));
}
