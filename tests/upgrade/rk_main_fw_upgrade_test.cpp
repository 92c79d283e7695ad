// The main board's program set: staged from a tar.gz, script and program
// trailer checked, progress while unpacking.

#include "StagingTestSupport.h"
#include "support/TarGzBuilder.h"
#include "platform/WorkStop.h"
#include "upgrade/RkMainFwUpgrade.h"
#include "util/TarGzReader.h"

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
    // Staging folders and ".part" files left in the work folder.
    size_t stagingLeftovers() const {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(root.at(CRKMainFwUpgrade::kWorkDir))) {
            const std::string name = e.path().filename().string();
            n += name.rfind(".staging-", 0) == 0 || name.find(".part") != std::string::npos;
        }
        return n;
    }

    void run(const std::string& programBytes) {
        runJob(std::make_shared<CRKMainFwUpgrade>(std::vector<UpgradeChipKey>{kKey}, program(programBytes), 5,
                                                  SFrameRoute{}, nullptr));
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
    // The service unpacks the archive itself: no shell line for it.
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "file /data/local/videoProcessor/update.tar.gz | awk -F \" \" '{print $2}'", "sync"}));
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
    EXPECT_EQ(finalEntry(), (3u << 16) | 100);  // the refused entries fail the unpack
    EXPECT_FALSE(exists("/data/local/videoProcessor/x"));
    EXPECT_FALSE(exists("/y"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/../y"));
    // A failed unpack leaves nothing staged.
    EXPECT_FALSE(exists("/data/local/videoProcessor/update/update.sh"));
    EXPECT_EQ(stagingLeftovers(), 0u);
}

// The package in the device's update folder, its bytes, and the program.
class RkMainStagedPackageTest : public RkMainUpgradeTest {
protected:
    const std::string packagePath = root.at("/data/local/videoProcessor/update/Belmor.upgrade.fw");

    const SFwChipProgram* packageProgram(const std::string& archive) {
        std::filesystem::create_directories(std::filesystem::path(packagePath).parent_path());
        return upgradetest::writeProgramPackage(reader, packagePath,
                                                std::vector<uint8_t>(archive.begin(), archive.end()), 0xF0, 2, 0);
    }
    void runPackage(const std::string& archive, uint64_t ratioAllowance = kStagingRatioAllowance) {
        auto job = std::make_shared<CRKMainFwUpgrade>(std::vector<UpgradeChipKey>{kKey}, packageProgram(archive), 5,
                                                      SFrameRoute{}, nullptr);
        job->setRatioAllowance(ratioAllowance);
        runJob(job);
    }
    std::string packageBytes() const { return root.readFile("/data/local/videoProcessor/update/Belmor.upgrade.fw"); }
};

TEST_F(RkMainStagedPackageTest, AnEntryNamedLikeThePackageNeverRewritesIt) {
    const std::string archive = asText(testsupport::TarGzBuilder()
                                           .file("Belmor.upgrade.fw", "another package")
                                           .file("update.sh", "#!/bin/sh\n")
                                           .file("program/main.bin", mainProgram(100))
                                           .bytes());
    const SFwChipProgram* program = packageProgram(archive);
    const std::string before = packageBytes();
    runJob(std::make_shared<CRKMainFwUpgrade>(std::vector<UpgradeChipKey>{kKey}, program, 5, SFrameRoute{}, nullptr));
    EXPECT_EQ(finalEntry(), 100u);
    EXPECT_EQ(packageBytes(), before);
    EXPECT_TRUE(exists("/data/local/videoProcessor/update/update.sh"));
}

TEST_F(RkMainStagedPackageTest, EachRunStagesAFreshTree) {
    const std::string script = "#!/bin/sh\n";
    runPackage(asText(testsupport::TarGzBuilder().file("update.sh", script).file("program/main.bin", mainProgram(9)).bytes()));
    ASSERT_EQ(finalEntry(), 100u);
    // Files of the earlier upgrade judge nothing: what the archive lacks is missing.
    const struct {
        const char* what;
        std::string archive;
        uint32_t entry;
        const char* line;
    } cases[] = {
        {"only a README", asText(testsupport::TarGzBuilder().file("README", "r").bytes()), (2u << 16) | 100,
         "upgradeGzip : upgrade script not exists"},
        {"no program folder", asText(testsupport::TarGzBuilder().file("update.sh", script).bytes()), (2u << 16) | 100,
         "upgradeGzip : cannot list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        runPackage(c.archive);
        EXPECT_EQ(finalEntry(), c.entry);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_FALSE(log.contains("MainBoardProgram valid"));
        EXPECT_EQ(stagingLeftovers(), 0u);
    }
    // A whole, checked tree replaces the old one: nothing of it stays beside.
    runPackage(asText(testsupport::TarGzBuilder().file("update.sh", "v2").file("program/b.bin", mainProgram(3)).bytes()));
    EXPECT_EQ(finalEntry(), 100u);
    EXPECT_EQ(root.readFile("/data/local/videoProcessor/update/update.sh"), "v2");
    EXPECT_FALSE(exists("/data/local/videoProcessor/update/program/main.bin"));
    EXPECT_TRUE(exists("/data/local/videoProcessor/update/Belmor.upgrade.fw"));
}

TEST_F(RkMainStagedPackageTest, AStopEndsTheUnpackAndLeavesTheStagedTreeAsItWas) {
    const std::string script = "#!/bin/sh\n";
    runPackage(asText(testsupport::TarGzBuilder().file("update.sh", script).file("program/main.bin", mainProgram(9)).bytes()));
    ASSERT_EQ(finalEntry(), 100u);
    testsupport::LogCapture log;
    {
        platform::ScopedWorkStop stop;
        runPackage(asText(testsupport::TarGzBuilder()
                              .file("update.sh", "new")
                              .file("program/main.bin", mainProgram(100000))
                              .bytes()));
    }
    EXPECT_EQ(finalEntry(), (3u << 16) | 100);
    EXPECT_TRUE(log.contains("ended stopped"));
    EXPECT_EQ(root.readFile("/data/local/videoProcessor/update/update.sh"), script);
    EXPECT_EQ(stagingLeftovers(), 0u);
}

// A small package of zeros that inflates far past what any firmware image
// does (the bound's allowance lowered to 256 KiB, its ratio 200:1) is
// refused while it unpacks: the failure is reported, nothing of it stays,
// and the tree before it is kept.
TEST_F(RkMainStagedPackageTest, APackageInflatingPastItsRatioIsRefusedAndTheTreeKept) {
    const std::string script = "#!/bin/sh\n";
    runPackage(asText(testsupport::TarGzBuilder().file("update.sh", script).file("program/main.bin", mainProgram(9)).bytes()));
    ASSERT_EQ(finalEntry(), 100u);
    testsupport::LogCapture log;
    const std::string bomb = asText(testsupport::TarGzBuilder()
                                        .file("update.sh", "new")
                                        .file("program/zeros.bin", std::string(8u << 20, '\0'))
                                        .bytes());
    ASSERT_LT(bomb.size(), 64u * 1024) << "a few KB of package";
    runPackage(bomb, 256 * 1024);
    EXPECT_EQ(finalEntry(), (3u << 16) | 100);
    EXPECT_TRUE(log.contains("ended inflating past its bound on its compressed size"));
    EXPECT_EQ(root.readFile("/data/local/videoProcessor/update/update.sh"), script);
    EXPECT_FALSE(exists("/data/local/videoProcessor/update/program/zeros.bin"));
    EXPECT_EQ(stagingLeftovers(), 0u);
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
