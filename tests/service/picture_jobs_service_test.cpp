// Picture jobs of the running service as a host and the image-library peer
// drive them: a library "picture" that is a FIFO fails its load, the next
// load is taken and a stop ends the service; the peer moving its library
// while a large picture decodes leaves host reads answered while it decodes;
// a 64 x 64 logo that the peer reports as 8K, on an 8K group, is
// sent with host reads answered meanwhile and without the service's memory
// growing by the picture's 77,760 frames.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "imageLibPeer_TestSupport.h"
#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/PictureLoadFrames.h"
#include "support/ServiceFixture.h"
#include "support/SolidPng.h"

namespace picturejobs {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// No figure of speed is asserted (a read within 100 ms and a stop within
// 2 s are the device's, measured by bench/): the faults these cases catch
// answer no read until the job ends and hold a stop for ever, which the
// order of events and the generous stop wait show on any machine.
constexpr long kLogoGrowthBoundKb = 150 * 1024;
constexpr std::chrono::milliseconds kReadPace{20};

using testsupport::answerStatus;
using testsupport::groupPayload;
using testsupport::pictureLoad;

class PictureJobsService : public ::testing::Test {
protected:
    // Starts the service, serves the peer's refresh of a library in dir
    // holding images, and gives group 0 a canvas of width x height.
    void startWith(const std::string& dir, const std::vector<imagelibpeer::PeerImage>& images, uint16_t width,
                   uint16_t height) {
        ASSERT_TRUE(service.start()) << service.logText();
        ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
        ASSERT_TRUE(imagelibpeer::connectAsPeer(peer, service.tcpPort()));
        ASSERT_TRUE(imagelibpeer::serveRefresh(peer, dir, images)) << service.logText();
        ASSERT_TRUE(service.waitForLog("CImageLibOpHandle updateImageLib run!")) << service.logText();
        ASSERT_TRUE(host.connectTcp(service.tcpPort()));
        ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x100c, 0x02, {0}, 0)));
        ASSERT_TRUE(service.waitForLog("SDeleteOg groupIdx=0"));
        ASSERT_EQ(answerStatus(host, testsupport::buildCommandFrame(0x100c, 0x01, groupPayload(width, height), 0x04)), 0);
        ASSERT_TRUE(reader.connectTcp(service.tcpPort()));
    }

    // Reads block 0x0060 over and over until done() holds; the reads
    // answered while done() still did not hold (-1 when a read got no
    // answer at all). A loop held by the job answers none before the job's
    // end; how long a read waits is bench_hostlink's figure.
    int readsAnsweredBefore(const std::function<bool()>& done) {
        int answered = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(testsupport::kEventWaitMs);
        while (!done() && Clock::now() < deadline) {
            if (testsupport::readBlock(reader, 0x0060, {}, testsupport::kEventWaitMs).empty()) return -1;
            if (!done()) ++answered;
            // Paced, not flooded: the reads probe the loop without taking
            // the CPU the service needs on a loaded machine.
            std::this_thread::sleep_for(kReadPace);
        }
        return answered;
    }

    std::string libraryDir(const char* name) const { return service.root().at(std::string("/data/local/imageLibrary/") + name); }

    testsupport::ServiceFixture service;
    testsupport::HostClient peer;
    testsupport::HostClient host;
    testsupport::HostClient reader;
    // Freed memory counts as freed: the sanitizer's quarantine would hide
    // what the picture's frames cost.
    testsupport::ScopedSmallQuarantine m_quarantine;
};

}  // namespace picturejobs

using namespace picturejobs;

TEST_F(PictureJobsService, AFifoPictureFailsItsLoadAndHoldsNeitherTheNextLoadNorTheStop) {
    const std::string library = libraryDir("peer-library");
    std::filesystem::create_directories(library);
    ASSERT_EQ(::mkfifo((library + "/fifo.png").c_str(), 0600), 0);
    ASSERT_TRUE(testsupport::writeSolidPng(library + "/good.png", 4, 2, 200, 40, 40));
    startWith(library, {{143, "fifo.png"}, {5, "good.png"}}, 96, 40);
    if (HasFatalFailure()) return;

    EXPECT_EQ(answerStatus(host, testsupport::buildCommandFrame(0x1040, 0x10, pictureLoad(0, 0, 143), 0x04)), 0);
    ASSERT_TRUE(service.waitForLog("end process backgroundimage groupId=0, imageId=0"))
        << service.logText();
    EXPECT_TRUE(service.logText().find("fifo.png is not a regular file") != std::string::npos) << service.logText();
    // Not refused as busy (13): the failed load cleared its busy flag.
    EXPECT_EQ(answerStatus(host, testsupport::buildCommandFrame(0x1040, 0x10, pictureLoad(0, 0, 5), 0x04)), 0);
    ASSERT_TRUE(service.waitForLog("start process backgroundimage groupIdx=0, imageId=0") &&
                service.waitForLogCount("start process backgroundimage groupIdx=0, imageId=0", 2));
    // A stop while that load runs ends the service: it never waits behind
    // the load (the stop's generous wait ends only a stuck service).
    const auto stopping = Clock::now();
    const int status = service.stop();
    const long stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopping).count();
    EXPECT_EQ(status, 0) << "stopped after " << stopMs << " ms\n" << service.logText();
    RecordProperty("stop_ms", static_cast<int>(stopMs));
}

TEST_F(PictureJobsService, ALibraryMovedWhileALargePictureDecodesHoldsNoHostRead) {
    const std::string first = libraryDir("peer-a");
    const std::string moved = libraryDir("peer-b");
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(moved);
    ASSERT_TRUE(testsupport::writeSolidPng(first + "/wide.png", 16384, 2025, 30, 60, 90));
    std::filesystem::copy_file(first + "/wide.png", moved + "/wide.png");
    startWith(first, {{7, "wide.png"}}, 96, 40);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x1040, 0x10, pictureLoad(0, 0, 7), 0)));
    ASSERT_TRUE(service.waitForLog("sendPicturesFromJob: cutting 1 picture(s) off the loop")) << service.logText();
    // The same picture, now in another folder, while the job decodes it.
    ASSERT_TRUE(imagelibpeer::reportLibraryDir(peer, moved, {7}));
    const int answered = readsAnsweredBefore([&] {
        return service.logText().find("end process backgroundimage groupId=0, imageId=0") != std::string::npos;
    });
    // The reads only probe the loop while the picture decodes; the load's end
    // (two decodes, the second of the moved library) can take minutes under
    // a sanitizer on a loaded machine: the wait only bounds a failure.
    EXPECT_TRUE(service.waitForLog("end process backgroundimage groupId=0, imageId=0", 5 * testsupport::kEventWaitMs));
    const std::string log = service.logText();
    EXPECT_GE(answered, 1) << "no host read was answered while the picture was decoded\n" << log;
    EXPECT_NE(log.find("the pictures changed while they were cut, cut again"), std::string::npos) << log;
    EXPECT_EQ(log.find("read picture failed"), std::string::npos) << log;
    EXPECT_EQ(service.stop(), 0);
}

TEST_F(PictureJobsService, AnEightKLogoIsSentWithoutHoldingAReadOrItsFramesInMemory) {
    const std::string library = libraryDir("peer-library");
    std::filesystem::create_directories(library);
    ASSERT_TRUE(testsupport::writeSolidPng(library + "/logo.png", 64, 64, 10, 200, 30));
    startWith(library, {{9, "logo.png", 7680, 4320}}, 7680, 4320);
    if (HasFatalFailure()) return;
    const long idleKb = testsupport::residentKb(service.pid());
    ASSERT_GT(idleKb, 0);

    const std::string capture = service.root().at("/fpga-capture.log");
    // The capture rotates at 16 MiB: its older files count too.
    const auto captured = [&capture] {
        long total = 0;
        for (const std::string suffix : {"", ".1", ".2", ".3", ".4"}) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(capture + suffix, ec);
            if (!ec) total += static_cast<long>(size);
        }
        return total;
    };
    const long before = captured();
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x1030, 0x21, pictureLoad(6, 1, 9), 0)));
    // Through the job and into the picture's frames on their way out: each
    // data frame is a 2.8 kB line of the capture.
    const int answered = readsAnsweredBefore([&] {
        return service.logText().find("end process osd groupId=0, osdId=6") != std::string::npos &&
               captured() - before > 20L * 1024 * 1024;
    });
    const long peakKb = testsupport::peakResidentKb(service.pid());
    EXPECT_GE(answered, 1) << "no host read was answered while the logo was sent\n" << service.logText();
    EXPECT_GT(captured() - before, 20L * 1024 * 1024) << "the logo's frames went out";
    EXPECT_LT(peakKb - idleKb, kLogoGrowthBoundKb) << "idle " << idleKb << " kB, peak " << peakKb << " kB";
    EXPECT_EQ(service.logText().find("read picture failed"), std::string::npos);
    EXPECT_EQ(service.stop(), 0);
}
