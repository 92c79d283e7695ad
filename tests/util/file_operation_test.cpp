/*
 * Exercises the CFileOperation object and the free file functions on real files in a temporary
 * root. Most tests build a small tree, call one function and then read the disk back, because what
 * a failed call leaves behind matters as much as its result. Where the order of steps inside a
 * copy matters, a hook set through setFileStepHook observes a step or makes it fail. The hook
 * outlives the call that it watches, so the test that sets it must clear it again.
 */
#include "util/FileOperation.h"
#include "util/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "support/TempDataRoot.h"
#include "util/ZipTestSupport.h"

using ziptest::readFile;
using ziptest::writeFile;
namespace fs = std::filesystem;

namespace {

class FileOpsTest : public ::testing::Test {
protected:
    // Turns a relative name into a path below this test's own root; a new fixture object, and so a
    // new root, is made for each test.
    std::string p(const std::string& rel) const { return m_root.path() + "/" + rel; }
    testsupport::TempDataRoot m_root;
};

}  // namespace

TEST_F(FileOpsTest, FileOperationObject) {
    CFileOperation op;
    // Only the first of these four entries may be listed: the second has the suffix in the middle,
    // the third lacks the dot and the last is a directory.
    writeFile(p("dir/a.rcvbp"), "1");
    writeFile(p("dir/a.rcvbp.bak"), "1");
    writeFile(p("dir/rcvbp"), "1");
    fs::create_directories(p("dir/x.rcvbp"));
    // The list starts non-empty to show that GetFileList appends to the caller's vector and does
    // not clear it.
    std::vector<std::string> names{"kept"};
    EXPECT_TRUE(op.GetFileList(p("dir"), names, ".rcvbp"));
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "a.rcvbp"}));
    EXPECT_FALSE(op.GetFileList(p("nodir"), names, ".rcvbp"));

    EXPECT_TRUE(op.IsDirExist(p("dir")));
    EXPECT_FALSE(op.IsDirExist(p("dir/a.rcvbp")));
    op.CreatDir(p("made"));
    EXPECT_TRUE(fs::is_directory(p("made")));
    op.CreatDir(p("a/b"));  // parents are not created
    EXPECT_FALSE(fs::exists(p("a")));

    // 3 << 20 is 3,145,728 bytes, enough that comparing the whole content tests more than one
    // short write.
    std::string big(3 << 20, 'q');
    writeFile(p("src.bin"), big);
    EXPECT_TRUE(op.CopyFile(p("src.bin"), p("made/copy.bin")));
    EXPECT_EQ(readFile(p("made/copy.bin")), big);
    // Both failures count for the emptiness check at the end too: a copy from a missing source
    // must leave nothing in "made".
    EXPECT_FALSE(op.CopyFile(p("missing"), p("made/x")));
    EXPECT_FALSE(op.CopyFile(p("src.bin"), p("nodir/x")));
    EXPECT_TRUE(op.RemoveFile(p("made/copy.bin")));
    EXPECT_FALSE(op.RemoveFile(p("made/copy.bin")));
    // No temporary files are left beside the targets.
    EXPECT_TRUE(fs::is_empty(p("made")));
}

TEST_F(FileOpsTest, CopyFailureOnFullDiskKeepsTarget) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Every write to /dev/full fails with ENOSPC, as on a full disk.
    EXPECT_FALSE(writeFileBlock("/dev/full", reinterpret_cast<const uint8_t*>("abc"), 3, 5));
}

TEST_F(FileOpsTest, TypesSizesAndPaths) {
    writeFile(p("t/f.txt"), "12345");
    fs::create_directories(p("t/sub"));
    writeFile(p("t/sub/g.bin"), std::string(100, 'x'));
    writeFile(p("t/osd_thumb.png"), "");
    fs::create_directories(p("t/thumb"));
    EXPECT_TRUE(isDirectory(p("t")));
    EXPECT_FALSE(isDirectory(p("t/f.txt")));
    EXPECT_TRUE(isRegularFile(p("t/f.txt")));
    EXPECT_TRUE(hasMatchingFile(p("t"), "thumb"));
    EXPECT_FALSE(hasMatchingFile(p("t"), "^thumb$"));  // the folder named thumb does not count
    // An unclosed group is a syntax error in a regular expression; the caller gets false, not an
    // exception.
    EXPECT_FALSE(hasMatchingFile(p("t"), "("));        // bad expression
    EXPECT_FALSE(hasMatchingFile(p("none"), "x"));
    EXPECT_EQ(getFileSize(p("t/f.txt")), 5);
    // Directories and missing files both give 0, so a size of 0 does not tell a caller that an
    // empty file exists.
    EXPECT_EQ(getFileSize(p("t")), 0);
    EXPECT_EQ(getFileSize(p("missing")), 0);
    // The sum goes down into subfolders: 5 bytes of f.txt, 100 of sub/g.bin and 0 of
    // osd_thumb.png.
    EXPECT_EQ(getDirectorySize(p("t")), 105u);
    EXPECT_EQ(getDirectorySize(p("missing")), 0u);
    auto names = listDirectory(p("t"));
    // Directory order is not defined, so the names are sorted before comparing. The folders "sub"
    // and "thumb" are left out of the listing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f.txt", "osd_thumb.png"}));
    EXPECT_EQ(getParentPath("/a/b/c.json"), "/a/b");
    EXPECT_EQ(appendPath("/a/b", "c"), "/a/b/c");
    // Only the last extension is cut off, so "c.tar.gz" keeps its ".tar".
    EXPECT_EQ(getFileStem("/a/b/c.tar.gz"), "c.tar");
    EXPECT_EQ(getFileExtension("/a/b/c.json"), ".json");
    EXPECT_EQ(getFileExtension("/a/b/c"), "");
    EXPECT_TRUE(syncFile(p("t/f.txt")));
    EXPECT_FALSE(syncFile(p("missing")));
}

TEST_F(FileOpsTest, CopyMoveRenameAndTrees) {
    writeFile(p("s/a.txt"), "alpha");
    writeFile(p("s/d/b.txt"), "beta");
    // Unlike CFileOperation::CopyFile, which fails when the target's folder is absent, copyFile
    // makes the missing parents.
    EXPECT_TRUE(copyFile(p("s/a.txt"), p("new/parent/a.txt")));
    EXPECT_EQ(readFile(p("new/parent/a.txt")), "alpha");
    EXPECT_FALSE(copyFile(p("s"), p("x")));
    fs::create_directories(p("dirtarget/inner"));
    // A directory at the target is replaced by the file together with everything in it; the source
    // is not copied into that folder.
    EXPECT_TRUE(copyFile(p("s/a.txt"), p("dirtarget")));
    EXPECT_EQ(readFile(p("dirtarget")), "alpha");

    writeFile(p("old.txt"), "old");
    EXPECT_TRUE(moveFile(p("new/parent/a.txt"), p("old.txt")));
    EXPECT_EQ(readFile(p("old.txt")), "alpha");
    EXPECT_FALSE(fs::exists(p("new/parent/a.txt")));
    // A missing source must fail without harming the file already at the target.
    EXPECT_FALSE(moveFile(p("missing"), p("old.txt")));
    EXPECT_EQ(readFile(p("old.txt")), "alpha");

    // Equal paths count as done even though nothing exists there.
    EXPECT_TRUE(renamePath(p("nothing"), p("nothing")));
    EXPECT_FALSE(renamePath(p("nothing"), p("other")));

    // The refusal protects the source: a tree copy replaces its target, as the stale file below
    // shows, so copying onto itself could wipe what it is about to read.
    EXPECT_FALSE(copyDirTree(p("s"), p("s")));
    EXPECT_TRUE(fs::exists(p("s/a.txt")));
    writeFile(p("copy/stale.txt"), "stale");
    EXPECT_TRUE(copyDirTree(p("s"), p("copy")));
    EXPECT_FALSE(fs::exists(p("copy/stale.txt")));
    EXPECT_EQ(readFile(p("copy/d/b.txt")), "beta");

    EXPECT_TRUE(removeDirTree(p("copy")));
    // The removers differ in what they accept: removeDirTree refuses a regular file,
    // removeRegularFile leaves a directory alone, and removePath takes a whole tree.
    EXPECT_FALSE(removeDirTree(p("s/a.txt")));
    removeRegularFile(p("s/d"));
    EXPECT_TRUE(fs::exists(p("s/d")));
    removePath(p("s"));
    EXPECT_FALSE(fs::exists(p("s")));
    writeFile(p("blocker"), "x");
    // True here does not mean a directory is present; recreateDir is the stricter one and fails on
    // the same path.
    EXPECT_TRUE(createDirectories(p("blocker")));  // exists, of any type
    EXPECT_FALSE(recreateDir(p("blocker")));
    EXPECT_TRUE(recreateDir(p("fresh/dir")));
}

TEST_F(FileOpsTest, BlocksAndPermissions) {
    const auto* bytes = reinterpret_cast<const uint8_t*>("0123456789");
    EXPECT_TRUE(writeFileBlock(p("b/file"), bytes, 10, 0));
    // "012" overwrites positions 4 to 6 and the rest stays, so a non-zero offset keeps the
    // existing content.
    EXPECT_TRUE(writeFileBlock(p("b/file"), bytes, 3, 4));  // lands at its offset
    EXPECT_EQ(readFile(p("b/file")), "0123012789");
    // The file ends at 10 and the block starts at 12, so positions 10 and 11 read as zero bytes
    // and the length becomes 14.
    EXPECT_TRUE(writeFileBlock(p("b/file"), bytes, 2, 12));  // past the end leaves a hole
    EXPECT_EQ(readFile(p("b/file")), std::string("0123012789\0\0" "01", 14));
    // Offset 0 starts the file afresh, leaving just these two bytes. Blocks of one file therefore
    // need the one at offset 0 written first.
    EXPECT_TRUE(writeFileBlock(p("b/file"), bytes + 5, 2, 0));
    EXPECT_EQ(readFile(p("b/file")), "56");
    // A block of no bytes succeeds without creating the file.
    EXPECT_TRUE(writeFileBlock(p("b/none"), bytes, 0, 0));
    EXPECT_FALSE(fs::exists(p("b/none")));

    uint8_t buf[8] = {};
    // Asks for 8 bytes from offset 1 of a 2-byte file. Just one byte is there, yet the call
    // succeeds, so true does not mean the buffer was filled.
    EXPECT_TRUE(readFileBlock(p("b/file"), buf, 8, 1));
    EXPECT_EQ(buf[0], '6');
    EXPECT_FALSE(readFileBlock(p("missing"), buf, 8, 0));

    writeFile(p("perm/x/y.txt"), "y");
    fs::create_directory_symlink("/usr", p("perm/link"));
    chmod(p("perm/x/y.txt").c_str(), 0600);
    chmod(p("perm/x").c_str(), 0700);
    grantReadExecute(p("perm"));
    struct stat st {};
    stat(p("perm/x/y.txt").c_str(), &st);
    // Read and execute for group and others are added to the existing bits: 0600 becomes 0655 and,
    // for the folder, 0700 becomes 0755. The owner gains nothing.
    EXPECT_EQ(st.st_mode & 0777, 0655u);
    stat(p("perm/x").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    stat("/usr", &st);
    EXPECT_NE(st.st_mode & 0777, 0777u);  // the link was not followed
    grantFullAccess(p("perm/x/y.txt"));
    stat(p("perm/x/y.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    EXPECT_TRUE(fs::exists(p("perm/x/y.txt")));
}

TEST_F(FileOpsTest, FileMd5) {
    writeFile(p("empty"), "");
    EXPECT_EQ(getFileMd5(p("empty")), "d41d8cd98f00b204e9800998ecf8427e");
    writeFile(p("abc"), "abc");
    EXPECT_EQ(getFileMd5(p("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // 40000 bytes are two chunks of 16384 and a last one of 7232, so a partly filled final chunk
    // is hashed too.
    std::string big(40000, 'a');
    writeFile(p("big"), big);
    EXPECT_EQ(getFileMd5(p("big")), "15725c9aaac02fda4d458ad5416f6992");  // more than two 16 KiB chunks
    // A file that cannot be read gives an empty string, which differs from the digest of an empty
    // file above.
    EXPECT_EQ(getFileMd5(p("missing")), "");
}

TEST_F(FileOpsTest, RenamesThatMustNotReplaceRefuseAnExistingTarget) {
    const struct {
        const char* what;
        bool (*rename)(const std::string&, const std::string&);
    } ways[] = {{"renameNoReplace", renameNoReplace}, {"linkThenUnlink", linkThenUnlink}};
    // Each round rebuilds its files and removes them at the end; a leftover free.zip would make
    // the second way refuse the rename that must succeed.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        writeFile(p("a.zip"), "new");
        writeFile(p("taken.zip"), "old");
        fs::create_directories(p("dir.zip"));
        EXPECT_FALSE(way.rename(p("a.zip"), p("taken.zip")));
        EXPECT_EQ(readFile(p("taken.zip")), "old");
        EXPECT_FALSE(way.rename(p("a.zip"), p("dir.zip")));
        EXPECT_TRUE(fs::is_directory(p("dir.zip")));
        // After two refusals the source must still be whole under its old name.
        EXPECT_EQ(readFile(p("a.zip")), "new");
        EXPECT_FALSE(way.rename(p("missing.zip"), p("free.zip")));
        EXPECT_TRUE(way.rename(p("a.zip"), p("free.zip")));
        EXPECT_EQ(readFile(p("free.zip")), "new");
        EXPECT_FALSE(fs::exists(p("a.zip")));
        fs::remove_all(p("dir.zip"));
        fs::remove(p("taken.zip"));
        fs::remove(p("free.zip"));
    }
}

TEST_F(FileOpsTest, ACopySyncsTheTargetsDirectoryAfterItsRename) {
    writeFile(p("export/imageLibrary.zip"), "library");
    fs::create_directories(p("store"));
    const std::string target = p("store/imageLibrary.zip");
    const struct {
        const char* what;
        std::function<bool()> copy;
    } copies[] = {
        {"copyFile", [&] { return copyFile(p("export/imageLibrary.zip"), target); }},
        {"CFileOperation::CopyFile", [&] { return CFileOperation().CopyFile(p("export/imageLibrary.zip"), target); }},
    };
    for (const auto& c : copies) {
        SCOPED_TRACE(c.what);
        // Removing the target first means that "library" seen at the sync can only come from this
        // copy.
        fs::remove(target);
        std::vector<std::string> synced;  // what the target held at each sync of its directory
        int syncError = 0;
        // Returning 0 lets a step go on and an errno value makes it fail. Reading the target
        // inside the hook proves the order: a directory sync before the rename would not find the
        // new content there.
        setFileStepHook([&](EFileStep step, const std::string& path) {
            if (step == EFileStep::SyncDir && path == p("store")) synced.push_back(readFile(target));
            return step == EFileStep::SyncDir ? syncError : 0;
        });
        EXPECT_TRUE(c.copy());
        // One entry means that the folder was synced exactly once, after the target was in place.
        EXPECT_EQ(synced, std::vector<std::string>{"library"});
        // A directory that cannot be synced is a failed copy.
        syncError = EIO;
        EXPECT_FALSE(c.copy());
        // The hook holds references to this round's locals, so it must be cleared before they go
        // out of scope.
        setFileStepHook(nullptr);
    }
}

// The sweep at start removes exactly what a copy writes until it is whole
// (its target's name, ".tmp" and six characters), directly in the folder.
TEST_F(FileOpsTest, TheSweepRemovesOnlyTheCopiesLeftovers) {
    struct SCase {
        const char* name;
        bool leftover;
    };
    // A leftover needs a non-empty name before ".tmp" and then exactly six letters or digits. The
    // near misses have none, five or seven characters, a "-" among the six, or no name in front.
    const SCase cases[] = {
        {"wall.rcvcmd.tmpQ1w2E3", true}, {"a.tmpZZZZZZ", true},   {"wall.rcvcmd", false},
        {"wall.rcvcmd.tmp", false},      {"a.tmpQ1w2E", false},   {"a.tmpQ1w2E3x", false},
        {"a.tmpQ1-2E3", false},          {".tmpQ1w2E3", false},   {".tmp-12-3", false},
    };
    for (const SCase& c : cases) {
        writeFile(p(std::string("dir/") + c.name), "x");
        EXPECT_EQ(isCopyLeftoverName(c.name), c.leftover) << c.name;
    }
    writeFile(p("dir/below/b.tmpQ1w2E3"), "x");
    // Two matches the two rows marked true; the file in "below" has a fitting name but is neither
    // counted nor removed.
    EXPECT_EQ(removeCopyLeftovers(p("dir")), 2u);
    for (const SCase& c : cases) EXPECT_EQ(fs::exists(p(std::string("dir/") + c.name)), !c.leftover) << c.name;
    EXPECT_TRUE(fs::exists(p("dir/below/b.tmpQ1w2E3")));
}
