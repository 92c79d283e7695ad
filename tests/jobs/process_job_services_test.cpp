// The process-information jobs: start-up progress on virtual time, the
// progress values of the reset and canvas-switch jobs, the package and
// backup imports, the backup export, and the handle's release after its job.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/loop/LoopDoor.h"
#include "jobs/ProcessInfoHandle.h"
#include "jobs/ProcessJobServices.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/UpgradeFileManager.h"
#include "params/ParamInitServices.h"
#include "params/backup/BackUpJob.h"
#include "params/backup/ParamBackUp.h"
#include "params/save/BaseSaveParam.h"
#include "params/save/SaveRequest.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "support/RunnerLoopDoor.h"
#include "support/FakeModelServices.h"
#include "support/FakeParamsServices.h"
#include "support/FakePostChangeServices.h"
#include "support/LogCapture.h"
#include "support/OwnModel.h"
#include "support/TempDataRoot.h"
#include "support/UploadedBlocks.h"
#include "support/HandedLinks.h"
#include "util/Configure.h"
#include "util/FileUtils.h"

using namespace std::chrono_literals;

namespace processjobstest {

// The start-up progress at each upload of its block, and each entry of the
// DB_DeviceOtherProcessInfo blocks uploaded, as the hosts receive it.
class ProgressRecorder : public CUnwiredUploadRequests {
public:
    explicit ProgressRecorder(CDeviceSimulatorHelper& model) : m_model(model) {}
    void requestUpload(const SUploadRequest& r) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (r.codes.size() == 1 && r.codes[0] == DB_DeviceStartupProgress) {
            startup.push_back(m_model.getStartupProgress());
        } else if (r.codes.size() == 1 && r.codes[0] == DB_DeviceOtherProcessInfo) {
            for (const testsupport::WorkProgressEntry& e : testsupport::workProgressEntries(m_model, r)) {
                kinds.push_back(e.kind);
                work.push_back(e.value);
            }
        } else {
            std::string line;
            for (uint16_t c : r.codes) line += (line.empty() ? "" : ",") + std::to_string(c);
            others.push_back(line);
        }
    }
    std::vector<uint16_t> startup;
    std::vector<uint8_t> kinds;
    std::vector<uint32_t> work;
    std::vector<std::string> others;

private:
    CDeviceSimulatorHelper& m_model;
    std::mutex m_mutex;
};

class FakeProcessJobServices : public CUnwiredProcessJobServices {
public:
    explicit FakeProcessJobServices(CDeviceSimulatorHelper& model) : m_model(model) {}
    bool isSameFile(const std::string& a, const std::string& b) override {
        if (onCompare) onCompare();
        return isRegularFile(a) && isRegularFile(b) && getFileMd5(a) == getFileMd5(b);
    }
    void parseUpgradeFile(const std::string& path) override {
        parsed.push_back(path);
        m_model.getUpgradeFileManager().setParseResult(parseResult);
    }
    void waitUDiskAtStartup() override { ++uDiskWaits; }
    bool shuttingDown() override { return stopping; }

    bool stopping = false;
    std::function<void()> onCompare;  // the copy's first step: a test may hold it there
    uint8_t parseResult = 0;
    std::vector<std::string> parsed;
    int uDiskWaits = 0;

private:
    CDeviceSimulatorHelper& m_model;
};

// The jobs on a model of the case's own.
struct ProcessJobsTest : ::testing::Test {
    CDeviceSimulatorHelper& model() { return own.state; }

    SFileOpProgress fileOp() {
        const uint64_t raw = model().getDeviceParam().getFileOpProgress();
        SFileOpProgress op;
        std::memcpy(static_cast<void*>(&op), &raw, sizeof(op));
        return op;
    }

    void SetUp() override {
        params.models = &modelServices;
        model().getDeviceParam().clearFileOpProgress();
        model().setDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo, false);
    }
    void TearDown() override { model().setDeviceParamReady(false); }

    // Runs one job the way the pool does.
    void run(void (CProcessInfoHandle::*step)(), SProcessInfoParam param = {},
             CProcessInfoHandle::Sleeper sleeper = nullptr) {
        auto job = std::make_shared<CProcessInfoHandle>();
        CProcessInfoHandle* handle = job.get();
        job->setCallback([handle, step] { (handle->*step)(); }, param);
        if (sleeper) job->setSleeper(std::move(sleeper));
        CProcessInfoWork(links()).process(job);
    }

    // The fakes a job is handed: the model's, the params' (the case's own
    // where it sets one) and the jobs' services.
    testsupport::HandedFakes fakes() {
        return {.model = &modelServices, .params = handedParams, .processJobs = &jobServices};
    }
    // The links a job is handed: the fakes' and the case's recorders.
    SJobLinks links() {
        SJobLinks handed = testsupport::withHandedLinksOnModel<SJobLinks>(fakes(), own.state, loopDoor);
        handed.uploads = uploads;
        handed.saves = saves;
        handed.init = init;
        return handed;
    }
    // The jobs run from now on record their saves and uploads in post.
    void record(testsupport::FakePostChangeServices& post) {
        uploads = &post;
        saves = &post;
    }
    IUploadRequests* uploads = nullptr;
    ISaveRequests* saves = nullptr;
    IParamInitServices* init = nullptr;

    testsupport::OwnModel own;
    testsupport::TempDataRoot root;
    // The job's thread and its progress estimate both write the record "on
    // the loop": one lock stands in for the loop's single thread.
    std::recursive_mutex loopMutex;
    bool onLoop(const std::function<void()>& work) {
        std::lock_guard<std::recursive_mutex> lock(loopMutex);
        work();
        return true;
    }
    testsupport::RunnerLoopDoor loopDoor{[this](const std::function<void()>& work) { return onLoop(work); }};
    platform::ScopedWaitPercent noWaits{0};
    testsupport::FakeModelServices modelServices;
    testsupport::FakeParamsServices params;
    IParamsServices* handedParams = &params;
    FakeProcessJobServices jobServices{own.state};
};

// ---- start-up ----

struct StartupCase {
    int readyAtMs;
    std::vector<uint16_t> head;  // the first values uploaded
    uint16_t highestBeforeReady;
};

TEST_F(ProcessJobsTest, StartupProgressFollowsTheDeviceGettingReady) {
    const StartupCase cases[] = {
        {1000, {300, 600, 6000, 6050, 6450, 6850, 7250, 7650, 8050, 8450, 8850, 9250, 9650}, 600},
        // Never ready for long: 6000 after twenty fast steps, then 50 a step up to 9950.
        {200000, {300, 600, 900}, 9950},
    };
    for (const StartupCase& c : cases) {
        ProgressRecorder recorder{model()};
        uploads = &recorder;
        model().setStartupProgress(0);
        model().setDeviceParamReady(false);
        std::chrono::milliseconds clock{0};
        uint16_t highest = 0;
        bool busyWhileRunning = true;
        run(&CProcessInfoHandle::devicesStartingInfo, {}, [&](std::chrono::milliseconds wait) {
            busyWhileRunning = busyWhileRunning && model().getDeviceWorkStatus(EDeviceWorkStatus_Startup);
            if (!model().isDeviceParamReady()) highest = std::max(highest, model().getStartupProgress());
            clock += wait;
            if (clock.count() >= c.readyAtMs) model().setDeviceParamReady(true);
        });
        ASSERT_GE(recorder.startup.size(), c.head.size());
        EXPECT_EQ(std::vector<uint16_t>(recorder.startup.begin(), recorder.startup.begin() + c.head.size()), c.head);
        EXPECT_EQ(highest, c.highestBeforeReady);
        EXPECT_EQ(model().getStartupProgress(), 10000);
        EXPECT_TRUE(busyWhileRunning);
        EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_Startup));
        EXPECT_EQ(recorder.others, std::vector<std::string>{"128,96"});
    }
    EXPECT_EQ(modelServices.cycling, (std::vector<std::string>{"resume", "resume"}));
    EXPECT_EQ(jobServices.uDiskWaits, 2);
}

TEST_F(ProcessJobsTest, StartupRemovesTheOneTimePartitionFilesWithThePartitionWritable) {
    model().setDeviceParamReady(true);
    root.writeFile("/system/bin/dynamicPartition.bin", "x");
    root.writeFile("/system_ext/priv-app/dynamicPartition.bin", "x");
    testsupport::FakePostChangeServices post;
    record(post);
    run(&CProcessInfoHandle::devicesStartingInfo, {}, [](std::chrono::milliseconds) {});
    EXPECT_FALSE(isRegularFile(root.at("/system/bin/dynamicPartition.bin")));
    EXPECT_FALSE(isRegularFile(root.at("/system_ext/priv-app/dynamicPartition.bin")));
    EXPECT_EQ(platform::recordedShellCommands(),
              (std::vector<std::string>{"mount -o rw,remount /", "mount -o ro,remount /", "sync",
                                        "mount -o rw,remount /system_ext", "mount -o ro,remount /system_ext",
                                        "sync"}));
}

TEST_F(ProcessJobsTest, StartupEndsWhenTheServiceStopsBeforeTheDeviceIsReady) {
    model().setStartupProgress(0);
    ProgressRecorder recorder{model()};
    uploads = &recorder;
    int ticks = 0;
    run(&CProcessInfoHandle::devicesStartingInfo, {}, [&](std::chrono::milliseconds) {
        if (++ticks == 30) jobServices.stopping = true;
    });
    EXPECT_EQ(ticks, 30);
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_Startup));
    EXPECT_TRUE(modelServices.cycling.empty());
    EXPECT_EQ(jobServices.uDiskWaits, 0);
}

// ---- progress of the reset and the canvas switch ----

uint32_t running(uint32_t progress) { return progress << 16 | 255; }

TEST_F(ProcessJobsTest, ResetAndCanvasSwitchReportTheirStepsThenDone) {
    COutputGroup* group = model().addOutputGroup(3, 0, 0);
    ASSERT_NE(group, nullptr);
    group->colour().setFadeInOutTime(1000);
    struct Case {
        const char* name;
        void (CProcessInfoHandle::*step)();
        EDeviceWorkStatus kind;
        uint8_t switchEffect;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"reset", &CProcessInfoHandle::resertFactorySettingInfo, EDeviceWorkStatus_FactoryReset, 0,
         {running(0), running(2000), running(4000), running(5000), running(6000), running(8000), 10000u << 16}},
        {"switch", &CProcessInfoHandle::switchOGCanvasInfo, EDeviceWorkStatus_CanvasSwitch, 0,
         {running(0), running(5000), 10000u << 16}},
        {"switch with fade", &CProcessInfoHandle::switchOGCanvasInfo, EDeviceWorkStatus_CanvasSwitch, 1,
         {running(0), running(833), running(1666), running(2500), running(3333), running(4166), running(5000),
          running(5833), running(6666), running(7500), running(8333), running(9166), 10000u << 16}},
    };
    for (const Case& c : cases) {
        ProgressRecorder recorder{model()};
        uploads = &recorder;
        SProcessInfoParam param;
        param.groupIdx = 3;
        param.switchEffect = c.switchEffect;
        model().setDeviceWorkStatus(c.kind, true);  // as the command does
        run(c.step, param);
        EXPECT_EQ(recorder.work, c.expected) << c.name;
        EXPECT_EQ(recorder.kinds, std::vector<uint8_t>(c.expected.size(), static_cast<uint8_t>(c.kind))) << c.name;
        EXPECT_FALSE(model().getDeviceWorkStatus(c.kind)) << c.name;
    }
    EXPECT_EQ(platform::recordedShellCommands().front(), "sh /system/web/jetty/webapps/ROOT/web2_backup.sh -r restoreall");
    // Each switch sends the preview board its source list.
    EXPECT_EQ(modelServices.previewLists, (std::vector<EPreviewList>{EPreviewList::Sources, EPreviewList::Sources}));
    carryOutModelEffects(modelServices, model().deleteOutputGroup(3));
}

// Their other ways out free the kind too: a reset whose script fails still
// ends as done; a switch whose group is gone ends before any progress.
TEST_F(ProcessJobsTest, ResetAndCanvasSwitchFreeTheirKindOnEveryWayOut) {
    struct Case {
        const char* name;
        void (CProcessInfoHandle::*step)();
        EDeviceWorkStatus kind;
        const char* exitCodes;
        std::vector<uint32_t> lastProgress;  // the last progress uploaded, if any
        bool othersUploaded;
    };
    const Case cases[] = {
        {"reset, script fails", &CProcessInfoHandle::resertFactorySettingInfo, EDeviceWorkStatus_FactoryReset,
         "1 web2_backup.sh\n", {10000u << 16}, true},
        {"switch, group gone", &CProcessInfoHandle::switchOGCanvasInfo, EDeviceWorkStatus_CanvasSwitch, "", {}, false},
    };
    ASSERT_EQ(model().getOutputGroup(9), nullptr);
    for (const Case& c : cases) {
        root.writeFile("/shell-exit-codes.txt", c.exitCodes);
        ProgressRecorder recorder{model()};
        uploads = &recorder;
        SProcessInfoParam param;
        param.groupIdx = 9;
        model().setDeviceWorkStatus(c.kind, true);  // as the command does
        run(c.step, param);
        EXPECT_FALSE(model().getDeviceWorkStatus(c.kind)) << c.name;
        const std::vector<uint32_t> last =
            recorder.work.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>{recorder.work.back()};
        EXPECT_EQ(last, c.lastProgress) << c.name;
        EXPECT_EQ(!recorder.others.empty(), c.othersUploaded) << c.name;
    }
    EXPECT_EQ(platform::recordedShellCommands().size(), 1u) << "the reset's script, run once";
    EXPECT_TRUE(modelServices.previewLists.empty()) << "no switch happened";
}

// ---- upgrade-package import ----

TEST_F(ProcessJobsTest, PackageImportCopiesParsesAndReportsEveryOutcome) {
    const std::string source = "/data/local/web/upgrade/upgrade.fw";
    const std::string target = "/data/local/videoProcessor/update/Belmor.upgrade.fw";
    struct Case {
        const char* name;
        const char* sourceBytes;  // null: no source file
        const char* storedBytes;  // null: nothing stored yet
        uint8_t parseResult;
        bool parsed;
        uint8_t transfer, process;
        bool duplicateLogged;
        bool upgrading;  // a chip upgrade runs meanwhile
    };
    const Case cases[] = {
        {"new package", "new", "old", 0, true, 0, 0, false, false},
        {"stored package again", "same", "same", 0, true, 0, 0, true, false},
        {"refused package", "bad", nullptr, 7, true, 0, 5, false, false},
        {"no package handed over", nullptr, "old", 0, false, 5, 5, false, false},
        {"while chips upgrade", "new", "old", 0, false, 5, 5, false, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(root.at("/data/local"));
        model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, c.upgrading);
        if (c.sourceBytes != nullptr) root.writeFile(source, c.sourceBytes);
        if (c.storedBytes != nullptr) root.writeFile(target, c.storedBytes);
        jobServices.parsed.clear();
        jobServices.parseResult = c.parseResult;
        testsupport::FakePostChangeServices post;
        record(post);
        testsupport::LogCapture log;
        run(&CProcessInfoHandle::importUpgradeFile);

        EXPECT_EQ(!jobServices.parsed.empty(), c.parsed) << c.name;
        if (c.parsed) {
            EXPECT_EQ(jobServices.parsed, std::vector<std::string>{root.at(target)}) << c.name;
            EXPECT_EQ(root.readFile(target), c.sourceBytes) << c.name;
        }
        const SFileOpProgress op = fileOp();
        EXPECT_EQ(+op.transferResult, c.transfer) << c.name;
        EXPECT_EQ(uint16_t{op.transferProgress}, 10000) << c.name;
        EXPECT_EQ(+op.processResult, c.process) << c.name;
        EXPECT_EQ(uint16_t{op.processProgress}, 10000) << c.name;
        EXPECT_EQ(log.contains("Import duplicate files"), c.duplicateLogged) << c.name;
        const std::vector<std::string> lines = post.lines();
        ASSERT_GE(lines.size(), 1u) << c.name;
        if (c.upgrading) {
            EXPECT_EQ(lines.back(), "upload blocks 120") << c.name;
            EXPECT_EQ(root.readFile(target), c.storedBytes) << c.name;
        } else {
            ASSERT_GE(lines.size(), 2u) << c.name;
            EXPECT_EQ(lines[lines.size() - 2], "upload blocks 120") << c.name;
            EXPECT_EQ(lines.back(), "upload blocks 110") << c.name;
        }
        // The web page's file stays where it was handed over.
        EXPECT_EQ(isRegularFile(root.at(source)), c.sourceBytes != nullptr) << c.name;
    }
    model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, false);
}

TEST_F(ProcessJobsTest, ACopyOutlastingTwentyTicksMovesTheEstimateToTheProcessingPhase) {
    root.writeFile("/data/local/web/upgrade/upgrade.fw", "new");
    // The job and its estimate write the record through one serialised
    // "loop" (the fixture's).
    std::mutex tickMutex;
    std::condition_variable tickWake;
    int ticks = 0;
    SFileOpProgress atTick22{};
    jobServices.onCompare = [&] {
        std::unique_lock<std::mutex> lock(tickMutex);
        tickWake.wait(lock, [&] { return ticks >= 22; });
    };
    testsupport::FakePostChangeServices post;
    record(post);
    run(&CProcessInfoHandle::importUpgradeFile, {}, [&](std::chrono::milliseconds wait) {
        if (wait != 1000ms) return;
        std::lock_guard<std::mutex> lock(tickMutex);
        if (++ticks == 22) {
            std::lock_guard<std::recursive_mutex> loopLock(loopMutex);
            atTick22 = fileOp();
        }
        tickWake.notify_all();
    });
    // Twenty transfer ticks of 140, then the slow phase's first step, all
    // before the copy had begun.
    EXPECT_EQ(+atTick22.transferResult, 255);
    EXPECT_EQ(uint16_t{atTick22.transferProgress}, 2800);
    EXPECT_EQ(+atTick22.processResult, 255);
    EXPECT_EQ(uint16_t{atTick22.processProgress}, 16);
    const SFileOpProgress done = fileOp();
    EXPECT_EQ(+done.transferResult, 0);
    EXPECT_EQ(uint16_t{done.transferProgress}, 10000);
    EXPECT_EQ(+done.processResult, 0);
    EXPECT_EQ(uint16_t{done.processProgress}, 10000);
}

// ---- backup import ----

TEST_F(ProcessJobsTest, BackupImportReportsAFailedCopyOrLoadAsError14) {
    const std::string source = "/data/local/web/backupData/import/backup.zip";
    struct Case {
        const char* name;
        bool sourcePresent;
        uint8_t transfer;
        std::vector<std::string> cycling;
    };
    const Case cases[] = {
        {"no package handed over", false, 14, {}},
        {"package that does not load", true, 0, {"pause", "resume"}},
    };
    for (const Case& c : cases) {
        if (c.sourcePresent) root.writeFile(source, "not a zip");
        modelServices.cycling.clear();
        testsupport::FakePostChangeServices post;
        record(post);
        run(&CProcessInfoHandle::importBackupFile);
        const SFileOpProgress op = fileOp();
        EXPECT_EQ(+op.transferResult, c.transfer) << c.name;
        EXPECT_EQ(uint16_t{op.transferProgress}, 10000) << c.name;
        EXPECT_EQ(+op.processResult, 14) << c.name;
        EXPECT_EQ(uint16_t{op.processProgress}, 10000) << c.name;
        EXPECT_EQ(modelServices.cycling, c.cycling) << c.name;
        EXPECT_FALSE(isRegularFile(root.at(source))) << c.name;
        const std::vector<std::string> lines = post.lines();
        ASSERT_GE(lines.size(), 3u) << c.name;
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"upload blocks 120", "upload all", "save all"}))
            << c.name;
    }
}

// An import refused for want of room keeps the host's upload, so that it
// can be imported once room is made without sending it again; an import
// that ran its course is done with it.
TEST_F(ProcessJobsTest, BackupImportKeepsTheUploadWhenOnlyRoomWasMissing) {
    const std::string source = root.at("/data/local/web/backupData/import/backup.zip");
    SSaveParamJob save;
    save.type = ESaveParamType_All;
    CSaveAllParam writer(save, root.at("/tmp/pack"), model());
    writer.setIsBackup(true);
    writer.takeSnapshot();
    const std::string package = writer.saveParam(true, 0);
    ASSERT_FALSE(package.empty());
    createDirectories(root.at("/data/local/web/backupData/import"));
    std::filesystem::copy_file(package, source);

    // The import unpacks into a folder of its own beginning so.
    const std::string unpack = CConfigure().getTmpDir() + "/backUpLoad.";
    setFileStepHook([unpack](EFileStep step, const std::string& path) {
        return step == EFileStep::Write && path.rfind(unpack, 0) == 0 ? ENOSPC : 0;
    });
    {
        testsupport::FakePostChangeServices post;
        record(post);
        run(&CProcessInfoHandle::importBackupFile);
    }
    setFileStepHook(nullptr);
    EXPECT_EQ(+fileOp().processResult, 14);
    EXPECT_TRUE(isRegularFile(source)) << "kept for another try";

    testsupport::FakePostChangeServices post;

    record(post);
    run(&CProcessInfoHandle::importBackupFile);
    EXPECT_FALSE(isRegularFile(source));
}

// The side that failed decides, never the errno: every fault of the side
// that unpacks the package (no room, an I/O error, no descriptors, on the
// unpack folder, a file in it or the folder its web data goes to) keeps the
// host's upload; the package is good and the next import of the same upload
// loads it.
TEST_F(ProcessJobsTest, BackupImportKeepsTheUploadForEveryFaultOfTheUnpackingSide) {
    const std::string source = root.at("/data/local/web/backupData/import/backup.zip");
    SSaveParamJob save;
    save.type = ESaveParamType_All;
    CSaveAllParam writer(save, root.at("/tmp/pack"), model());
    writer.setIsBackup(true);
    writer.takeSnapshot();
    const std::string package = writer.saveParam(true, 0);
    ASSERT_FALSE(package.empty());
    createDirectories(root.at("/data/local/web/backupData/import"));
    const std::string scratch = CConfigure().getTmpDir() + "/";
    const std::string webData = CConfigure().getMasterControlWebBackupImportDir();
    struct Case {
        const char* what;
        EFileStep step;
        int error;
        std::string under;  // the paths the fault hits
    };
    const Case cases[] = {
        {"EIO making the unpack folder", EFileStep::CreateDir, EIO, scratch},
        {"EMFILE making the unpack folder", EFileStep::CreateDir, EMFILE, scratch},
        {"ENOSPC writing a file", EFileStep::Write, ENOSPC, scratch},
        {"EIO writing a file", EFileStep::Write, EIO, scratch},
        {"EIO making the web data folder", EFileStep::CreateDir, EIO, webData},
        {"EMFILE making the web data folder", EFileStep::CreateDir, EMFILE, webData},
    };
    for (const Case& c : cases) {
        std::filesystem::copy_file(package, source, std::filesystem::copy_options::overwrite_existing);
        setFileStepHook([&c](EFileStep step, const std::string& path) {
            return step == c.step && path.rfind(c.under, 0) == 0 ? c.error : 0;
        });
        {
            testsupport::FakePostChangeServices post;
            record(post);
            run(&CProcessInfoHandle::importBackupFile);
        }
        setFileStepHook(nullptr);
        EXPECT_EQ(+fileOp().processResult, 14) << c.what;
        EXPECT_TRUE(isRegularFile(source)) << c.what << ": kept for another try";
    }
    // For real: a file where the web data folder goes, so that making it
    // fails in the system itself.
    std::filesystem::copy_file(package, source, std::filesystem::copy_options::overwrite_existing);
    removeDirTree(webData);
    root.writeFile(webData.substr(root.path().size()), "in the way");
    {
        testsupport::FakePostChangeServices post;
        record(post);
        run(&CProcessInfoHandle::importBackupFile);
    }
    EXPECT_EQ(+fileOp().processResult, 14);
    EXPECT_TRUE(isRegularFile(source)) << "a folder that cannot be made: kept for another try";
    std::filesystem::remove(webData);

    testsupport::FakePostChangeServices post;

    record(post);
    run(&CProcessInfoHandle::importBackupFile);
    EXPECT_EQ(+fileOp().processResult, 0);
    EXPECT_FALSE(isRegularFile(source));
}

// ---- backup export ----

void nameDevice(CDeviceSimulatorHelper& model, const std::string& name) {
    char text[64] = {};
    std::memcpy(text, name.data(), std::min<size_t>(name.size(), 63));
    model.getDeviceParam().setDeviceName(text);
}

// The package of the model as it is now, under the device name given.
std::string packageNamed(CDeviceSimulatorHelper& model, const std::string& dir, const std::string& name) {
    nameDevice(model, name);
    SSaveParamJob save;
    save.type = ESaveParamType_All;
    CSaveAllParam writer(save, dir, model);
    writer.setIsBackup(true);
    writer.takeSnapshot();
    return writer.saveParam(true, 0);
}

// The import's OSD redraw, after its apply: where a restore sent with the
// import reaches the model when both run side by side.
class RedrawHook : public CUnwiredParamInitServices {
public:
    bool postOsdRedraw(CJobCreator) override {
        if (hook) hook();
        return false;
    }
    void writeFpgaParams(const SFpgaParamWrite&) override {}
    void sendBackgroundImages(const std::vector<COutputGroup*>&) override {}
    std::function<void()> hook;
};

// An import (0x001C01 type 4: its command takes the whole-state lane for its
// job) and a restore (0x002004, the backup thread) at the same moment: the
// restore, reaching the model in the middle of the import, is refused as
// busy; the device holds the imported package whole and the import alone
// reports done. Side by side, the restore reset the model under the import
// and both reported done.
TEST_F(ProcessJobsTest, AnImportAndARestoreSentTogetherRunOneAtATime) {
    CConfigure configure;
    const std::string restored = packageNamed(model(), root.at("/tmp/packR"), "restored");
    ASSERT_FALSE(restored.empty());
    createDirectories(configure.getManualBackUpDir());
    std::filesystem::copy_file(restored, configure.getManualBackUpDir() + "/r_idx0.zip");
    const std::string imported = packageNamed(model(), root.at("/tmp/packI"), "imported");
    ASSERT_FALSE(imported.empty());
    createDirectories(root.at("/data/local/web/backupData/import"));
    std::filesystem::copy_file(imported, root.at("/data/local/web/backupData/import/backup.zip"));
    nameDevice(model(), "live");
    model().getDeviceParam().setDeviceWorkProcessInfo(EDeviceWorkStatus_Restore, tagSDeviceWorkProcessInfo{});

    RedrawHook redraw;
    init = &redraw;
    int restores = 0;
    redraw.hook = [this, &restores] {
        if (restores++ != 0) return;
        SBackUpJobContext restore(SReplyTarget{}, testsupport::withHandedLinksOnModel<SBackUpEnv>(fakes(), model(), loopDoor),
                                  nullptr);
        executeBackUpJob(restore, "", EBackUpJobType_Restore, makeBackUpRef(1, 0));
    };
    {
        testsupport::FakePostChangeServices post;
        record(post);
        CWholeStateLane::Ticket ticket = model().wholeStateLane().tryEnter(CWholeStateLane::EWork::Import);
        ASSERT_TRUE(ticket);
        auto job = std::make_shared<CProcessInfoHandle>();
        CProcessInfoHandle* handle = job.get();
        job->setCallback([handle] { handle->importBackupFile(); }, SProcessInfoParam{});
        job->holdWholeStateTicket(std::move(ticket));
        CProcessInfoWork(links()).process(job);
    }
    EXPECT_EQ(restores, 1);
    tagSDeviceWorkProcessInfo restore;
    model().getDeviceParam().getDeviceWorkProcessInfo(EDeviceWorkStatus_Restore, restore);
    EXPECT_EQ(restore.progress, 10000);
    EXPECT_EQ(restore.status, SBackUpJobContext::kBusyStatus);
    EXPECT_EQ(+fileOp().processResult, 0);
    EXPECT_EQ(std::string(model().getDeviceParam().getDeviceNameText()), "imported");
    EXPECT_EQ(model().wholeStateLane().holder(), CWholeStateLane::EWork::None);
}

TEST(ProcessJobsExportNames, IdxMatchAndTargetName) {
    struct Case {
        const char* name;
        uint32_t id;
        bool matches;
        const char* target;
    };
    const Case cases[] = {
        {"Show_idx7.zip", 7, true, "Show.zip"},
        {"Show_idx007.zip", 7, true, "Show.zip"},
        {"Show_idx17.zip", 7, false, "Show.zip"},
        {"my.backup_idx3.zip", 3, true, "my.zip"},
        {"idx3.zip", 3, true, "idx3.zip"},
        {"a_idx4294967295.zip", 4294967295u, true, "a.zip"},
        {"a_idx4294967296.zip", 0, false, "a.zip"},
        {"a_idx99999999999999999999.zip", 0, false, "a.zip"},
        {"a_idx3.tar", 3, false, "a.zip"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CProcessInfoHandle::matchesBackupId(c.name, c.id), c.matches) << c.name;
        EXPECT_EQ(CProcessInfoHandle::exportTargetName(c.name), c.target) << c.name;
    }
}

// The taker copies the file its export's job wrote and no other: a
// leftover of an earlier export that carries the same idx is never handed
// over as this one's. Every failure ends with error 14 and leaves the
// export folder empty, so nothing stays behind for a later export to take.
TEST_F(ProcessJobsTest, ExportTakesOnlyTheFileItsJobWroteOrEndsWithError14) {
    const std::string exportTmp = "/data/local/tmp/videoProcessor/export";
    const std::string exportDir = "/data/local/masterControl/backupData/export";
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t id;
        const char* written;  // by the export job; null: it wrote nothing
        uint8_t transfer;
        bool copied;
    };
    const Case cases[] = {
        {"its own file", 1, 7, "Show_idx7.zip", 0, true},
        {"the job wrote nothing, a leftover matches", 0, 0, nullptr, 14, false},
        {"the job wrote another idx", 1, 7, "Other_idx17.zip", 14, false},
        {"unknown type", 2, 7, "Show_idx7.zip", 14, false},
        {"failed copy", 1, 7, "Show_idx7.zip", 14, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(root.at("/data/local"));
        CParamBackUp backUp;
        testsupport::FakeParamsServices params;
        params.models = &modelServices;
        params.backUp = &backUp;
        handedParams = &params;  // the case's, in place of the fixture's
        // A failed take-over of an earlier export left its file.
        root.writeFile(exportTmp + "/bk1_idx0.zip", "manual backup bk1");
        if (c.written != nullptr) root.writeFile(exportTmp + "/" + c.written, "package");
        // A file where the export directory's parent should be: the copy cannot land.
        if (std::string(c.name) == "failed copy") root.writeFile("/data/local/masterControl/backupData", "in the way");
        ASSERT_TRUE(backUp.requestBackUpFileJob(EBackUpJobType_Export, makeBackUpRef(c.type, c.id))) << c.name;
        backUp.finishExport(c.written != nullptr ? root.at(exportTmp + "/" + c.written) : std::string());
        SProcessInfoParam param;
        param.backUpType = c.type;
        param.backUpFileId = c.id;
        run(&CProcessInfoHandle::importExportBackupInfo, param);
        const SFileOpProgress op = fileOp();
        EXPECT_EQ(+op.type, 4) << c.name;
        EXPECT_EQ(+op.transferResult, c.transfer) << c.name;
        EXPECT_EQ(uint16_t{op.transferProgress}, 10000) << c.name;
        EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo)) << c.name;
        EXPECT_EQ(isRegularFile(root.at(exportDir + "/Show.zip")), c.copied) << c.name;
        EXPECT_FALSE(isRegularFile(root.at(exportDir + "/bk1.zip"))) << c.name;
        if (c.copied) {
            EXPECT_EQ(root.readFile(exportDir + "/Show.zip"), "package");
            EXPECT_FALSE(isRegularFile(root.at(exportTmp + "/Show_idx7.zip")));
        } else {
            EXPECT_TRUE(listDirectory(root.at(exportTmp)).empty()) << c.name;
        }
    }
}

TEST_F(ProcessJobsTest, ExportWhileAnotherFileOperationRunsTouchesNothing) {
    root.writeFile("/data/local/tmp/videoProcessor/export/Show_idx7.zip", "package");
    model().setDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo, true);
    model().getDeviceParam().setFileTransferProgress(255, 1234);
    SProcessInfoParam param;
    param.backUpFileId = 7;
    run(&CProcessInfoHandle::importExportBackupInfo, param);
    EXPECT_TRUE(model().getDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo));
    EXPECT_EQ(uint16_t{fileOp().transferProgress}, 1234);
    EXPECT_TRUE(isRegularFile(root.at("/data/local/tmp/videoProcessor/export/Show_idx7.zip")));
}

// ---- the handle ----

TEST(ProcessJobsHandle, AHandleHoldingItselfIsFreedOnceItsJobHasRun) {
    testsupport::OwnModel own;
    auto job = std::make_shared<CProcessInfoHandle>();
    int runs = 0;
    job->setCallback([job, &runs] { ++runs; }, SProcessInfoParam{});
    std::weak_ptr<CProcessInfoHandle> weak = job;
    CProcessInfoWork(testsupport::withHandedLinksOnModel<SJobLinks>({}, own.state)).process(job);
    job.reset();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(weak.expired());
}

}  // namespace processjobstest
