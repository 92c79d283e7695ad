/*
 * Checks the static COpProcessorParamFile helpers: reading numbers and digests out of file names,
 * checksumming files and directories, listing, finding and removing files by kind, and replacing a
 * file atomically. The name parsers run on literal paths and touch no disk; the other cases share
 * a fixture that builds a directory for each test and fills it with small files. In the listing
 * case the order matters, since later steps remove files that earlier ones look up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "params/directory/ParamFileOps.h"
#include "params/ParamsTestSupport.h"
#include "util/Md5.h"

namespace fs = std::filesystem;
using P = COpProcessorParamFile;

namespace {

std::string md5Of(const std::string& bytes) {
    CMd5 md5;
    md5.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return md5.toHexString();
}

// A parameter directory below a root whose path holds every marker text.
class ParamDir : public ::testing::Test {
protected:
    void SetUp() override {
        // A helper that searched the full path instead of the part below dir would go wrong on the
        // files here, for example by reading crc 1 from the directory basicParam_crc1.json.
        dir = root.path() + "/og7_pos3crc9md5idx4json.zip/basicParam_crc1.json/saveParam";
        fs::create_directories(dir);
    }
    void put(const std::string& rel, const std::string& content) {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        paramtest::writeFile(dir + "/" + rel, content);
    }
    std::vector<std::string> names(std::vector<std::string> full) {
        // Each path must start with dir and one separator; substr throws on a shorter one. Sorting
        // frees the comparison from the order in which the directory is read.
        for (auto& p : full) p = p.substr(dir.size() + 1);
        std::sort(full.begin(), full.end());
        return full;
    }
    testsupport::TempDataRoot root;
    std::string dir;
};

}  // namespace

TEST(ParamFileNames, ParsersReadOnlyTheNameBelowTheDirectory) {
    struct Case {
        std::string path;
        uint32_t crc, idx;
        uint8_t og;
        std::string md5;
    };
    // Digits are read up to the first other character, but a dot must still follow: _crc12x.json
    // gives 12, _crc12 gives 0. 4294967297 is 2^32 + 1, which leaves 1. The group index comes from
    // the directory right below outputGroup, and an md5 counts only with _crc after it.
    const Case cases[] = {
        {"/r/basicParam_crc305419896.json", 305419896, 0, 0, ""},
        {"/r/videoProcessorParam_idx12.zip", 0, 12, 0, ""},
        {"/r/2024-05-01 13-07-42_idx7.zip", 0, 7, 0, ""},
        {"/r/a_crc12x.json", 12, 0, 0, ""},
        {"/r/a_crc.json", 0, 0, 0, ""},            // no digits
        {"/r/a_crcXY.json", 0, 0, 0, ""},          // malformed number
        {"/r/a_crc99999999999999999999999.json", 0, 0, 0, ""},  // beyond 64 bits
        {"/r/a_crc4294967297.json", 1, 0, 0, ""},  // low 32 bits
        {"/r/a_crc12", 0, 0, 0, ""},               // no "." after the marker
        {"/r/plain.json", 0, 0, 0, ""},
        {"/crc5.x/idx6.y/plain.json", 0, 0, 0, ""},  // markers above the name do not count
        {"/r/outputGroup/og1_pos0/ogParam_crc5.json", 5, 0, 1, ""},
        {"/r/outputGroup/og1", 0, 0, 1, ""},
        {"/og3_pos1/r/outputGroup/x/ogParam_crc5.json", 5, 0, 0, ""},
        {"/r/profile_md5abc_crc7.json", 7, 0, 0, "abc"},
        {"/r/profile_md5abc.json", 0, 0, 0, ""},
        {"/md5x_crc/r/profile_crc7.json", 7, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // All four parsers see each path, so a case also checks that the others find nothing: the
        // _idx12 name must give crc 0.
        EXPECT_EQ(P::parseFileCrc(c.path), c.crc) << c.path;
        EXPECT_EQ(P::parseFileIdx(c.path), c.idx) << c.path;
        EXPECT_EQ(P::parseOutputGroupIdx(c.path), c.og) << c.path;
        EXPECT_EQ(P::parseFileMd5(c.path), c.md5) << c.path;
    }
}

TEST_F(ParamDir, FileCrcIsZlibsAndUnreadableFilesGiveZero) {
    std::string big(3 << 20, '\0');
    // The shift adds one every 512 bytes, so neighbouring 512-byte blocks differ although i * 131
    // alone repeats every 256.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
    put("big", big);
    put("empty", "");
    const uint32_t expected =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));
    EXPECT_EQ(P::getFileCrc(dir + "/big"), expected);
    // The CRC of no bytes is 0 too, so a result of 0 cannot tell an empty file from a missing one
    // or a directory.
    EXPECT_EQ(P::getFileCrc(dir + "/empty"), 0u);
    EXPECT_EQ(P::getFileCrc(dir + "/missing"), 0u);
    EXPECT_EQ(P::getFileCrc(dir), 0u);
}

TEST_F(ParamDir, DirMd5CoversContentsInBytewisePathOrder) {
    EXPECT_EQ(P::getDirMd5(dir), md5Of(""));
    EXPECT_EQ(P::getDirMd5(dir + "/missing"), md5Of(""));
    put("b", "BB");
    put("a/z", "AZ");
    put("B", "upper");  // 'B' sorts before 'a' bytewise
    put("outputGroup/og0_pos0/ogParam_crc1.json", "OG");
    // The order is B, a/z, b, outputGroup/..., which joins "upper", "AZ", "BB" and "OG".
    EXPECT_EQ(P::getDirMd5(dir), md5Of("upperAZBBOG"));
    // Renaming in place and moving bytes across a file boundary keep it.
    fs::rename(dir + "/b", dir + "/b2");
    // Now a/z gives "A" and b2 gives "ZBB": the joined bytes are the same, so the digest does not
    // notice.
    paramtest::writeFile(dir + "/a/z", "A");
    paramtest::writeFile(dir + "/b2", "ZBB");
    EXPECT_EQ(P::getDirMd5(dir), md5Of("upperAZBBOG"));
    // An extra entry enters at its sorted place.
    const std::string extra = "P";
    // The name only sets the place: "profile_md5" sorts after outputGroup, while "a" falls between
    // B and a/z.
    EXPECT_EQ(P::getDirMd5(dir, "profile_md5", &extra), md5Of("upperAZBBOGP"));
    EXPECT_EQ(P::getDirMd5(dir, "a", &extra), md5Of("upperPAZBBOG"));
}

TEST_F(ParamDir, ListingsMatchBelowTheDirectoryOnly) {
    put("basicParam_crc1.json", "x");
    put("secureParam_crc2.json", "x");
    put("profile", "bare");
    put(".tmp-1-1", "temporary");
    put("inputBoard/s3b16param_crc3.json", "x");
    put("previewBoard/previewBoardParam_crc4.json", "x");
    put("outputGroup/og1_pos0/ogParam_crc5.json", "x");
    put("outputGroup/og1_pos0/ogParam", "bare");
    put("outputGroup/og0_pos1/presetParam_crc6.json", "x");
    put("outputGroup/og0_pos2/presetParam_crc7.json", "x");
    put("outputGroup/og12_pos0/ogParam_crc8.json", "x");

    EXPECT_EQ(names(P::listJsonFiles(dir)),
              (std::vector<std::string>{"basicParam_crc1.json", "secureParam_crc2.json"}));
    EXPECT_EQ(names(P::listFilesOfTypeWithSubdirs("json", dir)),
              (std::vector<std::string>{"basicParam_crc1.json", "inputBoard/s3b16param_crc3.json",
                                        "previewBoard/previewBoardParam_crc4.json", "secureParam_crc2.json"}));
    EXPECT_EQ(P::findBasicParamFile(dir), dir + "/basicParam_crc1.json");
    EXPECT_EQ(P::findJsonFile("profile", dir), "");
    EXPECT_EQ(P::findMonitorParamFile(dir), "");

    auto og = P::listOgParamFiles(dir);
    std::sort(og.begin(), og.end());
    ASSERT_EQ(og.size(), 3u);  // the bare file of an interrupted write is listed too
    EXPECT_EQ(og[0].first, 1);
    EXPECT_EQ(og[2].first, 12);
    const auto presets = P::listPresetParamFiles(dir);
    // Group 0 has two preset files, at pos1 and pos2, but the result keeps one entry for each
    // group index.
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets.begin()->first, 0);

    EXPECT_EQ(P::findOgParamFile(1, dir), dir + "/outputGroup/og1_pos0/ogParam_crc5.json");
    // og12_pos0 also begins with "og1", so the removal has to match the whole number.
    P::removeOutputGroupDirs(1, dir);
    EXPECT_FALSE(fs::exists(dir + "/outputGroup/og1_pos0"));
    EXPECT_TRUE(fs::exists(dir + "/outputGroup/og12_pos0"));
    EXPECT_TRUE(fs::exists(dir + "/outputGroup/og0_pos1"));

    EXPECT_EQ(P::findInputBoardParamFile(3, 0x12, dir), "");
    // The type stands in the file name in decimal: 0x10 is the 16 in s3b16param.
    EXPECT_EQ(P::findInputBoardParamFile(3, 0x10, dir), dir + "/inputBoard/s3b16param_crc3.json");
    EXPECT_EQ(P::findOutputBoardParamFile(1, 2, dir), "");
    // No file was put below outputBoard, so the directory is created by the helpers themselves,
    // even though the lookup finds nothing.
    EXPECT_TRUE(fs::is_directory(dir + "/outputBoard"));

    P::removeJsonFiles("basicParam", dir, dir + "/basicParam_crc1.json");
    EXPECT_TRUE(fs::exists(dir + "/basicParam_crc1.json"));
    P::removeJsonFiles("basicParam", dir);
    EXPECT_FALSE(fs::exists(dir + "/basicParam_crc1.json"));
    P::removeJsonFiles("secureParam", "");  // an empty directory text removes nothing
    EXPECT_TRUE(fs::exists(dir + "/secureParam_crc2.json"));

    P::removeStaleTempFiles(dir);
    EXPECT_FALSE(fs::exists(dir + "/.tmp-1-1"));
}

TEST_F(ParamDir, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    const std::string path = dir + "/basicParam_crc1.json";
    ASSERT_TRUE(P::writeFileAtomic(path, "first"));
    ASSERT_TRUE(P::writeFileAtomic(path, "second"));
    EXPECT_EQ(paramtest::readFile(path), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // A directory that cannot be written keeps the old file.
    ::chmod(dir.c_str(), 0500);
    // The result is only stored here, so that the directory is writable again before any check
    // runs.
    const bool wrote = P::writeFileAtomic(path, "third");
    ::chmod(dir.c_str(), 0700);
    // Root ignores the permission bits and may succeed in writing, so the refusal is checked for
    // other users only.
    if (::geteuid() != 0) {
        EXPECT_FALSE(wrote);
        EXPECT_EQ(paramtest::readFile(path), "second");
    }
}
