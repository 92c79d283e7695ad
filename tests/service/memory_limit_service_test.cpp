// The service under an address-space limit a little above what it holds
// when ready (RLIMIT_AS, set on the running process), under a mixed load:
// hosts post JSON bodies of about a megabyte from many connections at once,
// library pictures are loaded, a manual backup is made and restored, and
// several hosts read data blocks. Whatever memory runs short costs those
// pieces of work alone (a 503, a refusal, a failed load or backup): the
// process lives and answers, and a setting acknowledged before the load is on
// disk after a clean stop and a restart.
//
// The sanitizers reserve terabytes of address space, so this runs on the
// service built without them (the optimised tree) and is skipped otherwise.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imageLibPeer_TestSupport.h"
#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/HttpClient.h"
#include "support/PictureLoadFrames.h"
#include "support/ServiceFixture.h"
#include "support/SolidPng.h"
#include "support/Waits.h"

namespace memorylimitservice {

using testsupport::HostClient;
using testsupport::httpRequest;
using testsupport::HttpReply;

constexpr int kClients = 16;
constexpr int kPostsEach = 3;
constexpr int kPictureLoads = 3;
constexpr int kReaders = 3;
constexpr int kReadsEach = 20;
// How often a host asks again a frame that went unanswered.
constexpr int kAsksAgain = 6;
// A read that memory cost is seen unanswered within this.
constexpr int kShortWaitMs = 5000;
// Each load cites a picture the entry does not cite yet: a load of the
// picture already cited is answered and posts no job.
constexpr uint32_t kFirstPictureId = 5;
constexpr const char* kNotPosted = "CHostToArmFrame104010: picture job not posted";
// A backup or restore that memory cut short at its boundary.
constexpr const char* kBackupJobFailed = "backup job failed: ";
// A manual backup that ended without its package (refused as busy, no idx, not made).
constexpr const char* kBackUpNotMade = "[error] manualBackUp: ";
constexpr const char* kLimitManualBackUpDir = "/data/local/videoProcessor/backUpData/manualBackUp";

// The process's address space (VmSize), in bytes; 0 when unknown.
unsigned long long addressSpaceBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024ull;
    }
    return 0;
}

// A settings post of about 990 KB: 90,000 short texts, within the bounds on
// values and texts, over the stored document's bound once parsed.
std::string largeBody(int client, int post) {
    std::string body = R"({"userID":"load)" + std::to_string(client) + "_" + std::to_string(post) + R"(","data":{"list":[)";
    body.reserve(1000 * 1000);
    for (int i = 0; i < 90000; ++i) body += i == 0 ? R"("abcdefgh")" : R"(,"abcdefgh")";
    body += "]}}";
    return body;
}

bool httpAnswers(int port) {
    return testsupport::waitUntil([port] { return httpRequest("GET", port, "/monitor/device/cpu", "", 1000).sent; });
}

}  // namespace memorylimitservice

using namespace memorylimitservice;

// Each limit (MB over the ready address space) on a fresh data root, in a
// process of its own: a library holding three full-HD pictures, group 0 with
// a small canvas, a setting kept and a package made before the limit is set.
class MemoryLimitService : public ::testing::TestWithParam<unsigned long long> {};

TEST_P(MemoryLimitService, AMixedLoadUnderAnAddressSpaceLimitEndsNothingAndAcknowledgedSettingsStay) {
    if (testsupport::kSanitizedBuild) {
        GTEST_SKIP() << "an address-space limit needs the service built without sanitizers (they reserve terabytes of "
                        "address space): the optimised tree runs this";
    }
    const std::string kept = R"({"is_fan_alert":true,"rcv_mails":["a@x"]})";
    const std::string keptAnswer = R"({"code":20000,"message":"success","data":)" + kept + "}";
    const std::string loadEnded = "end process backgroundimage groupId=0, imageId=0";
    const unsigned long long headroomMb = GetParam();
    testsupport::ServiceFixture service;
    service.setSeparateStderr(true);
    const std::string library = service.root().at("/data/local/imageLibrary/peer-library");
    std::filesystem::create_directories(library);
    std::vector<imagelibpeer::PeerImage> pictures;
    for (int l = 0; l < kPictureLoads; ++l) {
        const std::string name = "wall" + std::to_string(l) + ".png";
        ASSERT_TRUE(testsupport::writeSolidPng(library + "/" + name, 1920, 1080, 30 + l, 60, 90));
        pictures.push_back({static_cast<int>(kFirstPictureId) + l, name});
    }
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("monitorSwitchFun switch flag")) << service.logText();
    const int port = service.httpPort();
    ASSERT_TRUE(httpAnswers(port));
    HostClient peer;
    ASSERT_TRUE(imagelibpeer::connectAsPeer(peer, service.tcpPort()));
    ASSERT_TRUE(imagelibpeer::serveRefresh(peer, library, pictures))
        << service.logText();
    ASSERT_TRUE(service.waitForLog("CImageLibOpHandle updateImageLib run!")) << service.logText();
    HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x100c, 0x02, {0}, 0)));
    ASSERT_TRUE(service.waitForLog("SDeleteOg groupIdx=0"));
    ASSERT_EQ(testsupport::answerStatus(host, testsupport::buildCommandFrame(0x100c, 0x01,
                                                                             testsupport::groupPayload(96, 40), 0x04)),
              0);
    HostClient admin;
    ASSERT_TRUE(admin.connectTcp(service.tcpPort()));
    std::vector<HostClient> readers(kReaders);
    for (HostClient& reader : readers) ASSERT_TRUE(reader.connectTcp(service.tcpPort()));
    ASSERT_EQ(httpRequest("POST", port, "/monitor/health/setSettings", R"({"userID":"kept","data":)" + kept + "}").status,
              200);

    // A package made before the limit: the load restores it whatever
    // memory costs the backup made under the limit.
    const std::string keptPackage = service.root().at(std::string(kLimitManualBackUpDir) + "/k_idx0.zip");
    std::vector<uint8_t> keptName(32, 0);
    keptName[0] = 'k';
    ASSERT_EQ(testsupport::answerStatus(admin, testsupport::buildCommandFrame(0x0020, 0x02, keptName, 0x04)), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::filesystem::exists(keptPackage); })) << service.logText();

    const unsigned long long held = addressSpaceBytes(service.pid());
    ASSERT_GT(held, 0u);
    const rlimit limit{held + headroomMb * 1024 * 1024, held + headroomMb * 1024 * 1024};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_AS, &limit, nullptr), 0);

    std::atomic<int> answered{0};
    std::atomic<int> blocksRead{0};
    std::vector<std::thread> load;
    for (int c = 0; c < kClients; ++c) {
        load.emplace_back([&answered, port, c] {
            for (int p = 0; p < kPostsEach; ++p) {
                if (httpRequest("POST", port, "/monitor/health/setSettings", largeBody(c, p), 30000).sent) ++answered;
            }
        });
    }
    for (HostClient& reader : readers) {
        load.emplace_back([&blocksRead, &reader] {
            // A read memory cost leaves its answer unread: the reader stops there.
            for (int r = 0; r < kReadsEach; ++r) {
                if (testsupport::readBlock(reader, 0x0060, {}, kShortWaitMs).empty()) return;
                ++blocksRead;
            }
        });
    }
    // Picture loads one after the other, each answered and, once
    // accepted, ended (loaded or failed),
    // then a manual backup and, once it has ended, the restore of the
    // package made before the limit: the backup and the restore hold the
    // lane a load needs.
    int loadsAnswered = 0;
    bool backUpAnswered = false;
    bool restoreStarted = false;
    bool restoreEnded = false;
    const std::string package = service.root().at(std::string(kLimitManualBackUpDir) + "/m_idx1.zip");
    load.emplace_back([&] {
        size_t accepted = 0;
        for (int l = 0; l < kPictureLoads; ++l) {
            // Refused as busy (13) while the previous load clears its mark: asked again.
            // Each asked on a connection of its own, whose only bytes are the answer.
            // A connection or a frame memory cut short (its accept failed, the
            // frame dropped) goes unanswered: asked again, as a host does
            // after its time-out.
            int status = -1;
            for (int attempt = 0; attempt < kAsksAgain && status < 0; ++attempt) {
                (void)testsupport::waitUntil([&] {
                    HostClient loader;
                    status = loader.connectTcp(service.tcpPort())
                                 ? testsupport::answerStatus(
                                       loader, testsupport::buildCommandFrame(
                                                   0x1040, 0x10, testsupport::pictureLoad(0, 0, kFirstPictureId + l), 0x04))
                                 : -1;
                    return status != 13;
                });
            }
            if (status < 0) return;
            ++loadsAnswered;
            if (status != 0) continue;
            ++accepted;
            // Each accepted load ends with its end line (loaded or failed),
            // or its job was not posted.
            const bool ended = testsupport::waitUntil([&service, &loadEnded, accepted] {
                const std::string text = service.logText();
                return testsupport::occurrences(text, loadEnded) + testsupport::occurrences(text, kNotPosted) >=
                       accepted;
            });
            if (!ended) return;
        }
        // On a connection of its own: the admin's, silent through the loads,
        // is closed by then for its missed heartbeats, as a host's would be.
        HostClient jobs;
        std::vector<uint8_t> name(32, 0);
        name[0] = 'm';
        const size_t jobsFailedBefore = testsupport::occurrences(service.logText(), kBackupJobFailed);
        const size_t notMadeBefore = testsupport::occurrences(service.logText(), kBackUpNotMade);
        // A frame memory cut short is dropped unanswered (its line may be
        // lost too): asked again on a new connection, as a host does after
        // its time-out.
        int backUpStatus = -1;
        for (int attempt = 0; attempt < kAsksAgain && backUpStatus < 0; ++attempt) {
            jobs.close();
            if (!jobs.connectTcp(service.tcpPort())) continue;
            backUpStatus = testsupport::answerStatus(jobs, testsupport::buildCommandFrame(0x0020, 0x02, name, 0x04));
        }
        backUpAnswered = backUpStatus >= 0;
        // Refused, or dropped: no job, no package. Else the job ends with
        // its package, or with its failure's line.
        if (backUpStatus == 0 && !testsupport::waitUntil([&] {
                if (std::filesystem::exists(package)) return true;
                const std::string text = service.logText();
                return testsupport::occurrences(text, kBackUpNotMade) > notMadeBefore ||
                       testsupport::occurrences(text, kBackupJobFailed) > jobsFailedBefore;
            })) {
            return;
        }
        const size_t restoresFailedBefore = testsupport::occurrences(service.logText(), kBackupJobFailed);
        // Refused as busy while the backup still holds the lane: asked again.
        for (int attempt = 0; attempt < 20 && !service.waitForLog("backUpLoadParam start", 0); ++attempt) {
            if (!jobs.send(testsupport::buildCommandFrame(0x0020, 0x04, {1, 0, 0, 0, 0, 0, 0, 0}, 0))) return;
            (void)service.waitForLog("backUpLoadParam start", 1000);
        }
        // Never started: each ask memory cut short (dropped, with its line).
        restoreStarted = service.waitForLog("backUpLoadParam start", 0);
        if (!restoreStarted) return;
        // Ended: restored, or cut short by memory at its boundary (its line).
        restoreEnded = testsupport::waitUntil([&] {
            const std::string text = service.logText();
            return text.find("backUpLoadParam end") != std::string::npos ||
                   testsupport::occurrences(text, kBackupJobFailed) > restoresFailedBefore;
        });
    });
    for (std::thread& t : load) t.join();
    std::printf("room %llu MB: %d of %d posts answered, %d blocks read, %d of %d picture loads answered, backup "
                "%s, package %s, restore %s\n",
                headroomMb, answered.load(), kClients * kPostsEach, blocksRead.load(), loadsAnswered,
                kPictureLoads, backUpAnswered ? "answered" : "unanswered",
                std::filesystem::exists(package) ? "made" : "not made",
                restoreEnded ? "ended" : (restoreStarted ? "not ended" : "not started"));

    ASSERT_TRUE(testsupport::processLives(service.pid())) << service.stderrText();
    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(blocksRead.load(), 0);
    EXPECT_EQ(loadsAnswered, kPictureLoads) << service.logText();
    EXPECT_TRUE(backUpAnswered) << service.logText();
    // Memory may cost the backup its package; a restore begun ends,
    // restored or failed alone.
    if (restoreStarted) {
        EXPECT_TRUE(restoreEnded) << service.logText();
    }
    EXPECT_TRUE(testsupport::heartbeatAnswered(service.tcpPort()));
    HostClient after;
    ASSERT_TRUE(after.connectTcp(service.tcpPort()));
    EXPECT_FALSE(testsupport::readBlock(after, 0x0060).empty());
    after.close();
    EXPECT_EQ(httpRequest("POST", port, "/monitor/health/settings", R"({"userID":"kept"})").body, keptAnswer);
    peer.close();
    host.close();
    admin.close();
    for (HostClient& reader : readers) reader.close();
    ASSERT_EQ(service.stop(), 0) << service.stderrText();
    const std::string stoppedLog = service.logText();

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("monitorSwitchFun switch flag")) << service.logText();
    ASSERT_TRUE(httpAnswers(service.httpPort()));
    EXPECT_EQ(httpRequest("POST", service.httpPort(), "/monitor/health/settings", R"({"userID":"kept"})").body,
              keptAnswer) << stoppedLog;
    EXPECT_EQ(service.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, MemoryLimitService, ::testing::Values(16ull, 32ull, 64ull, 128ull));
