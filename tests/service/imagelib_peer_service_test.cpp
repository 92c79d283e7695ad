// The image-library peer is a host connection registered as object 15: the
// requests other parts make (here a host's library clear) reach it as 0x0102
// frames; other connections get none. Only the peer's answers are heard.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageLibPeer_TestSupport.h"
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


TEST(ImageLibPeerService, ARegisteredPeerIsAskedForItsLibraryAndItsImages) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient peer;
    ASSERT_TRUE(peer.connectTcp(service.numberAfter("createTcpServer with port: ")));
    ASSERT_TRUE(peer.send(testsupport::buildCommandFrame(0x0082, 0x00, {15, 0, 0, 0, 0}, 0)));

    std::vector<uint8_t> head;
    EXPECT_EQ(imagelibpeer::nextRequest(peer, &head), R"({"commandType":"ImageLib","subCommand":"query_imageLib"})");
    EXPECT_EQ(head, (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00, 0x9E}));
    const std::string answer = R"({"commandType":"ImageLib","subCommand":"res_imageLib","data":{"imageIdList":[5,7]}})";
    ASSERT_TRUE(peer.send(testsupport::buildCommandFrame(0x0101, 0x00, std::vector<uint8_t>(answer.begin(), answer.end()), 0)));
    EXPECT_EQ(imagelibpeer::nextRequest(peer), R"({"commandType":"ImageLib","data":{"imageIdList":[5,7]},"subCommand":"query_imageInfo"})");
    EXPECT_EQ(imagelibpeer::nextRequest(peer),
              R"({"commandType":"ImageLib","data":{"imageIdList":[5,7]},"subCommand":"query_imageThumbnail"})");
    EXPECT_TRUE(service.waitForLog("CImageLibOpHandle updateImageLib run!")) << service.logText();
}

// The refresh while the peer is silent asks again about every 1.1 s; a peer
// that leaves while a refresh waits for it leaves nothing behind: the
// refresh goes on asking no one, a host that connects next is never sent a
// request meant for the peer, and a new peer is asked and heard.
TEST(ImageLibPeerService, ASilentPeerIsAskedAgainAndOneLeavingMidWaitLeavesNoTrace) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const int port = service.tcpPort();
    const std::string query = R"({"commandType":"ImageLib","subCommand":"query_imageLib"})";
    {
        testsupport::HostClient peer;
        ASSERT_TRUE(imagelibpeer::connectAsPeer(peer, port));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(imagelibpeer::nextRequest(peer), query) << "ask " << i;
        // Gone while the refresh waits for the answer to its third request.
    }
    const size_t refreshes = testsupport::occurrences(service.logText(), "CImageLibOpHandle run fileOp=9!");
    ASSERT_TRUE(service.waitForLogCount("CImageLibOpHandle run fileOp=9!", refreshes + 2)) << service.logText();

    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));
    ASSERT_TRUE(service.waitForLogCount("CImageLibOpHandle run fileOp=9!", refreshes + 4)) << service.logText();
    EXPECT_TRUE(host.read(8, 200).empty()) << "a host is not the peer";

    testsupport::HostClient peer;
    ASSERT_TRUE(imagelibpeer::connectAsPeer(peer, port));
    EXPECT_EQ(imagelibpeer::nextRequest(peer), query);
    ASSERT_TRUE(imagelibpeer::answer(
        peer, R"({"commandType":"ImageLib","subCommand":"res_imageLib","data":{"imageIdList":[]}})"));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame010100 ImageLib command:res_imageLib")) << service.logText();
    peer.close();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}
