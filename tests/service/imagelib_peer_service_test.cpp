// The image-library peer is a host connection registered as object 15: the
// requests other parts make (here a host's library clear) reach it as 0x0102
// frames; other connections get none. Only the peer's answers are heard.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imageLibPeer_TestSupport.h"
#include "support/BlockRead.h"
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
        const std::vector<uint8_t> head = peer.read(8, testsupport::kEventWaitMs);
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
// refresh chain ends with it, a host that connects next is never sent a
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
    // The refresh under way ends its chain: the peer it asked has gone.
    ASSERT_TRUE(service.waitForLog("updateImageLib: the image-library peer has gone, no further refresh"))
        << service.logText();
    const size_t refreshes = testsupport::occurrences(service.logText(), "CImageLibOpHandle run fileOp=9!");

    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));
    EXPECT_TRUE(host.read(8, 200).empty()) << "a host is not the peer";
    EXPECT_EQ(testsupport::occurrences(service.logText(), "CImageLibOpHandle run fileOp=9!"), refreshes)
        << "a refresh went on without its peer";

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

// A peer that reports a directory outside the library's storage is not
// heard for it: an ordinary host's thumbnail read (block 0x0CB1) of a name
// there gets nothing, and once the peer reports a directory inside the
// storage the same host reads the thumbnail there, but not one that is a
// hard link to a file outside the storage.
TEST(ImageLibPeerService, AThumbnailReadServesNoFileOutsideTheLibraryStorage) {
    testsupport::ServiceFixture service;
    const std::string thumbs = service.root().at("/data/local/imageLibrary/thumbs");
    std::filesystem::create_directories(thumbs);
    std::ofstream(thumbs + "/t5_large.png") << "thumbnail of image 5";
    const std::string secret = service.root().at("/data/local/secret.txt");
    std::ofstream(secret) << "not a thumbnail";
    std::filesystem::create_hard_link(secret, thumbs + "/t5_medium.png");
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const int port = service.tcpPort();
    testsupport::HostClient peer;
    ASSERT_TRUE(imagelibpeer::connectAsPeer(peer, port));
    const auto library = [](const std::string& dir) {
        return R"({"commandType":"ImageLib","subCommand":"res_imageLib","data":{"imageIdList":[5],"originImageCount":1,)"
               R"("thumbnailImageDirPath":")" + dir + R"("}})";
    };
    ASSERT_TRUE(imagelibpeer::awaitRequest(peer, "\"query_imageLib\""));
    ASSERT_TRUE(imagelibpeer::answer(peer, library("/etc")));
    ASSERT_TRUE(imagelibpeer::awaitRequest(peer, "\"query_imageInfo\""));
    ASSERT_TRUE(imagelibpeer::answer(
        peer, R"({"commandType":"ImageLib","subCommand":"res_imageInfo","data":{"imageInfoList":[{"imageId":5}]}})"));
    ASSERT_TRUE(imagelibpeer::awaitRequest(peer, "\"query_imageThumbnail\""));
    ASSERT_TRUE(imagelibpeer::answer(peer, R"({"commandType":"ImageLib","subCommand":"res_imageThumbnail","data":)"
                                           R"({"thumbnailInfoList":[{"imageId":5,"thumbnailFileNameList":)"
                                           R"(["t5_large.png","t5_medium.png","passwd"]}]}})"));
    ASSERT_TRUE(service.waitForLog("CImageLibOpHandle updateImageLib run!")) << service.logText();

    // Request bytes 7 (kind) and 8-11 (image id) of the read.
    const auto thumbnailRead = [](uint8_t kind) {
        return testsupport::blockReadFrame(0x0CB1, {0, 0, 0, 0, 0, 0, 0, kind, 5, 0, 0, 0});
    };
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));
    ASSERT_TRUE(host.send(thumbnailRead(2)));
    ASSERT_TRUE(service.waitForLog("CImageLibOpHandle readFile run!")) << service.logText();

    ASSERT_TRUE(imagelibpeer::answer(peer, library(thumbs)));
    ASSERT_TRUE(service.waitForLogCount("CHostToArmFrame010100 ImageLib command:res_imageLib", 2));
    ASSERT_TRUE(host.send(thumbnailRead(1)));
    ASSERT_TRUE(service.waitForLogCount("CImageLibOpHandle readFile run!", 2)) << service.logText();
    ASSERT_TRUE(host.send(thumbnailRead(0)));
    // Every 0x00F9 fragment up to the thumbnail's: none is of another file.
    std::string names;
    bool served = false;
    for (int frame = 0; frame < 20 && !served; ++frame) {
        const std::vector<uint8_t> head = host.read(8, testsupport::kEventWaitMs);
        ASSERT_EQ(head.size(), 8u) << service.logText();
        const std::vector<uint8_t> rest = host.read(static_cast<size_t>(head[3] | head[4] << 8) - 8, testsupport::kEventWaitMs);
        if (head[0] != 0xF9 || rest.size() < 18 + 88) continue;
        const std::string name(rest.begin() + 18 + 24, std::find(rest.begin() + 18 + 24, rest.begin() + 18 + 88, 0));
        names += name + " ";
        served = name == "t5_large.png" &&
                 std::string(rest.begin() + 18 + 88, rest.end()) == "thumbnail of image 5";
    }
    EXPECT_TRUE(served) << service.logText();
    EXPECT_EQ(names, "t5_large.png ");
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame010100/resImageLibInfo: thumbnailImageDirPath \"/etc\" is not "
                                   "inside the image library's storage, refused"));
    EXPECT_TRUE(service.waitForLog("readFile: thumbnail " + thumbs + "/t5_medium.png could not be read, not sent"));
    peer.close();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

// Ten registrations of a peer that never answers (the peer program coming
// back after restarts): they keep one refresh at a time going, not ten; a
// host's job runs meanwhile; and once the peer has gone the refreshes end.
TEST(ImageLibPeerService, TenRegistrationsOfASilentPeerEndWithThePeer) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const int port = service.tcpPort();
    const std::string query = R"({"commandType":"ImageLib","subCommand":"query_imageLib"})";
    testsupport::HostClient peer;
    ASSERT_TRUE(imagelibpeer::connectAsPeer(peer, port));
    for (int i = 1; i < 10; ++i) {
        ASSERT_TRUE(peer.send(testsupport::buildCommandFrame(0x0082, 0x00, {15, 0, 0, 0, 0}, 0)));
    }
    EXPECT_EQ(imagelibpeer::nextRequest(peer), query);
    // Another host's job (a package import with no package) runs and ends.
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x001C, 0x01, {0, 0, 0}, 0)));
    EXPECT_TRUE(service.waitForLog("parseUpgradeFile failed!")) << service.logText();
    peer.close();
    ASSERT_TRUE(service.waitForLog("updateImageLib: the image-library peer has gone, no further refresh"))
        << service.logText();
    // A chain still under way ends at its next step (one more refresh at
    // most); after that none runs while no peer is there.
    const size_t refreshes = testsupport::occurrences(service.logText(), "CImageLibOpHandle run fileOp=9!");
    EXPECT_TRUE(testsupport::staysFalse(
        [&] {
            return testsupport::occurrences(service.logText(), "CImageLibOpHandle run fileOp=9!") > refreshes + 1;
        },
        3000))
        << service.logText();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}
