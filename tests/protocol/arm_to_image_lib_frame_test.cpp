/*
 * Checks the requests sent to the image library peer, from the call on the peer object down to the
 * bytes in the fake output. Each request is JSON text behind an 8-byte header that carries the
 * length and a checksum. The fixture answers the lookup of object 15 with the address of a token,
 * so a frame's route can be compared with the peer it was meant for. Tests make their calls first
 * and then read the frames back from the output in sending order. The last test takes the peer
 * away to show that a call without one adds no frame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/ArmToImageLibFrame.h"
#include "support/FakeFrameOutput.h"
#include "support/FakeProtocolServices.h"
#include "support/LogCapture.h"

namespace imagelibreqtest {

int g_peerToken = 0;

struct ImageLibRequests : ::testing::Test {
    testsupport::FakeProtocolServices protocol;
    testsupport::FakeFrameOutput output;  // the requests sent to the peer
    testsupport::LogCapture log;
    // Declared after protocol and output because it is built from both, and members are
    // constructed in the order of their declaration.
    CArmToImageLibFrame peer{protocol, output};

    // Object 15 resolves to the token and other objects to null, so a request that asked for a
    // different object would find no peer.
    ImageLibRequests() {
        protocol.byObject = [](int object) -> void* { return object == 15 ? &g_peerToken : nullptr; };
    }
    // Gives the JSON text of the frames sent so far, leaving out the 8 header bytes. The size is
    // passed along because the text has no terminating zero to rely on.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& f : output.sentRaw()) {
            out.emplace_back(reinterpret_cast<const char*>(f->data) + 8, static_cast<size_t>(f->bufferSize) - 8);
        }
        return out;
    }
};

}  // namespace imagelibreqtest

using namespace imagelibreqtest;

TEST_F(ImageLibRequests, QueryFrameMatchesTheKnownBytesAndGoesToThePeer) {
    protocol.objectSerial = 0x0102030405060708u;
    peer.queryImageLibInfo();
    const auto answers = output.sentRaw();
    ASSERT_EQ(answers.size(), 1u);
    const auto& f = answers.front();
    ASSERT_EQ(f->bufferSize, 64);
    const std::vector<uint8_t> head(f->data, f->data + 8);
    // Bytes 3 and 4 are the length, low byte first: 0x0040 is 64, the 8 header bytes and 56 of
    // text. The last byte is the checksum.
    EXPECT_EQ(head, (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00, 0x9E}));
    EXPECT_EQ(texts().front(), R"({"commandType":"ImageLib","subCommand":"query_imageLib"})");
    EXPECT_EQ(f->route.connection, reinterpret_cast<bufferevent*>(&g_peerToken));
    EXPECT_EQ(f->route.serial, protocol.objectSerial) << "only that connection takes it";
    EXPECT_EQ(f->debug, "framingHeader");
    EXPECT_TRUE(log.contains("CArmToImageLibFrame/queryImageLibInfo send!"));
}

// Keys come out in alphabetical order with no spaces, and a request without arguments has no data
// member at all. An empty id list is still sent as an empty array.
TEST_F(ImageLibRequests, EveryRequestHasItsSortedCompactText) {
    peer.queryImageInfo({5, 7});
    peer.queryImageThumbnail({});
    peer.exportImageLib(3, "true", "");
    peer.modifyImageName(9, "\xE5\x9B\xBE\xE7\x89\x87");  // raw UTF-8, two characters
    peer.modifyImageRemarkInfo(9, "r");
    peer.addImages({"a.jpg"});
    peer.deleteImage(4);
    peer.clearImageLib();
    peer.importImageLib();
    peer.deleteImageLibBackUsage(12);
    const std::vector<std::string> want = {
        R"({"commandType":"ImageLib","data":{"imageIdList":[5,7]},"subCommand":"query_imageInfo"})",
        R"({"commandType":"ImageLib","data":{"imageIdList":[]},"subCommand":"query_imageThumbnail"})",
        R"({"commandType":"ImageLib","data":{"backupId":3,"isLocalBackup":"true","localBackupPath":""},"subCommand":"export_imageLibrary"})",
        "{\"commandType\":\"ImageLib\",\"data\":{\"imageId\":9,\"showName\":\"\xE5\x9B\xBE\xE7\x89\x87\"},\"subCommand\":\"mod_imageShowName\"}",
        R"({"commandType":"ImageLib","data":{"imageId":9,"remarks":"r"},"subCommand":"mod_imageRemarks"})",
        R"({"commandType":"ImageLib","data":{"imageNameList":["a.jpg"]},"subCommand":"add_newImageList"})",
        R"({"commandType":"ImageLib","data":{"imageId":4},"subCommand":"del_image"})",
        R"({"commandType":"ImageLib","subCommand":"clear_imageLibrary"})",
        R"({"commandType":"ImageLib","subCommand":"import_imageLibrary"})",
        R"({"commandType":"ImageLib","data":{"backupId":12},"subCommand":"del_localBackup"})",
    };
    EXPECT_EQ(texts(), want);
    // The length counts UTF-8 bytes, and every checksum is the byte sum with bit 7 set.
    for (const auto& f : output.sentRaw()) {
        // The shift binds tighter than the or, so this reads byte 3 as the low and byte 4 as the
        // high half of the length.
        EXPECT_EQ(f->data[3] | f->data[4] << 8, f->bufferSize);
        uint8_t sum = 0;
        // The sum wraps at 256 and counts byte 7 as 0, as that is where the result goes.
        for (int64_t i = 0; i < f->bufferSize; ++i) sum = static_cast<uint8_t>(sum + (i == 7 ? 0 : f->data[i]));
        EXPECT_EQ(f->data[7], static_cast<uint8_t>(sum | 0x80));
    }
}

TEST_F(ImageLibRequests, LongIdListsAreSplitAndNothingGoesWithoutAPeer) {
    std::vector<uint32_t> ids(20000);
    // Ten-digit ids make the text long: 20000 of them with commas are 219,999 bytes, far over the
    // 65,535 a 16-bit length can hold. They also lie above the signed 32-bit range.
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = 4000000000u + static_cast<uint32_t>(i);
    const size_t sent = peer.queryImageInfo(ids);
    EXPECT_GT(sent, 1u);
    ASSERT_EQ(output.sentRaw().size(), sent);
    std::vector<uint32_t> back;
    for (const auto& f : output.sentRaw()) {
        EXPECT_LE(f->bufferSize, 0xFFFF);
        const std::string text(reinterpret_cast<const char*>(f->data) + 8, static_cast<size_t>(f->bufferSize) - 8);
        const size_t open = text.find('[');
        const size_t close = text.find(']');
        std::string list = text.substr(open + 1, close - open - 1);
        // Walks the comma-separated numbers of one frame. After the last number find gives npos,
        // and the index is set to the end to stop the loop.
        for (size_t at = 0; at < list.size();) {
            const size_t comma = list.find(',', at);
            back.push_back(static_cast<uint32_t>(std::stoul(list.substr(at, comma - at))));
            at = comma == std::string::npos ? list.size() : comma + 1;
        }
    }
    EXPECT_EQ(back, ids) << "every id once, in order";

    protocol.byObject = nullptr;
    testsupport::LogCapture quiet;
    peer.deleteImage(1);
    // The frame count has not moved, although the log line below says "send!" in either case. The
    // log alone therefore does not prove that a frame left.
    EXPECT_EQ(output.sentRaw().size(), sent);
    EXPECT_TRUE(quiet.contains("CArmToImageLibFrame/deleteImage send!"));
}
