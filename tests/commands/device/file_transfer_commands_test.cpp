// Main-board files in pieces (0x0006) and the file notices (0x1C01, 0x1C03):
// only a whole, checked program is installed; the project file reads back;
// the notices start their jobs or refuse.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <thread>

#include "commands/device/FileTransferCommands.h"
#include "core/router/FrameParser.h"
#include "core/logging/LogBudget.h"
#include "commands/files_TestSupport.h"
#include "platform/LoopThreadMark.h"
#include "platform/Platform.h"
#include "support/FileStepThreads.h"
#include "support/LogCapture.h"
#include "upgrade/FlashOperator.h"
#include "util/FileUtils.h"

using namespace filestest;

namespace {

constexpr uint8_t kFileStart = 0x21, kFileWrite256 = 0x85, kFileWrite1024 = 0x86, kFileRead256 = 0x43, kFileRead1024 = 0x44,
                  kFileCheck = 0x04;

std::vector<uint8_t> boardFilePiece(uint8_t op, uint32_t address, uint32_t length, const std::vector<uint8_t>& data = {},
                           uint8_t boardType = 0xF0, uint8_t target = 4) {
    std::vector<uint8_t> p(23, 0);
    p[2] = boardType;
    p[6] = target;
    p[14] = op;
    const auto a = bytesLe32(address), l = bytesLe32(length);
    std::copy(a.begin(), a.end(), p.begin() + 15);
    std::copy(l.begin(), l.end(), p.begin() + 19);
    return concat(p, data);
}

std::vector<uint8_t> seededBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

uint32_t zlibCrc32Of(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

struct FileTransferTest : FilesTest {
    std::vector<FrameWrapperPtr> send(const std::vector<uint8_t>& payload) {
        return harness.send(frame(0x0006, 0x00, payload));
    }
    std::string program() const { return root.readFile("/system/bin/corvad"); }
    // The file work waits for the worker pool: run it on a thread of its
    // own, as a pool thread would.
    void runProgramWork() {
        std::thread pool([this] { core.runTaskJobs(); });
        pool.join();
    }
    // A read-back: its answers once the lane has run it.
    std::vector<FrameWrapperPtr> readBack(const std::vector<uint8_t>& payload) {
        EXPECT_TRUE(send(payload).empty()) << "answered before the lane ran";
        runProgramWork();
        return harness.answers();
    }
};

}  // namespace

TEST_F(FileTransferTest, OnlyAWholeCheckedProgramIsInstalled) {
    const std::vector<uint8_t> image = seededBytes(3072, 7);
    const auto part = [&](int i) { return std::vector<uint8_t>(image.begin() + i * 1024, image.begin() + (i + 1) * 1024); };
    struct Case {
        const char* name;
        int pieces;             // whole 1024-byte pieces sent
        bool shortThird;        // the third piece carries 1000 bytes only
        uint32_t crcXor;        // spoils the expected CRC
        bool renameFails;       // the program's place cannot be taken
        bool installed;
    };
    const Case cases[] = {
        {"good", 3, false, 0, false, true},
        {"wrong crc", 3, false, 1, false, false},
        {"a fourth piece", 4, false, 0, false, false},
        {"a short piece", 2, true, 0, false, false},
        {"rename refused", 3, false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root.at("/system/bin"));
        if (c.renameFails) {
            root.writeFile("/system/bin/corvad/keep", "x");  // a directory that is not empty
        } else {
            root.writeFile("/system/bin/corvad", "old");
        }
        std::filesystem::remove(root.at("/shell-commands.log"));
        send(boardFilePiece(kFileStart, 0, 0));
        for (int i = 0; i < c.pieces; ++i) send(boardFilePiece(kFileWrite1024, 1024u * i, 1024, part(i % 3)));
        if (c.shortThird) {
            std::vector<uint8_t> cut = part(2);
            cut.resize(1000);
            send(boardFilePiece(kFileWrite1024, 2048, 1024, cut));
        }
        EXPECT_TRUE(send(boardFilePiece(kFileCheck, 0, 3072, bytesLe32(zlibCrc32Of(image) ^ c.crcXor))).empty());
        runProgramWork();
        if (c.installed) {
            EXPECT_EQ(program(), std::string(image.begin(), image.end()));
            EXPECT_FALSE(std::filesystem::exists(root.at("/system/bin/corvadTemp")));
            EXPECT_EQ(platform::recordedShellCommands(),
                      (std::vector<std::string>{"mount -o rw,remount /", "mount -o ro,remount /", "sync"}));
        } else if (!c.renameFails) {
            EXPECT_EQ(program(), "old");
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(root.at("/system/bin/corvad")));
        }
    }
}

// A host that repeats the start of a program transfer costs one remount
// of "/" for the whole transfer, and no shell command runs on the thread
// that handles the frames; "/" goes back read-only, with a sync, once the
// checked program is in place.
TEST_F(FileTransferTest, AProgramTransferRemountsOnceAndOffTheHandlingThread) {
    const std::vector<uint8_t> image = seededBytes(1024, 13);
    root.writeFile("/system/bin/corvad", "old");
    for (int i = 0; i < 100; ++i) send(boardFilePiece(kFileStart, 0, 16));
    EXPECT_TRUE(platform::recordedShellCommands().empty());
    runProgramWork();
    EXPECT_EQ(platform::recordedShellCommands(), std::vector<std::string>{"mount -o rw,remount /"});

    send(boardFilePiece(kFileWrite1024, 0, 1024, image));
    send(boardFilePiece(kFileCheck, 0, 1024, bytesLe32(zlibCrc32Of(image))));
    for (int i = 0; i < 100; ++i) send(boardFilePiece(kFileStart, 0, 16));
    EXPECT_EQ(platform::recordedShellCommands().size(), 1u);
    runProgramWork();
    EXPECT_EQ(program(), std::string(image.begin(), image.end()));
    EXPECT_EQ(platform::recordedShellCommands(),
              (std::vector<std::string>{"mount -o rw,remount /", "mount -o ro,remount /", "sync",
                                        "mount -o rw,remount /"}));
}

// What waits for the program's lane is one program's worth: a piece past
// it is dropped; the room comes back as the lane runs.
TEST_F(FileTransferTest, PiecesPastOneProgramWaitingAreDropped) {
    const std::vector<uint8_t> piece = seededBytes(1024, 17);
    send(boardFilePiece(kFileStart, 0, 0));
    constexpr uint32_t kPieces = CFlashOperator::kQueuedBytesMax / 1024;
    for (uint32_t i = 0; i <= kPieces; ++i) send(boardFilePiece(kFileWrite1024, 0, 1024, piece));
    EXPECT_EQ(context.flash.droppedOperations(), 1u);
    runProgramWork();
    EXPECT_EQ(root.readFile("/system/bin/corvadTemp").size(), CFlashOperator::kQueuedBytesMax);

    send(boardFilePiece(kFileStart, 0, 0));
    send(boardFilePiece(kFileWrite1024, 0, 1024, piece));
    EXPECT_EQ(context.flash.droppedOperations(), 1u);
    runProgramWork();
    EXPECT_EQ(root.readFile("/system/bin/corvadTemp").size(), 1024u);
}

// The check's result bytes, as the operator keeps them.
TEST(FlashOperator, ASecondCheckWithoutAStartDoesNotMatch) {
    testsupport::TempDataRoot root;
    testsupport::FakeCoreServices core;
    const std::vector<uint8_t> data = seededBytes(256, 3);
    CFlashOperator flash(core.poolRunner());
    const auto run = [&](const std::vector<uint8_t>& p) {
        flash.writeFlashFile(p.data(), p.size());
        core.runTaskJobs();
    };
    run(boardFilePiece(kFileStart, 0xA00000, 0));
    EXPECT_TRUE(flash.started());
    run(boardFilePiece(kFileWrite256, 0xA00000, 256, data));
    EXPECT_FALSE(flash.started());
    run(boardFilePiece(kFileCheck, 0xA00000, 256, bytesLe32(zlibCrc32Of(data))));
    EXPECT_TRUE(flash.checkDone());
    EXPECT_TRUE(flash.crcMatched());
    run(boardFilePiece(kFileCheck, 0xA00000, 256, bytesLe32(zlibCrc32Of(data))));
    EXPECT_TRUE(flash.checkDone());
    EXPECT_FALSE(flash.crcMatched());
}

TEST_F(FileTransferTest, TheProjectFileReadsBackWithinItsWindowOnly) {
    const std::vector<uint8_t> data = seededBytes(512, 11);
    send(boardFilePiece(kFileStart, 0xA00000, 0x100000));
    send(boardFilePiece(kFileWrite256, 0xA00000, 256, std::vector<uint8_t>(data.begin(), data.begin() + 256)));
    send(boardFilePiece(kFileWrite256, 0xA00100, 256, std::vector<uint8_t>(data.begin() + 256, data.end())));
    send(boardFilePiece(kFileCheck, 0xA00000, 512, bytesLe32(zlibCrc32Of(data))));
    runProgramWork();
    EXPECT_EQ(root.readFile("/data/local/PavoProject"), std::string(data.begin(), data.end()));

    const auto answers = readBack(boardFilePiece(kFileRead256, 0xA00100, 256));
    ASSERT_EQ(answers.size(), 1u);
    const std::vector<uint8_t> got = readstest::bytesOf(answers[0]);
    ASSERT_EQ(got.size(), 264u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 7), (std::vector<uint8_t>{7, 0, 0, 0x08, 0x01, 0, 0}));
    EXPECT_EQ(got[7], readstest::answerChecksum(got));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 8, got.end()), std::vector<uint8_t>(data.begin() + 256, data.end()));

    // Nothing reads the program window, the window's edge or the other boards.
    EXPECT_TRUE(readBack(boardFilePiece(kFileRead256, 0x100, 256)).empty());
    EXPECT_TRUE(readBack(boardFilePiece(kFileRead256, 0xAFFF01, 256)).empty());
    EXPECT_TRUE(readBack(boardFilePiece(kFileRead256, 0xA00100, 256, {}, 0x10)).empty());
    EXPECT_TRUE(readBack(boardFilePiece(kFileRead256, 0xA00100, 256, {}, 0xF0, 3)).empty());
}

// A project transfer abandoned after a piece leaves the installed file, and
// what reads back, as they were; a checked transfer replaces both.
TEST_F(FileTransferTest, AnAbandonedProjectTransferKeepsTheInstalledFile) {
    const std::vector<uint8_t> good = seededBytes(2048, 21);
    const std::vector<uint8_t> next = seededBytes(2048, 22);
    root.writeFile("/data/local/PavoProject", std::string(good.begin(), good.end()));
    const auto readSecondPiece = [&] {
        const auto answers = readBack(boardFilePiece(kFileRead1024, 0xA00400, 1024));
        if (answers.size() != 1) return std::vector<uint8_t>{};
        const std::vector<uint8_t> got = readstest::bytesOf(answers[0]);
        return std::vector<uint8_t>(got.begin() + 8, got.end());
    };
    const auto piece = [&](int i) { return std::vector<uint8_t>(next.begin() + i * 1024, next.begin() + (i + 1) * 1024); };

    send(boardFilePiece(kFileStart, 0xA00000, 0x100000));
    send(boardFilePiece(kFileWrite1024, 0xA00000, 1024, piece(0)));
    EXPECT_EQ(readSecondPiece(), std::vector<uint8_t>(good.begin() + 1024, good.end()));
    EXPECT_EQ(root.readFile("/data/local/PavoProject"), std::string(good.begin(), good.end()));

    send(boardFilePiece(kFileStart, 0xA00000, 0x100000));
    send(boardFilePiece(kFileWrite1024, 0xA00000, 1024, piece(0)));
    send(boardFilePiece(kFileWrite1024, 0xA00400, 1024, piece(1)));
    send(boardFilePiece(kFileCheck, 0xA00000, 2048, bytesLe32(zlibCrc32Of(next))));
    runProgramWork();
    EXPECT_TRUE(context.flash.crcMatched());
    EXPECT_EQ(root.readFile("/data/local/PavoProject"), std::string(next.begin(), next.end()));
    EXPECT_EQ(readSecondPiece(), piece(1));

    // A read-back sent right after a check waits behind it: it reads the
    // file the check installed.
    send(boardFilePiece(kFileStart, 0xA00000, 0x100000));
    send(boardFilePiece(kFileWrite1024, 0xA00000, 1024, std::vector<uint8_t>(good.begin(), good.begin() + 1024)));
    send(boardFilePiece(kFileWrite1024, 0xA00400, 1024, std::vector<uint8_t>(good.begin() + 1024, good.end())));
    send(boardFilePiece(kFileCheck, 0xA00000, 2048, bytesLe32(zlibCrc32Of(good))));
    EXPECT_EQ(readSecondPiece(), std::vector<uint8_t>(good.begin() + 1024, good.end()));
}

// The transfer is the device's: a check over a new connection that never
// started one installs nothing, while a transfer may go on over another
// connection.
TEST_F(FileTransferTest, ATransferBelongsToTheDeviceNotToTheConnection) {
    const std::vector<uint8_t> image = seededBytes(2048, 9);
    const std::vector<uint8_t> check = boardFilePiece(kFileCheck, 0, 2048, bytesLe32(zlibCrc32Of(image)));
    root.writeFile("/system/bin/corvad", "old");
    root.writeFile("/system/bin/corvadTemp", std::string(image.begin(), image.end()));
    CHtaParser other;  // another connection's frames, on the same device
    other.setFrameSetup([this](CBaseFrame& made) { handCommandContext(made, context); });
    other.parse(readstest::hostWrapper(frame(0x0006, 0x00, check)));
    runProgramWork();
    EXPECT_TRUE(context.flash.checkDone());
    EXPECT_FALSE(context.flash.crcMatched());
    EXPECT_EQ(program(), "old");

    send(boardFilePiece(kFileStart, 0, 0));
    send(boardFilePiece(kFileWrite1024, 0, 1024, std::vector<uint8_t>(image.begin(), image.begin() + 1024)));
    other.parse(readstest::hostWrapper(
        frame(0x0006, 0x00, boardFilePiece(kFileWrite1024, 1024, 1024, std::vector<uint8_t>(image.begin() + 1024, image.end())))));
    other.parse(readstest::hostWrapper(frame(0x0006, 0x00, check)));
    runProgramWork();
    EXPECT_TRUE(context.flash.crcMatched());
    EXPECT_EQ(program(), std::string(image.begin(), image.end()));
}

// A project check reads up to a mebibyte, digests it and syncs, renames and
// syncs its directory: none of it on the thread that handles host frames
// (the main loop), which only queues the operations.
TEST_F(FileTransferTest, AProjectTransferRunsItsFileWorkOffTheHandlingThread) {
    const std::vector<uint8_t> data = seededBytes(2048, 31);
    root.writeFile("/data/local/PavoProject", "old");
    testsupport::FileStepThreads steps;
    platform::markLoopThread(std::this_thread::get_id());
    send(boardFilePiece(kFileStart, 0xA00000, 0x100000));
    send(boardFilePiece(kFileWrite1024, 0xA00000, 1024, std::vector<uint8_t>(data.begin(), data.begin() + 1024)));
    send(boardFilePiece(kFileWrite1024, 0xA00400, 1024, std::vector<uint8_t>(data.begin() + 1024, data.end())));
    send(boardFilePiece(kFileCheck, 0xA00000, 2048, bytesLe32(zlibCrc32Of(data))));
    EXPECT_EQ(root.readFile("/data/local/PavoProject"), "old");
    EXPECT_FALSE(std::filesystem::exists(root.at("/data/local/PavoProjectTemp")));
    runProgramWork();
    platform::markLoopThread(std::thread::id());
    steps.release();
    EXPECT_TRUE(context.flash.crcMatched());
    EXPECT_EQ(root.readFile("/data/local/PavoProject"), std::string(data.begin(), data.end()));
    const std::vector<std::string> onLoop = steps.onLoop();
    EXPECT_TRUE(onLoop.empty()) << onLoop.front();
    EXPECT_GT(steps.offLoop(), 0u);
}

// A connection has one check waiting at a time: another it sends meanwhile
// is dropped and counted, while another connection's check is taken; once
// the lane ran the first, the connection may check again.
TEST_F(FileTransferTest, AConnectionHasOneCheckWaiting) {
    const std::vector<uint8_t> data = seededBytes(1024, 37);
    const std::vector<uint8_t> check = boardFilePiece(kFileCheck, 0xA00000, 1024, bytesLe32(zlibCrc32Of(data)));
    const auto fromOther = [&](const std::vector<uint8_t>& payload) {
        FrameWrapperPtr w = readstest::hostWrapper(frame(0x0006, 0x00, payload));
        w->route.serial = 10;  // another connection
        harness.parser.parse(w);
    };
    send(boardFilePiece(kFileStart, 0xA00000, 0x100000));
    send(boardFilePiece(kFileWrite1024, 0xA00000, 1024, data));
    for (int i = 0; i < 100; ++i) send(check);
    fromOther(check);
    EXPECT_EQ(context.flash.droppedOperations(), 99u);
    runProgramWork();
    EXPECT_EQ(root.readFile("/data/local/PavoProject"), std::string(data.begin(), data.end()));

    send(check);
    EXPECT_EQ(context.flash.droppedOperations(), 99u);
    runProgramWork();
    EXPECT_TRUE(context.flash.checkDone());
}

// A host can send failing checks as fast as it likes: their line is
// written a few times a second, then counted.
TEST_F(FileTransferTest, FailedChecksWriteABudgetedLine) {
    CLogBudget::Clock::time_point now{};
    CFlashOperator::checkFailedLogBudget().setClock(SteadyClock([&] { return now; }));
    root.writeFile("/data/local/PavoProjectTemp", std::string(16, 'p'));
    testsupport::LogCapture log;
    const std::vector<uint8_t> badCheck = boardFilePiece(kFileCheck, 0xA00000, 16, bytesLe32(1));
    for (int i = 0; i < 20; ++i) {
        send(badCheck);
        runProgramWork();
    }
    EXPECT_EQ(log.count("CFlashOperator: check of 16 bytes failed"), CLogBudget::kNoiseLinesPerSecond);
    now += std::chrono::seconds(1);
    send(badCheck);
    runProgramWork();
    EXPECT_EQ(log.count("CFlashOperator: check of 16 bytes failed"), CLogBudget::kNoiseLinesPerSecond + 1);
    EXPECT_TRUE(log.contains("15 more lines like the next not logged"));
    CFlashOperator::checkFailedLogBudget().setClock(SteadyClock());
}

TEST_F(FileTransferTest, PiecesThatWouldOverfillOrMissTheirWindowAreDropped) {
    const std::vector<uint8_t> data = seededBytes(1024, 5);
    root.writeFile("/data/local/PavoProjectTemp", std::string(0x100000 - 100, 'p'));
    root.writeFile("/system/bin/corvadTemp", std::string(0x500000 - 100, 'c'));
    testsupport::LogCapture log;
    send(boardFilePiece(kFileWrite256, 0xA00000, 256, std::vector<uint8_t>(data.begin(), data.begin() + 256)));
    send(boardFilePiece(kFileWrite1024, 0, 1024, data));
    runProgramWork();
    EXPECT_EQ(root.readFile("/data/local/PavoProjectTemp").size(), 0x100000u - 100);
    EXPECT_EQ(root.readFile("/system/bin/corvadTemp").size(), 0x500000u - 100);
    EXPECT_TRUE(log.contains("would grow past"));

    // An address whose end passes 32 bits, or a length that is not the piece's, writes nothing.
    std::filesystem::remove(root.at("/system/bin/corvadTemp"));
    send(boardFilePiece(kFileWrite1024, 0xFFFFFF00, 1024, data));
    send(boardFilePiece(kFileWrite1024, 0, 1000, data));
    send(boardFilePiece(kFileWrite256, 0, 1024, data));
    runProgramWork();
    EXPECT_FALSE(std::filesystem::exists(root.at("/system/bin/corvadTemp")));
}

TEST_F(FileTransferTest, AnImportNoticeStartsItsJobOrIsRefused) {
    struct Case {
        uint8_t fileType;
        uint8_t dual;
        uint16_t status;  // 0xFFFF: no answer
        std::vector<std::string> trace;
        bool dualSet;
    };
    const Case cases[] = {
        {0, 1, 0xFFFF, {"job 8"}, false},
        {4, 1, 0xFFFF, {"job 8"}, true},
        {2, 1, 10, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.fileType});
        post.clear();
        context.jobs.clear();
        context.backUpThread.calls.clear();
        model().getDeviceParam().setDualDeviceBackup(false);
        model().getDeviceParam().setFileOpType(99);
        const auto answers = harness.send(frame(0x001C, 0x01, {c.fileType, c.dual, 0}, 0x04));
        EXPECT_EQ(statusOf(answers), c.status);
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ((model().getDeviceParam().getFuncSwitch() & 1) != 0, c.dualSet);
        EXPECT_EQ(static_cast<uint8_t>(model().getDeviceParam().getFileOpProgress()), c.status == 10 ? 99 : c.fileType);
        EXPECT_EQ(context.backUpThread.calls,
                  c.fileType == 4 ? std::vector<std::string>{"skip image library 0"} : std::vector<std::string>{});
    }
    // Before the device is ready the notice is still taken.
    model().setDeviceParamReady(false);
    EXPECT_EQ(statusOf(harness.send(frame(0x001C, 0x01, {2, 0, 0}, 0x04))), 10);
}

// A backup import changes the whole stored state: while other such work (a
// restore, a backup, a reset, a load) holds the one lane, the notice is
// answered busy (13) and changes nothing, not even the dual-device flag; an
// import that starts takes the lane for its job.
TEST_F(FileTransferTest, ABackupImportWhileOtherWholeStateWorkRunsIsRefusedAsBusy) {
    CWholeStateLane& lane = model().wholeStateLane();
    CWholeStateLane::Ticket restore = lane.tryEnter(CWholeStateLane::EWork::Restore);
    ASSERT_TRUE(restore);
    post.clear();
    context.jobs.clear();
    context.backUpThread.calls.clear();
    model().getDeviceParam().setDualDeviceBackup(false);
    model().getDeviceParam().setFileOpType(99);
    {
        testsupport::LogCapture log;
        EXPECT_EQ(statusOf(harness.send(frame(0x001C, 0x01, {4, 1, 0}, 0x04))), 13);
        EXPECT_TRUE(log.contains("CHostToArmFrame001c01: a restore is running, the import is refused"));
    }
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(model().getDeviceParam().getFuncSwitch() & 1, 0);
    EXPECT_EQ(static_cast<uint8_t>(model().getDeviceParam().getFileOpProgress()), 99);
    EXPECT_TRUE(context.backUpThread.calls.empty());
    // An upgrade package import is no whole-state work: it is taken.
    harness.send(frame(0x001C, 0x01, {0, 0, 0}, 0x04));
    EXPECT_EQ(trace(), std::vector<std::string>{"job 8"});
    restore.reset();
    context.jobs.clear();
    post.clear();

    harness.send(frame(0x001C, 0x01, {4, 1, 0}, 0x04));
    EXPECT_EQ(trace(), std::vector<std::string>{"job 8"});
    EXPECT_EQ(lane.holder(), CWholeStateLane::EWork::Import);
    EXPECT_EQ(statusOf(harness.send(frame(0x001C, 0x01, {4, 1, 0}, 0x04))), 13);
    context.jobs.clear();
    EXPECT_EQ(lane.holder(), CWholeStateLane::EWork::None);
}

TEST_F(FileTransferTest, AnExportRunsOnlyWhenTheBackupThreadTakesIt) {
    const std::vector<uint8_t> request = concat({1, 0, 0, 0}, bytesLe32(7));
    struct Case {
        bool busy, refuse;
        std::vector<std::string> backUpCalls;
        std::vector<std::string> trace;
    };
    const std::string job = "file job 6 " + std::to_string((uint64_t{7} << 32) + 1);
    const Case cases[] = {
        {false, false, {"target 0", job}, {"job 8"}},
        {false, true, {"target 0"}, {}},
        {true, false, {}, {}},
    };
    SImageLibInfo& imageLib = model().getDeviceParam().getImageLibInfo();
    for (const Case& c : cases) {
        post.clear();
        context.backUpThread.calls.clear();
        context.backUpThread.busy = c.busy;
        context.backUpThread.refuse = c.refuse;
        // The export state of a job the backup thread holds.
        imageLib.setPackZipState(255);
        imageLib.setExportZipPath("/data/local/imageLibrary/imageLibrary.zip");
        EXPECT_TRUE(harness.send(frame(0x001C, 0x03, request, 0x04, 0)).empty());
        EXPECT_EQ(context.backUpThread.calls, c.backUpCalls);
        EXPECT_EQ(trace(), c.trace);
        // Only an export the backup thread took starts from a clean state.
        const bool taken = !c.busy && !c.refuse;
        EXPECT_EQ(imageLib.getPackZipState(), taken ? 0 : 255);
        EXPECT_EQ(imageLib.getExportZipPath().empty(), taken);
    }
    imageLib.setPackZipState(0);
    imageLib.clearExportZipPath();
}
