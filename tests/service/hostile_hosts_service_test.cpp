// What careless or hostile hosts on the LAN can send, one after another
// against one running service: a deeply nested monitoring body, monitoring
// clients that trickle their headers, an image-library peer that reports
// "/etc", a quick-file piece that declares a 4 GiB file at 2 GiB, and a
// peer that fills the descriptor table. Afterwards the service answers a
// heartbeat and holds little more memory than when it was idle.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "service/imageLibPeer_TestSupport.h"
#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"

namespace hostilehosts {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The host server keeps 32 descriptors free, the monitoring server twice
// that: the monitoring clients below get the 64 left under its edge, and
// the flood is still several times the table.
constexpr int kHostileOpenFileLimit = 128;
constexpr int kHostileFloodConnections = 400;
constexpr int kTricklingClients = 8;
constexpr long kHostileGrowthBoundKb = 50 * 1024;

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class HostileHostsService : public ::testing::Test {
protected:
    // Freed memory counts as freed: the sanitizer's quarantine would hide
    // whether what the hosts sent stayed bounded.
    testsupport::ScopedSmallQuarantine m_quarantine;
};

}  // namespace hostilehosts

using namespace hostilehosts;

TEST_F(HostileHostsService, NoHostCrashesItReachesOutsideItsFilesOrFillsItsMemory) {
    testsupport::ServiceFixture service;
    service.setOpenFileLimit(kHostileOpenFileLimit);
    // A share of the wait for the first FPGA reports keeps the start-up's
    // threads and event bases to come while the flood is in place.
    service.setWaitPercent(10);
    ASSERT_TRUE(service.start()) << service.logText();
    const int port = service.tcpPort();
    ASSERT_GT(port, 0);

    // A peer fills the descriptor table while the service starts, then leaves.
    std::vector<int> flood = testsupport::holdConnections(port, kHostileFloodConnections);
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    // It leaves at once (a reset, no closing handshake): a connection it
    // merely closed could still come in later from the kernel's side, long
    // after (a handshake the full queue held back, answered again).
    const linger abort{1, 0};
    for (int fd : flood) {
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
    }
    // What was already queued is still accepted, one descriptor each until
    // seen reset: the steps below need the table's headroom, which holds
    // nothing of the flood once its connections are over.
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::unfinishedConnections(port) == 0; }))
        << testsupport::unfinishedConnections(port) << " connections of the flood not over";
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::heartbeatAnswered(port, 2000); })) << service.logText();
    ASSERT_TRUE(service.waitForLog("monitorSwitchFun switch flag")) << service.logText();
    const long idleKb = testsupport::residentKb(service.pid());
    ASSERT_GT(idleKb, 0);

    // A monitoring body nested 60,000 deep is refused with the route's answer,
    // once the monitoring API serves again: until the service has closed
    // what the flood left, it has no descriptors to spare for a request.
    const int httpPort = service.httpPort();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::httpRequest("GET", httpPort, "/monitor/device/cpu", "", 1000).status == 200; }))
        << service.logText();
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    const testsupport::HttpReply refused = testsupport::httpRequest(
        "POST", httpPort, "/monitor/health/setSettings", R"({"userID":"d","data":{"a":)" + deep + "}}");
    EXPECT_EQ(refused.status, 405);

    // Monitoring clients that trickle their headers neither hold the other
    // routes nor keep their connections.
    std::atomic<int> sent{0};
    std::atomic<int> endedByService{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < kTricklingClients; ++i) {
        slow.emplace_back([&] { endedByService += testsupport::trickleHttpHead(httpPort, 150, 100, &sent) ? 1 : 0; });
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return sent >= 3 * kTricklingClients; }));
    const testsupport::HttpReply settings =
        testsupport::httpRequest("POST", httpPort, "/monitor/health/settings", R"({"userID":"d"})");
    EXPECT_EQ(settings.status, 200) << settings.error << "; open descriptors "
                                    << testsupport::openDescriptorCount(service.pid()) << "\n"
                                    << service.root().readFile("/data/local/videoProcessor/logs/rotating.log");
    for (std::thread& t : slow) t.join();
    EXPECT_EQ(endedByService.load(), kTricklingClients);

    // An image-library peer reports "/etc" as its thumbnail directory; a
    // host's thumbnail read of "passwd" there is served nothing.
    testsupport::HostClient peer;
    ASSERT_TRUE(imagelibpeer::connectAsPeer(peer, port));
    ASSERT_TRUE(imagelibpeer::awaitRequest(peer, "\"query_imageLib\""));
    ASSERT_TRUE(imagelibpeer::answer(peer, R"({"commandType":"ImageLib","subCommand":"res_imageLib","data":)"
                                           R"({"imageIdList":[5],"originImageCount":1,"thumbnailImageDirPath":"/etc"}})"));
    ASSERT_TRUE(imagelibpeer::awaitRequest(peer, "\"query_imageInfo\""));
    ASSERT_TRUE(imagelibpeer::answer(
        peer, R"({"commandType":"ImageLib","subCommand":"res_imageInfo","data":{"imageInfoList":[{"imageId":5}]}})"));
    ASSERT_TRUE(imagelibpeer::awaitRequest(peer, "\"query_imageThumbnail\""));
    ASSERT_TRUE(imagelibpeer::answer(peer, R"({"commandType":"ImageLib","subCommand":"res_imageThumbnail","data":)"
                                           R"({"thumbnailInfoList":[{"imageId":5,"thumbnailFileNameList":["passwd"]}]}})"));
    ASSERT_TRUE(service.waitForLog("CImageLibOpHandle updateImageLib run!")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));
    ASSERT_TRUE(host.send(testsupport::blockReadFrame(0x0CB1, {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0})));
    ASSERT_TRUE(service.waitForLog("CImageLibOpHandle readFile run!")) << service.logText();
    const Bytes served = host.read(65536, 1000);
    EXPECT_EQ(std::search(served.begin(), served.end(), std::begin("root:"), std::end("root:") - 1), served.end());
    peer.close();

    // A quick-file piece of 16 bytes at 2 GiB of a declared 4 GiB file, then
    // its check: no file larger than what arrived.
    Bytes piece = fromHex("08000244000000ffff0000e50000000000000000000000000000000000000000000000000000000000ff"
                          "ff7f10000000ffffffff");
    piece.resize(piece.size() + 16, 0x01);  // the bytes its checksum was made for
    ASSERT_TRUE(host.send(piece));
    ASSERT_TRUE(host.send(fromHex("08000334000000ffff0000cd000000000000000000000000000000000000000000000000000000000000"
                                  "00001000000000000000")));
    ASSERT_TRUE(service.waitForLog("op pos is error")) << service.logText();
    // The saves go on meanwhile: a walk that meets a file or folder just
    // moved away is made again.
    std::uintmax_t largest = 0;
    std::string largestPath;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        largest = 0;
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(service.root().path(), error);
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file(error) || error) continue;
            const std::uintmax_t size = it->file_size(error);
            if (!error && size > largest) {
                largest = size;
                largestPath = it->path().string();
            }
        }
        return !error;
    }));
    EXPECT_LT(largest, 64u << 20) << largestPath;
    host.close();

    // Still there for every host, and no heavier than idle by much.
    EXPECT_TRUE(testsupport::heartbeatAnswered(port));
    EXPECT_LT(testsupport::residentKb(service.pid()) - idleKb, kHostileGrowthBoundKb);
    EXPECT_EQ(service.stop(), 0);
}
