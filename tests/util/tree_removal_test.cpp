// Removing trees: a tree 2000 levels deep goes with a few descriptors (as a
// package may make one within its folder bound), links are removed and
// never followed, and a removal that fails is logged with its path and
// errno and leaves what it could not remove.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/DeepTree.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "util/FileUtils.h"

namespace {

namespace fs = std::filesystem;

TEST(TreeRemovalTest, ADeepTreeGoesWithAFewDescriptors) {
    testsupport::TempDataRoot root;
    const std::string top = root.path() + "/deep";
    ASSERT_TRUE(testsupport::makeDeepTree(top, 2000));
    // A link to a folder outside: removed, what it points to kept.
    const std::string outside = root.path() + "/outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/kept") << "k";
    fs::create_directory_symlink(outside, top + "/d/link");
    {
        testsupport::ScopedDescriptorLimit fewDescriptors(4);
        EXPECT_TRUE(removeDirTree(top));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_TRUE(fs::exists(outside + "/kept"));
}

TEST(TreeRemovalTest, AFailedRemovalIsLoggedWithItsPathAndErrnoAndMayBeTriedAgain) {
    testsupport::TempDataRoot root;
    const std::string top = root.path() + "/deep";
    ASSERT_TRUE(testsupport::makeDeepTree(top, 3));
    // The storage refuses one file deep down.
    const std::string refused = top + "/d/d/f";
    setFileStepHook([&refused](EFileStep step, const std::string& path) {
        return step == EFileStep::Remove && path == refused ? EIO : 0;
    });
    testsupport::LogCapture log;
    EXPECT_FALSE(removeDirTree(top));
    setFileStepHook(nullptr);
    EXPECT_TRUE(log.contains("removing " + top + " failed at " + refused + ": " + std::strerror(EIO) + " (errno " +
                             std::to_string(EIO) + ")"));
    EXPECT_TRUE(fs::exists(top + "/d/d/f"));
    EXPECT_TRUE(removeDirTree(top));
    EXPECT_FALSE(fs::exists(top));
}

}  // namespace
