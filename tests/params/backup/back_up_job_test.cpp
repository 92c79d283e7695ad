// Backup jobs driven through the thread's requests on a temporary data root:
// manual and automatic backups, rotation, estimates, rename, delete,
// restore, export and hostile names.

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include "fpga/FpgaParamIds.h"
#include "params/save/BaseSaveParam.h"
#include "params/load/LoadParam.h"
#include "params/load/ParamPrefetch.h"
#include "params/ParamInitServices.h"
#include "params/SaveTestFixture.h"
#include "backup_TestSupport.h"
#include "params/save/SaveProcessorParamThread.h"
#include "platform/Platform.h"
#include "platform/WorkBoundary.h"
#include "support/FailingAlloc.h"
#include "support/FpgaBlockIds.h"
#include "support/LogCapture.h"
#include "util/BackUpFolder.h"
#include "support/OwnModel.h"

namespace fs = std::filesystem;
using backuptest::BackUpFixture;

namespace {

// The FPGA, OSD and background steps after a load, recorded.
class InitRecorder : public CUnwiredParamInitServices {
public:
    void initNetwork() override {}
    void sendAllParamToFpga(const std::vector<COutputGroup*>&) override {}
    void sendEnableScreen(const std::vector<COutputGroup*>&) override {}
    bool postOsdRedraw(CJobCreator) override { return false; }
    void sendBackgroundImages(const std::vector<COutputGroup*>&) override { calls.push_back("background"); }
    void loadRcvFileInDevice() override {}
    void startTimer1s() override {}
    void startUDiskWatcher() override {}
    void answerSTM32(int, uint8_t) override {}
    void saveAllParam() override {}
    void writeFpgaParams(const SFpgaParamWrite& w) override { fpga.push_back(testsupport::idsOf(w.ids)); }
    void updateStorageUsage() override {}
    void addHttpApiInterface() override {}
    void onInitDone() override {}
    void pause(int) override {}
    std::vector<std::set<uint8_t>> fpga;
    std::vector<std::string> calls;
};

}  // namespace

class BackUpJobs : public BackUpFixture {
protected:
    BackUpJobs() { initServices = init.get(); }

    std::string deviceName() const { return own.state.getDeviceParam().getDeviceNameText(); }
    void setDeviceName(const std::string& text) {
        char name[64] = {};
        std::memcpy(name, text.data(), std::min<size_t>(text.size(), 63));
        own.state.getDeviceParam().setDeviceName(name);
    }

    // Files in a backup directory for idx 0..n-1 (real packages: made once).
    void fillAutoDir(int n) {
        now = backuptest::at(0, 3, 0, 0);
        setSchedule(1, 1, 2, 0, 0, backuptest::at(-1, 0, 0, 0));
        ASSERT_TRUE(backUp->runPendingJob());
        const std::string first = autoDir() + "/backup_idx0.zip";
        for (int i = 1; i < n; ++i) fs::copy_file(first, autoDir() + "/backup_idx" + std::to_string(i) + ".zip");
        setSchedule(0, 1, 2, 0, 0, backuptest::at(-1, 0, 0, 0));
    }

    // A save thread for a restore's urgent save: on the test's thread, ready,
    // and no quiet period ever ends.
    SSaveThreadEnv restoreSaveEnv() {
        SSaveThreadEnv env;
        env.model = &own.state;
        env.loop = &modelTurns;
        env.nowMs = [] { return int64_t{1700000000000}; };
        env.isReady = [] { return true; };
        env.workDir = root.at("/tmp/restoreWork");
        env.packageDir = root.at("/data/local/videoProcessor/saveParam");
        return env;
    }

    // The scratch folders a restore unpacks into and keeps the model in,
    // left in the temporary folder.
    static std::vector<std::string> loadScratchLeft() {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(CConfigure().getTmpDir())) {
            const std::string n = entry.path().filename().string();
            if (n.rfind("backUpLoad", 0) == 0 || n.rfind("modelBefore", 0) == 0) left.push_back(n);
        }
        return left;
    }

    std::shared_ptr<InitRecorder> init = std::make_shared<InitRecorder>();
};

TEST_F(BackUpJobs, ManualBackUpWritesBothPackagesAndReportsProgress) {
    ASSERT_TRUE(manualBackUp("b1", 7));
    EXPECT_EQ(namesIn(manualDir()), std::vector<std::string>{"b1_idx0.zip"});
    EXPECT_EQ(namesIn(imageLibDir()), std::vector<std::string>{"b1_imageLibrary_idx0.zip"});
    // The peer's file is taken over.
    EXPECT_FALSE(isRegularFile(root.at("/data/local/imageLibrary/imageLibrary.zip")));

    const auto entries = paramtest::zipContents(manualDir() + "/b1_idx0.zip");
    bool basic = false;
    for (const auto& [name, content] : entries) {
        EXPECT_EQ(name.find("secureParam"), std::string::npos) << name;
        if (name.rfind("basicParam", 0) == 0) {
            basic = true;
            const auto doc = nlohmann::json::parse(content);
            EXPECT_FALSE(doc.contains("network"));
        }
    }
    EXPECT_TRUE(basic);
    EXPECT_EQ(entries.at("imageLib/imageLibrary.zip"), "library bytes");
    SZipHandle* zip = zipReaderOpen((manualDir() + "/b1_idx0.zip").c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    SZipEntry entry{};
    zipReaderGetEntry(zip, -1, &entry);
    bool iJetty = false;
    for (int i = 0, n = entry.index; i < n; ++i) {
        zipReaderGetEntry(zip, i, &entry);
        if (std::string(entry.name).rfind("iJetty/", 0) == 0) iJetty = true;
    }
    zipReaderClose(zip);
    EXPECT_TRUE(iJetty);

    ASSERT_EQ(params.imageLibExports.size(), 1u);
    EXPECT_EQ(params.imageLibExports[0], std::make_tuple(0u, true, std::string()));

    const auto progress = recorder.progressOf(EDeviceWorkStatus_BackUp);
    ASSERT_GE(progress.size(), 7u);
    for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(progress[i], std::make_pair(uint16_t(i * 2000), uint16_t{255}));
    for (size_t i = 5; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i].second, 255);
        EXPECT_EQ(progress[i].first, std::min<uint16_t>(progress[i - 1].first + 100, 9500));
    }
    EXPECT_EQ(progress.back(), std::make_pair(uint16_t{10000}, uint16_t{0}));

    // The final record, then {96, 132} and {137}, all for the request.
    const auto uploads = recorder.uploads();
    ASSERT_GE(uploads.size(), 3u);
    const auto& last3 = std::vector<backuptest::SUpload>(uploads.end() - 3, uploads.end());
    EXPECT_EQ(last3[0].codes, std::vector<uint16_t>{138});
    EXPECT_EQ(last3[1].codes, (std::vector<uint16_t>{96, 132}));
    EXPECT_EQ(last3[2].codes, std::vector<uint16_t>{137});
    for (const auto& u : uploads) {
        EXPECT_EQ(u.requestId, 7);
        EXPECT_TRUE(sameRoute(u.route));
    }
    EXPECT_FALSE(own.state.getDeviceWorkStatus(EDeviceWorkStatus_BackUp));
    EXPECT_FALSE(platform::recordedActions().empty());
    EXPECT_EQ(platform::recordedActions().back(), "sync");
}

TEST_F(BackUpJobs, ManualBackUpWithoutThePeersLibraryKeepsTheParameterPackage) {
    peerAnswers = false;
    testsupport::LogCapture log;
    ASSERT_TRUE(manualBackUp("b2"));
    EXPECT_EQ(namesIn(manualDir()), std::vector<std::string>{"b2_idx0.zip"});
    EXPECT_TRUE(namesIn(imageLibDir()).empty());
    // No library file is looked for: none was packed.
    EXPECT_TRUE(log.contains("the image-library peer did not export the library, it is not included"));
    EXPECT_FALSE(log.contains("placeBackUpFile"));
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_BackUp).back(), std::make_pair(uint16_t{10000}, uint16_t{0}));
}

// The file the peer's export names is opened again when the backup takes
// it, however it was checked when the answer came: only a regular file with
// one link in the library's storage, reached without links and small enough
// for a package, goes into the package. Anything else leaves the package
// without the library, and nothing blocks or is copied from outside; the
// same holds for the library file a manual backup keeps beside its package.
TEST_F(BackUpJobs, TheLibraryIsTakenOnlyFromAFileOfItsStorageThatAPackageCanHold) {
    testsupport::LogCapture log;
    const std::string storage = root.at("/data/local/imageLibrary");
    const std::string outside = root.at("/outside");
    createDirectories(storage);
    createDirectories(outside);
    paramtest::writeFile(outside + "/secret.zip", "outside bytes");
    fs::create_hard_link(outside + "/secret.zip", storage + "/hard.zip");
    fs::create_hard_link(outside + "/secret.zip", storage + "/imageLibrary.zip");
    fs::create_symlink(outside + "/secret.zip", storage + "/linked.zip");
    fs::create_symlink(outside, storage + "/out");
    ASSERT_EQ(::mkfifo((storage + "/fifo.zip").c_str(), 0600), 0);
    paramtest::writeFile(storage + "/big.zip", "");
    fs::resize_file(storage + "/big.zip", parampackage::kMaxPackageSize + 1);  // sparse: no room taken
    const std::string paths[] = {outside + "/secret.zip", storage + "/hard.zip", storage + "/imageLibrary.zip",
                                 storage + "/linked.zip",
                                 storage + "/out/secret.zip", storage + "/fifo.zip", storage + "/big.zip"};
    int n = 0;
    for (const std::string& path : paths) {
        // The record names the file as a peer that changed it after its answer would leave it.
        params.onExportImageLib = [this, &path](uint32_t, bool, const std::string&) {
            SImageLibInfo& info = own.state.getDeviceParam().getImageLibInfo();
            info.setExportZipPath(path);
            info.setPackZipState(1);
        };
        const std::string name = "c" + std::to_string(n++);
        ASSERT_TRUE(manualBackUp(name)) << path;
        const std::vector<std::string> names = namesIn(manualDir());
        const auto package = std::find_if(names.begin(), names.end(),
                                          [&name](const std::string& f) { return f.rfind(name + "_idx", 0) == 0; });
        ASSERT_NE(package, names.end()) << path;
        std::vector<std::string> entries;
        SZipHandle* zip = zipReaderOpen((manualDir() + "/" + *package).c_str(), nullptr);
        ASSERT_NE(zip, nullptr) << path;
        SZipEntry entry{};
        zipReaderGetEntry(zip, -1, &entry);
        for (int i = 0, count = entry.index; i < count; ++i) {
            zipReaderGetEntry(zip, i, &entry);
            entries.emplace_back(entry.name);
        }
        zipReaderClose(zip);
        EXPECT_EQ(std::count(entries.begin(), entries.end(), "imageLib/imageLibrary.zip"), 0) << path;
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                [](const std::string& e) { return e.rfind("basicParam", 0) == 0; }))
            << path;
    }
    EXPECT_TRUE(namesIn(imageLibDir()).empty());
    EXPECT_EQ(paramtest::readFile(outside + "/secret.zip"), "outside bytes");
    EXPECT_TRUE(log.contains("save Image Library: " + storage +
                             "/hard.zip is not a file of the image library's storage that a package can hold, not taken"));
    EXPECT_EQ(log.count("save Image Library zip from"), 0u);
}

TEST_F(BackUpJobs, HostileNamesAreRefusedAndNothingIsWritten) {
    const std::string hostile[] = {"../x", "/abs", "a/b", std::string(65, 'n'), "", std::string("a\x01")};
    for (const std::string& name : hostile) {
        testsupport::LogCapture log;
        ASSERT_TRUE(manualBackUp(name)) << name;
        EXPECT_TRUE(log.contains("backup name refused")) << name;
        EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_BackUp).back(), std::make_pair(uint16_t{10000}, uint16_t{14}));
    }
    EXPECT_TRUE(namesIn(manualDir()).empty());
    EXPECT_TRUE(namesIn(imageLibDir()).empty());
    EXPECT_TRUE(params.imageLibExports.empty());
    EXPECT_FALSE(fs::exists(root.at("/data/local/videoProcessor/backUpData/x")));
    EXPECT_FALSE(fs::exists(root.at("/abs_idx0.zip")));

    // A name that looks like an idx keeps the idx it was given.
    ASSERT_TRUE(manualBackUp("myidx5.zip"));
    EXPECT_EQ(namesIn(manualDir()), std::vector<std::string>{"myidx5.zip_idx0.zip"});
    ASSERT_TRUE(manualBackUp("b"));
    EXPECT_EQ(namesIn(manualDir()), (std::vector<std::string>{"b_idx1.zip", "myidx5.zip_idx0.zip"}));
}

TEST_F(BackUpJobs, RotationKeepsTenAfterTheNewBackUpIsInPlace) {
    fillAutoDir(10);
    now = backuptest::at(0, 3, 0, 0);
    setSchedule(1, 1, 2, 0, 0, backuptest::at(-1, 0, 0, 0));
    backUp->updateNextAutoBackUpTime();
    now = backuptest::at(1, 2, 0, 0);
    ASSERT_TRUE(backUp->runPendingJob());
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) expected.push_back("backup_idx" + std::to_string(i) + ".zip");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(autoDir()), expected);

    // Manual: the image-library package of a rotated-out backup goes too.
    for (int i = 0; i < 10; ++i) {
        fs::copy_file(autoDir() + "/backup_idx1.zip", manualDir() + "/m_idx" + std::to_string(i) + ".zip");
        paramtest::writeFile(imageLibDir() + "/m_imageLibrary_idx" + std::to_string(i) + ".zip", "lib");
    }
    ASSERT_TRUE(manualBackUp("n"));
    const auto manual = namesIn(manualDir());
    EXPECT_EQ(manual.size(), 10u);
    EXPECT_EQ(std::count(manual.begin(), manual.end(), "m_idx0.zip"), 0);
    EXPECT_EQ(std::count(manual.begin(), manual.end(), "n_idx10.zip"), 1);
    const auto libs = namesIn(imageLibDir());
    EXPECT_EQ(std::count(libs.begin(), libs.end(), "m_imageLibrary_idx0.zip"), 0);
    EXPECT_EQ(std::count(libs.begin(), libs.end(), "n_imageLibrary_idx10.zip"), 1);
    EXPECT_EQ(libs.size(), 10u);
}

TEST_F(BackUpJobs, EstimatesFollowSizes) {
    SBackUpJobContext context(SReplyTarget{}, makeEnv(), backUp.get());
    const struct {
        int64_t packageSize;  // 0: no package
        uint32_t seconds;
    } restores[] = {{104857600, 9}, {1048575, 3}, {1048576, 3}, {40LL * 15728640, 32}, {0, 3}};
    for (const auto& c : restores) {
        fs::remove_all(manualDir());
        createDirectories(manualDir());
        if (c.packageSize > 0) {
            paramtest::writeFile(manualDir() + "/r_idx0.zip", "");
            fs::resize_file(manualDir() + "/r_idx0.zip", static_cast<uintmax_t>(c.packageSize));
        }
        EXPECT_EQ(context.calculateBackUpPossessTime(EBackUpJobType_Restore, makeBackUpRef(1, 0)), c.seconds)
            << c.packageSize;
        EXPECT_EQ(context.m_backupTime, c.seconds);
    }
    const struct {
        uint64_t used;
        bool valid;
        uint32_t seconds;
    } manuals[] = {{3ULL * 104857600, true, 24}, {104857599, true, 3}, {3ULL * 104857600, false, 3}};
    for (const auto& c : manuals) {
        SImageLibState state;
        state.totalStorageCapacity = 8ULL << 30;
        state.usedStorageCapacity = c.used;
        SImageLibInfo& info = own.state.getDeviceParam().getImageLibInfo();
        info.setLibInfo(state);
        info.setCapacityValid(c.valid ? 1 : 0);
        EXPECT_EQ(context.calculateBackUpPossessTime(EBackUpJobType_Manual, 0), c.seconds) << c.used;
    }
    EXPECT_EQ(context.calculateBackUpPossessTime(EBackUpJobType_Delete, 0), 3u);
}

TEST(BackUpEstimates, SizesGiveSeconds) {
    const struct {
        int64_t size;
        uint32_t seconds;
    } restores[] = {{104857600, 9}, {1048575, 3}, {1048576, 3}, {40LL * 15728640, 32}, {-1, 32}, {0, 3}};
    for (const auto& c : restores) EXPECT_EQ(restoreEstimateSeconds(c.size), c.seconds) << c.size;
    const struct {
        uint64_t used;
        uint32_t seconds;
    } manuals[] = {{3ULL * 104857600, 24}, {104857599, 3}, {0, 3}, {100ULL * 104857600, 32}};
    for (const auto& c : manuals) EXPECT_EQ(manualBackUpEstimateSeconds(c.used), c.seconds) << c.used;
}

TEST_F(BackUpJobs, ProgressPacesTheStepsByTheEstimate) {
    for (uint32_t estimate : {3u, 32u}) {
        sleeps.clear();
        SBackUpJobContext context(SReplyTarget{}, makeEnv(), backUp.get());
        context.m_backupTime = estimate;
        context.sendProgressToHost(EBackUpJobType_Manual);  // not busy: one slow pass
        std::vector<std::chrono::milliseconds> expected(5, std::chrono::seconds(estimate / 4));
        if (estimate / 4 == 0) expected.clear();
        expected.push_back(std::chrono::seconds(1));
        EXPECT_EQ(sleeps, expected) << estimate;
    }
}

TEST_F(BackUpJobs, RenameKeepsTheIdxAndNeverReplaces) {
    ASSERT_TRUE(manualBackUp("b1"));
    ASSERT_TRUE(manualBackUp("b2"));
    const struct {
        uint64_t ref;
        std::string name;
        std::vector<std::string> after;
    } cases[] = {
        {makeBackUpRef(1, 0), "renamed", {"b2_idx1.zip", "renamed_idx0.zip"}},
        {makeBackUpRef(1, 1), "../up", {"b2_idx1.zip", "renamed_idx0.zip"}},
        {makeBackUpRef(1, 9), "ghost", {"b2_idx1.zip", "renamed_idx0.zip"}},
        {makeBackUpRef(1, 1), "c", {"c_idx1.zip", "renamed_idx0.zip"}},
    };
    for (const auto& c : cases) {
        backUp->setReplyTarget(SReplyTarget::of(request(), 3));
        ASSERT_TRUE(backUp->requestRenameBackUp(EBackUpJobType_Rename, c.ref, c.name));
        ASSERT_TRUE(runJob());
        EXPECT_EQ(namesIn(manualDir()), c.after) << c.name;
    }
    // The image-library packages keep their names and still pair by idx.
    EXPECT_EQ(namesIn(imageLibDir()), (std::vector<std::string>{"b1_imageLibrary_idx0.zip", "b2_imageLibrary_idx1.zip"}));

    // Onto a name that already exists (leading zeros kept as written).
    fs::rename(manualDir() + "/c_idx1.zip", manualDir() + "/c_idx01.zip");
    fs::copy_file(manualDir() + "/renamed_idx0.zip", manualDir() + "/taken_idx01.zip");
    fs::remove(manualDir() + "/renamed_idx0.zip");
    testsupport::LogCapture log;
    ASSERT_TRUE(backUp->requestRenameBackUp(EBackUpJobType_Rename, makeBackUpRef(1, 1), "taken"));
    ASSERT_TRUE(runJob());
    EXPECT_TRUE(log.contains("rename refused"));
    EXPECT_EQ(namesIn(manualDir()), (std::vector<std::string>{"c_idx01.zip", "taken_idx01.zip"}));
}

TEST_F(BackUpJobs, DeleteRemovesBothPackagesAndTellsThePeer) {
    ASSERT_TRUE(manualBackUp("b1"));
    ASSERT_TRUE(manualBackUp("b2"));
    backUp->setReplyTarget(SReplyTarget::of(request(), 5));
    ASSERT_TRUE(backUp->requestDeleteBackUp(EBackUpJobType_Delete, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(namesIn(manualDir()), std::vector<std::string>{"b2_idx1.zip"});
    EXPECT_EQ(namesIn(imageLibDir()), std::vector<std::string>{"b2_imageLibrary_idx1.zip"});
    EXPECT_EQ(params.imageLibDeletes, std::vector<uint32_t>{0});
    EXPECT_EQ(recorder.uploads().back().codes, std::vector<uint16_t>{137});
}

TEST_F(BackUpJobs, RestoreBringsTheOldSettingsBackAndKeepsTheNetwork) {
    setDeviceName("before");
    // The monitoring text is handed on as stored, JSON or not.
    own.state.setMonitorParams("monitor text");
    ASSERT_TRUE(manualBackUp("b1"));
    setDeviceName("after");
    own.state.setMonitorParams("");
    CBasicData& basic = own.state.getDeviceParam();
    SNetworkInfo network = basic.getNetworkInfo();
    network.nw_ipAddr[3] = static_cast<uint8_t>(network.nw_ipAddr[3] + 1);
    basic.setNetworkInfo(network);
    const auto uploadsBefore = recorder.uploads().size();

    backUp->setSkipImageLibLoad(0);
    backUp->setReplyTarget(SReplyTarget::of(request(), 11));
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, (uint64_t{0} << 32) | 1));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(deviceName(), "before");
    EXPECT_EQ(own.state.getMonitorParams(), "monitor text");
    EXPECT_EQ(std::memcmp(basic.getNetworkInfo().nw_ipAddr, network.nw_ipAddr, 4), 0);
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{0}));
    EXPECT_EQ(recorder.saveAlls(), 1);
    EXPECT_EQ(model.cycling, (std::vector<std::string>{"pause", "resume"}));
    // The library went back to the peer's store and the peer was asked to import it.
    EXPECT_EQ(params.imageLibImports.size(), 1u);
    EXPECT_EQ(root.readFile("/data/local/imageLibrary/imageLibrary.zip"), "library bytes");
    // FPGA blocks of the loaded model, then the background images and block 72.
    ASSERT_EQ(init->fpga.size(), 2u);
    EXPECT_EQ(init->fpga[0].count(37), 0u);
    EXPECT_EQ(init->fpga[1], std::set<uint8_t>{72});
    bool all = false;
    const auto uploads = recorder.uploads();
    for (size_t i = uploadsBefore; i < uploads.size(); ++i) {
        EXPECT_EQ(uploads[i].requestId, 11);
        all = all || uploads[i].what == "all";
    }
    EXPECT_TRUE(all);
    // Nothing of the load is left behind.
    EXPECT_FALSE(fs::exists(root.at("/tmp/backUpLoad")));
    EXPECT_FALSE(fs::exists(root.at("/data/local/tmp/backUpLoad")));
    EXPECT_FALSE(fs::exists(root.at("/data/local/masterControl/webBackup/import")));
}

TEST_F(BackUpJobs, ARestoreChecksALargeBasicFileFromItsEarlyParseAndLoadsIt) {
    // Enough IP sources for the basic file to be parsed while the package
    // unpacks: the check before the reset and the load share that parse.
    paramtest::fillIpcSources(own.state, 400);
    setDeviceName("before");
    ASSERT_TRUE(manualBackUp("large"));
    ASSERT_GT(paramtest::basicFileSizeIn(manualDir() + "/large_idx0.zip"), CParamPrefetch::kMinBytes);
    CIpcListData& list = own.state.getDeviceParam().getIpcList();
    list.clear();
    setDeviceName("after");
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{0}));
    EXPECT_EQ(deviceName(), "before");
    const std::vector<SIpcInfo> loaded = list.getIpcInfos();
    ASSERT_EQ(loaded.size(), 400u);
    EXPECT_STREQ(loaded[399].IpcInfoUrl, "rtsp://10.0.0.150/stream");
    list.clear();
}

TEST_F(BackUpJobs, TheRestoreWaitsForThePeerOnlyWhenItWasHandedALibrary) {
    const struct {
        bool withLibrary;
        bool peerImports;
        size_t imports;
        size_t waits;  // 100-ms checks of the library's state
    } cases[] = {{false, true, 0, 0}, {true, true, 1, 0}, {true, false, 1, 900}};
    for (const auto& c : cases) {
        for (const std::string& d : {manualDir(), imageLibDir()}) {
            fs::remove_all(d);
            createDirectories(d);
        }
        params.imageLibImports.clear();
        peerAnswers = c.withLibrary;
        ASSERT_TRUE(manualBackUp("b"));
        if (!c.peerImports) params.onImportImageLib = nullptr;
        own.state.getDeviceParam().getImageLibInfo().setCapacityValid(0);
        sleeps.clear();
        backUp->setSkipImageLibLoad(0);
        ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
        ASSERT_TRUE(runJob());
        EXPECT_EQ(params.imageLibImports.size(), c.imports);
        EXPECT_EQ(static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(100))),
                  c.waits);
        EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{0}));
    }
}

TEST_F(BackUpJobs, ARestoreThatFailsLeavesTheModelAndQueuesNoSave) {
    ASSERT_TRUE(manualBackUp("b1"));
    // A package cut short after it was stored.
    const std::string package = manualDir() + "/b1_idx0.zip";
    const std::string bytes = paramtest::readFile(package);
    paramtest::writeFile(package, bytes.substr(0, bytes.size() / 2));
    setDeviceName("kept");
    const struct {
        uint64_t ref;
        const char* exitCodes;
    } cases[] = {
        {makeBackUpRef(1, 4), ""},                     // no such backup
        {makeBackUpRef(1, 0), ""},                     // damaged package
        {makeBackUpRef(2, 0), ""},                     // no such kind
    };
    for (const auto& c : cases) {
        root.writeFile("/shell-exit-codes.txt", c.exitCodes);
        ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, c.ref));
        ASSERT_TRUE(runJob());
        EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{14}));
        EXPECT_EQ(deviceName(), "kept");
    }
    EXPECT_EQ(recorder.saveAlls(), 0);
    EXPECT_TRUE(init->fpga.empty());
}

TEST_F(BackUpJobs, ARestoreFailingTheWebImportCheckLeavesTheModel) {
    setDeviceName("before");
    // The monitoring text is handed on as stored, JSON or not.
    own.state.setMonitorParams("monitor text");
    ASSERT_TRUE(manualBackUp("b1"));
    setDeviceName("after");
    own.state.setMonitorParams("");
    root.writeFile("/shell-exit-codes.txt", "1 -p databases_fonts\n");
    testsupport::LogCapture log;
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_TRUE(log.contains("web2_backup.sh  -p databases_fonts error : Databases version mismatch"));
    EXPECT_EQ(deviceName(), "after");
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{14}));
    EXPECT_EQ(recorder.saveAlls(), 0);
}

TEST_F(BackUpJobs, AnImportFailingLateLeavesTheModelAsItWas) {
    setDeviceName("before");
    // The monitoring text is handed on as stored, JSON or not.
    own.state.setMonitorParams("monitor text");
    ASSERT_TRUE(manualBackUp("b1"));
    setDeviceName("after");
    own.state.setMonitorParams("");
    own.state.getDeviceParam().setDeviceMode(1);
    // The web database import is the last step of an import to refuse it.
    root.writeFile("/shell-exit-codes.txt", "1 -i databases_fonts\n");
    const auto uploadsBefore = recorder.uploads().size();
    testsupport::LogCapture log;
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_TRUE(log.contains("backUpLoadParam failed: package refused, device unchanged"));
    EXPECT_EQ(deviceName(), "after");
    EXPECT_EQ((own.state.getDeviceParam().getMiscInfo() >> 16) & 0xFF, 1u);
    EXPECT_TRUE(init->fpga.empty());
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{14}));
    EXPECT_EQ(recorder.saveAlls(), 0);
    const auto uploads = recorder.uploads();
    for (size_t i = uploadsBefore; i < uploads.size(); ++i) EXPECT_NE(uploads[i].what, "all");
}

TEST_F(BackUpJobs, ExportWritesTheFileAndOnlyThenSetsTheCompleteFlag) {
    ASSERT_TRUE(manualBackUp("b1"));
    sleeps.clear();
    backUp->setBackupComplete(false);
    backUp->setReplyTarget(SReplyTarget::of(request(), 21));
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Export, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_TRUE(backUp->isBackupComplete());
    const std::string exported = root.at("/data/local/tmp/videoProcessor/export/b1_idx0.zip");
    ASSERT_TRUE(isRegularFile(exported));
    EXPECT_TRUE(parampackage::verifyPackage(exported));
    ASSERT_EQ(params.imageLibExports.size(), 2u);
    EXPECT_EQ(std::get<0>(params.imageLibExports[1]), 0u);
    EXPECT_FALSE(std::get<1>(params.imageLibExports[1]));
    EXPECT_FALSE(fs::exists(root.at("/data/local/tmp/videoProcessor/backUpData")));

    // An automatic backup has no library package: its parameters are
    // exported without one, the peer is not asked, and nothing says a
    // library failed.
    fillAutoDir(1);
    backUp->setBackupComplete(false);
    testsupport::LogCapture log;
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Export, makeBackUpRef(0, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_TRUE(backUp->isBackupComplete());
    const std::string automatic = root.at("/data/local/tmp/videoProcessor/export/backup_idx0.zip");
    ASSERT_TRUE(isRegularFile(automatic));
    EXPECT_TRUE(parampackage::verifyPackage(automatic));
    EXPECT_EQ(params.imageLibExports.size(), 2u);
    EXPECT_TRUE(log.contains("exportBackUp: backup idx 0 holds no image-library package"));
    EXPECT_FALSE(log.contains("to target image:"));
    EXPECT_FALSE(log.contains("save Image Library failed!"));

    // No backup of that reference: the job ends at once, the flag stays down
    // and the waiting request is released at its first check.
    backUp->setBackupComplete(false);
    const auto uploads = recorder.uploads().size();
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Export, makeBackUpRef(0, 7)));
    ASSERT_TRUE(runJob());
    EXPECT_TRUE(log.contains("exportBackUp: no backup of type 0 idx 7 to export"));
    EXPECT_EQ(recorder.uploads().size(), uploads);
    EXPECT_FALSE(backUp->isBackupComplete());
    sleeps.clear();
    backUp->waitBackupFileFinish();
    EXPECT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(log.count("waitBackupFileFinish m_backupComplete false"), 1u);
}

TEST_F(BackUpJobs, ExportWaitsForThePeerWithTheManualBackUpBudget) {
    ASSERT_TRUE(manualBackUp("b1"));
    // The peer stays busy packing: the wait ends once the budget is spent.
    params.onExportImageLib = [this](uint32_t, bool, const std::string&) {
        own.state.getDeviceParam().getImageLibInfo().setPackZipState(255);
    };
    sleeps.clear();
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Export, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    // A 3-s budget: 3 -> 1 -> 0 and one more pass, 2 s each.
    EXPECT_EQ(sleeps.size(), 3u);
    EXPECT_EQ(own.state.getDeviceParam().getImageLibInfo().getPackZipState(), 0);
    // The export still carries the library package of the backup.
    EXPECT_TRUE(backUp->isBackupComplete());
}

namespace {

// The backup packages built in the temporary directory and still there.
std::vector<std::string> packagesLeftInTmp() {
    std::vector<std::string> left;
    const std::string tmp = CConfigure().getTmpDir();
    for (const std::string& name : listDirectory(tmp)) {
        if (name.find("-backup.zip") != std::string::npos) left.push_back(name);
    }
    return left;
}

}  // namespace

// A backup directory that is full: every attempt fails, says why (the
// errno) and leaves nothing behind, neither in the temporary directory nor
// in the backup directory.
TEST_F(BackUpJobs, AFailedPlacementLeavesNothingBehindAndSaysWhy) {
    const struct {
        const char* name;
        bool automatic;
    } cases[] = {{"automatic", true}, {"manual", false}};
    for (const auto& c : cases) {
        const std::string full = c.automatic ? autoDir() : manualDir();
        setFileStepHook([full](EFileStep step, const std::string& path) {
            return step == EFileStep::Write && path.rfind(full + "/", 0) == 0 ? ENOSPC : 0;
        });
        testsupport::LogCapture log;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (c.automatic) {
                setSchedule(1, 1, 2, 0, 0, backuptest::at(-1, 0, 0, 0));
                now = backuptest::at(attempt + 1, 2, 0, 0);
                ASSERT_TRUE(backUp->runPendingJob()) << c.name;
            } else {
                ASSERT_TRUE(manualBackUp("full")) << c.name;
            }
        }
        setFileStepHook(nullptr);
        setSchedule(0, 1, 2, 0, 0, backuptest::at(-1, 0, 0, 0));
        EXPECT_TRUE(packagesLeftInTmp().empty()) << c.name;
        EXPECT_TRUE(listDirectory(full).empty()) << c.name;
        EXPECT_EQ(log.count(std::strerror(ENOSPC)), 3u) << c.name;
    }
}

// What interrupted jobs left under the backup side's own temporary names
// goes at the start of the next job, whatever it is; nothing else does. A
// copy into the library's storage is a leftover only once nobody has
// written to it for a while (a restore or an import may be copying there).
TEST_F(BackUpJobs, EveryJobSweepsWhatInterruptedJobsLeft) {
    const std::string tmp = CConfigure().getTmpDir();
    const std::string store = root.at("/data/local/imageLibrary");
    const std::string work = root.at("/data/local/tmp/videoProcessor/backUpData");
    const std::vector<std::string> leftovers = {
        tmp + "/.tmp-999-10-backup.zip",         manualDir() + "/.tmp-999-12",
        autoDir() + "/.tmp-999-3",               imageLibDir() + "/.tmp-999-4.tmpAb12Cd",
        work + "/basicParam_crc1.json",          store + "/imageLibrary.zip.tmpQ1w2E3",
    };
    const std::vector<std::string> kept = {
        tmp + "/.tmp-999-11",           tmp + "/other-backup.zip",         manualDir() + "/m_idx0.zip",
        store + "/imageLibrary.zip",    store + "/imageLibrary.zip.tmpR4t5Y6",  // written just now
        store + "/photo.zip.tmpQ1w2E3",
    };
    auto put = [](const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        paramtest::writeFile(path, bytes);
    };
    for (const std::string& path : leftovers) put(path, "left");
    for (const std::string& path : kept) put(path, "kept");
    const struct timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes((store + "/imageLibrary.zip.tmpQ1w2E3").c_str(), old), 0);

    testsupport::LogCapture log;
    backUp->setReplyTarget(SReplyTarget::of(request(), 3));
    ASSERT_TRUE(backUp->requestDeleteBackUp(EBackUpJobType_Delete, makeBackUpRef(1, 77)));
    ASSERT_TRUE(runJob());
    for (const std::string& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    for (const std::string& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(listDirectory(work).empty());
    EXPECT_TRUE(log.contains("removed 6 leftover(s) of interrupted backups"));
}

// An export whose job wrote nothing leaves nothing to take: what an earlier
// export left in the export folder is gone, and no file is handed over.
TEST_F(BackUpJobs, AnExportThatWritesNothingLeavesNothingToTake) {
    const std::string exportTmp = root.at("/data/local/tmp/videoProcessor/export");
    createDirectories(exportTmp);
    paramtest::writeFile(exportTmp + "/bk1_idx0.zip", "an earlier export's file");
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Export, makeBackUpRef(0, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_FALSE(backUp->isBackupComplete());
    EXPECT_EQ(backUp->exportedFile(), "");
    EXPECT_TRUE(listDirectory(exportTmp).empty());

    // One that writes its file hands over that file.
    ASSERT_TRUE(manualBackUp("bk1"));
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Export, makeBackUpRef(1, 0)));
    EXPECT_EQ(backUp->exportedFile(), "");
    ASSERT_TRUE(runJob());
    EXPECT_EQ(backUp->exportedFile(), exportTmp + "/bk1_idx0.zip");
}

// A restore reports done only once its parameters are on disk: a stop right
// after "done" keeps them. A save that cannot be written ends it with 14.
TEST_F(BackUpJobs, ARestoreIsOnDiskWhenItReportsDone) {
    setDeviceName("before");
    ASSERT_TRUE(manualBackUp("b1"));
    setDeviceName("after");
    const SSaveThreadEnv env = restoreSaveEnv();
    CSaveProcessorParamThread saver(env);
    saver.start();
    params.save = &saver;
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{0}));
    ASSERT_FALSE(saver.lastPackage().empty()) << "on disk when done";
    EXPECT_EQ(paramtest::deviceNameIn(saver.lastPackage()), "before");

    setDeviceName("after");
    {
        paramtest::FileFaultGuard full([&env](EFileStep step, const std::string& path) {
            return step == EFileStep::Write && path.rfind(env.packageDir + "/", 0) == 0 ? ENOSPC : 0;
        });
        ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
        ASSERT_TRUE(runJob());
        EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(),
                  std::make_pair(uint16_t{10000}, uint16_t{14}));
        EXPECT_EQ(deviceName(), "before") << "restored, not yet stored";
    }
    saver.stop();
    params.save = nullptr;
}

// Files the service did not write in the backup folders: a name whose idx a
// 32-bit count would wrap past, two files of one idx, a link out of the data
// root. The next backup's idx never wraps onto a kept one, and a restore and
// a delete act on the file the hosts' list shows (the first by name).
TEST_F(BackUpJobs, FilesTheServiceDidNotWriteChangeNoBackUpsIdentity) {
    fillAutoDir(1);
    fs::copy_file(autoDir() + "/backup_idx0.zip", autoDir() + "/backup_idx4294967295.zip");
    setSchedule(1, 1, 2, 0, 0, backuptest::at(-1, 0, 0, 0));
    now = backuptest::at(1, 2, 0, 0);
    ASSERT_TRUE(backUp->runPendingJob());
    EXPECT_EQ(namesIn(autoDir()),
              (std::vector<std::string>{"backup_idx0.zip", "backup_idx1.zip", "backup_idx4294967295.zip"}));

    setDeviceName("listed");
    ASSERT_TRUE(manualBackUp("a"));
    setDeviceName("not listed");
    ASSERT_TRUE(manualBackUp("b"));
    fs::rename(manualDir() + "/b_idx1.zip", manualDir() + "/b_idx0.zip");
    root.writeFile("/outside/settings.zip", "not a backup of this device");
    ASSERT_EQ(::symlink(root.at("/outside/settings.zip").c_str(), (manualDir() + "/link_idx2.zip").c_str()), 0);
    EXPECT_EQ(readBackUpFolder(manualDir()).value().size(), 1u);

    setDeviceName("after");
    backUp->setReplyTarget(SReplyTarget::of(request(), 11));
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(deviceName(), "listed");
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 2)));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{14}));
    EXPECT_EQ(deviceName(), "listed") << "a link is no backup";

    ASSERT_TRUE(backUp->requestDeleteBackUp(EBackUpJobType_Delete, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_FALSE(fs::exists(manualDir() + "/a_idx0.zip"));
    EXPECT_TRUE(fs::exists(manualDir() + "/b_idx0.zip"));
    EXPECT_TRUE(fs::is_symlink(manualDir() + "/link_idx2.zip"));
    EXPECT_EQ(root.readFile("/outside/settings.zip"), "not a backup of this device");
}

// Once a backup or a restored package is renamed into place it is made: a
// directory sync that fails after the rename is logged and tried again, and
// the host is told what is on disk.
TEST_F(BackUpJobs, WhatIsRenamedIntoPlaceIsReportedDoneWhenTheDirectorySyncFails) {
    setDeviceName("before");
    {
        // Only once the backup stands under its name.
        paramtest::FileFaultGuard eio([this](EFileStep step, const std::string& path) {
            return step == EFileStep::SyncDir && path == manualDir() && fs::exists(manualDir() + "/b1_idx0.zip") ? EIO
                                                                                                                 : 0;
        });
        testsupport::LogCapture log;
        ASSERT_TRUE(manualBackUp("b1"));
        EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_BackUp).back(), std::make_pair(uint16_t{10000}, uint16_t{0}));
        EXPECT_EQ(namesIn(manualDir()), std::vector<std::string>{"b1_idx0.zip"});
        EXPECT_EQ(log.count("syncing " + manualDir() + " after a rename failed"), 1u);
        EXPECT_FALSE(log.contains("not made"));
    }
    setDeviceName("after");
    const SSaveThreadEnv env = restoreSaveEnv();
    CSaveProcessorParamThread saver(env);
    saver.start();
    params.save = &saver;
    {
        // Only once a package stands under its name.
        paramtest::FileFaultGuard eio([&env](EFileStep step, const std::string& path) {
            if (step != EFileStep::SyncDir || path != env.packageDir) return 0;
            for (const std::string& name : listDirectory(path)) {
                if (name.ends_with(".zip") && !COpProcessorParamFile::isTempName(name)) return EIO;
            }
            return 0;
        });
        ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
        ASSERT_TRUE(runJob());
    }
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{0}));
    ASSERT_FALSE(saver.lastPackage().empty());
    EXPECT_EQ(paramtest::deviceNameIn(saver.lastPackage()), "before");
    saver.stop();
    params.save = nullptr;
}

// The storage figure of the manual backups counts what they hold on disk: a
// sparse file for what it takes, a link not at all.
TEST_F(BackUpJobs, TheManualFolderCountsWhatItsBackUpsHoldOnDisk) {
    createDirectories(manualDir());
    root.writeFile("/outside/x", "");
    for (const std::string& path : {manualDir() + "/s_idx1.zip", root.at("/outside/big.zip")}) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
        ::close(fd);
    }
    ASSERT_EQ(::symlink(root.at("/outside/big.zip").c_str(), (manualDir() + "/l_idx2.zip").c_str()), 0);
    CDeviceMonitoringInfo& monitoring = own.state.getDeviceMonitoringInfo();
    monitoring.updateBackUpStorageUsage();
    EXPECT_GT(monitoring.getBackUpRemainSize(), 0u);
    EXPECT_EQ(monitoring.getManualBackUpFileCount(), 1);
}

// A manual folder that cannot be read once: the backup is not made (no idx
// 0 written beside the backups the folder holds, hidden from the list), the
// limit check fails the host's request (-1), the list is not sent, and the
// figures keep what they were.
TEST_F(BackUpJobs, AnUnreadableFolderFailsTheBackUpAndNothingIsWrittenAsIfItWereEmpty) {
    ASSERT_TRUE(manualBackUp("m0"));
    ASSERT_EQ(namesIn(manualDir()), std::vector<std::string>{"m0_idx0.zip"});
    const std::string folder = manualDir();
    for (const int error : {EIO, EMFILE}) {
        paramtest::FileFaultGuard unreadable([&](EFileStep step, const std::string& path) {
            return step == EFileStep::List && path == folder ? error : 0;
        });
        EXPECT_EQ(own.state.getDeviceMonitoringInfo().getManualBackUpFileCount(), -1) << error;
        ASSERT_TRUE(manualBackUp("x")) << error;
        unreadable.release();
        EXPECT_EQ(namesIn(manualDir()), std::vector<std::string>{"m0_idx0.zip"}) << error;
        EXPECT_EQ(namesIn(imageLibDir()), std::vector<std::string>{"m0_imageLibrary_idx0.zip"}) << error;
        EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_BackUp).back().second, 14) << error;
    }
    EXPECT_EQ(own.state.getDeviceMonitoringInfo().getManualBackUpFileCount(), 1);
}

// Another load removing the unpack folder while a restore applies it (as two
// loads sharing one folder did): the categories the checked package held
// are gone, so the restore fails, saves nothing and never reports done; the
// stored backup stays as it was.
TEST_F(BackUpJobs, ARestoreThatLosesACategoryFailsAndSavesNothing) {
    setDeviceName("before");
    ASSERT_TRUE(manualBackUp("b1"));
    setDeviceName("after");
    const std::string package = manualDir() + "/b1_idx0.zip";
    const std::string stored = paramtest::readFile(package);
    // The library is the first thing the apply loads: the folder goes then.
    const std::string tmp = CConfigure().getTmpDir();
    int removed = 0;
    params.onImportImageLib = [&] {
        own.state.getDeviceParam().getImageLibInfo().setCapacityValid(1);
        for (const auto& entry : fs::directory_iterator(tmp)) {
            if (entry.path().filename().string().rfind("backUpLoad", 0) != 0) continue;
            fs::remove_all(entry.path());
            ++removed;
        }
    };
    testsupport::LogCapture log;
    backUp->setSkipImageLibLoad(0);
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(log.contains("backUpLoadParam failed: basicParam"));
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{14}));
    EXPECT_EQ(recorder.saveAlls(), 0);
    EXPECT_EQ(paramtest::readFile(package), stored);
    // The parameters in use before the restore are back, and nothing of it is left.
    EXPECT_TRUE(log.contains("backUpLoadParam: the parameters in use before the load are back"));
    EXPECT_EQ(deviceName(), "after");
    EXPECT_TRUE(init->fpga.empty());
    for (const auto& entry : fs::directory_iterator(tmp)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind("backUpLoad", 0), 0u) << name;
        EXPECT_NE(name.rfind("modelBefore", 0), 0u) << name;
    }
}

// Work on the whole stored state runs one at a time: a restore or a manual
// backup that finds an import (or any such work) running is refused as busy
// (status 13) and changes nothing; once the lane is free it runs.
TEST_F(BackUpJobs, ARestoreOrBackUpWhileAnImportRunsIsRefusedAsBusy) {
    setDeviceName("before");
    ASSERT_TRUE(manualBackUp("b1"));
    setDeviceName("after");
    const std::vector<std::string> before = namesIn(manualDir());
    CWholeStateLane::Ticket import =
        own.state.wholeStateLane().tryEnter(CWholeStateLane::EWork::Import);
    ASSERT_TRUE(import);
    testsupport::LogCapture log;
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{13}));
    EXPECT_TRUE(log.contains("restore: a backup import is running, refused as busy"));
    EXPECT_EQ(deviceName(), "after");
    EXPECT_EQ(recorder.saveAlls(), 0);
    EXPECT_TRUE(init->fpga.empty());
    ASSERT_TRUE(manualBackUp("b2"));
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_BackUp).back(), std::make_pair(uint16_t{10000}, uint16_t{13}));
    EXPECT_EQ(namesIn(manualDir()), before);

    import.reset();
    ASSERT_TRUE(backUp->requestBackUpFileJob(EBackUpJobType_Restore, makeBackUpRef(1, 0)));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(recorder.progressOf(EDeviceWorkStatus_Restore).back(), std::make_pair(uint16_t{10000}, uint16_t{0}));
    EXPECT_EQ(deviceName(), "before");
    EXPECT_EQ(own.state.wholeStateLane().holder(), CWholeStateLane::EWork::None);
}

// A restore failed by an allocation anywhere in it (sampled over the whole
// restore) leaves no folder of its own behind, and the next whole restore
// makes no more allocations than one before the failures did: nothing a
// failed restore kept is listed or walked by the next.
TEST_F(BackUpJobs, ARestoreAfterFailedOnesMakesNoMoreAllocationsThanTheFirst) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    setDeviceName("before");
    ASSERT_TRUE(manualBackUp("kept"));
    const uint64_t restoreRef = makeBackUpRef(1, 0);
    const auto restore = [&] {
        setDeviceName("after");
        return backUp->requestBackUpFileJob(EBackUpJobType_Restore, restoreRef) && runJob();
    };
    // The first run makes what is made once per process.
    ASSERT_TRUE(restore());
    const uint64_t first = testalloc::countOnThisThread([&] { EXPECT_TRUE(restore()); });
    ASSERT_EQ(deviceName(), "before");
    // Failures spread over the first half of the count: a later restore may
    // write fewer lines than the first (its sites' log budget spent), so a
    // point near the end of the first count may lie past its end.
    constexpr uint64_t kFailures = 24;
    for (uint64_t i = 1; i <= kFailures; ++i) {
        const uint64_t n = first * i / (2 * (kFailures + 1));
        testalloc::failNthOnThisThread(n);
        (void)workboundary::attempt(restore);
        EXPECT_TRUE(testalloc::failureReached()) << n;
        testalloc::disarm();
        EXPECT_EQ(loadScratchLeft(), std::vector<std::string>{}) << n;
    }
    const uint64_t after = testalloc::countOnThisThread([&] { EXPECT_TRUE(restore()); });
    EXPECT_EQ(deviceName(), "before");
    // Within a hundredth: a line a later restore writes or holds back as its
    // sites' log budget stands moves the count by a few; the folders the
    // failures left made it grow by about 6 % over these 24.
    EXPECT_LE(after, first + first / 100);
}

// Each allocation of a manual backup, then of a restore, failing in turn on
// the thread that runs the job: the job ends with its failure reported (its
// progress record's failure status) or whole, the thread is free for the
// next job and the kind no longer busy, no package lies half-written under
// a final name, nothing of the load is left behind, and the next job runs
// whole. Sampled here (about 40 N per job); scripts/alloc-sweep.sh runs every
// N.
TEST_F(BackUpJobs, EachAllocationOfABackUpOrARestoreFailingFailsThatJobAlone) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    setDeviceName("before");
    ASSERT_TRUE(manualBackUp("kept"));
    const std::string kept = namesIn(manualDir()).at(0);
    const uint64_t restoreRef = makeBackUpRef(1, 0);
    const auto restore = [&] {
        return backUp->requestBackUpFileJob(EBackUpJobType_Restore, restoreRef) && runJob();
    };
    // The backups a step made go: each step's idx is the same.
    const auto dropNewBackUps = [&] {
        for (const std::string& n : namesIn(manualDir())) {
            if (n != kept) fs::remove(manualDir() + "/" + n);
        }
        for (const std::string& n : namesIn(imageLibDir())) {
            if (n.find("kept_") != 0) fs::remove(imageLibDir() + "/" + n);
        }
    };
    struct {
        const char* work;
        EDeviceWorkStatus kind;
        std::function<bool()> run;
        std::function<bool()> whole;  // after a run that ended Done
        std::function<void()> reset;
    } cases[] = {
        {"restore", EDeviceWorkStatus_Restore, restore, [&] { return deviceName() == "before"; },
         [&] { setDeviceName("after"); }},
        {"backup", EDeviceWorkStatus_BackUp, [&] { return manualBackUp("swept"); },
         [&] { return namesIn(manualDir()).size() == 2; }, dropNewBackUps},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.work);
        c.reset();
        const uint64_t allocations = testalloc::countOnThisThread([&] { EXPECT_TRUE(c.run()); });
        ASSERT_TRUE(c.whole());
        c.reset();
        uint64_t failedJobs = 0;
        size_t progressSeen = recorder.progressOf(c.kind).size();
        const testalloc::SSweep swept = testalloc::sweep(
            testalloc::EScope::ThisThread,
            // The host's request and the job, each inside the boundary its
            // thread gives it.
            [&] { (void)workboundary::attempt(c.run); },
            [&](const testalloc::SStep& step) {
                SCOPED_TRACE(step.n);
                EXPECT_FALSE(backUp->isJobBusy());
                EXPECT_FALSE(own.state.getDeviceWorkStatus(c.kind));
                const auto progress = recorder.progressOf(c.kind);
                if (progress.size() == progressSeen) {
                    EXPECT_TRUE(step.failed) << "the request was refused without a failure";
                    ++failedJobs;
                } else if (progress.back().second != 0) {
                    EXPECT_EQ(progress.back().first, 10000);
                    EXPECT_TRUE(step.failed);
                    ++failedJobs;
                } else {
                    EXPECT_TRUE(c.whole());
                }
                for (const std::string& n : namesIn(manualDir())) {
                    SZipHandle* zip = zipReaderOpen((manualDir() + "/" + n).c_str(), nullptr);
                    EXPECT_NE(zip, nullptr) << n;
                    if (zip != nullptr) zipReaderClose(zip);
                }
                EXPECT_EQ(loadScratchLeft(), std::vector<std::string>{});
                c.reset();
                ASSERT_TRUE(c.run());
                ASSERT_TRUE(c.whole());
                EXPECT_EQ(recorder.progressOf(c.kind).back(), std::make_pair(uint16_t{10000}, uint16_t{0}));
                c.reset();
                progressSeen = recorder.progressOf(c.kind).size();
            },
            2 * allocations + 100, 1, testalloc::strideFor(allocations, 40));
        testalloc::print(c.work, swept);
        EXPECT_TRUE(swept.completed);
        EXPECT_GT(failedJobs, 0u);
    }
}

