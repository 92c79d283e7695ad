// Upgrade files on a USB disk: listing, copy with its checks, parse results,
// status reports and the board-image hand-off.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <atomic>
#include <thread>

#include "UpgradeTestSupport.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/UpgradeFileManager.h"
#include "platform/Platform.h"
#include "support/FakeModelServices.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "support/HandedLinks.h"
#include "support/Waits.h"
#include "upgrade/FwUpgradeBase.h"
#include "upgrade/UpgradeFiles.h"
#include "util/FileUtils.h"

using upgradetest::PackageBuilder;

namespace upgradefilestest {

// A main board carrying a chip of device type 2, index 0, in slot 0xFF00.
std::map<uint16_t, SFwChipOfSlot> mainBoardChip(uint8_t boardType, int chipType, uint8_t chipIdx) {
    if (boardType == 0xF0 && chipType == 2 && chipIdx == 0) return {{0xFF00, {0, 0}}};
    return {};
}

const std::string kMd5Zeros = std::string(32, '0');

class UpgradeFilesTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(disk); }
    CDeviceSimulatorHelper& model() { return own.state; }
    CUpgradeFileManager& state() { return model().getUpgradeFileManager(); }
    void put(const std::string& name, const std::string& content = "x") const {
        std::ofstream(disk + "/" + name, std::ios::binary) << content;
    }
    std::string imageName(const std::string& md5, const std::string& type) const {
        return "update_quil_v1_md5" + md5 + "_imgid123456" + type + "abcdefghij.zip";
    }

    testsupport::OwnModel own;  // first: the files keep their state in it
    testsupport::TempDataRoot root;
    testsupport::FakeModelServices services;
    std::string disk = root.path() + "/udisk";
    int jobs = 0;
    CUpgradeFiles files{[this](const std::shared_ptr<CBaseEvent>& job) {
                            ++jobs;
                            std::dynamic_pointer_cast<CFwUpgradeBase>(job)->upgrade();
                            return true;
                        },
                        mainBoardChip, &services, &own.state};
};

TEST_F(UpgradeFilesTest, ListsPackagesAndMatchingImagesOnly) {
    put("a.fw");
    put("b.FW");
    put(imageName(std::string(32, 'a'), "22"));
    put("other.zip");
    std::filesystem::create_directories(disk + "/sub.fw.d");
    files.onUDiskMounted(disk);
    EXPECT_TRUE(state().isUDiskInserted());
    EXPECT_EQ(state().getFwFileList(), std::vector<std::string>{"a.fw"});
    EXPECT_EQ(state().getImageFileList(), std::vector<std::string>{imageName(std::string(32, 'a'), "22")});
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_UDiskScan));

    files.onUDiskRemoved();
    EXPECT_FALSE(state().isUDiskInserted());
    EXPECT_TRUE(state().getFwFileList().empty());
    EXPECT_TRUE(state().getImageFileList().empty());
}

TEST_F(UpgradeFilesTest, CopiesAndParsesAPackage) {
    PackageBuilder().program({.boardType = 0xF0, .chipType = 0, .chipIndex = 0, .data = {1, 2}}).write(disk + "/a.fw");
    files.onUDiskMounted(disk);
    files.copyUpgradeFileFromUDisk(0, false);
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(state().getUDiskCopyResult(), 1);
    EXPECT_EQ(state().getParseResult(), 0);
    ASSERT_EQ(state().getUpgradeFwInfo().size(), 1u);
    EXPECT_EQ(+state().getUpgradeFwInfo()[0].entryId, 0xFF00);
    EXPECT_TRUE(CUpgradeFiles::compareFiles(disk + "/a.fw", root.at(CUpgradeFiles::kPackagePath)));
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo));
    EXPECT_EQ(state().getFwFileList(), std::vector<std::string>{"a.fw"});
    // The same file again is not parsed again.
    testsupport::LogCapture log;
    EXPECT_EQ(files.getChipPrograms(root.at(CUpgradeFiles::kPackagePath)).size(), 1u);
    EXPECT_FALSE(log.contains("CFwFileUnpack::unpackFw"));
}

TEST_F(UpgradeFilesTest, KeepsItsStateInTheModelItIsHanded) {
    PackageBuilder().program({.boardType = 0xF0, .chipType = 0, .chipIndex = 0, .data = {1, 2}}).write(disk + "/a.fw");
    CDeviceSimulatorHelper other;
    int otherJobs = 0;
    CUpgradeFiles handed{[&otherJobs](const std::shared_ptr<CBaseEvent>& job) {
                             ++otherJobs;
                             std::dynamic_pointer_cast<CFwUpgradeBase>(job)->upgrade();
                             return true;
                         },
                         mainBoardChip, &services, &other};
    // The case's model busy with an import refuses nothing of this one.
    model().setDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo, true);
    handed.onUDiskMounted(disk);
    handed.copyUpgradeFileFromUDisk(0, false);
    EXPECT_EQ(otherJobs, 1);
    CUpgradeFileManager& otherState = other.getUpgradeFileManager();
    EXPECT_EQ(otherState.getFwFileList(), std::vector<std::string>{"a.fw"});
    EXPECT_EQ(otherState.getUDiskCopyResult(), 1);
    ASSERT_EQ(otherState.getUpgradeFwInfo().size(), 1u);
    EXPECT_FALSE(other.getDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo));
    EXPECT_TRUE(state().getFwFileList().empty());
    EXPECT_TRUE(state().getUpgradeFwInfo().empty());
    EXPECT_TRUE(model().getDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo));
}

TEST_F(UpgradeFilesTest, RefusalsKeepTheRunningState) {
    put("a.fw");
    files.onUDiskMounted(disk);
    state().setChipUpgradeStatus({1, 0x21, 0, 2, 0}, 0xFF0032);
    state().setUDiskCopyResult(1);
    testsupport::LogCapture log;
    files.copyUpgradeFileFromUDisk(1, false);
    EXPECT_TRUE(log.contains("select error item!"));
    model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, true);
    files.copyUpgradeFileFromUDisk(0, false);
    EXPECT_TRUE(log.contains("some chips is upgrading!!!"));
    model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, false);
    model().setDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo, true);
    files.copyUpgradeFileFromUDisk(0, false);
    EXPECT_TRUE(log.contains("The device is undergoing import file operations"));
    EXPECT_EQ(jobs, 0);
    EXPECT_EQ(state().getChipUpgradeStatus().size(), 1u);
    EXPECT_EQ(state().getUDiskCopyResult(), 1);
}

TEST_F(UpgradeFilesTest, ImageChecks) {
    const std::string content = "image bytes";
    std::ofstream(root.path() + "/probe", std::ios::binary) << content;
    const std::string md5 = getFileMd5(root.path() + "/probe");
    struct Case {
        std::string name;
        uint8_t parse;
        uint8_t copy;
        const char* log;
    };
    const Case cases[] = {
        {imageName(md5, "21"), 3, 0, "Mirror file type does not match device"},
        {imageName(md5, "zz"), 3, 0, "Mirror file type does not match device"},
        {imageName(kMd5Zeros, "22"), 2, 0, "md5 check failed!"},
        {imageName(md5, "22"), 255, 1, "copy file to devices success!"},
        // No six digits after imgid: copied without checks.
        {"update_quil_v1_md5" + kMd5Zeros + "_imgidabcdef22abcdefghij.zip", 255, 1, "copy file to devices success!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(disk);
        std::filesystem::create_directories(disk);
        put(c.name, content);
        files.onUDiskMounted(disk);
        ASSERT_EQ(state().getImageFileList().size(), 1u);
        // The last upgrade's report stays until a copy passes its checks.
        state().setChipUpgradeStatus({1, 0x21, 0, 2, 0}, 100);
        testsupport::LogCapture log;
        files.copyUpgradeFileFromUDisk(0, true);
        EXPECT_EQ(state().getParseResult(), c.parse);
        EXPECT_EQ(state().getUDiskCopyResult(), c.copy);
        EXPECT_EQ(state().getChipUpgradeStatus().size(), c.copy == 1 ? 0u : 1u);
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_EQ(isRegularFile(root.at(CUpgradeFiles::kImagePath)), c.copy == 1);
        EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo));
        std::filesystem::remove_all(root.at(CUpgradeFiles::kImageDir));
    }
}

TEST_F(UpgradeFilesTest, FailedCopyLeavesNoPartialFile) {
    // A directory named like a package reads with an error.
    std::filesystem::create_directories(disk + "/c.fw");
    files.onUDiskMounted(disk);
    testsupport::LogCapture log;
    files.copyUpgradeFileFromUDisk(0, false);
    EXPECT_EQ(state().getUDiskCopyResult(), 10);
    EXPECT_TRUE(log.contains("copy file to devices failed!"));
    EXPECT_FALSE(std::filesystem::exists(root.at(CUpgradeFiles::kPackagePath)));
    EXPECT_EQ(state().getParseResult(), 255);
}

// The package under its final name is whole at every moment of a copy: the
// previous one while the new one is copied (a kill then leaves only a
// staging folder, which the sweep at start removes), the new one after. A
// file that shrinks while it is read is no copy (result 10, nothing kept).
TEST_F(UpgradeFilesTest, ThePackageNameNeverHoldsAPartialCopy) {
    const std::vector<uint8_t> first =
        PackageBuilder().program({.boardType = 0xF0, .chipType = 0, .chipIndex = 0, .data = {1, 2}}).bytes();
    PackageBuilder::writeBytes(disk + "/a.fw", first);
    const std::vector<uint8_t> second =
        PackageBuilder().program({.boardType = 0xF0, .chipType = 0, .chipIndex = 0, .data = std::vector<uint8_t>(40000, 7)}).bytes();
    PackageBuilder::writeBytes(disk + "/b.fw", second);
    files.onUDiskMounted(disk);
    const auto index = [&](const std::string& name) {
        const auto list = state().getFwFileList();
        return static_cast<uint16_t>(std::find(list.begin(), list.end(), name) - list.begin());
    };
    files.copyUpgradeFileFromUDisk(index("a.fw"), false);
    ASSERT_EQ(state().getUDiskCopyResult(), 1);
    const std::string stored = root.at(CUpgradeFiles::kPackagePath);

    // Mid-copy of b.fw the stored package is still a.fw, whole.
    std::vector<std::string> seen;
    setFileStepHook([&](EFileStep step, const std::string& path) {
        if (step == EFileStep::ReadBytes && seen.empty()) seen.push_back(root.readFile(CUpgradeFiles::kPackagePath));
        (void)path;
        return 0;
    });
    files.copyUpgradeFileFromUDisk(index("b.fw"), false);
    setFileStepHook(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::string(first.begin(), first.end()));
    EXPECT_EQ(state().getUDiskCopyResult(), 1);
    EXPECT_EQ(root.readFile(CUpgradeFiles::kPackagePath), std::string(second.begin(), second.end()));

    // b.fw is cut to half while it is read.
    bool cut = false;
    setFileStepHook([&](EFileStep step, const std::string& path) {
        if (step == EFileStep::ReadBytes && !cut) cut = ::truncate(path.c_str(), 20000) == 0;
        return 0;
    });
    testsupport::LogCapture log;
    files.copyUpgradeFileFromUDisk(index("b.fw"), false);
    setFileStepHook(nullptr);
    ASSERT_TRUE(cut);
    EXPECT_EQ(state().getUDiskCopyResult(), 10);
    EXPECT_TRUE(log.contains("bytes copied of the"));
    EXPECT_FALSE(log.contains("copy file to devices success!"));
    EXPECT_FALSE(std::filesystem::exists(stored));

    // What a kill would have left is swept at start; a package in place stays.
    PackageBuilder::writeBytes(stored, first);
    const std::string work = root.at("/data/local/videoProcessor");
    std::filesystem::create_directories(work + "/.staging-copy-Ab12Cd");
    std::ofstream(work + "/.staging-copy-Ab12Cd/Belmor.upgrade.fw") << "half";
    std::ofstream(work + "/update.tar.gz.part") << "half";
    files.removeLeftovers();
    EXPECT_FALSE(std::filesystem::exists(work + "/.staging-copy-Ab12Cd"));
    EXPECT_FALSE(std::filesystem::exists(work + "/update.tar.gz.part"));
    EXPECT_TRUE(std::filesystem::exists(stored));
}

// Opens and closes the write end of a FIFO unless release() comes first
// within the bound every wait uses: a copy stuck opening or reading the FIFO
// then ends (and its test fails) instead of hanging.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::string path) : m_path(std::move(path)), m_thread([this] { watch(); }) {}
    ~FifoWatchdog() { release(); }
    // True when the watchdog had to unblock the FIFO.
    bool release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_fired;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; })) return;
        m_fired = true;
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

    std::string m_path;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    bool m_fired = false;
    std::thread m_thread;
};

// Only a regular file of the disk itself is copied: a FIFO named like a
// package (which would block the copy, and every later one, for ever), a
// link leading off the disk and a file larger than any package can be are
// refused with the copy result, and the disk stays free for the next copy.
TEST_F(UpgradeFilesTest, OnlyRegularFilesOfTheDiskAreCopied) {
    const std::string outside = root.path() + "/outside.fw";
    PackageBuilder().program({.boardType = 0xF0, .chipType = 0, .chipIndex = 0, .data = {1, 2}}).write(outside);
    enum EEntry { Fifo, Link, Huge };
    struct Case {
        const char* name;
        EEntry entry;
        uint8_t copy;
    };
    const Case cases[] = {{"fifo.fw", Fifo, 10}, {"link.fw", Link, 10}, {"huge.fw", Huge, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(disk);
        std::filesystem::remove_all(root.at(CUpgradeFiles::kUpdateDir));
        std::filesystem::create_directories(disk);
        const std::string entry = disk + "/" + c.name;
        if (c.entry == Fifo) {
            ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
        }
        if (c.entry == Link) std::filesystem::create_symlink(outside, entry);
        if (c.entry == Huge) {
            std::ofstream(entry, std::ios::binary) << "x";
            std::filesystem::resize_file(entry, CUpgradeFiles::kMaxFileSize + 1);  // sparse
        }
        files.onUDiskMounted(disk);
        ASSERT_EQ(state().getFwFileList(), std::vector<std::string>{c.name});
        FifoWatchdog watchdog(entry);
        files.copyUpgradeFileFromUDisk(0, false);
        EXPECT_FALSE(watchdog.release()) << "the copy waited on the FIFO";
        EXPECT_EQ(state().getUDiskCopyResult(), c.copy);
        EXPECT_FALSE(std::filesystem::exists(root.at(CUpgradeFiles::kPackagePath)));
        EXPECT_EQ(state().getParseResult(), 255);
        EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo));
    }
}

TEST_F(UpgradeFilesTest, BoardImageHandOffNeedsTheImage) {
    files.upgradeRkImg();
    EXPECT_TRUE(platform::recordedShellCommands().empty());
    root.writeFile(CUpgradeFiles::kImagePath, "img");
    // Not while an image may be half copied, nor during an upgrade.
    for (int32_t kind : {EDeviceWorkStatus_FileCopyOrBackupIo, EDeviceWorkStatus_FwUpgrade}) {
        model().setDeviceWorkStatus(kind, true);
        files.upgradeRkImg();
        model().setDeviceWorkStatus(kind, false);
    }
    EXPECT_TRUE(platform::recordedShellCommands().empty());
    files.upgradeRkImg();
    const std::vector<std::string> expected = {
        "pm enable android.rockchip.update.service",
        "am start  -n  android.rockchip.update.service/.UpdateAndRebootActivity --es "
        "android.rockchip.update.extra.IMAGE_PATH /data/local/frontBoardImageUpgrade/RkImg.zip"};
    EXPECT_EQ(platform::recordedShellCommands(), expected);
}

TEST_F(UpgradeFilesTest, ChipReportsUploadOnRequest) {
    files.setReplyTarget({.requestId = 7});
    files.setChipUpgradeStatus({1, 0x21, 0, 2, 0}, (255u << 16) | 50, false);
    EXPECT_TRUE(services.uploads.empty());
    files.setChipUpgradeStatus({1, 0x21, 0, 2, 0}, 100, true);
    EXPECT_EQ(state().getChipUpgradeStatus().at({1, 0x21, 0, 2, 0}), 100u);
    ASSERT_EQ(services.uploads.size(), 1u);
    EXPECT_EQ(services.uploads[0], (std::vector<uint16_t>{96, 109}));
}

}  // namespace upgradefilestest

namespace upgradefilestest {

// While a parse asks the loop for the chips, the loop may ask whether a
// start must read the package: that question is answered at once, and the
// parse then ends. With the reader's lock held across the parse, the loop
// waited for the parse and the parse for the loop, for good.
TEST(UpgradeFilesParse, TheLoopIsAnsweredWhileAParseAsksItForTheChips) {
    testsupport::OwnModel own;
    testsupport::TempDataRoot root;
    const std::string package = root.at(CUpgradeFiles::kPackagePath);
    std::filesystem::create_directories(std::filesystem::path(package).parent_path());
    PackageBuilder().program({.boardType = 0xF0, .chipType = 0, .chipIndex = 0, .data = {1, 2}}).write(package);
    CUpgradeFiles* self = nullptr;
    std::atomic<int> answered{0};
    // The "loop" answers the parse's chip question only after it has asked
    // its own question of the files, as a frame taken before the post would.
    const FwChipLookup lookup = [&](uint8_t boardType, int chipType, uint8_t chipIdx) {
        auto asked = std::make_shared<std::promise<bool>>();
        std::future<bool> result = asked->get_future();
        // Not joined: a loop stuck behind the parse would hold the test too.
        std::thread([asked, files = self, package] { asked->set_value(files->wouldRead(package)); }).detach();
        const bool inTime = result.wait_for(std::chrono::milliseconds(testsupport::kEventWaitMs)) ==
                            std::future_status::ready;
        if (inTime && result.get()) ++answered;
        return mainBoardChip(boardType, chipType, chipIdx);
    };
    CUpgradeFiles files{[](const std::shared_ptr<CBaseEvent>&) { return false; }, lookup,
                        nullptr, &own.state};
    self = &files;
    EXPECT_TRUE(files.parseUpgradeFile(package));
    // Asked during the parse: the package is being read, so a start waits
    // for nothing and reads it on its own thread.
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(own.state.getUpgradeFileManager().getParseResult(), 0);
    EXPECT_FALSE(files.wouldRead(package));
}

}  // namespace upgradefilestest
