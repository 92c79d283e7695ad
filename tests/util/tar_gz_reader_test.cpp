// Unpacking tar.gz archives: entries land inside the target only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/TarGzBuilder.h"
#include "support/TempDataRoot.h"
#include "util/TarGzReader.h"

namespace targzreadertest {

namespace fs = std::filesystem;

class TarGzReaderTest : public ::testing::Test {
protected:
    testsupport::TempDataRoot root;
    std::string archive = root.path() + "/a.tar.gz";
    std::string target = root.path() + "/box/in";

    void SetUp() override { fs::create_directories(target); }

    ETarResult extract(const std::vector<uint8_t>& bytes, STarExtractStats* stats = nullptr) {
        std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
        return extractTarGz(archive, target, stats);
    }
    std::string read(const std::string& relative) {
        std::ifstream in(target + "/" + relative);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(TarGzReaderTest, UnpacksFilesFoldersLinksAndLongNames) {
    const std::string longName = "deep/" + std::string(120, 'n') + ".txt";
    testsupport::TarGzBuilder b;
    b.dir("./").file("update.sh", "echo hi\n", 0755).dir("program").file("program/main.bin", std::string(700, 'x'));
    b.symlink("program/latest", "main.bin").longFile(longName, "long");
    STarExtractStats stats;
    ASSERT_EQ(extract(b.bytes(), &stats), ETarResult::Ok);
    EXPECT_EQ(stats.files, 3u);
    EXPECT_EQ(read("update.sh"), "echo hi\n");
    EXPECT_EQ(read("program/main.bin"), std::string(700, 'x'));
    EXPECT_EQ(read("program/latest"), std::string(700, 'x'));
    EXPECT_EQ(read(longName), "long");
    struct stat st {};
    ASSERT_EQ(::stat((target + "/update.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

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
    cases.push_back({"link out", testsupport::TarGzBuilder().symlink("l", "../../").file("l/box/w", "bad"), "w"});
    cases.push_back({"absolute link", testsupport::TarGzBuilder().symlink("m", root.path() + "/box"), "m"});
    cases.push_back({"link with dot-dot", testsupport::TarGzBuilder().dir("d").symlink("n", "d/../d"), "in/n"});
    cases.push_back({"through inner link", testsupport::TarGzBuilder().dir("d").symlink("k", "d").file("k/v", "v"),
                     "in/d/v"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::create_directories(target);
        c.archive.file("ok.txt", "fine");
        STarExtractStats stats;
        EXPECT_EQ(extract(c.archive.bytes(), &stats), ETarResult::Refused);
        EXPECT_GE(stats.refused, 1u);
        EXPECT_FALSE(fs::exists(root.path() + "/box/" + c.outside));
        EXPECT_EQ(read("ok.txt"), "fine");
    }
    EXPECT_FALSE(fs::exists(root.path() + "/x"));
}

TEST_F(TarGzReaderTest, DamagedArchivesStop) {
    std::vector<uint8_t> badSum = testsupport::TarGzBuilder().file("a", "1").tar();
    badSum[0] ^= 1;
    std::vector<uint8_t> cut = testsupport::TarGzBuilder().file("a", std::string(2000, 'a')).tar();
    cut.resize(1024);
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
    EXPECT_EQ(extractTarGz(root.path() + "/missing.tar.gz", target), ETarResult::OpenFailed);
}

}  // namespace targzreadertest
