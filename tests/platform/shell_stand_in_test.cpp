// The development-mode shell: lines recorded as written, archive and copy
// lines played under the data root, `file` answered by the file's magic.

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/ShellStandIn.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

namespace shellstandintest {

namespace fs = std::filesystem;

// Records what it is asked to unpack and answers a set exit code.
class RecordingArchiveTools : public platform::IShellArchiveTools {
public:
    int extractTarGz(const std::string& archive, const std::string& target) override {
        calls.push_back({"tar " + archive, target});
        return code;
    }
    int extractZip(const std::string& archive, const std::string& target) override {
        calls.push_back({"zip " + archive, target});
        return code;
    }

    std::vector<std::pair<std::string, std::string>> calls;
    int code = 0;
};

int exitCodeOf(const std::string& command) { return platform::runShellCommand(command) >> 8; }
int exitCodeOf(const std::string& command, platform::IShellArchiveTools& tools) {
    return platform::runShellCommand(command, &tools) >> 8;
}

TEST(ShellStandIn, FileAnswersByMagic) {
    testsupport::TempDataRoot root;
    root.writeFile("/d/a.gz", std::string("\x1f\x8b\x08\x00", 4));
    root.writeFile("/d/a.zip", std::string("PK\x03\x04rest", 8));
    root.writeFile("/d/empty", "");
    root.writeFile("/d/text", "hello");
    const struct {
        const char* path;
        const char* word;
    } cases[] = {{"/d/a.gz", "gzip\n"}, {"/d/a.zip", "Zip\n"}, {"/d/empty", "empty\n"},
                 {"/d/text", "data\n"},  {"/d/none", "cannot\n"}, {"/d", "directory\n"}};
    for (const auto& c : cases) {
        const std::string line = std::string("file ") + c.path + " | awk -F \" \" '{print $2}'";
        EXPECT_EQ(platform::runShellCapture(line), c.word) << c.path;
        EXPECT_EQ(platform::recordedShellCommands().back(), line);
    }
    EXPECT_EQ(platform::runShellCapture("file  | awk -F \" \" '{print $2}'"), "");
    EXPECT_EQ(platform::runShellCapture("getprop x"), "");
}

TEST(ShellStandIn, UnpackAndScriptLinesRunUnderTheRoot) {
    testsupport::TempDataRoot root;
    RecordingArchiveTools tools;
    const std::string line =
        "cd /data/b/ && tar zxvf update.tar.gz -C /data/b/update  && cd ./update && source update.sh";
    // The folder to enter is missing: nothing is unpacked.
    EXPECT_EQ(exitCodeOf(line, tools), 1);
    EXPECT_TRUE(tools.calls.empty());

    fs::create_directories(root.at("/data/b/update"));
    EXPECT_EQ(exitCodeOf(line, tools), 1);  // no update.sh to source
    ASSERT_EQ(tools.calls.size(), 1u);
    EXPECT_EQ(tools.calls[0].first, "tar " + root.at("/data/b/update.tar.gz"));
    EXPECT_EQ(tools.calls[0].second, root.at("/data/b/update"));

    root.writeFile("/data/b/update/update.sh", "exit 0\n");
    EXPECT_EQ(exitCodeOf(line, tools), 0);
    root.writeFile("/shell-exit-codes.txt", "4 source update.sh\n");
    EXPECT_EQ(exitCodeOf(line, tools), 4);
    tools.code = 2;
    EXPECT_EQ(exitCodeOf(line, tools), 2);
    EXPECT_EQ(platform::recordedShellCommands().back(), line);  // the double blank kept

    fs::create_directories(root.at("/data/web"));
    tools.code = 0;
    EXPECT_EQ(exitCodeOf("cd /data/web/ && busybox unzip -o webUpdate.zip", tools), 0);
    EXPECT_EQ(tools.calls.back().first, "zip " + root.at("/data/web/webUpdate.zip"));
    EXPECT_EQ(tools.calls.back().second, root.at("/data/web/"));
    // ".." never climbs out of the root.
    EXPECT_EQ(exitCodeOf("cd /../../data/web && tar zxvf ../../../x.tar.gz", tools), 0);
    EXPECT_EQ(tools.calls.back().first, "tar " + root.at("/x.tar.gz"));
}

TEST(ShellStandIn, CopiesTakeTheTestSetCode) {
    testsupport::TempDataRoot root;
    root.writeFile("/a/pkg.apk", "apk");
    const std::string copy = "cp -f /a/pkg.apk /sys/app/pkg.apk";
    EXPECT_EQ(exitCodeOf(copy), 1);  // no target folder
    fs::create_directories(root.at("/sys/app"));
    root.writeFile("/shell-exit-codes.txt", "3 cp -f /a/other\n");
    EXPECT_EQ(exitCodeOf(copy), 0);
    EXPECT_EQ(root.readFile("/sys/app/pkg.apk"), "apk");
    fs::remove(root.at("/sys/app/pkg.apk"));
    root.writeFile("/shell-exit-codes.txt", "3 cp -f\n");
    EXPECT_EQ(exitCodeOf(copy), 3);
    EXPECT_FALSE(fs::exists(root.at("/sys/app/pkg.apk")));
}

// Readers reach only the run they are handed to: a plain run, or one handed
// none, of an unpacking line fails with 127 after the warning, even after a
// run that was handed some.
TEST(ShellStandIn, UnpackingWithoutReadersFails) {
    testsupport::TempDataRoot root;
    fs::create_directories(root.at("/w"));
    RecordingArchiveTools tools;
    const char* lines[] = {"cd /w && busybox unzip -o x.zip", "cd /w && tar zxvf x.tar.gz"};
    for (const char* line : lines) {
        EXPECT_EQ(exitCodeOf(line, tools), 0) << line;
        testsupport::LogCapture log;
        EXPECT_EQ(exitCodeOf(line), 127) << line;
        EXPECT_EQ(platform::runShellCommand(line, nullptr) >> 8, 127) << line;
        EXPECT_EQ(log.count("platform: no archive reader installed for"), 2u) << line;
        EXPECT_EQ(platform::recordedShellCommands().back(), line);
    }
    EXPECT_EQ(tools.calls.size(), 2u);
}

}  // namespace shellstandintest
