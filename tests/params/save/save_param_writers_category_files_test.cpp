// One file per category: an older file that cannot be removed fails the
// batch instead of riding along in every later package; a batch tells one
// outcome; a save asked for at once is on disk when it returns.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/BoardsTestSupport.h"
#include "params/SaveTestFixture.h"
#include "params/save/BaseSaveParam.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using P = COpProcessorParamFile;
using paramtest::FileFaultGuard;
using paramtest::SaveFixture;

namespace {

// The categories of one file a package holds twice, by name (none expected).
std::vector<std::string> categoriesHeldTwice(const std::string& package) {
    std::map<std::string, int> seen;
    std::vector<std::string> twice;
    for (const auto& [name, content] : paramtest::zipContents(package)) {
        const std::string category = P::oneFileCategory(name);
        if (!category.empty() && ++seen[category] == 2) twice.push_back(category);
    }
    return twice;
}

size_t filesOfCategoryIn(const std::string& package, const std::string& category) {
    size_t n = 0;
    for (const auto& [name, content] : paramtest::zipContents(package)) n += P::oneFileCategory(name) == category;
    return n;
}

class CategoryFiles : public SaveFixture {
protected:
    void SetUp() override {
        SaveFixture::SetUp();
        paramtest::installBoards(own.tree);
        own.state.initDoubleCanvasGroups();
    }
    bool pass() { return passAt(now + CSaveProcessorParamThread::kMaxRetryMs); }
};

}  // namespace

// An older file of the category left in the working directory (a save that
// died before removing it) cannot be removed: the batch fails and is
// retried; no package ever holds both files, and the retry's package holds
// the category's one file.
TEST_F(CategoryFiles, AnOlderFileThatCannotBeRemovedFailsTheBatchForEveryCategory) {
    thread->requestSave({ESaveKind::All});
    ASSERT_TRUE(pass());
    ASSERT_EQ(packages().size(), 1u);
    const std::string work = thread->workDir();
    const struct {
        const char* category;
        const char* stale;  // relative to the working directory
        std::function<void(CSaveProcessorParamThread&)> save;
    } cases[] = {
        {"basicParam", "basicParam_crc1.json", [](CSaveProcessorParamThread& t) { t.requestSave({ESaveKind::Basic}); }},
        {"secureParam", "secureParam_crc1.json",
         [](CSaveProcessorParamThread& t) { t.requestSave({ESaveKind::Security}); }},
        {"monitorParam", "monitorParam_crc1.json",
         [](CSaveProcessorParamThread& t) { t.onMonitorSaveParams(R"({"monitor":1})"); }},
        {"previewBoard/previewBoardParam", "previewBoard/previewBoardParam_crc1.json",
         [](CSaveProcessorParamThread& t) { t.requestSave({ESaveKind::PreviewBoard}); }},
        {"inputBoard/s16b17param", "inputBoard/s16b17param_crc1.json",
         [](CSaveProcessorParamThread& t) {
             t.requestSave({.kind = ESaveKind::InputBoard, .slot = paramtest::kInSlot, .boardType = 0x11});
         }},
        {"outputBoard/s24b132param", "outputBoard/s24b132param_crc1.json",
         [](CSaveProcessorParamThread& t) {
             t.requestSave({.kind = ESaveKind::OutputBoard, .slot = paramtest::kNetSlot, .boardType = 0x84});
         }},
        {"outputGroup/og0/ogParam", "outputGroup/og0_pos9/ogParam_crc1.json",
         [](CSaveProcessorParamThread& t) { t.requestSave({.kind = ESaveKind::OutputGroup, .group = 0}); }},
        {"outputGroup/og1/presetParam", "outputGroup/og1_pos9/presetParam_crc1.json",
         [](CSaveProcessorParamThread& t) { t.requestSave({.kind = ESaveKind::OutputGroup, .group = 1}); }},
    };
    uint64_t failed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        const std::string stale = work + "/" + c.stale;
        fs::create_directories(fs::path(stale).parent_path());
        paramtest::writeFile(stale, "{}");
        ASSERT_EQ(P::oneFileCategory(c.stale), c.category);
        // Its removal fails, the file itself or the directory holding it.
        FileFaultGuard fault([&stale](EFileStep step, const std::string& path) {
            return step == EFileStep::Remove && (path == stale || stale.rfind(path + "/", 0) == 0) ? EIO : 0;
        });
        const std::vector<std::string> stored = packages();
        testsupport::LogCapture log;
        c.save(*thread);
        ASSERT_TRUE(pass());
        EXPECT_EQ(thread->failedBatchCount(), ++failed);
        EXPECT_GT(thread->pendingCount(), 0u) << "the job is kept";
        EXPECT_EQ(packages(), stored);
        EXPECT_TRUE(log.contains("save batch failed (" + std::string(std::strerror(EIO)) + ")"));
        for (const std::string& package : packages()) EXPECT_TRUE(categoriesHeldTwice(package).empty()) << package;

        // The storage lets it go: the retry packs the category's one file.
        fault.release();
        ASSERT_TRUE(pass());
        EXPECT_EQ(thread->pendingCount(), 0u);
        ASSERT_NE(packages(), stored);
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_EQ(filesOfCategoryIn(packages().back(), c.category), 1u);
        EXPECT_TRUE(categoriesHeldTwice(packages().back()).empty());
    }
}

// Whatever leaves two files of a category in the working directory, no
// package is made of it.
TEST_F(CategoryFiles, ADirectoryHoldingTwoFilesOfACategoryIsNotPacked) {
    thread->requestSave({ESaveKind::All});
    ASSERT_TRUE(pass());
    const std::vector<std::string> stored = packages();
    SSaveParamJob job;
    CSaveSecurityParam writer(job, thread->workDir(), own.state.getSecurityInfo());
    writer.setPackageDir(thread->packageDir());
    paramtest::writeFile(thread->workDir() + "/basicParam_crc1.json", "{}");
    testsupport::LogCapture log;
    EXPECT_EQ(writer.packParamDir(99, false), "");
    EXPECT_TRUE(writer.failed());
    EXPECT_TRUE(log.contains("two files of basicParam: not packed"));
    EXPECT_EQ(packages(), stored);
}

// A batch that failed says so once and claims no success; a batch that
// packs names what it saved.
TEST_F(CategoryFiles, ABatchTellsOneOutcome) {
    thread->requestSave({ESaveKind::All});
    ASSERT_TRUE(pass());
    FileFaultGuard full([this](EFileStep step, const std::string& path) {
        return step == EFileStep::Write && path.rfind(thread->packageDir() + "/", 0) == 0 ? ENOSPC : 0;
    });
    {
        testsupport::LogCapture log;
        thread->requestSave({ESaveKind::Basic});
        thread->requestSave({.kind = ESaveKind::OutputBoard, .slot = paramtest::kNetSlot, .boardType = 0x84});
        ASSERT_TRUE(pass());
        EXPECT_TRUE(log.contains("save batch failed"));
        EXPECT_FALSE(log.contains("save basic param"));
        EXPECT_FALSE(log.contains("save output board param"));
        EXPECT_FALSE(log.contains("had a failed write"));
    }
    full.release();
    testsupport::LogCapture log;
    ASSERT_TRUE(pass());
    EXPECT_EQ(log.count("save basic param"), 1u);
    EXPECT_EQ(log.count("save output board param"), 1u);
    EXPECT_FALSE(log.contains("save batch failed"));
}

// A restore or an import reports done only once its package is on disk:
// the save runs at once, without the quiet period or a back-off, and says
// whether its package was written.
TEST_F(CategoryFiles, ASaveAskedForAtOnceIsOnDiskWhenItReturns) {
    thread->start();
    setDeviceName("restored");
    // The clock stands still: no quiet period ever ends.
    ASSERT_TRUE(thread->saveAllParamNow());
    ASSERT_EQ(packages().size(), 1u);
    EXPECT_EQ(paramtest::deviceNameIn(packages().back()), "restored");

    setDeviceName("imported");
    {
        FileFaultGuard full([this](EFileStep step, const std::string& path) {
            return step == EFileStep::Write && path.rfind(thread->packageDir() + "/", 0) == 0 ? ENOSPC : 0;
        });
        EXPECT_FALSE(thread->saveAllParamNow());
        EXPECT_EQ(packages().size(), 1u);
        // Backing off now, yet a save asked for at once goes ahead and
        // fails again.
        EXPECT_FALSE(thread->saveAllParamNow());
    }
    EXPECT_TRUE(thread->saveAllParamNow());
    EXPECT_EQ(paramtest::deviceNameIn(packages().back()), "imported");
    thread->stop();
    EXPECT_FALSE(thread->saveAllParamNow()) << "a stopped thread answers at once";
}
