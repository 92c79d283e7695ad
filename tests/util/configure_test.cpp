/*
 * Checks the path strings CConfigure's getters return and which of them leave a directory behind
 * on disk. Each test sets up a fresh TempDataRoot, then a CConfigure, and compares against
 * root.at(), so expected paths and file checks stay under that root. The tests separate getters
 * that create their directory from those that only return a path, and cover the case where the
 * name is already taken by a file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDataRoot.h"
#include "util/Configure.h"

namespace fs = std::filesystem;
using testsupport::TempDataRoot;

TEST(Configure, CreatingGettersMakeTheirDirectoryUnderTheDataRoot) {
    TempDataRoot root;
    CConfigure cfg;
    EXPECT_EQ(cfg.getLogDir(), root.at("/data/local/videoProcessor/logs"));
    EXPECT_TRUE(fs::is_directory(root.at("/data/local/videoProcessor/logs")));
    // The comparison is by string, so the trailing slash is part of what callers get here; the log
    // directory above has none.
    EXPECT_EQ(cfg.getWebUpgradeDir(), root.at("/data/local/web/upgrade/"));
    EXPECT_TRUE(fs::is_directory(root.at("/data/local/web/upgrade")));
    EXPECT_EQ(cfg.getManualBackUpDir(), root.at("/data/local/videoProcessor/backUpData/manualBackUp"));
}

TEST(Configure, TmpChoiceFollowsTheExistenceOfTmp) {
    TempDataRoot root;
    CConfigure cfg;
    // Nothing has made /tmp under this root yet, so the getter falls back to /data/local/tmp.
    EXPECT_EQ(cfg.getTmpDir(), root.at("/data/local/tmp"));
    EXPECT_FALSE(fs::exists(root.at("/data/local/tmp")));  // getTmpDir creates nothing
    EXPECT_EQ(cfg.getSaveParamTmpDir(), root.at("/data/local/tmp/videoProcessor/saveParam"));
    EXPECT_TRUE(fs::is_directory(root.at("/data/local/tmp/videoProcessor/saveParam")));

    // The same cfg must now answer differently: the choice is made from the file system at each
    // call, not remembered from the first.
    fs::create_directories(root.at("/tmp"));
    EXPECT_EQ(cfg.getTmpDir(), root.at("/tmp"));
    EXPECT_EQ(cfg.getOsdDrawDir(7), root.at("/tmp/videoProcessor/osd/draw/outputGroup7"));
}

TEST(Configure, OsdPathsUseDecimalComponents) {
    TempDataRoot root;
    CConfigure cfg;
    EXPECT_EQ(cfg.getOsdGroupDir(0), root.at("/data/local/masterControl/osd/outputGroup0"));
    // 255 and 65535 are the largest unsigned 8-bit and 16-bit values; both must appear as plain
    // digits without padding.
    EXPECT_EQ(cfg.getOsdItemDir(255, 65535), root.at("/data/local/masterControl/osd/outputGroup255/id65535"));
    EXPECT_TRUE(fs::is_directory(root.at("/data/local/masterControl/osd/outputGroup255/id65535")));
    EXPECT_EQ(cfg.getOsdItemDir(3, 12), root.at("/data/local/masterControl/osd/outputGroup3/id12"));
}

TEST(Configure, ReturnOnlyGettersCreateNothing) {
    TempDataRoot root;
    CConfigure cfg;
    EXPECT_EQ(cfg.getSystemFontDir(), root.at("/system/web/jetty/webapps/ROOT/assets/fonts"));
    EXPECT_EQ(cfg.getWebFontDir(), root.at("/data/local/web/fonts"));
    EXPECT_EQ(cfg.getSystemDynamicPartitionFile(), root.at("/system/bin/dynamicPartition.bin"));
    EXPECT_EQ(cfg.getSystemExtDynamicPartitionFile(), root.at("/system_ext/priv-app/dynamicPartition.bin"));
    // Checking the topmost folder covers both the font directory and the partition file named
    // under it.
    EXPECT_FALSE(fs::exists(root.at("/system")));
    EXPECT_FALSE(fs::exists(root.at("/system_ext")));
    EXPECT_FALSE(fs::exists(root.at("/data/local/web/fonts")));
}

TEST(Configure, EnsureDirAcceptsAFileAndReportsFailure) {
    TempDataRoot root;
    root.writeFile("/data/local/videoProcessor/update", "not a directory");
    CConfigure cfg;
    EXPECT_TRUE(CConfigure::ensureDir(root.at("/data/local/videoProcessor/update")));
    // The getter still returns its path when a regular file holds the name, so the path alone does
    // not prove that a directory is there.
    EXPECT_EQ(cfg.getUpdateDir(), root.at("/data/local/videoProcessor/update"));
    EXPECT_TRUE(fs::is_regular_file(root.at("/data/local/videoProcessor/update")));
    // A directory below a regular file cannot be made.
    EXPECT_FALSE(CConfigure::ensureDir(root.at("/data/local/videoProcessor/update/below")));
}
