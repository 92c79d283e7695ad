// Scratch folders of jobs (util/ScratchDir.h): a scope left by an
// exception takes its folder with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/TempDataRoot.h"
#include "util/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// A scope left by an exception removes its folder, whatever it holds; one
// left the ordinary way keeps it for its owner.
TEST(ScratchDir, AScopeLeftByAnExceptionTakesItsFolderWithIt) {
    testsupport::TempDataRoot root;
    const std::string parent = root.path() + "/tmp";
    for (const bool throws : {true, false}) {
        SCOPED_TRACE(throws);
        std::string path;
        try {
            path = scratch::makeDir(parent, "job");
            const scratch::CRemovedIfThrown goes(path);
            ASSERT_FALSE(path.empty());
            fs::create_directories(path + "/a/b");
            std::ofstream(path + "/a/b/file") << "x";
            if (throws) throw std::runtime_error("the job failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(fs::exists(path), !throws);
        fs::remove_all(path);
    }
}

}  // namespace
