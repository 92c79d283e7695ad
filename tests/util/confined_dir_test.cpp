// A directory named by another program, opened only inside its storage
// root and without links below it.

#include "util/ConfinedDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDataRoot.h"

namespace fs = std::filesystem;

namespace {

// Builds a storage root beside an outside folder and joins them in each way a path could escape: a
// directory link out, a file link out and a hard link. One link, "in", leads to another place
// within the storage. The two files hold different text of equal length (six bytes), so the
// content, not the size, tells which one was read.
struct ConfinedDirTest : ::testing::Test {
    ConfinedDirTest() {
        fs::create_directories(storage + "/a/b");
        fs::create_directories(outside);
        std::ofstream(outside + "/secret") << "secret";
        std::ofstream(storage + "/a/b/file") << "inside";
        fs::create_symlink(outside, storage + "/out");
        fs::create_symlink(storage + "/a", storage + "/in");
        fs::create_symlink(outside + "/secret", storage + "/a/b/leak");
        // Same file system: a hard link in the storage is the outside file itself.
        fs::create_hard_link(outside + "/secret", storage + "/a/b/hard");
    }
    // Must stay declared before the two paths: members are initialised in declaration order, and
    // both are built from root.path().
    testsupport::TempDataRoot root;
    const std::string storage = root.path() + "/storage";
    const std::string outside = root.path() + "/outside";
};

}  // namespace

TEST_F(ConfinedDirTest, DirectoriesOpenOnlyInsideTheRootWithoutLinksBelowIt) {
    struct Case {
        std::string dir;
        bool inside;  // by canonical path
        bool opens;   // and reached without links
    };
    // Several rows defeat a plain prefix comparison: storage + "x" starts with the root's text but
    // is a sibling, and "/a/../../outside" starts with it but resolves beside it. The missing
    // folder separates the two answers, as its path lies inside while opening it fails.
    const Case cases[] = {
        {storage, true, true},
        {storage + "/a/b", true, true},
        {storage + "/a/b/", true, true},
        {storage + "/a/./b", true, true},
        {storage + "/a/../a/b", true, true},
        {storage + "/in/b", true, true},  // a link that stays inside is taken as where it leads
        {storage + "/out", false, false},
        {storage + "/a/../../outside", false, false},
        {storage + "/missing", true, false},
        {outside, false, false},
        {root.path(), false, false},
        {storage + "x", false, false},
        {"/etc", false, false},
        {"relative/a", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isInsideDirectory(c.dir, storage), c.inside) << c.dir;
        // A new object for each row, so that isOpen() reflects this open and not an earlier one
        // that succeeded.
        CConfinedDir dir;
        EXPECT_EQ(dir.open(storage, c.dir), c.opens) << c.dir;
        EXPECT_EQ(dir.isOpen(), c.opens) << c.dir;
    }
}

TEST_F(ConfinedDirTest, FilesAreReadAndReplacedByPlainNameWithoutFollowingLinks) {
    CConfinedDir dir;
    ASSERT_TRUE(dir.open(storage, storage + "/a/b"));
    // No process writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((storage + "/a/b/fifo").c_str(), 0600), 0);
    fs::create_directories(storage + "/a/b/sub");
    struct Case {
        std::string name;
        CConfinedDir::ERead result;
        int64_t size;
    };
    const Case cases[] = {
        {"file", CConfinedDir::ERead::Ok, 6},
        {"leak", CConfinedDir::ERead::Failed, -1},  // a link is not followed
        {"hard", CConfinedDir::ERead::Linked, -1},  // nor is a file of more than one link read
        {"fifo", CConfinedDir::ERead::NotRegular, -1},  // and a FIFO does not block
        {"sub", CConfinedDir::ERead::NotRegular, -1},
        {"missing", CConfinedDir::ERead::Missing, -1},
        {"../b/file", CConfinedDir::ERead::Failed, -1},
        {"..", CConfinedDir::ERead::Failed, -1},
    };
    for (const Case& c : cases) {
        std::string bytes;
        // Starts at 0 so that the expected -1 shows the call itself set the size when it refused.
        int64_t size = 0;
        EXPECT_EQ(dir.readFile(c.name, bytes, 100, &size), c.result) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(bytes, c.result == CConfinedDir::ERead::Ok ? "inside" : "") << c.name;
    }
    std::string bytes;
    int64_t size = 0;
    // The limit of 5 is one below the file's six bytes. The real size is still reported, but no
    // partial content is handed over.
    EXPECT_EQ(dir.readFile("file", bytes, 5, &size), CConfinedDir::ERead::TooLarge);
    EXPECT_EQ(size, 6);
    EXPECT_TRUE(bytes.empty());
    // Each call below is expected to leave a value different from the one before it, so a result
    // that was not written would show.
    CConfinedDir::ERead opened = CConfinedDir::ERead::Failed;
    EXPECT_LT(dir.openRegular("hard", 100, opened), 0);
    EXPECT_EQ(opened, CConfinedDir::ERead::Linked);
    const int regular = dir.openRegular("file", 100, opened, &size);
    EXPECT_GE(regular, 0);
    EXPECT_EQ(opened, CConfinedDir::ERead::Ok);
    EXPECT_EQ(size, 6);
    // The descriptor belongs to the caller once openRegular succeeds.
    if (regular >= 0) ::close(regular);

    // Writing onto a link's name fails; renaming over it replaces the link.
    EXPECT_LT(dir.openFile("leak", O_WRONLY | O_TRUNC), 0);
    // The replacement is written under its own name first, and the rename then swaps the directory
    // entry, so the link's target is not touched.
    const int fd = dir.openFile("new", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "fresh", 5), 5);
    ::close(fd);
    EXPECT_TRUE(dir.rename("new", "leak"));
    EXPECT_TRUE(dir.sync());
    EXPECT_FALSE(fs::is_symlink(storage + "/a/b/leak"));
    EXPECT_EQ(dir.readFile("leak", bytes, 100), CConfinedDir::ERead::Ok);
    EXPECT_EQ(bytes, "fresh");
    EXPECT_TRUE(dir.remove("leak"));
    EXPECT_FALSE(dir.remove("../b/file"));
    EXPECT_FALSE(dir.rename("file", "../file"));
    // Read last on purpose: the failed truncating open, the rename over the link and the removal
    // must all have left the outside file as it was.
    std::ifstream secret(outside + "/secret");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "secret");
}
