// The running service: a TCP host registers for active uploads with 0x0082
// and, once the device is ready, learns of each change as 0x00F8 frames.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "support/ChassisEdits.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::le16;
using testsupport::le32;

// 0x0082: communication object, then the flags (bit 0 active uploads, bit 1
// uploads of the host's own changes too). Sent without a checksum.
Bytes registration(uint8_t object, uint8_t flags) {
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0082;
    spec.withChecksum = false;
    return testsupport::buildHostFrame(spec, {object, 0, 0, 0, flags});
}

// The next whole frame the service sent (its length at bytes 3-4).
std::optional<Bytes> nextFrame(testsupport::HostClient& host, int timeoutMs) {
    Bytes head = host.read(5, timeoutMs);
    if (head.size() != 5) return std::nullopt;
    const uint16_t length = le16(head, 3);
    if (length < 5) return std::nullopt;
    const Bytes rest = host.read(length - 5u, timeoutMs);
    if (rest.size() != length - 5u) return std::nullopt;
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

struct Upload {
    std::vector<Bytes> frames;  // the closing frame last
};

}  // namespace

TEST(UploadsService, AHostRegistersForUploadsWithoutChecksumAndGetsOnlyTheStartUpProgressBeforeReady) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    const int port = service.numberAfter("createTcpServer with port: ");
    ASSERT_GT(port, 0);
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));

    ASSERT_TRUE(host.send(registration(15, 0x03)));
    EXPECT_TRUE(service.waitForLog(
        "CHostToArmFrame008200::SOpInternalCommunicationObject object=15 ,activeUploadData = 1, "
        "bUploadDataFromCurrentObject=1"));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame008200: start update imageLib!"));
    // Not ready: the registration is answered with nothing and no upload
    // follows but the start-up progress (block 0x0080, the one block sent
    // before ready, every half second while the device gets ready); object
    // 15 is the image-library peer, so the refresh's library requests
    // (0x0102) reach it too.
    for (std::optional<Bytes> frame = nextFrame(host, 300); frame; frame = nextFrame(host, 300)) {
        const Bytes& f = *frame;
        ASSERT_GE(f.size(), 8u);
        if (le16(f, 0) == 0x0102) continue;
        ASSERT_EQ(le16(f, 0), 0x00F8) << service.logText();
        ASSERT_GE(f.size(), 32u);
        if (f[12] == 1 && f.size() == 32u) continue;  // an upload's closing frame
        ASSERT_GE(f.size(), 40u);
        EXPECT_EQ(le16(f, 36), 0x0080) << "only the start-up progress before ready";
    }
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

TEST(UploadsService, OnceReadyABoardPulledOutArrivesAsF8Uploads) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));
    ASSERT_TRUE(host.send(registration(1, 0x01)));
    ASSERT_TRUE(service.waitForLog("SOpInternalCommunicationObject object=1 ,activeUploadData = 1"));

    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", false));
    std::vector<Upload> uploads;
    Upload current;
    bool boardBatch = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!boardBatch && std::chrono::steady_clock::now() < deadline) {
        const std::optional<Bytes> frame = nextFrame(host, 2000);
        if (!frame) continue;
        const Bytes& f = *frame;
        SCOPED_TRACE(testing::Message() << "upload " << uploads.size() << " frame " << current.frames.size());
        ASSERT_GE(f.size(), 32u);
        ASSERT_LE(f.size(), 1432u);
        EXPECT_EQ(le16(f, 0), 0x00F8);
        EXPECT_EQ(f[2], 1);
        EXPECT_EQ(f[7] & 0x80, 0x80);
        current.frames.push_back(f);
        if (f[12] != 1) {
            EXPECT_LT(le16(f, 22), le16(f, 20));
            continue;
        }
        // The closing frame: nothing but its header.
        EXPECT_EQ(f.size(), 32u);
        EXPECT_EQ(le16(f, 20), 1);
        EXPECT_EQ(le32(f, 16), 32u);
        for (const Bytes& g : current.frames) EXPECT_EQ(le16(g, 10), le16(f, 10));
        const Bytes& first = current.frames.front();
        boardBatch = first.size() == 332 && le16(first, 32 + 4) == 0x0060;
        uploads.push_back(std::move(current));
        current = Upload{};
    }
    ASSERT_TRUE(boardBatch) << uploads.size() << " uploads before the board batch";
    const Bytes& first = uploads.back().frames.front();
    EXPECT_EQ(Bytes(first.begin() + 32, first.begin() + 40), (Bytes{0xAB, 0xAB, 0xAB, 0xAB, 0x60, 0x00, 0x2C, 0x01}));
    EXPECT_EQ(le32(first, 16), 332u);
    EXPECT_EQ(le16(first, 20), 1);
    // One number per upload, the next upload one higher.
    for (size_t i = 1; i < uploads.size(); ++i) {
        EXPECT_EQ(le16(uploads[i].frames.front(), 10), static_cast<uint16_t>(le16(uploads[i - 1].frames.front(), 10) + 1));
    }
    EXPECT_EQ(service.stop(), 0);
}
