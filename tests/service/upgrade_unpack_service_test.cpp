// A main-board upgrade in the running service: the package is read off the
// loop (a host's heartbeat is answered at once after the start), and an
// unpack that would inflate for minutes ends with the service's stop.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"
#include "util/Wire.h"

namespace upgradeunpackservicetest {

using testsupport::kHeartbeat;

constexpr const char* kPackage = "/data/local/videoProcessor/update/Belmor.upgrade.fw";
// Start one chip: slot 0x00F0, the main board, chip type 3, index 0.
const std::vector<uint8_t> kStartMainBoard = {0x00, 0x01, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0x03, 0x00};

// Writes a package of one program whose data comes in pieces, keeping the
// CRC-32 trailer as it goes; runs of zeros may be left as holes.
class PackageWriter {
public:
    PackageWriter(const std::string& path, uint8_t boardType, uint8_t chipType, uint64_t dataLength)
        : m_out(path, std::ios::binary | std::ios::trunc) {
        std::vector<uint8_t> head(304 + 572, 0);
        head[21] = 0x22;
        uint8_t* block = head.data() + 304;
        wire::store32(block, static_cast<uint32_t>(572 + dataLength));
        block[5] = 1;
        block[12] = 1;  // the main board's chips carry kind 1
        wire::store32(block + 156, static_cast<uint32_t>(dataLength));
        block[552] = boardType;
        block[554] = chipType;
        put(head.data(), head.size());
    }
    void put(const uint8_t* data, size_t n) {
        m_out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        m_crc = ::crc32(m_crc, data, static_cast<uInt>(n));
    }
    void put(const std::vector<uint8_t>& bytes) { put(bytes.data(), bytes.size()); }
    // n zero bytes as a hole: nothing is written to the disk for them.
    void zeros(uint64_t n) {
        static const std::vector<uint8_t> chunk(1 << 20, 0);
        static const uLong chunkCrc = ::crc32(0L, chunk.data(), static_cast<uInt>(chunk.size()));
        m_out.seekp(static_cast<std::streamoff>(m_out.tellp()) + static_cast<std::streamoff>(n));
        for (; n >= chunk.size(); n -= chunk.size()) m_crc = ::crc32_combine(m_crc, chunkCrc, chunk.size());
        m_crc = ::crc32(m_crc, chunk.data(), static_cast<uInt>(n));
    }
    void finish() {
        uint8_t trailer[4];
        wire::store32(trailer, static_cast<uint32_t>(m_crc));
        m_out.write(reinterpret_cast<const char*>(trailer), 4);
        m_out.close();
    }

private:
    std::ofstream m_out;
    uLong m_crc = ::crc32(0L, Z_NULL, 0);
};

// Raw deflate of the bytes from a fresh stream, ending on a byte boundary
// (full flush) or as the last block: pieces made so can be laid end to end.
std::vector<uint8_t> deflatePiece(const std::vector<uint8_t>& data, bool last) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::vector<uint8_t> tarHeader(const std::string& name, uint64_t size) {
    std::vector<uint8_t> h(512, 0);
    std::memcpy(h.data(), name.data(), name.size());
    std::snprintf(reinterpret_cast<char*>(&h[100]), 8, "%07o", 0644u);
    std::snprintf(reinterpret_cast<char*>(&h[124]), 12, "%011llo", static_cast<unsigned long long>(size));
    h[156] = '0';
    std::memcpy(&h[257], "ustar", 6);
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : h) sum += b;
    std::snprintf(reinterpret_cast<char*>(&h[148]), 8, "%06o", sum);
    return h;
}

// A tar.gz of `entries` entries named "../z<i>" (refused, so only inflated
// and skipped) of almost 4 GiB each, made from one compressed MiB laid end
// to end. Each MiB starts with 5 KiB of noise, so that it inflates some
// 150:1, inside the unpack's 200:1 bound (zeros alone, some 1000:1, are
// refused within the first hundred MiB): some 27 MB of gzip per entry,
// seconds of inflating.
void putZeroEntriesArchive(PackageWriter& out, int entries, uint64_t& length) {
    constexpr uint64_t kChunk = 1 << 20;
    constexpr uint64_t kEntry = 4095 * kChunk;
    std::vector<uint8_t> chunk(kChunk, 0);
    uint32_t noise = 0x2545F491;
    for (size_t i = 0; i < 5 * 1024; ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        chunk[i] = static_cast<uint8_t>(noise);
    }
    const std::vector<uint8_t> zeroPiece = deflatePiece(chunk, false);
    const uLong zeroCrc = ::crc32(0L, chunk.data(), kChunk);
    const std::vector<uint8_t> gzHead = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    out.put(gzHead);
    length = gzHead.size();
    uLong crc = ::crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    for (int e = 0; e < entries; ++e) {
        const std::vector<uint8_t> header = tarHeader("../z" + std::to_string(e), kEntry);
        const std::vector<uint8_t> piece = deflatePiece(header, false);
        out.put(piece);
        length += piece.size();
        crc = ::crc32(crc, header.data(), static_cast<uInt>(header.size()));
        for (uint64_t i = 0; i < kEntry / kChunk; ++i) {
            out.put(zeroPiece);
            crc = ::crc32_combine(crc, zeroCrc, kChunk);
        }
        length += zeroPiece.size() * (kEntry / kChunk);
        total += header.size() + kEntry;
    }
    const std::vector<uint8_t> end(1024, 0);
    const std::vector<uint8_t> last = deflatePiece(end, true);
    out.put(last);
    crc = ::crc32(crc, end.data(), static_cast<uInt>(end.size()));
    total += end.size();
    uint8_t trailer[8];
    wire::store32(trailer, static_cast<uint32_t>(crc));
    wire::store32(trailer + 4, static_cast<uint32_t>(total));
    out.put(trailer, 8);
    length += last.size() + 8;
}

class UpgradeUnpackService : public ::testing::Test {
protected:
    void startService() {
        ASSERT_TRUE(service.start()) << service.logText();
        ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
        ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));
    }
    std::string packagePath() {
        const std::string path = service.root().at(kPackage);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return path;
    }

    testsupport::ServiceFixture service;
    testsupport::HostClient host;
};

// Some 8 GiB of refused entries in 55 MB of gzip: the unpack would skip
// them for seconds. The service's stop ends it: the unpack ends stopped,
// not done, and the chip ends failed. (How soon the process exits is a
// figure of the machine, not asserted.)
TEST_F(UpgradeUnpackService, AStopEndsAnUnpackThatInflatesForMinutes) {
    {
        // The program's length goes into the header first: a pass into
        // /dev/null measures the archive.
        const std::string path = packagePath();
        uint64_t length = 0;
        {
            PackageWriter probe("/dev/null", 0xF0, 2, 0);
            putZeroEntriesArchive(probe, 2, length);
        }
        PackageWriter out(path, 0xF0, 2, length);
        uint64_t again = 0;
        putZeroEntriesArchive(out, 2, again);
        ASSERT_EQ(again, length);
        out.finish();
    }
    startService();
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x00A1, 0x02, kStartMainBoard, 0)));
    // The unpack is under way once the archive is written and typed.
    ASSERT_TRUE(service.waitForLog("upgradeGzip : /data/local/videoProcessor/update.tar.gz")) << service.logText();
    ASSERT_TRUE(service.waitForLog("sendStatusColorAdept percent:30, result:255"));
    host.close();
    // The stop's wait ends only a stuck service; that the stop cut the
    // unpack, rather than waiting out its minute, is what the log shows.
    EXPECT_EQ(service.stop(testsupport::kEventWaitMs), 0);
    const std::string log = service.logText();
    EXPECT_NE(log.find("ended stopped"), std::string::npos) << log;
    EXPECT_NE(log.find("slot_number:0xf0,board_type:240,program_index:0, sendStatusColorAdept percent:100, result:3"),
              std::string::npos);
    EXPECT_EQ(log.find("CRKMainFwUpgrade upgrade succeed"), std::string::npos);
}

// A 256 MiB package (a hole on the disk) that the service never parsed: the
// start reads it on the scheduler thread, so a heartbeat sent right after
// the start is answered before the read has ended (the order, not the
// milliseconds: those are bench_hostlink's).
TEST_F(UpgradeUnpackService, AHeartbeatRightAfterTheStartOfABigPackageIsAnsweredAtOnce) {
    {
        // Its one program is for a board the chassis does not hold.
        PackageWriter out(packagePath(), 0x87, 0, 256u << 20);
        out.zeros(256u << 20);
        out.finish();
    }
    startService();
    // The start and the heartbeat in one write: the loop takes both in turn.
    std::vector<uint8_t> both = testsupport::buildCommandFrame(0x00A1, 0x02, kStartMainBoard, 0);
    both.insert(both.end(), kHeartbeat.begin(), kHeartbeat.end());
    ASSERT_TRUE(host.send(both));
    ASSERT_EQ(host.read(8, testsupport::kEventWaitMs), kHeartbeat);
    const bool readEnded = service.logText().find("parseFwFileBuffer bCrcCheck") != std::string::npos;
    EXPECT_FALSE(readEnded) << "the answer waited for the package's read";
    // The package was read all the same, and matched nothing.
    EXPECT_TRUE(service.waitForLog("all selectedBoards can't be upgraded!!!")) << service.logText();
    EXPECT_NE(service.logText().find("parseFwFileBuffer bCrcCheck = true"), std::string::npos) << service.logText();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

// The web package's import (0x001C01 type 0) and, right behind it, a chip
// upgrade's start (0x00A102) and a heartbeat: the start is refused while the
// package is replaced and parsed, the heartbeat is answered, the import
// ends, and a start after it is taken. (The loop once waited for the
// parse's lock while the parse asked the loop for the chips: for good.)
TEST_F(UpgradeUnpackService, AStartBehindAPackageImportIsRefusedAndTheImportEnds) {
    {
        const std::string web = service.root().at("/data/local/web/upgrade/upgrade.fw");
        std::filesystem::create_directories(std::filesystem::path(web).parent_path());
        PackageWriter out(web, 0xF0, 2, 16);
        out.put(std::vector<uint8_t>(16, 0x5A));
        out.finish();
    }
    startService();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    std::vector<uint8_t> frames = testsupport::buildCommandFrame(0x001C, 0x01, {0, 0, 0}, 0);
    const std::vector<uint8_t> start = testsupport::buildCommandFrame(0x00A1, 0x02, kStartMainBoard, 0);
    frames.insert(frames.end(), start.begin(), start.end());
    frames.insert(frames.end(), kHeartbeat.begin(), kHeartbeat.end());
    ASSERT_TRUE(host.send(frames));
    EXPECT_EQ(host.read(8, testsupport::kEventWaitMs), kHeartbeat);
    ASSERT_TRUE(service.waitForLog("ImportUpgradeFile success!")) << service.logText();
    std::string log = service.logText();
    EXPECT_NE(log.find("The device is undergoing import file operations"), std::string::npos) << log;
    EXPECT_EQ(log.find("canBeUpgradedChipInfo"), std::string::npos) << log;
    EXPECT_EQ(log.find("all selectedBoards can't be upgraded!!!"), std::string::npos) << log;
    // Once the import has ended a start is taken.
    std::vector<uint8_t> again = start;
    again.insert(again.end(), kHeartbeat.begin(), kHeartbeat.end());
    ASSERT_TRUE(host.send(again));
    EXPECT_EQ(host.read(8, testsupport::kEventWaitMs), kHeartbeat);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const std::string now = service.logText();
        return now.find("canBeUpgradedChipInfo") != std::string::npos ||
               now.find("all selectedBoards can't be upgraded!!!") != std::string::npos;
    })) << service.logText();
    host.close();
    EXPECT_EQ(service.stop(testsupport::kEventWaitMs), 0);
}

}  // namespace upgradeunpackservicetest
