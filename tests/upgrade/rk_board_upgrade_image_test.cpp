// Front and preview boards (unpack and run update.sh), the image-library
// application (copied into /system_ext) and the whole-board image hand-off.

#include "StagingTestSupport.h"
#include "support/TarGzBuilder.h"
#include "upgrade/RkBoardUpgrade.h"
#include "upgrade/RkImageUpgrade.h"

namespace rkboardimagetest {

using upgradetest::asText;

class RkBoardImageTest : public upgradetest::StagingTest {
protected:
    template <class Upgrader>
    void run(const std::string& bytes) {
        runJob(std::make_shared<Upgrader>(std::vector<UpgradeChipKey>{kKey}, program(bytes), 1, SFrameRoute{}, nullptr));
    }
    const std::string boardArchive =
        asText(testsupport::TarGzBuilder().file("update.sh", "#!/bin/sh\n").file("app.bin", "app").bytes());
};

TEST_F(RkBoardImageTest, FrontBoardResultFollowsItsScript) {
    const struct {
        int scriptExit;
        uint32_t entry;
        const char* line;
    } cases[] = {{1, (3u << 16) | 100, "upgrade rkFront failed, exit code:1"},
                 {0, 100, "CRFrontBoardFwUpgrade upgrade succeed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scriptExit);
        root.writeFile("/shell-exit-codes.txt", std::to_string(c.scriptExit) + " source update.sh\n");
        root.writeFile("/data/local/android/FrontBoard/old.txt", "from before");
        testsupport::LogCapture log;
        run<CRKFrontBoardUpgrade>(boardArchive);
        EXPECT_EQ(finalEntry(), c.entry);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(ran("cd /data/local/android/FrontBoard/ && tar zxvf update.tar.gz -C "
                        "/data/local/android/FrontBoard/update  && cd ./update && source update.sh"));
        EXPECT_EQ(ran("chmod -R 777 /data/local/android"), c.scriptExit == 0);
        EXPECT_EQ(root.readFile("/data/local/android/FrontBoard/update/app.bin"), "app");
        EXPECT_FALSE(exists("/data/local/android/FrontBoard/old.txt"));
        EXPECT_EQ(commands().back(), "sync");
        std::filesystem::remove(root.at("/shell-commands.log"));
    }
    EXPECT_EQ(entries.back(), 100u);
}

TEST_F(RkBoardImageTest, PreviewBoardRefusesWhatIsNotGzip) {
    testsupport::LogCapture log;
    run<CRKPreviewBoardUpgrade>(std::string("PK\x03\x04", 4) + std::string(100, 'z'));
    EXPECT_EQ(finalEntry(), (2u << 16) | 100);
    EXPECT_TRUE(log.contains("CRKPreviewBoardUpgrade error : upgrade file format not supported"));
    EXPECT_FALSE(exists("/data/local/android/Preview"));
    EXPECT_FALSE(ran("sync"));

    run<CRKPreviewBoardUpgrade>(boardArchive);
    EXPECT_EQ(finalEntry(), 100u);
    EXPECT_TRUE(log.contains("upgrade RKPreviewBoard success"));
}

TEST_F(RkBoardImageTest, ImageLibraryIsCopiedBetweenRemounts) {
    const std::string apk = std::string("PK\x03\x04", 4) + std::string(300, 'a');
    const std::string copy =
        "cp -f /data/local/android/ImageLib/ImageLibrary.apk /system_ext/priv-app/ImageLibrary/ImageLibrary.apk";
    // No installed folder: the copy fails, the partition still goes back to read-only.
    testsupport::LogCapture log;
    run<CRKImageLibUpgrade>(apk);
    EXPECT_EQ(finalEntry(), (3u << 16) | 100);
    EXPECT_TRUE(log.contains("upgrade RKImageLib failed, exit code:1"));
    EXPECT_EQ(commands().back(), "sync");
    EXPECT_TRUE(ran("mount -o ro,remount /system_ext"));
    std::filesystem::remove(root.at("/shell-commands.log"));

    std::filesystem::create_directories(root.at("/system_ext/priv-app/ImageLibrary"));
    run<CRKImageLibUpgrade>(apk);
    EXPECT_EQ(finalEntry(), 100u);
    EXPECT_EQ(root.readFile(CRKImageLibUpgrade::kInstalled), apk);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{
                  "file /data/local/android/ImageLib/ImageLibrary.apk | awk -F \" \" '{print $2}'",
                  "mount -o rw,remount /system_ext", "sync", copy,
                  "chmod -R 777 /system_ext/priv-app/ImageLibrary/ImageLibrary.apk", "sync",
                  "mount -o ro,remount /system_ext", "sync"}));
    std::filesystem::remove(root.at("/shell-commands.log"));

    // A gzip archive is not an application package: nothing is remounted.
    run<CRKImageLibUpgrade>(asText(testsupport::TarGzBuilder().file("a", "b").bytes()));
    EXPECT_EQ(finalEntry(), (2u << 16) | 100);
    EXPECT_TRUE(log.contains("CRKImageLibUpgrade error : upgrade file format not supported"));
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(RkBoardImageTest, WholeBoardImageIsHandedToTheUpdateService) {
    auto missing = std::make_shared<CRKImgFwUpgrade>("ignored", 1, SFrameRoute{}, nullptr);
    EXPECT_EQ(missing->m_type, 7);
    testsupport::LogCapture log;
    runJob(missing);
    EXPECT_EQ(missing->result(), 2);
    EXPECT_TRUE(commands().empty());

    root.writeFile(CRKImgFwUpgrade::kImagePath, "image");
    auto present = std::make_shared<CRKImgFwUpgrade>("ignored", 1, SFrameRoute{}, nullptr);
    runJob(present);
    EXPECT_EQ(present->result(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "sync", "pm enable android.rockchip.update.service",
                              "am start  -n  android.rockchip.update.service/.UpdateAndRebootActivity --es "
                              "android.rockchip.update.extra.IMAGE_PATH /data/local/frontBoardImageUpgrade/RkImg.zip"}));
    EXPECT_EQ(std::filesystem::status(root.at(CRKImgFwUpgrade::kImagePath)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::all);
    const auto lines = log.lines();
    std::vector<std::string> locks;
    for (const auto& l : lines)
        if (l.find("lockIO lock:") != std::string::npos) locks.push_back(l);
    EXPECT_EQ(locks, (std::vector<std::string>{"lockIO lock:true", "lockIO lock:false", "lockIO lock:true",
                                               "lockIO lock:false"}));
    // It reports nothing of its own.
    EXPECT_EQ(entries.size(), 1u);
}

}  // namespace rkboardimagetest
