// Directory listing (util/DirListing.h): entries with what each is itself,
// a walk that lists a folder before going into it and never follows a link,
// and, with each allocation of a listing or of the helpers that walk
// failing in turn, std::bad_alloc out of the call with no folder left open
// (the standard library's iteration ends the process there).

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/FailingAlloc.h"
#include "support/TempDataRoot.h"
#include "util/DirListing.h"
#include "util/FileUtils.h"

namespace {

namespace fs = std::filesystem;

// top/{a.txt, b.tmpAbc123, sub/{c.txt, deeper/d.txt}, toSub -> sub, dangling -> nowhere}
void makeTree(const std::string& top) {
    fs::create_directories(top + "/sub/deeper");
    std::ofstream(top + "/a.txt") << "aa";
    std::ofstream(top + "/b.tmpAbc123") << "b";
    std::ofstream(top + "/sub/c.txt") << "ccc";
    std::ofstream(top + "/sub/deeper/d.txt") << "dddd";
    fs::create_directory_symlink(top + "/sub", top + "/toSub");
    fs::create_symlink(top + "/nowhere", top + "/dangling");
}

size_t openDescriptors() {
    size_t n = 0;
    for (const SDirEntry& e : dirEntries("/proc/self/fd")) n += e.name.empty() ? 0 : 1;
    return n;
}

TEST(DirListing, EntriesSayWhatEachIsItselfAndAMissingFolderFails) {
    testsupport::TempDataRoot root;
    const std::string top = root.path() + "/top";
    makeTree(top);
    std::vector<SDirEntry> entries;
    ASSERT_TRUE(listDirEntries(top, entries));
    std::vector<std::pair<std::string, EDirEntryType>> got;
    for (const SDirEntry& e : entries) got.emplace_back(e.name, e.type);
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<std::string, EDirEntryType>> expected = {
        {"a.txt", EDirEntryType::File},     {"b.tmpAbc123", EDirEntryType::File}, {"dangling", EDirEntryType::Link},
        {"sub", EDirEntryType::Directory}, {"toSub", EDirEntryType::Link},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(followedType(top + "/toSub", SDirEntry{"toSub", EDirEntryType::Link}), EDirEntryType::Directory);
    EXPECT_EQ(followedType(top + "/dangling", SDirEntry{"dangling", EDirEntryType::Link}), EDirEntryType::Other);

    EXPECT_FALSE(listDirEntries(top + "/none", entries));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(dirEntries(top + "/a.txt").empty());
}

TEST(DirListing, AWalkListsAFolderBeforeWhatItHoldsAndFollowsNoLink) {
    testsupport::TempDataRoot root;
    const std::string top = root.path() + "/top";
    makeTree(top);
    std::vector<std::string> seen;
    ASSERT_TRUE(walkDirTree(top, [&](const std::string& path, const SDirEntry&) {
        seen.push_back(path.substr(top.size() + 1));
        return true;
    }));
    std::vector<std::string> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a.txt", "b.tmpAbc123", "dangling", "sub", "sub/c.txt", "sub/deeper",
                                                "sub/deeper/d.txt", "toSub"}));
    const auto at = [&](const std::string& p) { return std::find(seen.begin(), seen.end(), p) - seen.begin(); };
    EXPECT_LT(at("sub"), at("sub/deeper"));
    EXPECT_LT(at("sub/deeper"), at("sub/deeper/d.txt"));
    // Stopped by its visitor, and a folder that is not there.
    size_t visits = 0;
    EXPECT_FALSE(walkDirTree(top, [&](const std::string&, const SDirEntry&) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2u);
    EXPECT_FALSE(walkDirTree(top + "/none", [](const std::string&, const SDirEntry&) { return true; }));
}

// Each allocation of each helper that lists failing in turn: the call throws
// std::bad_alloc (the process lives), leaves no folder open, and a call that
// reaches no failure gives what it gives unarmed.
TEST(DirListing, EachAllocationOfAListingFailingThrowsAndLeavesNoFolderOpen) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    testsupport::TempDataRoot root;
    const std::string top = root.path() + "/top";
    makeTree(top);
    const std::string copy = root.path() + "/copy";
    struct {
        const char* work;
        std::function<std::string()> run;
    } cases[] = {
        {"list", [&] { return std::to_string(listDirectory(top).size()); }},
        {"size", [&] { return std::to_string(getDirectorySize(top)); }},
        {"match", [&] { return std::to_string(hasMatchingFile(top + "/sub", "^c\\.")); }},
        {"copy", [&] {
             // Each run copies into a fresh folder, as the first one did.
             std::error_code ignored;
             std::filesystem::remove_all(copy, ignored);
             return std::to_string(copyDirTree(top, copy)) + std::to_string(getDirectorySize(copy));
         }},
        {"grant", [&] {
             grantReadExecute(top);
             return std::string("done");
         }},
        {"leftovers", [&] {
             std::ofstream(top + "/b.tmpAbc123") << "b";
             return std::to_string(removeCopyLeftovers(top));
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.work);
        const std::string whole = c.run();
        const size_t descriptors = openDescriptors();
        std::string got;
        uint64_t thrown = 0;
        const testalloc::SSweep swept = testalloc::sweep(
            testalloc::EScope::ThisThread,
            [&] {
                try {
                    got = c.run();
                } catch (const std::bad_alloc&) {
                    got.clear();
                    ++thrown;
                }
            },
            [&](const testalloc::SStep& step) {
                SCOPED_TRACE(step.n);
                EXPECT_EQ(openDescriptors(), descriptors);
                if (!step.failed) {
                    EXPECT_EQ(got, whole);
                }
            });
        testalloc::print(c.work, swept);
        EXPECT_TRUE(swept.completed);
        EXPECT_GT(swept.failedRuns, 0u);
    }
}

}  // namespace
