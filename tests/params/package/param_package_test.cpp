#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/save/BaseSaveParam.h"
#include "params/load/LoadParam.h"
#include "params/SaveTestFixture.h"
#include "platform/WorkBoundary.h"
#include "support/FailingAlloc.h"
#include "support/LogCapture.h"
#include "util/FileUtils.h"
#include "util/Md5.h"
#include "util/ZipHelper.h"
#include <fcntl.h>
#include <poll.h>

namespace fs = std::filesystem;
using P = COpProcessorParamFile;
using paramtest::FileFaultGuard;
using paramtest::SaveFixture;

namespace {

constexpr int64_t kPackageT0 = 1700000000000;

void runBatch(SaveFixture* f, CSaveProcessorParamThread& thread, std::atomic<int64_t>& now) {
    (void)f;
    thread.requestSave({ESaveKind::Basic});
    now += 3000;
    thread.runPendingIfReady();
}

// The checks a load makes, done independently of the writer's own code.
void expectLoadable(const std::string& package) {
    const auto files = paramtest::zipContents(package);
    ASSERT_FALSE(files.empty()) << package;
    CMd5 md5;
    std::string profileName;
    for (const auto& [name, content] : files) {  // std::map: bytewise order
        md5.update(content.data(), static_cast<uint32_t>(content.size()));
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
        ASSERT_NE(name.find("_crc"), std::string::npos) << "bare name " << name;
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
        EXPECT_EQ(name.substr(name.rfind("_crc")), "_crc" + std::to_string(crc) + ".json") << name;
        if (name.rfind("profile", 0) == 0) profileName = name;
    }
    ASSERT_FALSE(profileName.empty());
    const std::regex profilePattern("profile_md5([0-9a-f]{32})_crc3048558498\\.json");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(profileName, m, profilePattern)) << profileName;
    EXPECT_EQ(files.at(profileName), R"({"profile":{"fileType":"paramFile","processorType":34,"version":"1.0"}})");
    EXPECT_EQ(m[1].str(), md5.toHexString());
    EXPECT_TRUE(parampackage::verifyPackage(package));
}

}  // namespace

TEST_F(SaveFixture, APackageHoldsCheckedFilesAndTheProfile) {
    paramtest::ensurePreviewBoard(own.tree);
    now = kPackageT0;
    thread->requestSave({ESaveKind::Basic});
    thread->requestSave({ESaveKind::Security});
    thread->requestSave({ESaveKind::PreviewBoard});
    ASSERT_TRUE(passAt(kPackageT0 + 3000));
    ASSERT_EQ(packages().size(), 1u);
    const std::string package = packages()[0];
    const std::string name = fs::path(package).filename();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d_idx0\.zip)"))) << name;
    expectLoadable(package);
    const auto files = paramtest::zipContents(package);
    size_t basic = 0, secure = 0, preview = 0;
    for (const auto& [n, c] : files) {
        basic += n.rfind("basicParam_crc", 0) == 0;
        secure += n.rfind("secureParam_crc", 0) == 0;
        preview += n.rfind("previewBoard/previewBoardParam_crc", 0) == 0;
    }
    EXPECT_EQ(basic, 1u);
    EXPECT_EQ(secure, 1u);
    EXPECT_EQ(preview, 1u);

    // A second save of the category leaves one file of it.
    now = kPackageT0 + 10000;
    own.state.getDeviceParam().setDeviceMode(1);
    thread->requestSave({ESaveKind::Basic});
    ASSERT_TRUE(passAt(kPackageT0 + 13000));
    own.state.getDeviceParam().setDeviceMode(0);
    EXPECT_EQ(P::listFiles("basicParam", "", thread->workDir()).size(), 1u);
    EXPECT_EQ(indices(), (std::vector<uint32_t>{0, 1}));
}

TEST_F(SaveFixture, PruningKeepsTheNewAndTheNewestOlderPackage) {
    thread->setSaveCount(5);
    for (int i = 0; i < 3; ++i) runBatch(this, *thread, now);
    EXPECT_EQ(indices(), (std::vector<uint32_t>{6, 7}));
    for (const auto& p : packages()) expectLoadable(p);
}

TEST_F(SaveFixture, ABrokenNewestPackageGivesWayToTheLastGoodOne) {
    thread->setSaveCount(9);
    runBatch(this, *thread, now);
    ASSERT_EQ(indices(), std::vector<uint32_t>{9});
    const std::string good = packages()[0];
    const std::string truncated = thread->packageDir() + "/2030-01-01 00-00-00_idx12.zip";
    const std::string bytes = paramtest::readFile(good);
    paramtest::writeFile(truncated, bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(parampackage::verifyPackage(truncated));

    runBatch(this, *thread, now);
    EXPECT_EQ(indices(), (std::vector<uint32_t>{9, 13}));
    EXPECT_EQ(packages()[0], good);
    EXPECT_EQ(thread->getSaveCount(), 14u);
}

// Each allocation of a package's load failing in turn on the thread that
// loads it: the load fails (false, or ended at its thread's boundary) or
// loads the package whole, the packages on disk are untouched (a load short
// of memory never takes a good package for a broken one), and the next load
// brings the saved settings back.
TEST_F(SaveFixture, EachAllocationOfAPackageLoadFailingFailsThatLoadAlone) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    setDeviceName("saved");
    thread->requestSave({ESaveKind::Basic});
    ASSERT_TRUE(passAt(now + 3000));
    const std::vector<std::string> saved = packages();
    ASSERT_EQ(saved.size(), 1u);
    const std::string bytes = paramtest::readFile(saved[0]);
    const auto name = [this] { return own.state.getDeviceParam().getDeviceNameText(); };
    setDeviceName("changed");
    bool loaded = false;
    const uint64_t allocations = testalloc::countOnThisThread([&] { loaded = powerOn(); });
    ASSERT_TRUE(loaded);
    ASSERT_EQ(name(), "saved");
    setDeviceName("changed");
    uint64_t failedLoads = 0;
    const testalloc::SSweep swept = testalloc::sweep(
        testalloc::EScope::ThisThread,
        [&] {
            loaded = false;
            if (!workboundary::attempt([&] { loaded = powerOn(); }).done() || !loaded) ++failedLoads;
        },
        [&](const testalloc::SStep& step) {
            SCOPED_TRACE(step.n);
            if (!step.failed) {
                EXPECT_TRUE(loaded);
            }
            EXPECT_EQ(packages(), saved);
            EXPECT_EQ(paramtest::readFile(saved[0]), bytes);
            setDeviceName("changed");
            ASSERT_TRUE(powerOn());
            ASSERT_EQ(name(), "saved");
            setDeviceName("changed");
        },
        2 * allocations + 100, 1, testalloc::strideFor(allocations, 60));
    testalloc::print("package load", swept);
    EXPECT_TRUE(swept.completed);
    EXPECT_GT(failedLoads, 0u);
}

TEST_F(SaveFixture, VerificationRefusesTamperedPackages) {
    runBatch(this, *thread, now);
    const std::string package = packages().at(0);
    EXPECT_TRUE(parampackage::verifyPackage(package));
    // Unzip, change one byte of the basic file, zip again.
    const std::string work = thread->workDir();
    const std::string basic = P::findBasicParamFile(work);
    std::string content = paramtest::readFile(basic);
    content[content.size() / 2] ^= 1;
    paramtest::writeFile(basic, content);
    const std::string tampered = thread->packageDir() + "/x_idx50.zip";
    ASSERT_TRUE(CZipHelper().zipDir(work, tampered));
    std::string why;
    EXPECT_FALSE(parampackage::verifyPackage(tampered, &why));
    EXPECT_NE(why.find("CRC"), std::string::npos) << why;
    paramtest::writeFile(thread->packageDir() + "/y_idx51.zip", "not a zip");
    EXPECT_FALSE(parampackage::verifyPackage(thread->packageDir() + "/y_idx51.zip"));
}

TEST_F(SaveFixture, AFullDiskKeepsTheChangeForTheFirstPackageAfterSpaceReturns) {
    runBatch(this, *thread, now);
    ASSERT_EQ(packages().size(), 1u);
    struct Fault {
        const char* what;
        std::string dir;  // writes below it fail with ENOSPC
        int error;
    };
    const Fault faults[] = {{"category file", thread->workDir(), ENOSPC},
                            {"package", thread->packageDir(), ENOSPC},
                            {"I/O error", thread->workDir(), EIO}};
    uint64_t failed = 0;
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        const std::vector<std::string> stored = packages();
        const std::string name = std::string("changed: ") + fault.what;
        setDeviceName(name);
        FileFaultGuard full([&fault](EFileStep step, const std::string& path) {
            return step == EFileStep::Write && path.rfind(fault.dir + "/", 0) == 0 ? fault.error : 0;
        });
        testsupport::LogCapture log;
        thread->requestSave({ESaveKind::Basic});
        now += 3000;
        EXPECT_TRUE(thread->runPendingIfReady());
        EXPECT_EQ(thread->failedBatchCount(), ++failed);
        EXPECT_EQ(thread->pendingCount(), 1u);  // the job is kept
        // The failed write and the batch say why.
        const std::string reason = std::strerror(fault.error);
        EXPECT_EQ(log.count(": " + reason), 1u) << "the failed write";
        EXPECT_TRUE(log.contains("save batch failed (" + reason + ")"));
        // Still full: the next attempt waits for its back-off, and fails again.
        now += CSaveProcessorParamThread::kFirstRetryMs - 1;
        EXPECT_FALSE(thread->runPendingIfReady());
        now += 1;
        EXPECT_TRUE(thread->runPendingIfReady());
        EXPECT_EQ(thread->failedBatchCount(), ++failed);
        EXPECT_EQ(packages(), stored);
        EXPECT_TRUE(parampackage::verifyPackage(stored.back()));

        // Space returns: the first package written holds the change.
        full.release();
        now += CSaveProcessorParamThread::kMaxRetryMs;
        EXPECT_TRUE(thread->runPendingIfReady());
        EXPECT_EQ(thread->pendingCount(), 0u);
        ASSERT_EQ(packages().size(), 2u);
        EXPECT_EQ(packages()[0], stored.back());
        EXPECT_EQ(paramtest::deviceNameIn(packages()[1]), name);
        expectLoadable(packages()[1]);
    }
    EXPECT_EQ(thread->failedBatchCount(), failed);
}

// The fallback package cannot be opened when a save prunes (the process is
// out of descriptors, or the read fails): it is not taken for a bad one.
TEST_F(SaveFixture, APackageThatCannotBeCheckedIsNotPruned) {
    runBatch(this, *thread, now);
    ASSERT_EQ(packages().size(), 1u);
    // As after a restart: a package this process never verified.
    const std::string stored = thread->packageDir() + "/2026-01-01 00-00-00_idx5.zip";
    fs::copy_file(packages().front(), stored);
    fs::remove(packages().front());
    for (int error : {EMFILE, EIO}) {
        SCOPED_TRACE(std::strerror(error));
        for (const std::string& p : packages()) {
            if (p != stored) fs::remove(p);
        }
        FileFaultGuard fault([&stored, error](EFileStep step, const std::string& path) {
            return step == EFileStep::Read && path == stored ? error : 0;
        });
        runBatch(this, *thread, now);
        EXPECT_TRUE(fs::exists(stored));
    }
    EXPECT_TRUE(parampackage::verifyPackage(stored));
}

TEST_F(SaveFixture, AKilledSaverAlwaysLeavesLoadablePackages) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // What the saver reports after each save: the package's index and the
    // number in the device name that package holds.
    struct Saved {
        uint32_t idx;
        uint32_t name;
    };
    auto nameOf = [](uint32_t i) { return "dev-" + std::to_string(i); };
    // Kill moments spread over a few batches' time, whatever this machine's speed.
    const auto start = std::chrono::steady_clock::now();
    runBatch(this, *thread, now);
    const auto batchUs = std::max<int64_t>(
        1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    std::srand(12345);
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            makeThread();
            for (uint32_t i = 0;; ++i) {
                setDeviceName(nameOf(i));
                thread->requestSave({ESaveKind::Basic});
                now += 3000;
                thread->runPendingIfReady();
                const Saved saved{P::parseFileIdx(thread->lastPackage()), i};
                if (::write(pipeFds[1], &saved, sizeof(saved)) != sizeof(saved)) ::_exit(1);
            }
        }
        // Let the child complete one save, then kill it somewhere in the next ones.
        struct pollfd readable {pipeFds[0], POLLIN, 0};
        const int polled = ::poll(&readable, 1, 20000);
        if (polled == 1) ::usleep(static_cast<useconds_t>(std::rand() % (batchUs * 2)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_EQ(polled, 1);
        Saved last{}, read{};
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        while (::read(pipeFds[0], &read, sizeof(read)) == sizeof(read)) last = read;

        const auto all = packages();
        for (const auto& p : all) EXPECT_TRUE(parampackage::verifyPackage(p)) << p;
        ASSERT_FALSE(all.empty());
        EXPECT_LE(all.size(), 3u);
        // The newest package is the last completed save or the one under way,
        // and it holds that save's device name.
        const std::string newest = all.back();
        const uint32_t newestIdx = P::parseFileIdx(newest);
        ASSERT_GE(newestIdx, last.idx);
        ASSERT_LE(newestIdx, last.idx + 1);
        const std::string expected = nameOf(last.name + (newestIdx - last.idx));
        EXPECT_EQ(paramtest::deviceNameIn(newest), expected);

        // The power-on load after the kill brings that name back.
        setDeviceName("before power-on");
        ASSERT_TRUE(powerOn());
        EXPECT_EQ(own.state.getDeviceParam().getDeviceNameText(), expected);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST_F(SaveFixture, AFailedSaveAllKeepsTheWorkingDirectoryWhole) {
    runBatch(this, *thread, now);
    const std::string work = thread->workDir();
    auto listing = [&work] {
        std::map<std::string, std::string> files;
        for (const auto& rel : P::listRegularFilesSorted(work)) files[rel] = paramtest::readFile(work + "/" + rel);
        return files;
    };
    const auto before = listing();
    ASSERT_FALSE(before.empty());
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        thread->requestSave({ESaveKind::All});
        now += 3000;
        thread->runPendingIfReady();
        ::_exit(thread->failedBatchCount() == 1 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(listing(), before);
    EXPECT_FALSE(fs::exists(work + "-staging"));
    EXPECT_EQ(packages().size(), 1u);

    // The working directory's claim, which a batch holds, is free again.
    { platform::ScopedClaim claim(thread->saveDirClaim()); }
    thread->clearSaveDir();
    EXPECT_FALSE(fs::exists(work));
}

namespace {

std::string packagedGroupName(const CDeviceSimulatorHelper& model, uint8_t idx) {
    const COutputGroup* g = model.getOutputGroup(idx);
    if (g == nullptr) return "(none)";
    const OGName n = g->getName();
    return std::string(n.data(), strnlen(n.data(), n.size()));
}

std::string liveDeviceName(const CDeviceSimulatorHelper& model) {
    char name[64] = {};
    model.getDeviceParam().getDeviceName(name);
    return std::string(name, strnlen(name, sizeof(name)));
}

void setLiveDeviceName(CDeviceSimulatorHelper& model, const char* text) {
    char name[64] = {};
    std::strncpy(name, text, sizeof(name) - 1);
    model.getDeviceParam().setDeviceName(name);
}

}  // namespace

// The snapshot copies plain records and the files are built later on the
// writing thread: they hold the model as it was at the snapshot, even when
// the model changed or the group went away meanwhile.
TEST_F(SaveFixture, FilesHoldTheModelAsItWasAtTheSnapshot) {
    CDeviceSimulatorHelper* helper = &own.state;
    carryOutModelEffects(unwiredModelServiceDefaults(), helper->clearOutputGroups());
    COutputGroup* g = helper->addOutputGroup(3, 1, 0);
    ASSERT_NE(g, nullptr);
    g->setName("at the snapshot");
    std::vector<SPresetSceneInfo> scenes(2);
    scenes[1].setId(1);
    scenes[1].setResourceNull(false);
    scenes[1].setName("scene at the snapshot");
    g->presets().setPresetScenes(scenes);
    setLiveDeviceName(own.state, "device at the snapshot");

    SSaveParamJob job;
    job.type = ESaveParamType_All;
    auto writer = makeSaveParamWriter(job, thread->workDir(), own.state);
    writer->takeSnapshot();
    setLiveDeviceName(own.state, "changed later");
    carryOutModelEffects(unwiredModelServiceDefaults(), helper->clearOutputGroups());
    writer->saveParam(false, 0);
    ASSERT_FALSE(writer->failed());

    const std::string dir = thread->workDir();
    CLoadBasicParam basic(own.state.getDeviceParam(), &modelTurns, dir, false);
    CLoadOutputGroupParam groups(own.state, &modelTurns, dir);
    ASSERT_TRUE(basic.loadParam());
    ASSERT_TRUE(groups.loadParam());
    EXPECT_EQ(liveDeviceName(own.state), "device at the snapshot");
    EXPECT_EQ(packagedGroupName(own.state, 3), "at the snapshot");
    const COutputGroup* loaded = helper->getOutputGroup(3);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->presets().getPresetScenes().size(), 2u);
    const PresetSceneName sceneName = loaded->presets().getPresetScenes()[1].getName();
    EXPECT_EQ(std::string(sceneName.data(), strnlen(sceneName.data(), sceneName.size())), "scene at the snapshot");
}

// A file named beyond the last index a package can have is no package of
// ours: the next save numbers from the real packages, never wraps to 0, and
// neither prunes it nor the fallback it would otherwise have displaced.
TEST_F(SaveFixture, AnIndexBeyondTheLastIsLeftAloneAndNeverWrapsTheNext) {
    thread->setSaveCount(3);
    runBatch(this, *thread, now);
    runBatch(this, *thread, now);
    ASSERT_EQ(indices(), (std::vector<uint32_t>{3, 4}));
    for (const char* junkName :
         {"2026-12-13 00-00-00_idx4294967295.zip", "2026-12-13 00-00-00_idx99999999999999999999.zip"}) {
        SCOPED_TRACE(junkName);
        const std::string junk = thread->packageDir() + "/" + junkName;
        paramtest::writeFile(junk, "junk");
        const std::string newestReal = thread->lastPackage();
        testsupport::LogCapture log;
        runBatch(this, *thread, now);
        const std::string next = thread->lastPackage();
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(P::parseFileIdx(next), P::parseFileIdx(newestReal) + 1) << next;
        EXPECT_TRUE(fs::exists(junk)) << "left alone";
        EXPECT_TRUE(fs::exists(newestReal)) << "the fallback is the newest real package";
        EXPECT_TRUE(log.contains("it is no parameter package"));
        // After a restart the newest real package loads.
        ASSERT_TRUE(powerOn());
        EXPECT_TRUE(log.contains("load param file success: " + next));
        EXPECT_TRUE(fs::exists(junk));
        fs::remove(junk);
    }
}
