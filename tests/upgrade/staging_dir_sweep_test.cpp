// The start-up sweep of staging leftovers: a staged tree 2000 levels deep
// (as a package within the folder bound made one) goes under a low
// open-file limit; one the storage will not let go is logged with where and
// why, stays, and goes at the next start.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/DeepTree.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "upgrade/StagingDir.h"
#include "util/FileUtils.h"

namespace {

namespace fs = std::filesystem;

TEST(StagingSweepTest, ADeepLeftoverGoesAndOneThatFailsIsLoggedAndSweptAtTheNextStart) {
    testsupport::TempDataRoot root;
    const std::string parent = root.path() + "/update-parent";
    fs::create_directories(parent);
    const std::string leftover = parent + "/.staging-update-Ab12Cd";
    ASSERT_TRUE(testsupport::makeDeepTree(leftover, 2000));
    {
        testsupport::ScopedDescriptorLimit fewDescriptors(6);
        staging::removeLeftovers(parent);
    }
    EXPECT_FALSE(fs::exists(leftover));

    ASSERT_TRUE(testsupport::makeDeepTree(leftover, 2));
    setFileStepHook([&leftover](EFileStep step, const std::string& path) {
        return step == EFileStep::Remove && path == leftover + "/d/f" ? EIO : 0;
    });
    testsupport::LogCapture log;
    staging::removeLeftovers(parent);
    setFileStepHook(nullptr);
    EXPECT_TRUE(log.contains("removing " + leftover + " failed at " + leftover + "/d/f: " + std::strerror(EIO)));
    EXPECT_TRUE(fs::exists(leftover + "/d/f"));
    staging::removeLeftovers(parent);  // the next start
    EXPECT_FALSE(fs::exists(leftover));
}

}  // namespace
