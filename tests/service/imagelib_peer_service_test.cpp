// The image-library peer is a host connection registered as object 15: the
// requests other parts make (here a host's library clear) reach it as 0x0102
// frames; other connections get none. Only the peer's answers are heard.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

TEST(ImageLibPeerService, AClearReachesTheRegisteredPeer) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    const int port = service.numberAfter("createTcpServer with port: ");
    testsupport::HostClient peer;
    testsupport::HostClient host;
    ASSERT_TRUE(peer.connectTcp(port));
    ASSERT_TRUE(host.connectTcp(port));
    ASSERT_TRUE(peer.send(testsupport::buildCommandFrame(0x0082, 0x00, {15, 0, 0, 0, 0}, 0)));
    ASSERT_TRUE(service.waitForLog("start update imageLib!")) << service.logText();

    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x001d, 0x13, {0, 0, 0, 0}, 0)));
    const std::string text = R"({"commandType":"ImageLib","subCommand":"clear_imageLibrary"})";
    // Requests of the refresh may come first: read frames until the clear.
    bool found = false;
    for (int i = 0; i < 10 && !found; ++i) {
        const std::vector<uint8_t> head = peer.read(8, 5000);
        ASSERT_EQ(head.size(), 8u) << service.logText();
        ASSERT_EQ(head[0], 0x02);
        ASSERT_EQ(head[1], 0x01);
        const std::vector<uint8_t> body = peer.read((head[3] | head[4] << 8) - 8u, 5000);
        found = std::string(body.begin(), body.end()) == text;
    }
    EXPECT_TRUE(found) << service.logText();
    EXPECT_TRUE(service.waitForLog("CArmToImageLibFrame/clearImageLib send!"));

    // Answers count only from the peer: the same answer from the host is ignored.
    const std::string answer = R"({"commandType":"ImageLib","subCommand":"res_imageLib","data":{"imageIdList":[]}})";
    const std::vector<uint8_t> payload(answer.begin(), answer.end());
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x0101, 0x00, payload, 0)));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame010100 ImageLib: not from the image library peer, ignored"));
    EXPECT_EQ(service.logText().find("CHostToArmFrame010100 ImageLib command:res_imageLib"), std::string::npos);
    ASSERT_TRUE(peer.send(testsupport::buildCommandFrame(0x0101, 0x00, payload, 0)));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame010100 ImageLib command:res_imageLib")) << service.logText();
}

namespace {

// The next 0x0102 request the peer receives, as its JSON text.
std::string nextPeerRequest(testsupport::HostClient& peer, std::vector<uint8_t>* head = nullptr) {
    const std::vector<uint8_t> h = peer.read(8, 5000);
    if (h.size() != 8) return {};
    if (head != nullptr) *head = h;
    const std::vector<uint8_t> body = peer.read((h[3] | h[4] << 8) - 8u, 5000);
    return std::string(body.begin(), body.end());
}

}  // namespace

TEST(ImageLibPeerService, ARegisteredPeerIsAskedForItsLibraryAndItsImages) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient peer;
    ASSERT_TRUE(peer.connectTcp(service.numberAfter("createTcpServer with port: ")));
    ASSERT_TRUE(peer.send(testsupport::buildCommandFrame(0x0082, 0x00, {15, 0, 0, 0, 0}, 0)));

    std::vector<uint8_t> head;
    EXPECT_EQ(nextPeerRequest(peer, &head), R"({"commandType":"ImageLib","subCommand":"query_imageLib"})");
    EXPECT_EQ(head, (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00, 0x9E}));
    const std::string answer = R"({"commandType":"ImageLib","subCommand":"res_imageLib","data":{"imageIdList":[5,7]}})";
    ASSERT_TRUE(peer.send(testsupport::buildCommandFrame(0x0101, 0x00, std::vector<uint8_t>(answer.begin(), answer.end()), 0)));
    EXPECT_EQ(nextPeerRequest(peer), R"({"commandType":"ImageLib","data":{"imageIdList":[5,7]},"subCommand":"query_imageInfo"})");
    EXPECT_EQ(nextPeerRequest(peer),
              R"({"commandType":"ImageLib","data":{"imageIdList":[5,7]},"subCommand":"query_imageThumbnail"})");
    EXPECT_TRUE(service.waitForLog("CImageLibOpHandle updateImageLib run!")) << service.logText();
}
