// The running service loads a background picture from the image library: a
// host's 104010 on group 0 sends the scaled PNG to the simulated FPGA row by
// row, the hosts that take uploads see the job's progress end at 100 % done,
// its busy flag go and come back, and the group's picture entry; the group
// is saved. A load whose group is removed before it runs sends nothing and
// still ends at 100 %.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imageLibPeer_TestSupport.h"
#include "support/Bytes.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace bkgservice {

using Bytes = std::vector<uint8_t>;
using testsupport::le16;
using testsupport::le32;

constexpr uint16_t kCanvasWidth = 96;
constexpr uint16_t kCanvasHeight = 40;
constexpr uint32_t kDoneRecord = 0x27100000;

// A 4 x 2 PNG, every pixel (200, 40, 40).
const Bytes kPng = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                    0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xf0,
                    0xca, 0xea, 0x34, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x38,
                    0xa1, 0xa1, 0x01, 0x47, 0x0c, 0xc8, 0x1c, 0x00, 0x76, 0xda, 0x08, 0xc1, 0xf4, 0xba, 0xfd,
                    0x50, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

Bytes newGroupPayload() {
    Bytes p(84, 0);
    p[0] = 1;
    std::memcpy(p.data() + 4, "Wall", 4);
    p[72] = static_cast<uint8_t>(kCanvasWidth);
    p[76] = static_cast<uint8_t>(kCanvasHeight);
    p[82] = 1;
    p[83] = 1;
    return p;
}

// 104010: group, image id, cited library image at bytes 8-11.
Bytes loadPayload(uint8_t group, uint8_t imageId, uint32_t citedId) {
    Bytes p(12, 0);
    p[0] = group;
    p[1] = imageId;
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(citedId >> (8 * i));
    return p;
}

// Background picture frames of a group in the capture (0x65 frames of kind
// 1 on the raw link): each one's row and first pixel, in order.
std::vector<std::pair<uint16_t, Bytes>> backgroundRows(const testsupport::ServiceFixture& service, uint8_t group) {
    constexpr size_t kAt = 32;  // the raw link's header before the FPGA frame
    std::vector<std::pair<uint16_t, Bytes>> rows;
    std::istringstream capture(service.root().readFile("/fpga-capture.log"));
    for (std::string line; std::getline(capture, line);) {
        if (line.find(" lan ") == std::string::npos) continue;
        const std::string hex = line.substr(line.rfind(' ') + 1);
        Bytes f;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) f.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        if (f.size() < kAt + 54 + 3 || f[kAt + 16] != 0x65 || f[kAt + 17] != 0x01 || f[kAt + 5] != group) continue;
        rows.emplace_back(le16(f, kAt + 48), Bytes(f.begin() + kAt + 54, f.begin() + kAt + 57));
    }
    return rows;
}

struct Block {
    uint16_t code;
    Bytes bytes;
};

// The blocks of the next whole upload (0x00F8 frames up to the closing one).
std::optional<std::vector<Block>> nextUpload(testsupport::HostClient& host, int timeoutMs) {
    Bytes data;
    for (;;) {
        Bytes f = host.read(5, timeoutMs);
        if (f.size() != 5) return std::nullopt;
        const uint16_t length = le16(f, 3);
        if (length < 32) return std::nullopt;
        const Bytes rest = host.read(length - 5u, timeoutMs);
        if (rest.size() != length - 5u) return std::nullopt;
        f.insert(f.end(), rest.begin(), rest.end());
        if (le16(f, 0) != 0x00F8) continue;  // an answer, not an upload
        data.insert(data.end(), f.begin() + 32, f.end());
        if (f[12] == 1) break;
    }
    std::vector<Block> blocks;
    for (size_t at = 0; at + 8 <= data.size();) {
        const uint16_t length = le16(data, at + 6);
        if (le32(data, at) != 0xABABABAB || length < 8 || at + length > data.size()) break;
        blocks.push_back({le16(data, at + 4), Bytes(data.begin() + at, data.begin() + at + length)});
        at += length;
    }
    return blocks;
}

// What a host that takes uploads learns about one background load.
struct LoadSeen {
    std::vector<uint32_t> progress;  // kind 16 records, in order
    size_t basicInfo = 0;            // 0x0060 uploads
    std::vector<Block> images;       // 0x003C uploads since the job's first progress
};

// Uploads until kind 16 reports 100 % done and the image list followed.
LoadSeen watchLoad(testsupport::HostClient& host) {
    LoadSeen seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kEventWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto upload = nextUpload(host, 2000);
        if (!upload) continue;
        for (const Block& b : *upload) {
            if (b.code == 0x0060) ++seen.basicInfo;
            // The group's earlier uploads (its creation) come before the job's first.
            if (b.code == 0x003C && !seen.progress.empty()) seen.images.push_back(b);
            if (b.code == 0x008A && b.bytes.size() >= 40 && b.bytes[32] == 16) seen.progress.push_back(le32(b.bytes, 36));
        }
        if (!seen.progress.empty() && seen.progress.back() == kDoneRecord && !seen.images.empty()) break;
    }
    return seen;
}

}  // namespace bkgservice

TEST(BackgroundService, ALibraryPngGoesToTheFpgaRowByRowAndTheLoadEndsDone) {
    using namespace bkgservice;
    testsupport::ServiceFixture service;
    const std::string library = service.root().at("/data/local/imageLibrary/peer-library");
    std::filesystem::create_directories(library);
    std::ofstream(library + "/wall.png", std::ios::binary).write(reinterpret_cast<const char*>(kPng.data()),
                                                                 static_cast<std::streamsize>(kPng.size()));
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const int port = service.tcpPort();
    testsupport::HostClient peer;
    ASSERT_TRUE(imagelibpeer::connectAsPeer(peer, port));
    ASSERT_TRUE(imagelibpeer::serveRefresh(peer, library, {{5, "wall.png"}})) << service.logText();
    ASSERT_TRUE(service.waitForLog("CImageLibOpHandle updateImageLib run!")) << service.logText();

    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));
    // Group 0 again, with a canvas of a few rows.
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x100c, 0x02, {0}, 0)));
    ASSERT_TRUE(service.waitForLog("SDeleteOg groupIdx=0"));
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x100c, 0x01, newGroupPayload(), 0x04)));
    const Bytes made = host.read(36);
    ASSERT_EQ(made.size(), 36u);
    ASSERT_EQ(made[20], 0);
    ASSERT_EQ(made[22], 0) << "group 0";
    // Active uploads, including those of this host's own changes.
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x0082, 0x00, {1, 0, 0, 0, 3}, 0)));
    ASSERT_TRUE(service.waitForLog("SOpInternalCommunicationObject object=1 ,activeUploadData = 1"));

    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x1040, 0x10, loadPayload(0, 0, 5), 0)));
    const LoadSeen seen = watchLoad(host);
    ASSERT_FALSE(seen.progress.empty()) << service.logText();
    SCOPED_TRACE("kind 16 records seen: " + testing::PrintToString(seen.progress));
    // An upload is built when the host's connection takes it: it shows the
    // record of that moment, so values may repeat, the last ones may all
    // read done, and a connection that takes the first push a second late
    // (a loaded machine) first shows the estimate's next step rather than
    // 0 %. The job asks for each push with its record in the model, 0 %
    // first (its own test). Every record before done is the load's own:
    // running, a step of the estimate (whole hundreds of hundredths), never
    // falling.
    const auto firstDone = std::find(seen.progress.begin(), seen.progress.end(), kDoneRecord);
    ASSERT_NE(firstDone, seen.progress.end());
    for (auto it = seen.progress.begin(); it != firstDone; ++it) {
        EXPECT_EQ(*it & 0xFFFF, 0xFFu) << "running";
        EXPECT_EQ((*it >> 16) % 100, 0u) << "a step of the estimate";
        EXPECT_LT(*it >> 16, 10000u) << "below done";
        if (it != seen.progress.begin()) {
            EXPECT_GE(*it >> 16, *(it - 1) >> 16) << "never falls";
        }
    }
    EXPECT_GT(firstDone - seen.progress.begin(), 2) << "steps before done";
    EXPECT_TRUE(std::all_of(firstDone, seen.progress.end(), [](uint32_t v) { return v == kDoneRecord; }));
    // The job's own two, besides those the busy flag's changes push.
    EXPECT_GE(seen.basicInfo, 2u) << "busy, then free";
    ASSERT_EQ(seen.images.size(), 1u);
    const Bytes& image = seen.images.front().bytes;
    ASSERT_GE(image.size(), 48u);
    EXPECT_EQ(image[32], 0) << "group";
    EXPECT_EQ(image[33], 0) << "image id";
    EXPECT_EQ(image[42] & 0x02, 0x02) << "from the library";
    EXPECT_EQ(le32(image, 44), 5u) << "cited library image";

    const std::vector<std::pair<uint16_t, Bytes>> rows = backgroundRows(service, 0);
    ASSERT_EQ(rows.size(), kCanvasHeight) << "one frame per row: the canvas is narrower than a frame";
    for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r].first, r) << "rows in order";
    const std::multiset<uint8_t> pixel(rows.front().second.begin(), rows.front().second.end());
    EXPECT_EQ(pixel, (std::multiset<uint8_t>{40, 40, 200})) << "the picture's colour";
    EXPECT_TRUE(service.waitForLog("end process backgroundimage groupId=0, imageId=0"));

    // Saved: the save thread writes the group after the job asked for it.
    const size_t ended = service.logText().find("end process backgroundimage groupId=0, imageId=0");
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return service.logText().find("save output group param", ended) != std::string::npos;
    })) << service.logText();

    // A load whose group is removed first: nothing sent, still 100 % at the end.
    Bytes both = testsupport::buildCommandFrame(0x1040, 0x10, loadPayload(0, 1, 5), 0);
    const Bytes remove = testsupport::buildCommandFrame(0x100c, 0x02, {0}, 0);
    both.insert(both.end(), remove.begin(), remove.end());
    ASSERT_TRUE(host.send(both));
    ASSERT_TRUE(service.waitForLog("end process backgroundimage groupId=0, imageId=1")) << service.logText();
    ASSERT_TRUE(service.waitForLogCount("SDeleteOg groupIdx=0", 2));
    const LoadSeen gone = watchLoad(host);
    ASSERT_FALSE(gone.progress.empty());
    EXPECT_EQ(gone.progress.back(), kDoneRecord);
    EXPECT_EQ(backgroundRows(service, 0).size(), kCanvasHeight) << "no further rows";
    host.close();
    peer.close();
    EXPECT_EQ(service.stop(), 0);
}
