// The main board's program set: staged from a tar.gz, script and program
// trailer checked, progress while unpacking.

#include "StagingTestSupport.h"
#include "support/TarGzBuilder.h"
#include "upgrade/RkMainFwUpgrade.h"

namespace rkmainupgradetest {

using upgradetest::asText;

// A program file: body bytes, then a trailer whose checksum is off by delta.
std::string mainProgram(size_t body, int checksumDelta = 0, uint8_t pcbSet = 1) {
    uint8_t trailer[64] = {'A', 'R', 'M', ':', 9, 0x22, pcbSet, 2, 0, 0};
    trailer[40] = 0x5A;
    uint8_t sum = 0;
    for (int i = 0; i < 63; ++i) sum = static_cast<uint8_t>(sum + trailer[i]);
    trailer[63] = static_cast<uint8_t>(sum + checksumDelta);
    return std::string(body, 'p') + std::string(reinterpret_cast<const char*>(trailer), 64);
}

class RkMainUpgradeTest : public upgradetest::StagingTest {
protected:
    void run(const std::string& programBytes) {
        runJob(std::make_shared<CRKMainFwUpgrade>(std::vector<UpgradeChipKey>{kKey}, program(programBytes), 5,
                                                  UploadRoute{}, nullptr));
    }
};

TEST_F(RkMainUpgradeTest, StagesTheProgramSetWithTimedProgress) {
    testsupport::LogCapture log;
    run(asText(testsupport::TarGzBuilder()
                   .file("update.sh", "#!/bin/sh\n", 0755)
                   .dir("program")
                   .file("program/main.bin", mainProgram(300))
                   .bytes()));
    const std::vector<uint32_t> expected = {255u << 16, (255u << 16) | 30, (255u << 16) | 60, (255u << 16) | 90, 100};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "file /data/local/videoProcessor/update.tar.gz | awk -F \" \" '{print $2}'",
                              "cd /data/local/videoProcessor/ && tar zxvf update.tar.gz -C /data/local/videoProcessor/update",
                              "sync"}));
    EXPECT_EQ(root.readFile("/data/local/videoProcessor/update/update.sh"), "#!/bin/sh\n");
    EXPECT_TRUE(exists(CRKMainFwUpgrade::kArchive));
    EXPECT_TRUE(log.contains("MainBoardProgram valid"));
    EXPECT_TRUE(log.contains("CRKMainFwUpgrade upgrade succeed"));

    // A program folder without a ".bin" entry has nothing to judge.
    std::filesystem::remove_all(root.at(CRKMainFwUpgrade::kUpdateDir));
    run(asText(testsupport::TarGzBuilder().file("update.sh", "#!/bin/sh\n").file("program/readme.txt", "r").bytes()));
    EXPECT_EQ(finalEntry(), 100u);
}

TEST_F(RkMainUpgradeTest, RefusedPackagesEndWithTheirResult) {
    const std::string script = "#!/bin/sh\n";
    const std::string zipBytes = std::string("PK\x03\x04", 4) + std::string(200, 'z');
    const struct {
        const char* what;
        std::string bytes;
        uint8_t result;
        const char* line;
    } cases[] = {
        {"checksum one off",
         asText(testsupport::TarGzBuilder().file("update.sh", script).file("program/main.bin", mainProgram(10, 1)).bytes()),
         1, "checkMainBoardProgramValidity Failed checkSum = "},
        {"board set 0",
         asText(testsupport::TarGzBuilder().file("update.sh", script).file("program/main.bin", mainProgram(0, 0, 0)).bytes()),
         1, "PCB_COMPATIBLE_SET_NUM = 1,pVerInfo->pcbCompatibleSetNum = 0"},
        {"short program", asText(testsupport::TarGzBuilder().file("update.sh", script).file("program/a.bin.bak", "ARM:").bytes()),
         1, "fileLen = 4"},
        {"empty program", asText(testsupport::TarGzBuilder().file("update.sh", script).file("program/main.bin", "").bytes()),
         1, "fileLen = 0"},
        {"no update.sh", asText(testsupport::TarGzBuilder().file("program/main.bin", mainProgram(10)).bytes()), 2,
         "upgradeGzip : upgrade script not exists"},
        {"no program folder", asText(testsupport::TarGzBuilder().file("update.sh", script).bytes()), 2,
         "upgradeGzip : cannot list"},
        {"zip data", zipBytes, 2, "CRKMainFwUpgrade error : upgrade file format not supported"},
        {"damaged gzip", std::string("\x1f\x8b\x08\x00garbage", 11), 3, "unzip rk Upgrade file failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root.at("/data/local/videoProcessor"));
        testsupport::LogCapture log;
        run(c.bytes);
        EXPECT_EQ(finalEntry(), (static_cast<uint32_t>(c.result) << 16) | 100);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_FALSE(log.contains("CRKMainFwUpgrade upgrade succeed"));
        // Only an unpacking failure keeps the archive.
        EXPECT_EQ(exists(CRKMainFwUpgrade::kArchive), c.result == 3);
    }
}

TEST_F(RkMainUpgradeTest, EntriesOutsideTheUpdateFolderLandNowhere) {
    run(asText(testsupport::TarGzBuilder()
                   .file("../x", "bad")
                   .file("../../../../../y", "bad")
                   .file("update.sh", "#!/bin/sh\n")
                   .bytes()));
    EXPECT_EQ(finalEntry(), (3u << 16) | 100);  // tar reports the refused entries
    EXPECT_FALSE(exists("/data/local/videoProcessor/x"));
    EXPECT_FALSE(exists("/y"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/../y"));
    EXPECT_TRUE(exists("/data/local/videoProcessor/update/update.sh"));
}

TEST(RkMainTrailer, FieldsAreCheckedInOrder) {
    testsupport::LogCapture log;
    const std::string good = mainProgram(0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(good.data());
    EXPECT_TRUE(CRKMainFwUpgrade::checkMainBoardProgramValidity(bytes, 64));
    EXPECT_TRUE(CRKMainFwUpgrade::checkMainBoardProgramValidity(bytes, 0x140));  // low 8 bits: 64
    EXPECT_FALSE(CRKMainFwUpgrade::checkMainBoardProgramValidity(bytes, 63));
    EXPECT_FALSE(CRKMainFwUpgrade::checkMainBoardProgramValidity(bytes, 0x100));
    EXPECT_FALSE(CRKMainFwUpgrade::checkMainBoardProgramValidity(nullptr, 64));
    const struct {
        size_t offset;
        uint8_t value;
        const char* line;
    } cases[] = {
        {0, 'B', "pVerInfo->ArmHead error"},
        {5, 0x23, "VIDEO_PROCESSOR_TYPE = 34,pVerInfo->senderType = 35"},
        {9, 1, "PRODUCT_TYPE = 0,pVerInfo->deviceType= 1"},
        {8, 2, "CHIP_IDX = 0,pVerInfo->chipSerialNumber= 2"},
        {7, 3, "PROGRAM_TYPE = 2,pVerInfo->armProgramType= 3"},
    };
    for (const auto& c : cases) {
        std::string t = good;
        t[63] = static_cast<char>(static_cast<uint8_t>(t[63]) - static_cast<uint8_t>(t[c.offset]) + c.value);
        t[c.offset] = static_cast<char>(c.value);
        EXPECT_FALSE(CRKMainFwUpgrade::checkMainBoardProgramValidity(reinterpret_cast<const uint8_t*>(t.data()), 64));
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
}

}  // namespace rkmainupgradetest
