// The flash-board upgrader: erase, framed or plain pages, CRC check and the
// per-slot results, with the chips played by FlashChipPlayer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "FlashChipTestSupport.h"
#include "core/loop/LoopDoor.h"
#include "core/loop/LoopThread.h"
#include "model/board/FrontPanelSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/UpgradeFileManager.h"
#include "platform/WorkStop.h"
#include "support/LogCapture.h"
#include "support/LoopThreadStandIn.h"
#include "support/TempDataRoot.h"
#include "support/HandedLinks.h"
#include "upgrade/FlashBoardFwUpgrade.h"
#include "upgrade/FwFileUnpack.h"
#include "support/OwnModel.h"

namespace flashboardtest {

using upgradetest::FlashChipPlayer;
using upgradetest::SPlayedChip;
using upgradetest::SPlayedOp;

// Runs the flash-board upgrader against played chips and checks what it sends, what ends up in
// flash and which status entry is left. A test plugs boards, writes a package file with program(),
// gives a chip its program address through setChipRecord, then wires the player's model and core
// into the upgrader before run(). The player answers each operation as it is sent and records it,
// so the assertions read the log back after run() returns. Status entries hold a result code in
// the upper 16 bits and a percentage in the lower 16. The last two tests bind a loop thread and
// therefore do their work in a child process.
constexpr uint32_t kFbTestAddress = 0x40000;
const SPlayedChip kFbPanelMcu{0xF8, 0xF8, 2, 1};

// The i * 7 term alone repeats after 256 bytes, which would make all 256-byte pages equal. Adding
// i / 251 shifts the pattern, so byte 0 is 0 while byte 256 is 1, and a page written to its
// neighbour's place shows up in the comparison.
std::vector<uint8_t> fbProgramBytes(size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return data;
}

// The CRC covers the first n bytes, because an FPGA chip is written and checked for less than its
// whole program. n must not exceed the size of bytes.
uint32_t fbCrc(const std::vector<uint8_t>& bytes, size_t n) {
    return static_cast<uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(n)));
}

// The chassis of these tests reports no slot range: the boards they plug
// are put inside it, as a main-board report would.
struct FbSlotRange : CBaseBoard {
    // The member is named through the derived struct, which gives access to it, but the pointer's
    // type still belongs to CBaseBoard. The call therefore works on a board that is not an
    // FbSlotRange.
    static void putInside(CBaseBoard& board) { (board.*(&FbSlotRange::setSlotOutOfRange))(false); }
};

class FlashBoardUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        // Status entries are read back by key, so one left from earlier would pass for a result of
        // the run under test.
        own.state.getUpgradeFileManager().clearUpgradeStatus();
        own.tree.getFrontPanel(false)->update(0xF8, 0xF8, 3, 1);
    }

    std::map<UpgradeChipKey, uint32_t> fbStatus() { return own.state.getUpgradeFileManager().getChipUpgradeStatus(); }

    // The program inside a package file, behind a 572-byte head.
    SFwChipProgram program(uint8_t boardType, uint8_t packageChipType, const std::vector<uint8_t>& data,
                           const std::string& name = "test.fw") {
        // Board type, package chip type and data size are set in the returned header, while the
        // file itself gets a head of zeros. The data follows at kHeaderLen, so dataStart and
        // dataEnd are offsets into the file, not into data. Package chip type 0 goes with device
        // chip type 2 in these tests, and 1 with 1.
        SFwChipProgram p;
        p.header[552] = boardType;
        p.header[554] = packageChipType;
        wire::store32(&p.header[156], static_cast<uint32_t>(data.size()));
        p.dataStart = SFwChipProgram::kHeaderLen;
        p.dataEnd = p.dataStart + data.size();
        p.path = root.at("/data/local/" + name);
        std::filesystem::create_directories(std::filesystem::path(p.path).parent_path());
        // The stream is closed when this function returns, so the bytes are on disk before the
        // caller opens, cuts or upgrades from the file.
        std::ofstream out(p.path, std::ios::binary);
        const std::vector<uint8_t> head(SFwChipProgram::kHeaderLen, 0);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return p;
    }
    // A board behind the FPGA with chips of device chip type 1.
    void plug(uint8_t slot, uint8_t type, uint8_t chip) {
        CSubBoardSimulator* board = own.tree.addSubBoard(slot, slot, type, type, 5, 1, 0, 0);
        // A failed ASSERT leaves this helper but not the test that called it. It keeps the null
        // board from being used in the lines below.
        ASSERT_NE(board, nullptr);
        FbSlotRange::putInside(*board);
        SFpgaBoardInfo r = makeEmptyBoardInfo();
        r.set8(SFpgaBoardInfo::kChipIdx, chip);
        board->addChipEntry(r);
    }
    // The upgrader lives on the test's stack, so the shared pointer gets a deleter that does
    // nothing; the default one would delete a local object. The tests read results straight after
    // this call, so process() has to finish the work before it returns.
    void run(CFlashBoardFwUpgrade& u) { CUpgradeWorker().process(std::shared_ptr<CBaseEvent>(&u, [](CBaseEvent*) {})); }

    testsupport::OwnModel own;
    testsupport::TempDataRoot root;
};

TEST_F(FlashBoardUpgrade, FrontPanelProgramGoesFramedBetweenLocksAndEndsByTheChipsAnswers) {
    const std::vector<uint8_t> data = fbProgramBytes(100000);
    struct Case {
        const char* name;
        bool answerErase;
        bool corruptBeforeCheck;
        // An entry of 100 means code 0 at 100 percent. An unanswered erase gives code 1 and a
        // failed check code 2, both still with 100 in the lower half.
        uint32_t entry;
        // The image is 100000 program bytes plus a 4-byte length and a 4-byte CRC. 100008 / 256 is
        // 390.6, so 391 pages go out. Without an erase answer no page may follow.
        size_t pages;
    };
    const Case cases[] = {
        {"acknowledged", true, false, 100, 391},
        {"no erase acknowledgement", false, false, (1u << 16) | 100, 0},
        {"failed check", true, true, (2u << 16) | 100, 391},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new player per case starts with an empty log, which is what lets the lock checks below
        // count from index 0.
        FlashChipPlayer chips(own.tree);
        chips.play(kFbPanelMcu);
        chips.answerErase = c.answerErase;
        FlashChipPlayer::setChipRecord(own.tree, kFbPanelMcu, kFbTestAddress);
        const SFwChipProgram p = program(0xF8, 0, data);
        const UpgradeChipKey key{0xF8, 0xF8, 0, 2, 1};
        CFlashBoardFwUpgrade u({key}, &p, 5, SFrameRoute{}, nullptr);
        u.setUploads(&chips.model);
        u.setModel(&own.state);
        u.setOutput(&chips.core);
        // The probe samples the upgrader's own lock flag for each recorded operation; lockedAtOps
        // is later read with the same index as ops(). It refers to u, so it must not be called
        // once u is gone.
        chips.lockProbe = [&u] { return u.isFrontPanelLocked(); };
        if (c.corruptBeforeCheck) {
            // A page the chip stores wrongly: its CRC no longer matches.
            chips.core.onSendRaw = [inner = chips.core.onSendRaw](const FrameWrapperPtr& f) {
                // A frame is 8 head bytes, 23 bytes of payload head and then data, so 8 + 14 is
                // the operation and 8 + 23 + 9 the tenth data byte. The size test comes first so
                // that shorter frames are not read beyond their end. That byte belongs to the
                // program in all 391 pages, so the stored length, CRC and padding stay intact.
                if (f->bufferSize > 8 + 23 && f->data[0] == 6 && f->data[8 + 14] == 133 && f->data[8 + 16] == 0x05)
                    f->data[8 + 23 + 9] ^= 0xFF;
                inner(f);
            };
        }
        run(u);

        const std::vector<SPlayedOp> ops = chips.ops();
        // Two locks, one erase and two unlocks are the least a run sends, as in the case without
        // an erase answer. The assertion also keeps the size() - 2 below from wrapping round.
        ASSERT_GE(ops.size(), 5u);
        for (size_t i : {size_t{0}, size_t{1}}) EXPECT_EQ(ops[i].line + std::to_string(ops[i].lockFlag), "lock1");
        for (size_t i : {ops.size() - 2, ops.size() - 1}) EXPECT_EQ(ops[i].line + std::to_string(ops[i].lockFlag), "lock0");
        for (size_t i = 2; i + 2 < ops.size(); ++i) {
            EXPECT_EQ(ops[i].channel, 19);
            EXPECT_TRUE(chips.lockedAtOps[i]);
        }
        EXPECT_FALSE(u.isFrontPanelLocked());
        const auto erases = chips.opsOf(36);
        ASSERT_EQ(erases.size(), 1u);
        EXPECT_EQ(erases[0].address, kFbTestAddress);
        // The erase is rounded up to 64 KiB blocks: 100008 bytes need two of them, 131072 bytes.
        EXPECT_EQ(erases[0].length, 131072u);
        // The head holds the slot in two bytes with the low one first, the board type, the
        // selection, two zeros, then chip type 2 and chip 1.
        EXPECT_EQ(erases[0].head, (std::vector<uint8_t>{0xF8, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x02, 0x01}));
        const auto pages = chips.opsOf(133);
        ASSERT_EQ(pages.size(), c.pages);
        for (size_t i = 0; i < pages.size(); ++i) ASSERT_EQ(pages[i].address, kFbTestAddress + i * 256);
        const auto checks = chips.opsOf(4);
        ASSERT_EQ(checks.size(), c.pages == 0 ? 0u : 1u);
        if (!checks.empty()) {
            EXPECT_EQ(checks[0].address, kFbTestAddress);
            // The check names the program's 100000 bytes, not the 100096 that were written. Its
            // address is still the start of the image, where the length word lies.
            EXPECT_EQ(checks[0].length, 100000u);
            EXPECT_EQ(checks[0].crc, fbCrc(data, data.size()));
            // The image: length, program, CRC, zero padding.
            const std::vector<uint8_t> image = chips.flash(kFbTestAddress, 391 * 256);
            EXPECT_EQ(wire::load32(image.data()), 100000u);
            if (!c.corruptBeforeCheck) {
                EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 4));
            }
            // The CRC follows the 4-byte length and 100000 program bytes, at offset 100004. The 88
            // bytes from 100008 to the end of page 391 are padding.
            EXPECT_EQ(wire::load32(image.data() + 100004), fbCrc(data, data.size()));
            EXPECT_TRUE(std::all_of(image.begin() + 100008, image.end(), [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(fbStatus().at(key), c.entry);
    }
}

TEST_F(FlashBoardUpgrade, FpgaChipTakesWholeBlocksOnly) {
    plug(20, 0x84, 0);
    const SPlayedChip chip{20, 0x84, 1, 0};
    FlashChipPlayer chips(own.tree);
    chips.play(chip);
    FlashChipPlayer::setChipRecord(own.tree, chip, 0);
    // 200000 bytes hold three whole 64 KiB blocks, 196608 bytes or 768 pages. The remaining 3392
    // bytes are not sent, and both the length and the CRC of the check leave them out.
    const std::vector<uint8_t> data = fbProgramBytes(200000);
    const SFwChipProgram p = program(0x84, 1, data);
    const UpgradeChipKey key{20, 0x84, 0, 1, 0};
    CFlashBoardFwUpgrade u({key}, &p, 0, SFrameRoute{}, nullptr);
    u.setUploads(&chips.model);
    u.setModel(&own.state);
    u.setOutput(&chips.core);
    run(u);

    const auto erases = chips.opsOf(36);
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].line, "fpga");
    EXPECT_EQ(erases[0].slot, 20);
    EXPECT_EQ(erases[0].length, 3u * 65536);
    EXPECT_EQ(chips.opsOf(133).size(), 768u);
    const auto checks = chips.opsOf(4);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].length, 196608u);
    EXPECT_EQ(checks[0].crc, fbCrc(data, 196608));
    // An FPGA chip gets the program bytes bare: offset 0 of the flash is byte 0 of the data, with
    // no length word in front.
    const std::vector<uint8_t> written = chips.flash(0, 196608);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin()));
    // The page behind the last whole block must still read as zeros. Had the tail been sent, its
    // first byte would be 15.
    EXPECT_EQ(chips.flash(196608, 256), std::vector<uint8_t>(256, 0));
    EXPECT_EQ(fbStatus().at(key), 100u);
    EXPECT_FALSE(u.isFrontPanelLocked());
    EXPECT_FALSE(u.isPowerBoardLocked());
}

TEST_F(FlashBoardUpgrade, SeveralBoardsShareTheBroadcastSlot) {
    plug(20, 0x84, 0);
    plug(21, 0x84, 0);
    const SPlayedChip a{20, 0x84, 1, 0}, b{21, 0x84, 1, 0};
    FlashChipPlayer chips(own.tree);
    chips.play(a);
    chips.play(b);
    FlashChipPlayer::setChipRecord(own.tree, a, 0);
    FlashChipPlayer::setChipRecord(own.tree, b, 0);
    const SFwChipProgram p = program(0x84, 1, fbProgramBytes(65536));
    // The third key field is the selection. It reaches byte 3 of the payload head while one slot
    // is addressed, and gives way to FF once the keys span several slots.
    const UpgradeChipKey ka{20, 0x84, 3, 1, 0}, kb{21, 0x84, 3, 1, 0};
    CFlashBoardFwUpgrade u({ka, kb}, &p, 0, SFrameRoute{}, nullptr);
    u.setUploads(&chips.model);
    u.setModel(&own.state);
    u.setOutput(&chips.core);

    // Payload heads: several boards go out as slot FF FF with selection FF;
    // the chips of one analog input board keep their slot.
    struct Case {
        std::vector<UpgradeChipKey> keys;
        std::vector<uint8_t> head;
    };
    const Case cases[] = {
        {{ka, kb}, {0xFF, 0xFF, 0x84, 0xFF, 0, 0, 3, 0}},
        {{ka}, {20, 0, 0x84, 3, 0, 0, 3, 0}},
        {{{7, 0x21, 1, 2, 0}, {7, 0x21, 1, 2, 1}}, {7, 0, 0x21, 1, 0, 0, 2, 0}},
        {{{7, 0x21, 1, 2, 0}, {8, 0x21, 1, 2, 0}}, {0xFF, 0xFF, 0x21, 0xFF, 0, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        CFlashBoardFwUpgrade probe(c.keys, &p, 0, SFrameRoute{}, nullptr);
        probe.setUploads(&chips.model);
        probe.setModel(&own.state);
        probe.setOutput(&chips.core);
        // The payload is built without running the upgrader, so the probes add nothing to the
        // player's log and the operations checked after run(u) are u's alone.
        const std::vector<uint8_t> payload = probe.flashOpPayload(36, 0, 65536, nullptr, 0);
        EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 8), c.head);
    }

    run(u);
    const auto ops = chips.ops();
    ASSERT_FALSE(ops.empty());
    for (const SPlayedOp& o : ops) EXPECT_EQ(o.slot, 0xFFFF);
    // One block is 256 pages. Two boards still need 256 and not 512, because each broadcast page
    // reaches both, yet each board gets its own status entry.
    EXPECT_EQ(chips.opsOf(133).size(), 256u);
    EXPECT_EQ(fbStatus().at(ka), 100u);
    EXPECT_EQ(fbStatus().at(kb), 100u);
}

TEST_F(FlashBoardUpgrade, MainBoardMicrocontrollerTakesFramesOnItsOwnLineWithoutLocks) {
    const SPlayedChip mcu{0xF0, 0xF0, 2, 0};
    FlashChipPlayer chips(own.tree);
    chips.play(mcu);
    FlashChipPlayer::setChipRecord(own.tree, mcu, 0x10000);
    const std::vector<uint8_t> data = fbProgramBytes(1000);
    const SFwChipProgram p = program(0xF0, 0, data);
    const UpgradeChipKey key{0xF0, 0xF0, 0, 2, 0};
    CFlashBoardFwUpgrade u({key}, &p, 0, SFrameRoute{}, nullptr);
    u.setUploads(&chips.model);
    u.setModel(&own.state);
    u.setOutput(&chips.core);
    run(u);

    const auto ops = chips.ops();
    // The exact count also proves that no lock operations were sent, since a lock or unlock would
    // be an extra entry.
    ASSERT_EQ(ops.size(), 1u + 4 + 1);  // erase, (1000 + 8) bytes in 4 pages, check
    for (const SPlayedOp& o : ops) {
        EXPECT_EQ(o.line, "mcu");
        EXPECT_EQ(o.channel, 17);
    }
    const std::vector<uint8_t> image = chips.flash(0x10000, 1008);
    EXPECT_EQ(wire::load32(image.data()), 1000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 4));
    EXPECT_EQ(fbStatus().at(key), 100u);
}

TEST_F(FlashBoardUpgrade, AStopEndsTheWriteAfterThePageInFlightWithTheChipFailed) {
    const SPlayedChip mcu{0xF0, 0xF0, 2, 0};
    FlashChipPlayer chips(own.tree);
    chips.play(mcu);
    FlashChipPlayer::setChipRecord(own.tree, mcu, 0x10000);
    // The service is told to stop while the third page goes out.
    std::optional<platform::ScopedWorkStop> stop;
    int writes = 0;
    // The copied callback runs first, so the third page is recorded and answered before the stop
    // begins. The stop then holds until stop.reset() after the run.
    chips.core.onSendRaw = [&, played = chips.core.onSendRaw](const FrameWrapperPtr& f) {
        played(f);
        if (f->bufferSize > 8 + 23 && f->data[0] == 6 && f->data[8 + 14] == 133 && ++writes == 3) stop.emplace();
    };
    // 65536 bytes plus length and CRC make 65544, which is 8 bytes over 256 pages. That is where
    // the 257 in the log line comes from.
    const SFwChipProgram p = program(0xF0, 0, fbProgramBytes(65536));
    const UpgradeChipKey key{0xF0, 0xF0, 0, 2, 0};
    CFlashBoardFwUpgrade u({key}, &p, 0, SFrameRoute{}, nullptr);
    u.setUploads(&chips.model);
    u.setModel(&own.state);
    u.setOutput(&chips.core);
    testsupport::LogCapture log;
    run(u);
    stop.reset();

    EXPECT_EQ(chips.opsOf(133).size(), 3u);
    EXPECT_TRUE(chips.opsOf(4).empty());  // no check of a chip not written through
    // A stopped chip ends like one that failed its check, with code 2 and 100 percent, although 3
    // of 257 pages were written. The log names it slot240, which is 0xF0.
    EXPECT_EQ(fbStatus().at(key), (2u << 16) | 100);
    EXPECT_TRUE(log.contains("FlashBoardWrite stopped after page 3 of 257"));
    EXPECT_TRUE(log.contains("CFlashBoardFwUpgrade stopped: slot240"));
}

TEST_F(FlashBoardUpgrade, NoProgramAddressOrNoPackageSendsNothing) {
    plug(20, 0x84, 0);
    const SPlayedChip chip{20, 0x84, 1, 0};
    FlashChipPlayer chips(own.tree);
    chips.play(chip);
    FlashChipPlayer::setChipRecord(own.tree, chip, 0);
    const std::vector<uint8_t> data = fbProgramBytes(70000);
    SFwChipProgram missingFile = program(0x84, 1, data, "missing.fw");
    // The file was written under its old name; the changed path points to nothing.
    missingFile.path += ".gone";
    SFwChipProgram cutShort = program(0x84, 1, data, "short.fw");
    // The program still claims to end at 572 + 70000, but only 1000 data bytes remain behind the
    // head.
    std::filesystem::resize_file(cutShort.path, 572 + 1000);
    const SFwChipProgram fine = program(0x84, 1, data);
    struct Case {
        const char* name;
        const SFwChipProgram* program;
        UpgradeChipKey key;
    };
    // Slot 22 has no board, and slot 20 has chip 0 but no chip 1. The two package cases address a
    // chip that exists, so there the file alone is at fault.
    const Case cases[] = {
        {"no board", &fine, {22, 0x84, 0, 1, 0}},
        {"no chip", &fine, {20, 0x84, 0, 1, 1}},
        {"package missing", &missingFile, {20, 0x84, 0, 1, 0}},
        {"package cut short", &cutShort, {20, 0x84, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFlashBoardFwUpgrade u({c.key}, c.program, 0, SFrameRoute{}, nullptr);
        u.setUploads(&chips.model);
        u.setModel(&own.state);
        u.setOutput(&chips.core);
        run(u);
        // The log is shared by all cases and must stay empty throughout. Not even an erase may go
        // out, so a bad package is noticed while the chip's old contents are still there.
        EXPECT_TRUE(chips.ops().empty());
        // Code 3 with 0 percent marks a run that never started, unlike codes 1 and 2, which come
        // with 100.
        EXPECT_EQ(fbStatus().at(c.key), 3u << 16);
    }
}

// The upgrade runs on a pool thread: where a chip's program lies is asked
// of the chassis on the loop that owns it (a walk of the board list off the
// bound loop aborts a debug build). In a child process, so that the rest of
// the suite stays unbound.
TEST_F(FlashBoardUpgrade, TheProgramAddressIsAskedOnTheLoop) {
    const auto child = [this] {
        testsupport::LoopThreadStandIn loop;
        const SPlayedChip chip{20, 0x84, 1, 0};
        // Once the loop is bound, the board list may be walked on that thread alone, so plugging
        // the board happens there too. runAndWait makes sure it is finished before the lookup
        // below.
        loop.runAndWait([&] {
            loopthread::bindCurrent();
            plug(20, 0x84, 0);
            FlashChipPlayer::setChipRecord(own.tree, chip, 0x30000);
        });
        const CDeviceSimulatorHelper& model = own.state;
        const std::optional<uint32_t> address = CFlashBoardFwUpgrade::findVersionAddress(loop, model, 20, 0x84, 1, 0);
        // Slot 21 has no board, so the lookup must return an empty optional instead of an address.
        const std::optional<uint32_t> none = CFlashBoardFwUpgrade::findVersionAddress(loop, model, 21, 0x84, 1, 0);
        // The verdict travels in the exit code: 0 for right answers, 2 for wrong ones, and an
        // abort differs from both. _Exit ends the process without running destructors.
        std::_Exit(address == std::optional<uint32_t>(0x30000) && !none ? 0 : 2);
    };
    // In this style the child starts the test binary afresh and runs this test from its beginning,
    // SetUp included, instead of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The pages go from the run's own thread, but where each one is addressed
// is read from the board list on the loop that owns it (a board may be
// plugged meanwhile; a walk of the list off the bound loop aborts a debug
// build). In a child process, so that the rest of the suite stays unbound.
TEST_F(FlashBoardUpgrade, AnFpgaChipIsWrittenWithItsBoardLookedUpOnTheLoop) {
    const auto child = [this] {
        testsupport::LoopThreadStandIn loop;
        const SPlayedChip chip{20, 0x84, 1, 0};
        FlashChipPlayer chips(own.tree);
        chips.play(chip);
        loop.runAndWait([&] {
            loopthread::bindCurrent();
            plug(20, 0x84, 0);
            FlashChipPlayer::setChipRecord(own.tree, chip, 0);
        });
        const std::vector<uint8_t> data = fbProgramBytes(65536);
        const SFwChipProgram p = program(0x84, 1, data);
        CFlashBoardFwUpgrade u({UpgradeChipKey{20, 0x84, 0, 1, 0}}, &p, 0, SFrameRoute{}, nullptr);
        u.setUploads(&chips.model);
        u.setModel(&own.state);
        u.setOutput(&chips.core);
        // With the loop set, the upgrader can look up the board there while its pages go out from
        // this thread. The tests above set none, as nothing is bound in their process.
        u.setLoop(&loop);
        run(u);
        // One whole block gives 256 pages and leaves no tail, so the flash must equal the data
        // exactly.
        const bool written = chips.opsOf(133).size() == 256u && chips.flash(0, 65536) == data;
        std::_Exit(written ? 0 : 2);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace flashboardtest
