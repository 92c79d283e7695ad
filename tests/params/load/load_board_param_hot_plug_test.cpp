// The hot-plug load against the save thread's writes: a board plugged back
// while its save waits keeps the values the hosts were shown, the load
// reads the working directory under the writer's lock, a board whose file
// cannot be read is not saved over it, and no reader takes "the first" of
// two files of one board.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "params/BoardsTestSupport.h"
#include "params/load/LoadParam.h"
#include "params/mapping/BaseStoreParam.h"
#include "params/SaveTestFixture.h"
#include "support/LogCapture.h"
#include "util/FileUtils.h"
#include "model/state/DeviceSimulatorHelper.h"

using namespace paramtest;
using P = COpProcessorParamFile;

namespace {

// Whether a stored text holds a name as the writer writes it.
bool holds(const std::string& text, const std::string& name) {
    return text.find(CBaseStoreParam::stringToText(name)) != std::string::npos;
}

const SSaveRequest kPluggedBoard{.kind = ESaveKind::InputBoard, .slot = kInSlot, .boardType = 0x11};

class HotPlugLoad : public SaveFixture {
protected:
    void SetUp() override {
        SaveFixture::SetUp();
        installBoards(own.tree);
    }

    CVideoSource& pluggedSource() {
        return *own.tree.getInputPortSimulator(kInSlot, 0x11, 0, false)->getVideoSource();
    }

    void runBatch() {
        now += 3000;
        thread->runPendingIfReady();
    }
    std::string storedFile() const { return P::findInputBoardParamFile(kInSlot, 0x11, thread->workDir()); }
    void setInput(const std::string& name, uint16_t edidWidth) {
        pluggedSource().setName(name);
        SEdidInfo edid = pluggedSource().getEdid();
        edid.OGEDIDInfo_width = edidWidth;
        pluggedSource().setEdid(edid);
    }
    // A flaky connector: the board out and straight back in.
    void pullAndPlugBack() {
        applyRecord(own.tree, boardtest::record(kInSlot, 0x11, 0, false));
        ASSERT_EQ(own.tree.getInputBoardSimulator(kInSlot, 0x11, true), nullptr);
        using boardtest::InputEntry;
        applyRecord(own.tree, boardtest::inputRecord(kInSlot, {InputEntry{0x11, 0, 0, 0, 0, 0}, InputEntry{0x11, 1, 0, 0, 0, 0}}, 2));
        ASSERT_NE(own.tree.getInputBoardSimulator(kInSlot, 0x11, true), nullptr);
    }
    void plugLoad() { loadPluggedBoardParam(own.tree, &modelTurns, thread.get(), kPluggedBoard, thread->workDir()); }
    // A save of everything, from a board named "Before" to "After", held
    // inside its writes to the staging directory (the writer's claim held)
    // until releaseHeldSave().
    void startHeldSaveOfEverything() {
        setInput("Before", 800);
        thread->requestSave({ESaveKind::All});
        runBatch();
        setInput("After", 1280);
        thread->requestSave({ESaveKind::All});
        now += 3000;
        const std::string staging = thread->workDir() + "-staging";
        std::shared_future<void> released = m_release.get_future().share();
        m_holdInStaging = std::make_unique<FileFaultGuard>([this, staging, released](EFileStep step,
                                                                                      const std::string& path) {
            if (step == EFileStep::Write && path.rfind(staging, 0) == 0 && !m_held.exchange(true)) {
                m_writing.set_value();
                released.wait();
            }
            return 0;
        });
        m_saver = std::thread([this] { thread->runPendingIfReady(); });
        m_writing.get_future().wait();
    }
    void releaseHeldSave() {
        m_release.set_value();
        m_saver.join();
        m_holdInStaging.reset();
    }

private:
    std::promise<void> m_writing;
    std::promise<void> m_release;
    std::atomic<bool> m_held{false};
    std::unique_ptr<FileFaultGuard> m_holdInStaging;
    std::thread m_saver;
};

}  // namespace

// The name and EDID a host set are queued for saving (keyed by slot and
// type); the board is pulled and plugged back before the batch: the load
// leaves them, and the batch stores them. The same when the plug comes while
// the batch is under way (its snapshot not yet taken).
TEST_F(HotPlugLoad, ABoardPluggedBackWhileItsSaveWaitsKeepsTheValuesHostsWereShown) {
    for (const bool underWay : {false, true}) {
        SCOPED_TRACE(underWay ? "batch under way" : "batch queued");
        setInput("Stored", 800);
        thread->requestSave(kPluggedBoard);
        runBatch();
        ASSERT_TRUE(holds(readFile(storedFile()), "Stored"));

        setInput(underWay ? "Stage right" : "Stage left", 1280);
        thread->requestSave(kPluggedBoard);
        if (!underWay) {
            pullAndPlugBack();
            plugLoad();
            runBatch();
        } else {
            // The plug reaction runs between the batch's take and its snapshot.
            bool plugged = false;
            LoopAs held(*this, [&](const std::function<void()>& work) {
                if (!plugged) {
                    plugged = true;
                    pullAndPlugBack();
                    plugLoad();
                }
                work();
                return true;
            });
            runBatch();
            EXPECT_TRUE(plugged);
        }
        const std::string shown = underWay ? "Stage right" : "Stage left";
        EXPECT_EQ(pluggedSource().getName(), shown);
        EXPECT_EQ(val(pluggedSource().getEdid().OGEDIDInfo_width), 1280);
        EXPECT_TRUE(holds(readFile(storedFile()), shown));
        EXPECT_FALSE(holds(readFile(storedFile()), "Stored"));
    }
}

// With no save pending, a plugged board gets its stored settings.
TEST_F(HotPlugLoad, ABoardPluggedWithNoSavePendingGetsItsStoredSettings) {
    setInput("Stored", 800);
    thread->requestSave(kPluggedBoard);
    runBatch();
    setInput("Defaults", 0);
    plugLoad();
    EXPECT_EQ(pluggedSource().getName(), "Stored");
    EXPECT_EQ(val(pluggedSource().getEdid().OGEDIDInfo_width), 800);
}

// A save of everything holds the writer's lock while it writes and swaps the
// working directory: the plug's read waits for it and then reads the new
// directory, never the half-swapped one.
TEST_F(HotPlugLoad, APlugDuringASaveOfEverythingReadsTheDirectoryOnceItIsSwapped) {
    startHeldSaveOfEverything();
    std::future<SStoredBoardFile> read =
        std::async(std::launch::async, [this] { return thread->readStoredBoardFile(kPluggedBoard); });
    // Silence expected: the reader waits for the writer's lock.
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    releaseHeldSave();
    const SStoredBoardFile file = read.get();
    ASSERT_EQ(file.state, SStoredBoardFile::EState::Read);
    EXPECT_TRUE(holds(file.text, "After"));
    EXPECT_EQ(file.path, storedFile());
}

// The loop never waits for a save's writes: a read asked with a way to be
// called again finds the directory held, returns at once as deferred (while
// the writer still holds it), and the read done again after the swap gets
// the new file.
TEST_F(HotPlugLoad, APlugOnTheLoopDuringASaveIsDeferredUntilTheWritesEnd) {
    startHeldSaveOfEverything();
    const SStoredBoardFile deferred = thread->readStoredBoardFile(kPluggedBoard, [] {});
    EXPECT_EQ(deferred.state, SStoredBoardFile::EState::Deferred);
    releaseHeldSave();
    const SStoredBoardFile file = thread->readStoredBoardFile(kPluggedBoard, [] {});
    ASSERT_EQ(file.state, SStoredBoardFile::EState::Read);
    EXPECT_TRUE(holds(file.text, "After"));
}

// Video 1 named and saved; a factory reset shown to the hosts clears it; video
// 0 named anew; the board is pulled out before the reset's save of
// everything, which supersedes the board's own save. The file written holds
// what the hosts were shown, whether the board comes back after the batch or
// while it is under way (its save then pending), and after a restart.
TEST_F(HotPlugLoad, ASaveOfEverythingWithABoardOutStoresWhatTheHostsWereShown) {
    CVideoSource& second = *own.tree.getInputPortSimulator(kInSlot, 0x11, 1, false)->getVideoSource();
    for (const bool underWay : {false, true}) {
        SCOPED_TRACE(underWay ? "plugged while the batch is under way" : "plugged after the batch");
        setInput("", 0);
        second.setName("OLD-1");
        thread->requestSave(kPluggedBoard);
        runBatch();
        ASSERT_TRUE(holds(readFile(storedFile()), "OLD-1"));

        (void)own.state.resetDeviceParam(true, true, true, true, true);
        ASSERT_EQ(second.getName(), "");
        pluggedSource().setName("NEW-0");
        thread->requestSave(kPluggedBoard);
        thread->requestSave({ESaveKind::All});
        applyRecord(own.tree, boardtest::record(kInSlot, 0x11, 0, false));  // pulled out
        if (!underWay) {
            runBatch();
            pullAndPlugBack();
            plugLoad();
        } else {
            bool plugged = false;
            LoopAs held(*this, [&](const std::function<void()>& work) {
                work();  // the snapshot, with the board out
                if (!plugged) {
                    plugged = true;
                    pullAndPlugBack();
                    testsupport::LogCapture log;
                    plugLoad();
                    EXPECT_TRUE(log.contains("its save is pending, the values the hosts were shown are kept"));
                }
                return true;
            });
            runBatch();
            EXPECT_TRUE(plugged);
        }
        EXPECT_EQ(pluggedSource().getName(), "NEW-0");
        EXPECT_EQ(second.getName(), "");
        const std::string stored = readFile(storedFile());
        EXPECT_TRUE(holds(stored, "NEW-0"));
        EXPECT_FALSE(holds(stored, "OLD-1"));

        // A restart: the package brings back what the hosts were shown.
        pluggedSource().setName("Defaults");
        second.setName("Defaults");
        ASSERT_TRUE(powerOn());
        EXPECT_EQ(pluggedSource().getName(), "NEW-0");
        EXPECT_EQ(second.getName(), "");
    }
}

// The same pull and save of everything, whose batch fails (the disk refuses
// its writes) and is tried again after the back-off: the board's own save,
// superseded in that batch, waits with it, so the board plugged back during
// the back-off keeps what the hosts were shown (not its older file), and
// the batch tried again stores that.
TEST_F(HotPlugLoad, ABoardPluggedBackAfterAFailedSaveOfEverythingKeepsTheValuesHostsWereShown) {
    setInput("OLD", 800);
    thread->requestSave(kPluggedBoard);
    runBatch();
    ASSERT_TRUE(holds(readFile(storedFile()), "OLD"));

    setInput("NEW", 1280);
    thread->requestSave(kPluggedBoard);
    thread->requestSave({ESaveKind::All});
    applyRecord(own.tree, boardtest::record(kInSlot, 0x11, 0, false));  // pulled out
    {
        const FileFaultGuard refused([](EFileStep step, const std::string&) { return step == EFileStep::Write ? EIO : 0; });
        runBatch();
    }
    ASSERT_TRUE(holds(readFile(storedFile()), "OLD"));
    pullAndPlugBack();
    plugLoad();
    EXPECT_EQ(pluggedSource().getName(), "NEW");
    EXPECT_EQ(val(pluggedSource().getEdid().OGEDIDInfo_width), 1280);

    now += 10 * 60 * 1000;  // past the longest back-off
    thread->runPendingIfReady();
    EXPECT_TRUE(holds(readFile(storedFile()), "NEW"));
}

// The board is not in the chassis at the start; a save of everything
// carries its stored file over and swaps the working directory; the board
// is plugged while the batch is held at each step of the swap. The plug
// reads the stored file at once, so the hosts never see the defaults over
// it, and a later save of the board (a new EDID) keeps the name.
TEST_F(HotPlugLoad, ABoardPluggedDuringTheSwapOfASaveOfEverythingGetsItsStoredFile) {
    const std::string work = thread->workDir();
    struct Step {
        const char* what;
        EFileStep step;
        std::string path;  // the hook's path the batch is held at (its start; the whole source of a rename)
    };
    const Step steps[] = {
        {"while staging is written", EFileStep::Write, work + "-staging/basicParam"},
        {"between the two renames", EFileStep::Rename, work + "-staging"},
        {"while the replaced directory is removed", EFileStep::Remove, work + "-previous/"},
    };
    const auto holdsAt = [](const Step& at, EFileStep step, const std::string& path) {
        if (step != at.step) return false;
        return step == EFileStep::Rename ? path == at.path : path.rfind(at.path, 0) == 0;
    };
    for (const Step& at : steps) {
        SCOPED_TRACE(at.what);
        setInput("Stored", 800);
        thread->requestSave(kPluggedBoard);
        runBatch();
        own.tree.removeSubBoard(kInSlot, 0x11);  // not in the chassis

        thread->requestSave({ESaveKind::All});
        now += 3000;
        std::promise<void> reached;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> held{false};
        FileFaultGuard hold([&](EFileStep step, const std::string& path) {
            if (holdsAt(at, step, path) && !held.exchange(true)) {
                reached.set_value();
                released.wait();
            }
            return 0;
        });
        std::thread saver([this] { thread->runPendingIfReady(); });
        reached.get_future().wait();

        using boardtest::InputEntry;
        applyRecord(own.tree, boardtest::inputRecord(kInSlot, {InputEntry{0x11, 0, 0, 0, 0, 0}, InputEntry{0x11, 1, 0, 0, 0, 0}}, 2));
        ASSERT_EQ(pluggedSource().getName(), "");
        plugLoad();
        EXPECT_EQ(pluggedSource().getName(), "Stored");
        EXPECT_EQ(val(pluggedSource().getEdid().OGEDIDInfo_width), 800);

        release.set_value();
        saver.join();
        hold.release();
        EXPECT_EQ(thread->failedBatchCount(), 0u);
        ASSERT_TRUE(holds(readFile(storedFile()), "Stored"));

        setInput("Stored", 1920);  // a new EDID, saved
        thread->requestSave(kPluggedBoard);
        runBatch();
        pluggedSource().setName("Defaults");
        ASSERT_TRUE(powerOn());
        EXPECT_EQ(pluggedSource().getName(), "Stored");
        EXPECT_EQ(val(pluggedSource().getEdid().OGEDIDInfo_width), 1920);
    }
}

// A stored file that cannot be read: the board keeps what it holds, and
// neither its own save nor a save of everything writes over the file; once
// it reads again, the board loads it and saves go on.
TEST_F(HotPlugLoad, ABoardWhoseFileCannotBeReadIsNotSavedOverIt) {
    setInput("Stored", 800);
    thread->requestSave(kPluggedBoard);
    runBatch();
    const std::string path = storedFile();
    const std::string stored = readFile(path);
    setInput("Defaults", 0);
    {
        FileFaultGuard unreadable([&path](EFileStep step, const std::string& p) {
            return step == EFileStep::Read && p == path ? EIO : 0;
        });
        testsupport::LogCapture log;
        plugLoad();
        EXPECT_TRUE(log.contains("its stored file could not be read"));
    }
    EXPECT_EQ(pluggedSource().getName(), "Defaults");
    thread->requestSave(kPluggedBoard);
    runBatch();
    EXPECT_EQ(storedFile(), path);
    EXPECT_EQ(readFile(path), stored);
    thread->requestSave({ESaveKind::All});
    runBatch();
    ASSERT_FALSE(storedFile().empty());
    EXPECT_EQ(readFile(storedFile()), stored);

    plugLoad();  // readable again
    EXPECT_EQ(pluggedSource().getName(), "Stored");
    setInput("New", 640);
    thread->requestSave(kPluggedBoard);
    runBatch();
    EXPECT_TRUE(holds(readFile(storedFile()), "New"));
}

// Two files claim the board: neither is taken, the board keeps what it holds.
TEST_F(HotPlugLoad, TwoFilesOfOneBoardAreNeitherTaken) {
    setInput("Stored", 800);
    thread->requestSave(kPluggedBoard);
    runBatch();
    writeFile(thread->workDir() + "/inputBoard/s16b17param_crc1.json", "{}");
    setInput("Live", 0);
    plugLoad();
    EXPECT_EQ(pluggedSource().getName(), "Live");
    EXPECT_EQ(thread->readStoredBoardFile(kPluggedBoard).state, SStoredBoardFile::EState::Unreadable);
}

// A category's files are named by the whole category name: board 6's file is
// none of board 16's, so neither finding nor removing one touches the other.
TEST(CategoryFileNames, ABoardsNameWithinAnotherBoardsNameIsNotItsFile) {
    testsupport::TempDataRoot root;
    const std::string dir = root.at("/inputBoard");
    root.writeFile("/inputBoard/s16b17param_crc11.json", "{}");
    root.writeFile("/inputBoard/s6b17param_crc22.json", "{}");
    EXPECT_EQ(P::findJsonFile("s6b17param", dir), dir + "/s6b17param_crc22.json");
    EXPECT_EQ(P::listCategoryFiles("s6b17param", dir).size(), 1u);
    ASSERT_TRUE(P::removeJsonFiles("s6b17param", dir, dir + "/s6b17param_crc22.json"));
    EXPECT_TRUE(isRegularFile(dir + "/s16b17param_crc11.json"));
    ASSERT_TRUE(P::removeJsonFiles("s6b17param", dir));
    EXPECT_TRUE(isRegularFile(dir + "/s16b17param_crc11.json"));
    EXPECT_FALSE(isRegularFile(dir + "/s6b17param_crc22.json"));
}
