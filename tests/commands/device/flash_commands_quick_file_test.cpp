// Flash operations to the FPGA, quick-file jobs, upgrade requests and
// receiving-card file requests: what the frame carries is what goes on, and
// a request the frame cannot back goes nowhere.

#include <gtest/gtest.h>

#include "commands/files_TestSupport.h"
#include "media/QuickFileOpHandle.h"
#include "support/BudgetClock.h"
#include "support/LogCapture.h"

using namespace filestest;

namespace {

// The payload is a 54-byte head followed by data counting up from 0xA0. The slot (bytes 0-1) and
// the announced length (bytes 52-53) go low byte first. dataLen and carried are separate so that a
// case can announce more than it appends: 16 and 8 give 62 bytes whose length field still says 16.
std::vector<uint8_t> flashPayload(uint16_t slot, uint8_t boardType, uint16_t dataLen, size_t carried) {
    std::vector<uint8_t> p(54, 0);
    p[0] = static_cast<uint8_t>(slot);
    p[1] = static_cast<uint8_t>(slot >> 8);
    p[2] = boardType;
    p[12] = 0x5A;
    p[16] = 0x11;
    p[52] = static_cast<uint8_t>(dataLen);
    p[53] = static_cast<uint8_t>(dataLen >> 8);
    for (size_t i = 0; i < carried; ++i) p.push_back(static_cast<uint8_t>(0xA0 + i));
    return p;
}

// The head is 36 bytes: the type at 0, then the start address at 24, the operation length at 28
// and the file size at 32, each low byte first. A negative start keeps its bit pattern through the
// cast, so -4 travels as FC FF FF FF.
std::vector<uint8_t> quickHead(uint8_t type, int32_t startAddr, uint32_t opLen, uint32_t fileSize) {
    std::vector<uint8_t> p(24, 0);
    p[0] = type;
    p = concat(concat(concat(p, bytesLe32(static_cast<uint32_t>(startAddr))), bytesLe32(opLen)), bytesLe32(fileSize));
    return p;
}

}  // namespace

TEST_F(FilesTest, AFlashOperationSendsOnlyTheDataItsFrameCarries) {
    struct Case {
        const char* name;
        uint8_t sub;
        uint16_t slot;
        uint8_t boardType;
        uint16_t dataLen;
        size_t carried;
        bool sent;
        // A null log means that the case makes no claim about log lines, not that nothing is
        // logged.
        const char* log;
    };
    const Case cases[] = {
        {"every board", 0x05, 0xFFFF, 0x84, 16, 16, true, nullptr},
        {"no board type", 0x05, 0xFFFF, 0x00, 16, 16, false, nullptr},
        {"beyond the payload", 0x05, 0xFFFF, 0x84, 1033, 1032, false, "1033 data bytes announced"},
        {"half the data", 0x05, 0xFFFF, 0x84, 16, 8, false, "16 data bytes announced, 8 carried"},
        {"missing board", 0x01, 3, 0x10, 16, 16, false, "can't find SubBoard:slot 3 type 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        // The record of sent frames keeps growing across the cases, so each case counts only what
        // it added itself.
        const size_t before = core.sentRaw().size();
        EXPECT_TRUE(harness.send(frame(0x009E, c.sub, flashPayload(c.slot, c.boardType, c.dataLen, c.carried), 0x04))
                        .empty());
        const auto sent = core.sentRaw();
        // This has to be an assertion that stops the test: the code below takes the last sent
        // frame, which would belong to another case, or not exist, if this one had sent nothing.
        ASSERT_EQ(sent.size() - before, c.sent ? 1u : 0u);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log));
        }
        if (!c.sent) continue;
        // The frame as the FPGA gets it: the wrapper's last 76 bytes.
        const std::vector<uint8_t> wrapped = readstest::bytesOf(sent.back());
        ASSERT_GE(wrapped.size(), 76u);
        // With 16 data bytes the frame's data starts at 76 - 16 = 60, so bytes 60 and 75 below are
        // the first and last data bytes, 0xA0 and 0xA0 + 15 = 0xAF. A frame with one byte too many
        // or too few would shift both.
        const std::vector<uint8_t> bytes(wrapped.end() - 76, wrapped.end());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 14, bytes.begin() + 18), (std::vector<uint8_t>{0x3C, 0, 0x9E, 6}));
        EXPECT_EQ(bytes[60], 0xA0);
        EXPECT_EQ(bytes[75], 0xAF);
    }
}

TEST_F(FilesTest, QuickFileJobsTakeThePieceAsItArrived) {
    std::vector<uint8_t> data(100);
    // Each byte holds its own position, so a shifted or reordered copy of the piece can't compare
    // equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* name;
        uint8_t sub;
        std::vector<uint8_t> payload;
        int operation;  // -1: no job
    };
    // The full request is 36 + 100 = 136 bytes, and the job is later expected to hold exactly
    // these, head included.
    const std::vector<uint8_t> write = concat(quickHead(0, 0, 100, 100), data);
    // The refused writes each break one rule: too few bytes for the announced length, a negative
    // start, a type other than 0. The three-byte write is different: it still makes a job, whose
    // request is brought up to the full head size.
    const Case cases[] = {
        {"write", 0x02, write, CQuickFileOpHandle::kOpWrite},
        {"write carrying 40 of 100", 0x02, concat(quickHead(0, 0, 100, 100), std::vector<uint8_t>(40, 1)), -1},
        {"write before the file", 0x02, concat(quickHead(0, -4, 100, 100), data), -1},
        {"write of another kind of file", 0x02, concat(quickHead(1, 0, 100, 100), data), -1},
        {"write cut inside its head", 0x02, {0, 0, 0}, CQuickFileOpHandle::kOpWrite},
        {"release", 0x01, std::vector<uint8_t>(24, 0), CQuickFileOpHandle::kOpRelease},
        {"crc check", 0x03, quickHead(0, 0, 100, 0x1234), CQuickFileOpHandle::kOpCrcCheck},
        {"read", 0x04, quickHead(0, 0, 100, 0), CQuickFileOpHandle::kOpRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Jobs of the previous case must go first, because the count and jobs[0] below are meant
        // for this case alone.
        context.jobs.clear();
        EXPECT_TRUE(harness.send(frame(0x0008, c.sub, c.payload, 0x04)).empty());
        ASSERT_EQ(context.jobs.size(), c.operation < 0 ? 0u : 1u);
        if (c.operation < 0) continue;
        // The pool gets a turn; the job waits whole in the quick-file queue.
        auto turn = std::dynamic_pointer_cast<CQuickFileTurn>(context.jobs[0]);
        ASSERT_NE(turn, nullptr);
        auto job = turn->job();
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->operation(), c.operation);
        // Only the complete write gets here with more than 36 bytes; the refused ones have already
        // left through the continue above.
        if (c.sub == 0x02 && c.payload.size() > 36) {
            EXPECT_EQ(job->request(), write);
        }
        if (c.sub == 0x02 && c.payload.size() < 36) {
            EXPECT_EQ(job->request().size(), 36u);
        }
    }
}

// 1,000 quick-file pieces whose length exceeds their bytes: each frame's
// lines (its start, its refusal) are written a burst's worth, the rest
// counted. Before, every piece wrote some 200 bytes of log.
TEST_F(FilesTest, ThousandShortQuickFilePiecesWriteABurstOfLines) {
    testsupport::BudgetClock budgets;
    testsupport::LogCapture log;
    // The piece is 36 + 40 = 76 bytes long while its head announces 100, so each send takes the
    // refusal path.
    const std::vector<uint8_t> piece = concat(quickHead(0, 0, 100, 100), std::vector<uint8_t>(40, 1));
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(harness.send(frame(0x0008, 0x02, piece, 0x00)).empty());
    EXPECT_TRUE(context.jobs.empty());
    // The lower bound matters as much as the upper one: without it, a refusal that logs nothing
    // would pass as well.
    EXPECT_GE(log.countAtInfoOrAbove("piece of 100 bytes at 0 carries 40 bytes, dropped"), 1u);
    EXPECT_LE(log.countAtInfoOrAbove("piece of 100 bytes at 0 carries 40 bytes, dropped"), logging::kBurstLines);
    EXPECT_LE(log.countAtInfoOrAbove(""), 3 * logging::kBurstLines);
}

TEST_F(FilesTest, UpgradeRequestsWaitForARunningUpgradeOrImport) {
    harness.send(frame(0x00A1, 0x01, {2, 0, 2}));
    // After three leading bytes an entry takes six: 3 0 10 1 0 2 (hex) is read as [3 16 1 0 2],
    // the first two bytes forming one number. The second entry has only FF FF 84 left, which gives
    // 65535 and 132, and its remaining fields read as 0.
    harness.send(frame(0x00A1, 0x02, {0, 2, 0, 3, 0, 0x10, 1, 0, 2, 0xFF, 0xFF, 0x84}));  // the second entry cut short
    harness.send(frame(0x00A1, 0x04, {}));
    EXPECT_EQ(trace(), (std::vector<std::string>{"upgrade copy 2 image", "upgrade start [3 16 1 0 2] [65535 132 0 0 0]",
                                                 "upgrade rkimg"}));
    // Either status alone must hold back all three requests, so they are tried one at a time.
    for (int32_t kind : {EDeviceWorkStatus_FwUpgrade, EDeviceWorkStatus_FileCopyOrBackupIo}) {
        SCOPED_TRACE(kind);
        // The three requests accepted above are still in the trace and would spoil the check for
        // an empty one.
        post.clear();
        testsupport::LogCapture log;
        model().setDeviceWorkStatus(kind, true);
        harness.send(frame(0x00A1, 0x01, {0, 0, 0}, 0x04));
        harness.send(frame(0x00A1, 0x02, {0, 0, 0}, 0x04));
        // Nor is a board image handed over while one may be half copied.
        EXPECT_TRUE(harness.send(frame(0x00A1, 0x04, {}, 0x04)).empty());
        // The status is taken back before the checks, so the second turn runs with its own status
        // only.
        model().setDeviceWorkStatus(kind, false);
        EXPECT_TRUE(trace().empty());
        EXPECT_TRUE(log.contains(kind == EDeviceWorkStatus_FwUpgrade ? "some chips is upgrading!!!"
                                                                     : "The device is undergoing import file operations"));
    }
}

// The id is read low byte first, and missing bytes count as 0: no payload gives 0, one byte 3
// gives 3, and 3 1 gives 3 + 256 = 259.
TEST_F(FilesTest, ReceivingCardFileRequestsGoToTheFileServiceWithTheirIds) {
    harness.send(frame(0x0086, 0x01, {}));
    harness.send(frame(0x0086, 0x02, {3}));  // one byte: the low byte of the id
    harness.send(frame(0x0086, 0x03, {3, 1}));
    harness.send(frame(0x0086, 0x04, {7, 0}));  // the service refreshes the lists even for an unknown id
    EXPECT_EQ(trace(), (std::vector<std::string>{"rcvfile import 0", "rcvfile send 3", "rcvfile save 259",
                                                 "rcvfile delete 7"}));
}
