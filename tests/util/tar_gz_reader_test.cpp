// Unpacking tar.gz archives: entries land inside the target only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "support/TarGzBuilder.h"
#include "support/TempDataRoot.h"
#include "util/TarGzReader.h"

namespace targzreadertest {

namespace fs = std::filesystem;

// Gives each test its own data root with an archive path and a target folder two levels down, so
// an entry that climbs out of the target still lands inside the root, where the test can look for
// it. The root must stay the first member, because the two paths are built from it.
class TarGzReaderTest : public ::testing::Test {
protected:
    testsupport::TempDataRoot root;
    std::string archive = root.path() + "/a.tar.gz";
    std::string target = root.path() + "/box/in";

    void SetUp() override { fs::create_directories(target); }

    // Unpacks with the reader's default limits. The stream is a temporary that closes at the end
    // of its statement, so the archive is complete on disk before the reader opens it.
    ETarResult extract(const std::vector<uint8_t>& bytes, STarExtractStats* stats = nullptr) {
        std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
        return extractTarGz(archive, target, stats);
    }
    // A file that is missing or cannot be opened reads as an empty string, so a test for absence
    // has to use fs::exists instead.
    std::string read(const std::string& relative) {
        std::ifstream in(target + "/" + relative);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(TarGzReaderTest, UnpacksFilesFoldersLinksAndLongNames) {
    // The last name alone has 124 characters, more than the 100 bytes of a tar header's name
    // field, so the header cannot hold this path even with its folder split off. No entry is added
    // here for the "deep" folder.
    const std::string longName = "deep/" + std::string(120, 'n') + ".txt";
    testsupport::TarGzBuilder b;
    b.dir("./").file("update.sh", "echo hi\n", 0755).dir("program").file("program/main.bin", std::string(700, 'x'));
    b.symlink("program/latest", "main.bin").longFile(longName, "long");
    STarExtractStats stats;
    ASSERT_EQ(extract(b.bytes(), &stats), ETarResult::Ok);
    // The two plain files and the long-named one; folders and the symlink are not counted as
    // files.
    EXPECT_EQ(stats.files, 3u);
    EXPECT_EQ(read("update.sh"), "echo hi\n");
    EXPECT_EQ(read("program/main.bin"), std::string(700, 'x'));
    // Reading through the link gives the bytes of main.bin, as its destination is relative to the
    // link's own folder.
    EXPECT_EQ(read("program/latest"), std::string(700, 'x'));
    EXPECT_EQ(read(longName), "long");
    struct stat st {};
    ASSERT_EQ(::stat((target + "/update.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// A refused entry is skipped and the unpack goes on: the good entry added last must still arrive,
// while the result reports Refused.
TEST_F(TarGzReaderTest, UnsafeEntriesLandNowhere) {
    struct Case {
        const char* what;
        testsupport::TarGzBuilder archive;
        const char* outside;  // relative to the target's parent
    };
    std::vector<Case> cases;
    cases.push_back({"dot-dot", testsupport::TarGzBuilder().file("../x", "bad"), "x"});
    cases.push_back({"nested dot-dot", testsupport::TarGzBuilder().file("a/../../y", "bad"), "y"});
    cases.push_back({"absolute", testsupport::TarGzBuilder().file(root.path() + "/box/z", "bad"), "z"});
    // From box/in the link points two levels up, to the root, so writing l/box/w through it would
    // create box/w beside the target.
    cases.push_back({"link out", testsupport::TarGzBuilder().symlink("l", "../../").file("l/box/w", "bad"), "w"});
    cases.push_back({"absolute link", testsupport::TarGzBuilder().symlink("m", root.path() + "/box"), "m"});
    // d/../d would resolve inside the target, yet a link destination holding dot-dot is refused
    // all the same.
    cases.push_back({"link with dot-dot", testsupport::TarGzBuilder().dir("d").symlink("n", "d/../d"), "in/n"});
    // The link stays inside the target, but an entry whose path passes through a link is refused,
    // so d/v must not appear.
    cases.push_back({"through inner link", testsupport::TarGzBuilder().dir("d").symlink("k", "d").file("k/v", "v"),
                     "in/d/v"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::create_directories(target);
        c.archive.file("ok.txt", "fine");
        STarExtractStats stats;
        EXPECT_EQ(extract(c.archive.bytes(), &stats), ETarResult::Refused);
        // At least one, not exactly one, because a case may hold two bad entries, such as a link
        // out and a file behind it.
        EXPECT_GE(stats.refused, 1u);
        EXPECT_FALSE(fs::exists(root.path() + "/box/" + c.outside));
        EXPECT_EQ(read("ok.txt"), "fine");
    }
    EXPECT_FALSE(fs::exists(root.path() + "/x"));
}

TEST_F(TarGzReaderTest, DamagedArchivesStop) {
    std::vector<uint8_t> badSum = testsupport::TarGzBuilder().file("a", "1").tar();
    // Changing a byte of the name leaves the stored header checksum wrong.
    badSum[0] ^= 1;
    std::vector<uint8_t> cut = testsupport::TarGzBuilder().file("a", std::string(2000, 'a')).tar();
    // What remains is the 512-byte header and 512 of the 2000 data bytes it announces.
    cut.resize(1024);
    // The damage sits at different layers: bytes that are not gzip, a tar header that does not add
    // up, and data that ends before the announced size. An empty but valid gzip stream also counts
    // as damaged.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not gzip", {'P', 'K', 3, 4, 0, 0}},
        {"a plain tar", testsupport::TarGzBuilder().file("a", "1").tar()},
        {"bad header sum", testsupport::TarGzBuilder::gzip(badSum)},
        {"data cut short", testsupport::TarGzBuilder::gzip(cut)},
        {"huge size claimed", testsupport::TarGzBuilder().claim("big", 077777777777ull).bytes()},
        {"gzip of nothing", testsupport::TarGzBuilder::gzip({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(extract(c.bytes), ETarResult::Corrupt);
    }
    // An archive that cannot be opened has its own result, apart from Corrupt.
    EXPECT_EQ(extractTarGz(root.path() + "/missing.tar.gz", target), ETarResult::OpenFailed);
}

// The gzip bytes of `tar` whose trailer carries the CRC and length of other
// bytes: a data byte changed after the CRC was taken.
std::vector<uint8_t> gzipWithTrailerOf(const std::vector<uint8_t>& tar, const std::vector<uint8_t>& original) {
    std::vector<uint8_t> out = testsupport::TarGzBuilder::gzip(tar);
    const std::vector<uint8_t> good = testsupport::TarGzBuilder::gzip(original);
    // A gzip stream ends with four bytes of CRC and four of length. The caller passes two inputs
    // of equal length, so only the CRC disagrees.
    std::copy(good.end() - 8, good.end(), out.end() - 8);
    return out;
}

// Each case is built to meet one particular limit or check, so the sizes and the limits below
// depend on each other; changing one can make a different limit fire first.
TEST_F(TarGzReaderTest, StaysWithinItsLimitsAndChecksTheWholeStream) {
    std::string deep;
    // Twelve folders against the eight allowed: the ninth must not exist.
    for (int i = 0; i < 12; ++i) deep += "d/";
    testsupport::TarGzBuilder refused;
    // Refused entries write nothing, but their data still has to be inflated to reach the next
    // header. Two of them with headers come to 2 * (512 + 65536) = 132096 bytes, past the cap of
    // 131072, while four entries stay within the entry limit.
    for (int i = 0; i < 4; ++i) refused.file("../r" + std::to_string(i), std::string(65536, '\0'));
    testsupport::TarGzBuilder many;
    for (int i = 0; i < 5; ++i) many.file("f" + std::to_string(i), "x");
    const std::vector<uint8_t> small = testsupport::TarGzBuilder().file("update.sh", "#!/bin/sh\n").tar();
    std::vector<uint8_t> padded = small;
    padded.resize(padded.size() + 65536, 0);  // as GNU tar fills its last record
    std::vector<uint8_t> changed = padded;
    changed[512] ^= 1;  // the script's first byte
    std::vector<uint8_t> cut = testsupport::TarGzBuilder::gzip(small);
    // The unpacked data is whole here; the missing CRC and length alone make the archive corrupt.
    cut.resize(cut.size() - 8);
    // Counts the polls of the stop callback, which answers true from the third on. That case's
    // 30000 bytes stay under the write cap of 32768, so the stop is what ends it.
    int asked = 0;

    STarLimits limits;
    limits.writtenBytes = 32768;
    limits.inflatedBytes = 131072;
    limits.entries = 4;
    limits.directories = 8;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::function<bool()> stop;
        ETarResult result;
        const char* absent;  // relative to the target
    } cases[] = {
        {"zero entry past the byte cap", testsupport::TarGzBuilder().file("z", std::string(40000, '\0')).bytes(), {},
         ETarResult::OverLimit, "z"},
        {"one entry more than allowed", many.bytes(), {}, ETarResult::OverLimit, "f4"},
        {"deep folders", testsupport::TarGzBuilder().file(deep + "f", "x").bytes(), {}, ETarResult::OverLimit,
         "d/d/d/d/d/d/d/d/d"},
        {"skipped refused entries past the inflate cap", refused.bytes(), {}, ETarResult::OverLimit, "../r0"},
        {"a stop request", testsupport::TarGzBuilder().file("s", std::string(30000, 's')).bytes(),
         [&asked] { return ++asked > 2; }, ETarResult::Stopped, ""},
        {"padding after the end blocks", testsupport::TarGzBuilder::gzip(padded), {}, ETarResult::Ok, ""},
        {"a byte changed, padding after the end blocks", gzipWithTrailerOf(changed, padded), {},
         ETarResult::Corrupt, ""},
        {"the gzip trailer cut off", cut, {}, ETarResult::Corrupt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole box is cleared, not just the target, because one case looks for a file beside
        // the target.
        fs::remove_all(root.path() + "/box");
        fs::create_directories(target);
        // The limits object is shared by the cases, so the callback is set anew each time; an
        // empty one means no stop is requested.
        limits.stopRequested = c.stop;
        STarExtractStats stats;
        std::ofstream(archive, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        EXPECT_EQ(extractTarGz(archive, target, &stats, limits), c.result) << tarResultName(c.result);
        EXPECT_LE(stats.written, limits.writtenBytes);
        // The entry that breaks the limit is itself counted, so four allowed entries can show as
        // five.
        EXPECT_LE(stats.entries, limits.entries + 1);
        EXPECT_LE(stats.directories, limits.directories);
        // The reader may pass the inflate cap by one read step at most.
        EXPECT_LE(stats.inflated, limits.inflatedBytes + 16384);
        // An empty name means the case has no file to look for.
        if (*c.absent != 0) {
            EXPECT_FALSE(fs::exists(target + "/" + c.absent));
        }
    }
    EXPECT_FALSE(fs::exists(root.path() + "/box/r0"));
}

// Past its allowance, neither the archive nor one entry may inflate to more
// than the ratio times the compressed bytes read: zeros are refused as the
// read passes the bound (long before they are whole), also when
// incompressible bytes before them keep the archive's own ratio low; bytes
// that do not compress pass.
TEST_F(TarGzReaderTest, AnArchiveOrAnEntryInflatingPastItsRatioIsRefused) {
    // The fixed seed gives the same bytes on each run, so the compressed sizes do not vary.
    std::mt19937 random(7);
    std::string noise(1u << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    STarLimits limits;
    limits.ratioAllowance = 256 * 1024;
    // With 1 MiB of noise read first, the archive as a whole may inflate to about 200 MiB, so 8
    // MiB of zeros pass that check. Only the entry's own ratio catches them.
    limits.inflateRatio = 200;
    const std::string zeros(8u << 20, '\0');
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        ETarResult result;
        const char* whole;  // a file unpacked whole, relative to the target
    } cases[] = {
        {"one entry of zeros", testsupport::TarGzBuilder().file("zeros", zeros).bytes(), ETarResult::OverRatio, ""},
        {"zeros after incompressible bytes", testsupport::TarGzBuilder().file("noise", noise).file("zeros", zeros).bytes(),
         ETarResult::OverRatio, "noise"},
        {"incompressible bytes", testsupport::TarGzBuilder().file("noise", noise).bytes(), ETarResult::Ok, "noise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root.path() + "/box");
        fs::create_directories(target);
        std::ofstream(archive, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        STarExtractStats stats;
        EXPECT_EQ(extractTarGz(archive, target, &stats, limits), c.result) << tarResultName(c.result);
        // An entry finished before the refused one stays on disk at full size; OverRatio does not
        // undo it.
        if (*c.whole != 0) {
            EXPECT_EQ(fs::file_size(target + "/" + c.whole), noise.size());
        }
        // The zeros are stopped within a few read steps of the bound.
        EXPECT_LT(stats.inflated, noise.size() + (2u << 20));
    }
}

// An entry's path may hold as many names as the depth bound, no more: the
// unpack ends there, before the deeper folders are made.
TEST_F(TarGzReaderTest, AnEntryDeeperThanTheBoundEndsTheUnpack) {
    STarLimits limits;
    limits.depth = 64;
    std::string path;
    // 63 folders and the file name make 64 names, exactly the bound; one more folder makes 65.
    for (int i = 0; i < 63; ++i) path += "d/";
    for (const auto& [name, result] : {std::pair{path + "f", ETarResult::Ok}, {path + "d/f", ETarResult::OverLimit}}) {
        SCOPED_TRACE(result == ETarResult::Ok ? "64 names" : "65 names");
        // Without clearing, the file from the first round would still be there in the second,
        // where it must be absent.
        fs::remove_all(root.path() + "/box");
        fs::create_directories(target);
        const std::vector<uint8_t> bytes = testsupport::TarGzBuilder().longFile(name, "x").bytes();
        std::ofstream(archive, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(extractTarGz(archive, target, nullptr, limits), result);
        EXPECT_EQ(fs::exists(target + "/" + path + "f"), result == ETarResult::Ok);
        // This would be the 64th folder. The second entry needs it, so its absence shows that the
        // depth is checked before that folder is made.
        EXPECT_FALSE(fs::exists(target + "/" + path + "d"));
    }
    // The limits meant for staging carry the same bound as this test.
    EXPECT_EQ(stagingTarLimits(target).depth, 64u);
}

TEST_F(TarGzReaderTest, AnEntryReplacesAFileOfItsNameWithoutRewritingIt) {
    // Another name of the same file (a package someone reads) keeps its bytes.
    std::ofstream(target + "/pkg.fw") << "package";
    // Both names share one file. Opening pkg.fw for writing and truncating it would change held.fw
    // too, so the reader has to put a new file in place of the old name.
    fs::create_hard_link(target + "/pkg.fw", root.path() + "/box/held.fw");
    ASSERT_EQ(extract(testsupport::TarGzBuilder().file("pkg.fw", "entry").bytes()), ETarResult::Ok);
    EXPECT_EQ(read("pkg.fw"), "entry");
    std::ifstream held(root.path() + "/box/held.fw");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>()), "package");
}

}  // namespace targzreadertest
