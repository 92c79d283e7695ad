/*
 * Packs folder trees with zipDir, unpacks them with unzipFile and compares the results, with the
 * system zip and unzip tools as a second opinion in each direction. Other tests feed in archives
 * built by hand that are damaged or name paths outside the target, and check both the result code
 * and what is left on disk. Paths are built below the fixture's temporary root. The zip and unzip
 * commands must be installed, because a command that cannot run fails its test.
 */
#include "util/ZipHelper.h"
#include "util/ZipReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TempDataRoot.h"
#include "util/ZipTestSupport.h"

using namespace ziptest;

namespace {

// GoogleTest builds a new fixture object for each test, so tests can reuse names such as "save"
// and "p.zip" below their own root.
class ZipHelperTest : public ::testing::Test {
protected:
    std::string p(const std::string& rel) const { return m_root.path() + "/" + rel; }

    // Mixes content that packers may treat differently: long runs of one byte, bytes that hardly
    // compress, an empty file, a name ending in .zip and an empty folder. A change here also
    // changes the entry count expected by the round-trip test.
    void makeTree(const std::string& dir) {
        std::string random(300000, '\0');
        uint32_t x = 12345;
        for (char& c : random) {
            // The fixed seed gives the same bytes on each run. The top byte is taken because the
            // low bits of this kind of generator repeat after short periods.
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        writeFile(dir + "/a.json", "{\"name\": \"Processor\"}\n");
        writeFile(dir + "/sub/b.json", std::string(5000, 'b'));
        writeFile(dir + "/sub/deeper/random.bin", random);
        writeFile(dir + "/sub/deeper/empty.txt", "");
        writeFile(dir + "/pack.zip", "stored, not deflated");
        fs::create_directories(dir + "/e");
    }

    // Entry names of an archive in central-directory order.
    static std::vector<std::string> entryNames(const std::string& zip) {
        std::vector<std::string> names;
        SZipHandle* r = zipReaderOpen(zip.c_str(), nullptr);
        // An archive that cannot be opened gives an empty list, so the caller's checks fail
        // instead of using a null handle.
        if (r == nullptr) return names;
        SZipEntry e;
        // Index -1 asks about the archive as a whole and returns the number of entries in e.index.
        zipReaderGetEntry(r, -1, &e);
        const int count = e.index;
        for (int i = 0; i < count; ++i)
            if (zipReaderGetEntry(r, i, &e) == 0) names.push_back(e.name);
        zipReaderClose(r);
        return names;
    }

    // Writes a hand-built archive padded to pass looksLikeZipFile.
    std::string writeArchive(const std::string& name, const std::vector<HandEntry>& entries) {
        // The 100 spaces become the archive comment, which the format allows behind the end
        // record, so the entries themselves stay as given.
        writeFile(p(name), buildZip(entries, std::string(100, ' ')));
        return p(name);
    }

    testsupport::TempDataRoot m_root;
};

}  // namespace

TEST_F(ZipHelperTest, TreeRoundTripByteForByteAndUnzipTool) {
    makeTree(p("save"));
    CZipHelper zipper;
    ASSERT_TRUE(zipper.zipDir(p("save/"), p("new/dir/p.zip")));  // parents created, trailing "/" accepted
    const auto names = entryNames(p("new/dir/p.zip"));
    // Five files plus the folders sub/, sub/deeper/ and e/.
    EXPECT_EQ(names.size(), 8u);
    // Each folder comes directly before its contents.
    for (size_t i = 0; i < names.size(); ++i) {
        // Starting at size() - 2 steps over the trailing slash of a folder entry: "sub/deeper/"
        // finds the slash at 3 and gives the parent "sub/". Top-level names have no parent and are
        // skipped.
        const size_t slash = names[i].find_last_of('/', names[i].size() - 2);
        if (slash == std::string::npos) continue;
        const std::string parent = names[i].substr(0, slash + 1);
        const auto at = std::find(names.begin(), names.end(), parent);
        ASSERT_NE(at, names.end()) << names[i];
        EXPECT_LT(at - names.begin(), static_cast<long>(i));
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "e/"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "sub/deeper/random.bin"), names.end());

    const std::string test = "unzip -tq '" + p("new/dir/p.zip") + "' > /dev/null";
    // unzip -t tests the entries without writing them and exits with a non-zero status on damage.
    EXPECT_EQ(std::system(test.c_str()), 0);

    CZipHelper unzipper;
    ASSERT_TRUE(unzipper.unzipFile(p("new/dir/p.zip"), p("restored/x")));
    EXPECT_EQ(snapshot(p("restored/x")), snapshot(p("save")));
}

TEST_F(ZipHelperTest, ReadsArchivesOfTheZipTool) {
    makeTree(p("save"));
    // Level -0 stores the data and -6 deflates it, so both ways of reading are run.
    for (const char* level : {"-0", "-6"}) {
        const std::string zip = p(std::string("tool") + level + ".zip");
        const std::string cmd = "cd '" + p("save") + "' && zip -q -r " + level + " '" + zip + "' .";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        CZipHelper helper;
        const std::string out = p(std::string("out") + level);
        ASSERT_TRUE(helper.unzipFile(zip, out)) << level << " " << helper.lastResult();
        EXPECT_EQ(snapshot(out), snapshot(p("save"))) << level;
    }
}

TEST_F(ZipHelperTest, PackingLinksAndRefusals) {
    makeTree(p("save"));
    // One link leads to a file, one to nothing, and one back to the root of the tree, where
    // following it would never end.
    fs::create_symlink(p("save/a.json"), p("save/link-to-file"));
    fs::create_symlink(p("save/gone"), p("save/dangling"));
    fs::create_directory_symlink(p("save"), p("save/sub/loop"));
    CZipHelper helper;
    ASSERT_TRUE(helper.zipDir(p("save"), p("save/self.zip")));  // the archive inside the tree skips itself
    const auto names = entryNames(p("save/self.zip"));
    EXPECT_NE(std::find(names.begin(), names.end(), "link-to-file"), names.end());
    for (const auto& n : names) {
        EXPECT_EQ(n.find("dangling"), std::string::npos);
        EXPECT_EQ(n.find("loop"), std::string::npos);
        EXPECT_EQ(n.find("self.zip"), std::string::npos);
    }
    CZipHelper unzipper;
    ASSERT_TRUE(unzipper.unzipFile(p("save/self.zip"), p("out")));
    EXPECT_EQ(readFile(p("out/link-to-file")), readFile(p("save/a.json")));

    writeFile(p("file.txt"), "x");
    EXPECT_FALSE(helper.zipDir(p("file.txt"), p("nofile.zip")));
    EXPECT_FALSE(fs::exists(p("nofile.zip")));
    EXPECT_FALSE(helper.zipDir("", p("x.zip")));
}

TEST_F(ZipHelperTest, FailedAddRemovesThePartialArchive) {
    makeTree(p("save"));
    const int fd = ::open(p("save/huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 0x100000000 is one more than the largest size a 32-bit field of the classic zip format can
    // hold.
    ASSERT_EQ(::ftruncate(fd, 0x100000000LL), 0);  // sparse: too big for the format
    ::close(fd);
    CZipHelper helper;
    EXPECT_FALSE(helper.zipDir(p("save"), p("p.zip")));
    EXPECT_EQ(helper.lastResult(), EZipResult_TooLarge);
    EXPECT_FALSE(fs::exists(p("p.zip")));
}

TEST_F(ZipHelperTest, HostileArchivesAreRefusedAndNothingLeavesTheTarget) {
    fs::create_directories(p("outside"));
    fs::create_directories(p("target"));
    // Gives the "link" case a name without any ".." that would still lead outside.
    fs::create_directory_symlink(p("outside"), p("target/link"));
    struct Case {
        const char* name;
        std::vector<HandEntry> entries;
        int result;
    };
    // "a/../../outside" goes one level down and two up, so it ends beside the target. The two CRC
    // cases cover stored and deflated data (method 8).
    const std::vector<Case> cases = {
        {"dotdot", {{.name = "ok.txt", .data = "1"}, {.name = "../outside/evil.txt", .data = "bad"}}, EZipResult_UnsafePath},
        {"inner-dotdot", {{.name = "a/../../outside/evil.txt", .data = "bad"}}, EZipResult_UnsafePath},
        {"absolute", {{.name = p("outside/evil.txt"), .data = "bad"}}, EZipResult_UnsafePath},
        {"backslash", {{.name = "..\\outside\\evil.txt", .data = "bad"}}, EZipResult_UnsafePath},
        {"link", {{.name = "link/evil.txt", .data = "bad"}}, EZipResult_UnsafePath},
        {"badcrc", {{.name = "crc.txt", .data = "data", .badCrc = true}}, EZipResult_CrcError},
        {"deflate-badcrc", {{.name = "crc2.txt", .data = "data data", .method = 8, .badCrc = true}}, EZipResult_CrcError},
    };
    // The cases unpack into the same target, so what one leaves behind is still there for the
    // checks after the loop.
    for (const auto& c : cases) {
        const std::string zip = writeArchive(std::string(c.name) + ".zip", c.entries);
        CZipHelper helper;
        EXPECT_FALSE(helper.unzipFile(zip, p("target"))) << c.name;
        EXPECT_EQ(helper.lastResult(), c.result) << c.name;
        EXPECT_TRUE(fs::is_empty(p("outside"))) << c.name;
    }
    EXPECT_FALSE(fs::exists(p("target/crc.txt")));  // data that failed the check are removed
    EXPECT_EQ(readFile(p("target/ok.txt")), "1");    // entries before the failure stay

    // Truncated archives: the tail cut off, or the data cut short.
    const std::string whole = buildZip({{.name = "t.txt", .data = std::string(5000, 't')}});
    // Removes the 22-byte end record and the eight bytes before it.
    writeFile(p("cut-tail.zip"), whole.substr(0, whole.size() - 30));
    // Keeps the end record, but in a file of 200 + 77 = 277 bytes, where the offsets recorded for
    // the whole archive no longer fit.
    writeFile(p("cut-data.zip"), whole.substr(0, 200) + whole.substr(whole.size() - 22 - 55));
    for (const char* name : {"cut-tail.zip", "cut-data.zip"}) {
        CZipHelper helper;
        EXPECT_FALSE(helper.unzipFile(p(name), p("target2"))) << name;
        EXPECT_FALSE(fs::exists(p("target2/t.txt"))) << name;
    }
}

TEST_F(ZipHelperTest, GateBeforeOpeningAndPartialResults) {
    // Starts with a local header signature, yet at 4 + 95 = 99 bytes it is not taken for an
    // archive.
    writeFile(p("small.zip"), std::string("PK\x03\x04", 4) + std::string(95, '\0'));
    writeFile(p("sfx.zip"), "MZ" + std::string(200, '\0'));
    EXPECT_FALSE(looksLikeZipFile(p("small.zip")));
    EXPECT_FALSE(looksLikeZipFile(p("sfx.zip")));
    EXPECT_FALSE(looksLikeZipFile(p("missing.zip")));
    CZipHelper helper;
    EXPECT_FALSE(helper.unzipFile(p("small.zip"), p("t")));
    EXPECT_FALSE(helper.unzipFile(p("missing.zip"), p("t")));
    EXPECT_FALSE(helper.unzipFile(p("sfx.zip"), ""));

    // Method 12 on the third entry makes extraction stop there, after a file and a folder were
    // already written. The octal 040755 is a Unix folder mode, kept in the upper 16 bits of the
    // attributes.
    const std::string zip = writeArchive("third-bad.zip", {{.name = "one", .data = "1"},
                                                           {.name = "two/", .data = "", .externalAttr = 040755u << 16},
                                                           {.name = "three", .data = "3", .method = 12}});
    EXPECT_TRUE(looksLikeZipFile(zip));
    EXPECT_FALSE(helper.unzipFile(zip, p("deep/new/target")));
    EXPECT_EQ(helper.lastResult(), EZipResult_HeaderMismatch);
    EXPECT_EQ(readFile(p("deep/new/target/one")), "1");
    EXPECT_TRUE(fs::is_directory(p("deep/new/target/two")));
}
