// Board files through the save thread and the loaders: one file per board,
// the one-board (hot-plug) load from the working directory, the load of all
// board files of a package, and files that must not change a board.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/loop/LoopThread.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "params/save/BaseSaveParam.h"
#include "params/BoardsTestSupport.h"
#include "params/load/LoadParam.h"
#include "params/SaveTestFixture.h"
#include "platform/LoopThreadMark.h"
#include "support/LogCapture.h"
#include "util/FileUtils.h"
#include "model/state/DeviceSimulatorHelper.h"

using namespace paramtest;
using P = COpProcessorParamFile;

namespace {

class BoardFiles : public SaveFixture {
protected:
    void SetUp() override {
        SaveFixture::SetUp();
        installBoards(own.tree);
    }

    CVideoSource& inputSource() {
        return *own.tree.getInputPortSimulator(kInSlot, 0x11, 0, false)->getVideoSource();
    }
    CNetportSimulator& firstNetport() { return *own.tree.getNetportSimulator(kNetSlot, 0x84, 0, false); }
    template <typename Loader, typename... Args>
    bool runLoader(Args&&... args) {
        Loader loader(own.tree, &modelTurns, std::forward<Args>(args)...);
        return loader.loadParam();
    }
    void runBatch() {
        now += 3000;
        thread->runPendingIfReady();
    }
    std::string inputFile(uint16_t slot, uint8_t type) const {
        return P::findInputBoardParamFile(slot, type, thread->workDir());
    }
    void setInput(const std::string& name, uint16_t edidWidth) {
        inputSource().setName(name);
        SEdidInfo edid = inputSource().getEdid();
        edid.OGEDIDInfo_width = edidWidth;
        inputSource().setEdid(edid);
    }
};

}  // namespace

TEST_F(BoardFiles, EachBoardJobReplacesOnlyThatBoardsFile) {
    thread->requestSave({.kind = ESaveKind::InputBoard, .slot = kInSlot, .boardType = 0x11});
    thread->requestSave({.kind = ESaveKind::InputBoard, .slot = kIpSlot, .boardType = 0x24});
    runBatch();
    const std::string ipFile = inputFile(kIpSlot, 0x24);
    const std::string first = inputFile(kInSlot, 0x11);
    ASSERT_FALSE(ipFile.empty());
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.find("/inputBoard/s16b17param_crc"), std::string::npos) << first;

    setInput("Stage left", 1280);
    thread->requestSave({.kind = ESaveKind::InputBoard, .slot = kInSlot, .boardType = 0x11});
    runBatch();
    EXPECT_EQ(P::listFiles("s16b17param", "json", thread->workDir() + "/inputBoard").size(), 1u);
    EXPECT_NE(inputFile(kInSlot, 0x11), first);
    EXPECT_EQ(inputFile(kIpSlot, 0x24), ipFile);
    EXPECT_EQ(P::getFileCrc(inputFile(kInSlot, 0x11)), P::parseFileCrc(inputFile(kInSlot, 0x11)));
}

TEST_F(BoardFiles, APluggedBoardRegainsItsStoredSettings) {
    setInput("Stage left", 1280);
    firstNetport().setArea(SOutputPortArea{5, 6, 700, 300, 0});
    thread->requestSave({.kind = ESaveKind::InputBoard, .slot = kInSlot, .boardType = 0x11});
    thread->requestSave({.kind = ESaveKind::OutputBoard, .slot = kNetSlot, .boardType = 0x84});
    runBatch();

    inputSource() = CVideoSource(0x11);
    firstNetport().setArea(SOutputPortArea{});
    testsupport::LogCapture log;
    EXPECT_TRUE(runLoader<CLoadInputBoardParam>(thread->workDir(), kInSlot, uint8_t{0x11}));
    EXPECT_TRUE(runLoader<CLoadOutputBoardParam>(thread->workDir(), kNetSlot, uint8_t{0x84}));
    EXPECT_EQ(inputSource().getName(), "Stage left");
    EXPECT_EQ(val(inputSource().getEdid().OGEDIDInfo_width), 1280);
    EXPECT_EQ(val(firstNetport().getArea().width), 700u);
    EXPECT_TRUE(log.contains("load input board finish"));
    EXPECT_TRUE(log.contains("load output board finish"));
}

TEST_F(BoardFiles, MissingOrBadFilesLeaveTheBoardUntouched) {
    setInput("Stage left", 1280);
    thread->requestSave({.kind = ESaveKind::InputBoard, .slot = kInSlot, .boardType = 0x11});
    runBatch();
    const std::string file = inputFile(kInSlot, 0x11);
    ASSERT_FALSE(file.empty());
    const std::string good = readFile(file);
    nlohmann::json wrongType = nlohmann::json::parse(good);
    wrongType["videoInputBoardInfo"]["videoInfo"][1]["videoEDID"]["videoEDID_width"] = "wide";
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"not JSON", "{\"videoInputBoardInfo\":"},
        {"a wrong type", wrongType.dump()},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, c.content);
        inputSource().setName("Live");
        EXPECT_FALSE(runLoader<CLoadInputBoardParam>(thread->workDir(), kInSlot, uint8_t{0x11}));
        EXPECT_FALSE(runLoader<CLoadInputBoardParam>(thread->workDir()));
        EXPECT_EQ(inputSource().getName(), "Live");
    }

    testsupport::LogCapture log;
    EXPECT_FALSE(runLoader<CLoadInputBoardParam>(thread->workDir(), kNoBoardSlot, uint8_t{0x11}));
    EXPECT_TRUE(log.contains("loadParam: no input board param in file, slot=19, boardType=17"));
    EXPECT_FALSE(runLoader<CLoadOutputBoardParam>(thread->workDir(), kNoBoardSlot, uint8_t{0x84}));
    EXPECT_TRUE(log.contains("loadParam: no output board param in file, slot=19, boardType=132"));
    const std::string empty = root.path() + "/empty";
    EXPECT_TRUE(runLoader<CLoadInputBoardParam>(empty));
    EXPECT_TRUE(runLoader<CLoadOutputBoardParam>(empty));
    // Loads only read: the save thread swaps whole working directories.
    EXPECT_FALSE(runLoader<CLoadInputBoardParam>(empty, kInSlot, uint8_t{0x11}));
    EXPECT_FALSE(runLoader<CLoadPreviewBoardParam>(empty));
    EXPECT_FALSE(isDirectory(empty));
}

// A host's change, then the board pulled out before its save's snapshot: the
// model keeps the pulled board's record, and its file is written with the
// values the hosts were shown, the older one removed.
TEST_F(BoardFiles, ABoardPulledAtTheSnapshotIsWrittenWithTheValuesItHolds) {
    thread->requestSave({.kind = ESaveKind::OutputBoard, .slot = kNetSlot, .boardType = 0x84});
    runBatch();
    const std::string older = P::findOutputBoardParamFile(kNetSlot, 0x84, thread->workDir());
    ASSERT_FALSE(older.empty());
    ASSERT_EQ(firstNetport().getBackup(), 0);

    firstNetport().setBackup(1);
    applyRecord(own.tree, boardtest::record(kNetSlot, 0x84, 0, false));  // pulled out
    SSaveParamJob job;
    job.type = ESaveParamType_OutputBoard;
    job.outputBoards.push_back(SBoardKey{kNetSlot, 0x84});
    auto writer = makeSaveParamWriter(job, thread->workDir(), own.state);
    writer->takeSnapshot();
    writer->saveParam(false, 0);
    EXPECT_FALSE(writer->failed());
    const std::string file = P::findOutputBoardParamFile(kNetSlot, 0x84, thread->workDir());
    ASSERT_FALSE(file.empty());
    EXPECT_NE(file, older);
    EXPECT_FALSE(isRegularFile(older));
    const nlohmann::json doc = nlohmann::json::parse(readFile(file));
    EXPECT_EQ(doc["outputBoardInfo"]["portInfo"][0]["netportBackup"], 1);
}

// A job thread asks for board saves while the test's thread is the bound
// main loop: the request walks no board list (a walk off the loop aborts a
// debug build); the batch's snapshot, taken on the loop, lists the output
// boards present then and passes over a board that is gone, and a batch
// left with nothing to write writes no package. Run in a child process, so
// that the rest of the suite stays unbound.
TEST_F(BoardFiles, AJobAsksForBoardSavesAndTheLoopListsTheBoards) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            loopthread::bindCurrent();
            // The batch runs here, on the loop's thread, for the test's sake
            // (the service's save thread posts its snapshot there): its file
            // writes are not what this test looks at.
            platform::markLoopThread(std::thread::id());
            auto fromJob = [this](std::vector<SSaveRequest> requests) {
                std::thread job([&] {
                    for (const SSaveRequest& request : requests) thread->requestSave(request);
                });
                job.join();
            };
            fromJob({{ESaveKind::OutputBoards},
                     {.kind = ESaveKind::InputBoard, .slot = kInSlot, .boardType = 0x11},
                     {.kind = ESaveKind::InputBoard, .slot = kNoBoardSlot, .boardType = 0x11}});
            runBatch();
            const bool written = thread->packageCount() == 1 && !inputFile(kInSlot, 0x11).empty() &&
                                 inputFile(kNoBoardSlot, 0x11).empty() &&
                                 !P::findOutputBoardParamFile(kNetSlot, 0x84, thread->workDir()).empty() &&
                                 !P::findOutputBoardParamFile(kFiberSlot, 0x87, thread->workDir()).empty();
            if (!written) std::_Exit(2);
            // Only a board that is not there: nothing to write, no package.
            fromJob({{.kind = ESaveKind::OutputBoard, .slot = kNoBoardSlot, .boardType = 0x84}});
            runBatch();
            std::_Exit(thread->pendingCount() == 0 && thread->packageCount() == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BoardFiles, APackageCarriesEveryBoardAndThePowerOnLoadRestoresThem) {
    setInput("Stage left", 1280);
    firstNetport().setArea(SOutputPortArea{5, 6, 700, 300, 0});
    thread->requestSave({ESaveKind::All});
    runBatch();
    const std::string package = thread->lastPackage();
    ASSERT_FALSE(package.empty());
    size_t inputFiles = 0, outputFiles = 0;
    for (const auto& [name, content] : zipContents(package)) {
        inputFiles += name.rfind("inputBoard/", 0) == 0 ? 1 : 0;
        outputFiles += name.rfind("outputBoard/", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(inputFiles, 3u);   // HDMI, IP and the board without ports
    EXPECT_EQ(outputFiles, 2u);  // netport and fibre boards

    inputSource() = CVideoSource(0x11);
    firstNetport().setArea(SOutputPortArea{});
    ASSERT_TRUE(powerOn());
    EXPECT_EQ(inputSource().getName(), "Stage left");
    EXPECT_EQ(val(firstNetport().getArea().width), 700u);
}

TEST_F(BoardFiles, ASaveOfEverythingKeepsTheFilesOfBoardsPulledOut) {
    setInput("Stage left", 1280);
    firstNetport().setArea(SOutputPortArea{5, 6, 700, 300, 0});
    thread->requestSave({ESaveKind::All});
    runBatch();
    const std::string inFile = inputFile(kInSlot, 0x11);
    const std::string outFile = P::findOutputBoardParamFile(kNetSlot, 0x84, thread->workDir());
    ASSERT_FALSE(inFile.empty());
    ASSERT_FALSE(outFile.empty());
    const std::map<std::string, std::string> stored = {
        {"inputBoard/" + inFile.substr(inFile.rfind('/') + 1), readFile(inFile)},
        {"outputBoard/" + outFile.substr(outFile.rfind('/') + 1), readFile(outFile)}};

    // Both boards pulled out while everything is saved.
    own.tree.removeSubBoard(kInSlot, 0x11);
    own.tree.removeSubBoard(kNetSlot, 0x84);
    const std::string first = thread->lastPackage();
    thread->requestSave({ESaveKind::All});
    runBatch();
    ASSERT_NE(thread->lastPackage(), first);
    const auto files = zipContents(thread->lastPackage());
    for (const auto& [name, content] : stored) {
        ASSERT_EQ(files.count(name), 1u) << name;
        EXPECT_EQ(files.at(name), content) << name;
    }

    // Plugged back, they get their settings from the working directory.
    installBoards(own.tree);
    EXPECT_TRUE(runLoader<CLoadInputBoardParam>(thread->workDir(), kInSlot, uint8_t{0x11}));
    EXPECT_TRUE(runLoader<CLoadOutputBoardParam>(thread->workDir(), kNetSlot, uint8_t{0x84}));
    EXPECT_EQ(inputSource().getName(), "Stage left");
    EXPECT_EQ(val(firstNetport().getArea().width), 700u);
}
