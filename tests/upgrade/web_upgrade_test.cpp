// The web package: unzipped, checked for this device, settings merged.

#include <fstream>

#include "StagingTestSupport.h"
#include "upgrade/WebUpgrade.h"
#include "util/ZipHelper.h"

namespace webupgradetest {

namespace fs = std::filesystem;

// Each test lays out a package tree in staging, and run() turns it into an archive whose bytes go
// to the upgrader. The tests then judge the job by the recorded progress entries, the captured log
// and the files left under root.
class WebUpgradeTest : public upgradetest::StagingTest {
protected:
    // Zips the staged tree and runs the upgrader on it.
    void run() {
        // ASSERT_TRUE leaves only run(), so after a failed zip no job starts but the calling test
        // carries on. The old archive is removed first because a test may call run() several
        // times.
        const std::string zip = root.path() + "/web.zip";
        fs::remove(zip);
        ASSERT_TRUE(CZipHelper().zipDir(staging, zip));
        std::ifstream in(zip, std::ios::binary);
        runBytes(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    // Split from run() so that a test can feed bytes that no zipped tree would give.
    void runBytes(const std::string& bytes) {
        runJob(std::make_shared<CWEBUpgrade>(std::vector<UpgradeChipKey>{kKey}, program(bytes), 2, SFrameRoute{},
                                             nullptr));
    }
    void stage(const std::string& name, const std::string& content) {
        fs::create_directories(fs::path(staging + "/" + name).parent_path());
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before run() zips it.
        std::ofstream(staging + "/" + name) << content;
    }
    void stagePackage(const std::string& description, const std::string& settings = R"({"a":"new"})") {
        // Clearing the tree keeps one case's files out of the next case's archive.
        fs::remove_all(staging);
        stage("package/global.config", settings);
        stage("package/upgrade.config", description);
        stage("package/upgrade.sh", "#!/bin/sh\n");
        stage("package/index.html", "<html/>");
    }

    std::string staging = root.path() + "/staging";
};

TEST_F(WebUpgradeTest, MergesInstalledSettingsTheProjectLacks) {
    // Each key shows one merge rule: "a" keeps the package's value, "b" comes over as 1 instead of
    // true, the array and the negative number are copied, and the nested object "d" is dropped.
    root.writeFile(CWEBUpgrade::kInstalledSettings, R"({"n":-5,"d":{"x":1},"c":[1,2],"b":true,"a":"old"})");
    stagePackage(R"({"deviceType":131106})");
    root.writeFile("/data/local/web/package/stale.txt", "from before");
    testsupport::LogCapture log;
    run();
    EXPECT_EQ(finalEntry(), 100u);
    EXPECT_EQ(root.readFile(CWEBUpgrade::kNewSettings), R"({"a":"new","b":1,"c":[1,2],"n":-5})");
    EXPECT_EQ(root.readFile("/data/local/web/package/index.html"), "<html/>");
    EXPECT_FALSE(exists("/data/local/web/package/stale.txt"));
    EXPECT_TRUE(ran("cd /data/local/web/ && busybox unzip -o webUpdate.zip"));
    EXPECT_TRUE(log.contains("CWebFwUpgrade upgrade succeed"));
    // The high half holds 255 while the job runs and the result at the end, the low half the
    // percentage. Success is result 0, so the last entry is plain 100.
    const std::vector<uint32_t> expected = {255u << 16, (255u << 16) | 30, (255u << 16) | 60, (255u << 16) | 90, 100};
    EXPECT_EQ(entries, expected);
}

TEST_F(WebUpgradeTest, RefusedPackagesEndWithTheirResult) {
    root.writeFile(CWEBUpgrade::kInstalledSettings, R"({"a":"old"})");
    const struct {
        const char* what;
        std::string description;
        std::string settings;
        uint8_t result;
        const char* line;
    } cases[] = {
        {"next device type", R"({"deviceType":131107})", "{}", 2, "deviceType error deviceType:131107"},
        {"type as text", R"({"deviceType":"131106"})", "{}", 2, "error type of deviceType"},
        {"negative", R"({"deviceType":-1})", "{}", 2, "error type of deviceType"},
        {"no type", R"({"other":1})", "{}", 2, "can't find deviceType"},
        {"description not an object", "[131106]", "{}", 2, "deviceType error"},
        {"description not JSON", "{deviceType", "{}", 2, "deviceType error"},
        {"settings not an object", R"({"deviceType":131106})", "[1]", 2, "version error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stagePackage(c.description, c.settings);
        testsupport::LogCapture log;
        run();
        // A refusal still ends at 100 percent, with the result above it: 2 gives 131072 + 100 =
        // 131172.
        EXPECT_EQ(finalEntry(), (static_cast<uint32_t>(c.result) << 16) | 100);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_FALSE(log.contains("CWebFwUpgrade upgrade succeed"));
    }
    // Checked once after all the cases, so no refused package may have altered the installed
    // settings.
    EXPECT_EQ(root.readFile(CWEBUpgrade::kInstalledSettings), R"({"a":"old"})");
}

TEST_F(WebUpgradeTest, IncompleteOrDamagedArchivesFailTheUnpacking) {
    fs::remove_all(staging);
    // A well-formed archive whose top directory is not package.
    stage("other/global.config", "{}");
    testsupport::LogCapture log;
    run();
    EXPECT_EQ(finalEntry(), (3u << 16) | 100);
    EXPECT_TRUE(log.contains("web package is not exist"));

    stagePackage(R"({"deviceType":131106})");
    fs::remove(staging + "/package/upgrade.sh");
    run();
    EXPECT_EQ(finalEntry(), (3u << 16) | 100);
    EXPECT_TRUE(log.contains("web package is not complete"));

    // A local header signature followed by filler, with no central directory to find.
    runBytes(std::string("PK\x03\x04", 4) + std::string(200, '!'));
    EXPECT_EQ(finalEntry(), (3u << 16) | 100);
    EXPECT_TRUE(log.contains("unzip webUpgrade file failed"));
    EXPECT_TRUE(exists(CWEBUpgrade::kArchive));
}

}  // namespace webupgradetest
