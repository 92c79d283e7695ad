// The running service, with the device's waits at their full length, through
// the paths whose file work once ran on the main loop: a restore and an
// import of a package holding a quick file (the quick file and thumbnails are
// restored before the loop applies the groups), and the project file's
// transfer on the main board (0x0006: its pieces, check and read-backs run on
// the flash operator's lane). With the debug build's off-loop assertions a
// door left open aborts the service here.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"
#include "util/Crc32.h"

namespace loopdoors {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kManualDir = "/data/local/videoProcessor/backUpData/manualBackUp";
constexpr const char* kWebImportDir = "/data/local/web/backupData/import";
constexpr const char* kQuickFileTail = "/videoProcessor/quickFile/ogComplexLayout/og0/complexLayout.bin";

// 0x000802: the whole quick file of group 0 in one piece.
Bytes quickFileWrite(const Bytes& data) {
    Bytes b(36, 0);
    const auto len = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) {
        b[28 + i] = static_cast<uint8_t>(len >> (8 * i));
        b[32 + i] = static_cast<uint8_t>(len >> (8 * i));
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Where the service keeps group 0's quick file (its temporary directory).
std::string liveQuickFile(const testsupport::ServiceFixture& service) {
    const std::string tmp = service.root().at(std::string("/tmp") + kQuickFileTail);
    return fs::exists(fs::path(tmp).parent_path().parent_path()) ? tmp
                                                                 : service.root().at(std::string("/data/local/tmp") + kQuickFileTail);
}

std::string readPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool holdsBytes(const std::string& path, const Bytes& data) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != data.size()) return false;
    return readPath(path) == std::string(data.begin(), data.end());
}

// 0x0006 to the main board's file space (board type 0xF0, target 4).
Bytes flashPiece(uint8_t op, uint32_t address, uint32_t length, const Bytes& data = {}) {
    Bytes p(23, 0);
    p[2] = 0xF0;
    p[6] = 4;
    p[14] = op;
    for (int i = 0; i < 4; ++i) {
        p[15 + i] = static_cast<uint8_t>(address >> (8 * i));
        p[19 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    p.insert(p.end(), data.begin(), data.end());
    return testsupport::buildCommandFrame(0x0006, 0x00, p, 0);
}

Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

}  // namespace loopdoors

using namespace loopdoors;

// A started service, ready for hosts, at device waits of 100 %, and one host
// connected over TCP.
class LoopDoorsService : public ::testing::Test {
protected:
    void SetUp() override {
        service.setWaitPercent(100);
        ASSERT_TRUE(service.start()) << service.logText();
        ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
        ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    }

    testsupport::ServiceFixture service;
    testsupport::HostClient host;
};

TEST_F(LoopDoorsService, ARestoreAndAnImportBringTheQuickFileBack) {

    Bytes data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x0008, 0x02, quickFileWrite(data), 0)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return holdsBytes(liveQuickFile(service), data); })) << service.logText();
    const std::string live = liveQuickFile(service);

    // A manual backup holds the quick file beside group 0's file.
    Bytes name(32, 0);
    name[0] = 'q';
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x0020, 0x02, name, 0x04)));
    const Bytes answer = host.read(36, 10000);
    ASSERT_EQ(answer.size(), 36u) << service.logText();
    EXPECT_EQ(answer[20] | answer[21] << 8, 0);
    const std::string package = service.root().at(std::string(kManualDir) + "/q_idx0.zip");
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(package); })) << service.logText();
    ASSERT_TRUE(service.waitForLog("manualBackUp")) << service.logText();
    ASSERT_NE(readPath(package).find("quickfile/id0/complexLayout.bin"), std::string::npos);

    // A restore of it puts the quick file back where the device keeps it.
    const size_t loadsBefore = testsupport::occurrences(service.logText(), "LoadOGQuickFile start");
    fs::remove(live);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return host.send(testsupport::buildCommandFrame(0x0020, 0x04, {1, 0, 0, 0, 0, 0, 0, 0}, 0)) &&
               service.waitForLog("backUpLoadParam start", 1000);
    })) << service.logText();
    ASSERT_TRUE(service.waitForLog("backUpLoadParam end")) << service.logText();
    EXPECT_TRUE(testsupport::waitUntil([&] { return holdsBytes(live, data); })) << service.logText();

    // An import of the same package does too.
    fs::remove(live);
    fs::create_directories(service.root().at(kWebImportDir));
    fs::copy_file(package, service.root().at(std::string(kWebImportDir) + "/backup.zip"));
    // The import waits its turn: while the restore still holds the lane of
    // whole-state work (its save and its progress after the load), a notice
    // is refused as busy and changes nothing.
    const size_t loadsStarted = testsupport::occurrences(service.logText(), "backUpLoadParam start");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return host.send(testsupport::buildCommandFrame(0x001C, 0x01, {4, 0, 0}, 0)) &&
               service.waitForLogCount("backUpLoadParam start", loadsStarted + 1, 1000);
    })) << service.logText();
    ASSERT_TRUE(service.waitForLog("importBackupFile success!")) << service.logText();
    EXPECT_TRUE(holdsBytes(live, data)) << service.logText();
    EXPECT_EQ(testsupport::occurrences(service.logText(), "LoadOGQuickFile start"), loadsBefore + 4)
        << "each load restores both groups' quick files";
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

// A project file in two pieces, its check, a flood of checks behind it from
// the same connection (at most one waits, the rest are dropped) and a
// read-back, which sees the checked file.
TEST_F(LoopDoorsService, AProjectFileIsWrittenCheckedAndReadBack) {

    Bytes data(2048);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 11 + 3);
    const Bytes second(data.begin() + 1024, data.end());
    ASSERT_TRUE(host.send(flashPiece(0x21, 0xA00000, 0x100000)));
    ASSERT_TRUE(host.send(flashPiece(0x86, 0xA00000, 1024, Bytes(data.begin(), data.begin() + 1024))));
    ASSERT_TRUE(host.send(flashPiece(0x86, 0xA00400, 1024, second)));
    ASSERT_TRUE(host.send(flashPiece(0x04, 0xA00000, 2048, le32(CCrc32().update(data.data(), static_cast<uint32_t>(data.size()), true)))));
    const Bytes stale = flashPiece(0x04, 0xA00000, 0x100000, le32(0));
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(host.send(stale));
    ASSERT_TRUE(host.send(flashPiece(0x44, 0xA00400, 1024)));
    const Bytes answer = host.read(8 + 1024, 30000);
    ASSERT_EQ(answer.size(), 8u + 1024u) << service.logText();
    EXPECT_EQ(answer[0], 7);
    EXPECT_EQ(Bytes(answer.begin() + 8, answer.end()), second);
    EXPECT_EQ(service.root().readFile("/data/local/PavoProject"), std::string(data.begin(), data.end()));
    host.close();
    EXPECT_EQ(service.stop(), 0);
}
