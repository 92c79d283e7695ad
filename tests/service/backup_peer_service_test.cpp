// The running service's manual backups and the image-library peer: without
// a registered peer the backup says the library is not included and holds
// the parameters only; with one that answers the export request, the
// backup's package holds the peer's library as imageLib/imageLibrary.zip and
// the library's own package sits beside it. An export that fails frees the
// device's file operations at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imageLibPeer_TestSupport.h"
#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace backuppeer {

constexpr const char* kManualDir = "/data/local/videoProcessor/backUpData/manualBackUp";
constexpr const char* kLibraryBackUpDir = "/data/local/videoProcessor/backUpData/imageLibrary";
constexpr const char* kPackedLibrary = "/data/local/imageLibrary/imageLibrary.zip";
constexpr const char* kLibraryEntry = "imageLib/imageLibrary.zip";

// 0020/02: a manual backup under that name; true when accepted.
bool startManualBackUp(testsupport::HostClient& host, const std::string& name) {
    std::vector<uint8_t> payload(32, 0);
    std::copy(name.begin(), name.end(), payload.begin());
    if (!host.send(testsupport::buildCommandFrame(0x0020, 0x02, payload, 0x04))) return false;
    const std::vector<uint8_t> answer = host.read(36, testsupport::kEventWaitMs);
    return answer.size() == 36 && answer[20] == 0 && answer[21] == 0;
}

bool holds(const std::string& bytes, const std::string& what) { return bytes.find(what) != std::string::npos; }

}  // namespace backuppeer

TEST(BackUpPeerService, AManualBackUpHoldsTheLibraryOnlyWhenAPeerExportedIt) {
    using namespace backuppeer;
    testsupport::ServiceFixture service;
    // The backup waits for the peer's export in steps of 2 s: give the peer
    // the whole step.
    service.setWaitPercent(100);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const int port = service.tcpPort();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));

    ASSERT_TRUE(startManualBackUp(host, "alone")) << service.logText();
    const std::string alone = std::string(kManualDir) + "/alone_idx0.zip";
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::filesystem::exists(service.root().at(alone)); }))
        << service.logText();
    EXPECT_TRUE(service.waitForLog("manualBackUp: the image-library peer did not export the library, it is not included"));
    EXPECT_FALSE(holds(service.root().readFile(alone), kLibraryEntry));

    testsupport::HostClient peer;
    ASSERT_TRUE(imagelibpeer::connectAsPeer(peer, port));
    ASSERT_TRUE(imagelibpeer::serveRefresh(peer, service.root().at("/data/local/imageLibrary/peer-library"), {})) << service.logText();
    // Refused (busy) until the first job has freed the backup thread.
    ASSERT_TRUE(testsupport::waitUntil([&] { return startManualBackUp(host, "withLib"); })) << service.logText();
    ASSERT_TRUE(imagelibpeer::awaitRequest(
        peer, R"({"commandType":"ImageLib","data":{"backupId":1,"isLocalBackup":"true","localBackupPath":""},)"
              R"("subCommand":"export_imageLibrary"})"))
        << service.logText();
    service.root().writeFile(kPackedLibrary, "PK-the-peer's-library");
    ASSERT_TRUE(imagelibpeer::answer(peer, R"({"commandType":"ImageLib","subCommand":"res_exportImgLib","data":{)"
                                           R"("imgLibFilePath":")" + service.root().at(kPackedLibrary) +
                                               R"(","operationResult":1}})"));
    const std::string withLib = std::string(kManualDir) + "/withLib_idx1.zip";
    const std::string libraryPackage = std::string(kLibraryBackUpDir) + "/withLib_imageLibrary_idx1.zip";
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::filesystem::exists(service.root().at(libraryPackage)); }))
        << service.logText();
    EXPECT_TRUE(holds(service.root().readFile(withLib), kLibraryEntry)) << service.logText();
    EXPECT_EQ(service.root().readFile(libraryPackage), "PK-the-peer's-library");
    EXPECT_EQ(testsupport::occurrences(service.logText(), "it is not included"), 1u);
    EXPECT_FALSE(std::filesystem::exists(service.root().at(std::string(kLibraryBackUpDir) + "/alone_imageLibrary_idx0.zip")));
    peer.close();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

// 0x001c03 on a fresh root: there is no backup, so the backup thread's export
// fails at its first step. The job waiting for it ends at once and frees the
// file operations (work kind 3), rather than count down its 300 checks.
TEST(BackUpPeerService, AFailedExportEndsItsWaitAtOnce) {
    testsupport::ServiceFixture service;
    // Checks that take time: 300 of them would outlast every wait below, so
    // the wait must be ended, not run out.
    service.setWaitPercent(30);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x001C, 0x03, std::vector<uint8_t>(8, 0), 0x04)));
    EXPECT_TRUE(service.waitForLog("exportBackUp: no backup of type 0 idx 0 to export")) << service.logText();
    EXPECT_TRUE(service.waitForLog("importExportBackupInfo: the export job wrote no package idx 0")) << service.logText();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

// A unit's settings moved as docs/running-on-a-device.md says: a manual
// backup made while no image-library peer answers (as always on a
// development machine) is done without the library, is exported all the
// same with its parameters, and the exported package, imported on another
// unit, brings the settings there.
TEST(BackUpPeerService, ABackUpMadeWithoutThePeerIsExportedAndImportedElsewhere) {
    using namespace backuppeer;
    std::string exported;
    {
        testsupport::ServiceFixture from;
        ASSERT_TRUE(from.start()) << from.logText();
        ASSERT_TRUE(from.waitForLog("setDeviceParamReady ready")) << from.logText();
        testsupport::HostClient host;
        ASSERT_TRUE(host.connectTcp(from.tcpPort()));
        std::vector<uint8_t> name(64, 0);
        const std::string moved = "Moved wall";
        std::copy(moved.begin(), moved.end(), name.begin());
        ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x0011, 0x00, name, 0)));
        ASSERT_TRUE(from.waitForLog("SSetDeviceName name=Moved wall")) << from.logText();

        ASSERT_TRUE(startManualBackUp(host, "wall")) << from.logText();
        ASSERT_TRUE(from.waitForLog("manualBackUp: the image-library peer did not export the library")) << from.logText();
        // The export is refused until the backup has freed the backup thread:
        // sent again after a refusal (or a line the log's budget held back),
        // never once the job has begun.
        const std::string refused = "the backup thread refused the export";
        const std::string begun = "executeBackUpJob: job type 6";
        for (int attempt = 0; attempt < 100 && !from.waitForLog(begun, 0); ++attempt) {
            const size_t refusals = testsupport::occurrences(from.logText(), refused);
            ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x001C, 0x03, {1, 0, 0, 0, 0, 0, 0, 0}, 0)));
            (void)testsupport::waitUntil(
                [&] {
                    const std::string text = from.logText();
                    return text.find(begun) != std::string::npos || testsupport::occurrences(text, refused) > refusals;
                },
                2000);
        }
        ASSERT_TRUE(from.waitForLog(begun)) << from.logText();
        ASSERT_TRUE(from.waitForLog("export back file:")) << from.logText();
        const std::string logged = from.logText();
        EXPECT_EQ(logged.find("copy src image:"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("the export job wrote no package"), std::string::npos) << logged;
        exported = from.root().readFile("/data/local/masterControl/backupData/export/wall.zip");
        host.close();
        EXPECT_EQ(from.stop(), 0);
    }
    ASSERT_NE(exported.find("basicParam"), std::string::npos) << "the package holds the device's parameters";

    testsupport::ServiceFixture to;
    ASSERT_TRUE(to.start()) << to.logText();
    ASSERT_TRUE(to.waitForLog("setDeviceParamReady ready")) << to.logText();
    to.root().writeFile("/data/local/web/backupData/import/backup.zip", exported);
    testsupport::HostClient importer;
    ASSERT_TRUE(importer.connectTcp(to.tcpPort()));
    // 0x001C/01, file type 4: a backup package to import.
    ASSERT_TRUE(importer.send(testsupport::buildCommandFrame(0x001C, 0x01, {4, 0, 0}, 0)));
    ASSERT_TRUE(to.waitForLog("importBackupFile success!")) << to.logText();
    importer.close();
    // Read on a connection of its own: the importer sent no heartbeat while
    // the import ran, and on a loaded machine that outlasts the heartbeat
    // time-out, after which the service rightly drops it.
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(to.tcpPort()));
    const std::vector<uint8_t> basic = testsupport::readBlock(host, 0x0060);
    ASSERT_GE(basic.size(), 106u + 64u) << to.logText();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(basic.data()) + 106), "Moved wall");
    host.close();
    EXPECT_EQ(to.stop(), 0);
}
