// Files that rotate at a bound and never lose what they hold: a rotation
// the folder refuses, a file that cannot be opened, a bound reached.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/RotatingFile.h"
#include "platform/SimulatedFpga.h"
#include "support/TempDataRoot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string rotatingText(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace

// A rotation whose rename is refused (here: the last place holds a folder,
// which a file cannot be renamed over) keeps the whole current file and
// appends to it; once the way is clear the next try rotates.
TEST(RotatingFile, ARefusedRotationKeepsTheFileAndAppendsUntilItCanRotate) {
    testsupport::TempDataRoot root;
    const std::string path = root.at("/logs/rotating.log");
    root.writeFile("/logs/rotating.log.1", "older\n");
    root.writeFile("/logs/rotating.log.2/in-the-way", "x");
    const std::string history(900, 'h');
    root.writeFile("/logs/rotating.log", history);

    platform::CRotatingFile file(path, 1000, 2, 0ms);
    ASSERT_TRUE(file.open());
    for (int i = 0; i < 20; ++i) {
        file.write("line " + std::to_string(i) + "\n");
        file.flush();
    }
    const std::string text = rotatingText(path);
    EXPECT_EQ(text.substr(0, history.size()), history);
    EXPECT_NE(text.find("line 19\n"), std::string::npos);
    EXPECT_EQ(rotatingText(path + ".1"), "older\n");
    EXPECT_GT(file.refusedRotations(), 0u);
    EXPECT_EQ(file.droppedBatches(), 0u);
    EXPECT_NE(file.takeNotice().find("rotation of " + path + " failed"), std::string::npos);

    fs::remove_all(path + ".2");
    file.write("after\n");
    file.flush();
    EXPECT_EQ(file.rotations(), 1u);
    EXPECT_EQ(rotatingText(path), "after\n");
    EXPECT_EQ(rotatingText(path + ".1").substr(0, history.size()), history);
    EXPECT_EQ(rotatingText(path + ".2"), "older\n");
}

// A folder that cannot be written (a regular file where it should be:
// refused for every user) fails the open, costs only the lines, and is
// tried again once it can be.
TEST(RotatingFile, AFolderThatCannotBeWrittenIsTriedAgainLater) {
    testsupport::TempDataRoot root;
    root.writeFile("/logs", "not a folder");
    const std::string path = root.at("/logs/rotating.log");
    platform::CRotatingFile file(path, 1000, 2, 0ms);
    EXPECT_FALSE(file.open());
    EXPECT_EQ(file.lastError(), ENOTDIR);
    file.write("lost\n");
    file.flush();
    EXPECT_EQ(file.droppedBatches(), 1u);

    fs::remove(root.at("/logs"));
    file.write("kept\n");
    file.flush();
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(rotatingText(path), "kept\n");
}

// Lines appended one open at a time (the FPGA capture) rotate at the
// bound, keeping the number of files asked for.
TEST(RotatingFile, LinesRotateAtTheBoundKeepingTheFilesAskedFor) {
    testsupport::TempDataRoot root;
    const std::string path = root.at("/capture.log");
    const std::string line(99, 'c');  // 100 bytes with its newline
    for (int i = 0; i < 35; ++i) ASSERT_TRUE(platform::appendLineRotating(path, line, 1000, 2));
    EXPECT_EQ(fs::file_size(path), 500u);
    EXPECT_EQ(fs::file_size(path + ".1"), 1000u);
    EXPECT_EQ(fs::file_size(path + ".2"), 1000u);
    EXPECT_FALSE(fs::exists(path + ".3"));
}

// The simulated FPGA's capture ("fpga-capture.log" at the top of the data
// root) rotates at 16 MiB and keeps four older files, as the README says: a
// frame written when the file is full starts a new one, each older file
// moves one place and the oldest of the four is replaced, never a fifth.
TEST(RotatingFile, TheFpgaCaptureRotatesAt16MiBKeepingFourOlderFiles) {
    testsupport::TempDataRoot root;
    const std::string capture = platform::SimulatedFpga::capturePath();
    ASSERT_EQ(capture, root.at("/fpga-capture.log"));
    for (int k = 1; k <= 4; ++k) root.writeFile("/fpga-capture.log." + std::to_string(k), "older " + std::to_string(k) + "\n");
    // A full current file without writing 16 MiB: a hole up to the bound.
    root.writeFile("/fpga-capture.log", "full\n");
    fs::resize_file(capture, 16u * 1024 * 1024);
    {
        platform::SimulatedFpga fpga;
        const uint8_t frame[16] = {0x5A};
        fpga.receiveFromService(frame, sizeof(frame));
    }
    EXPECT_EQ(root.readFile("/fpga-capture.log.4"), "older 3\n") << "the oldest was replaced";
    EXPECT_EQ(root.readFile("/fpga-capture.log.2"), "older 1\n");
    EXPECT_EQ(fs::file_size(capture + ".1"), 16u * 1024 * 1024) << "the full file is the newest older one";
    EXPECT_FALSE(fs::exists(capture + ".5"));
    const std::string current = root.readFile("/fpga-capture.log");
    EXPECT_EQ(std::count(current.begin(), current.end(), '\n'), 1) << current;
}
