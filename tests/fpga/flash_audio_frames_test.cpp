// Sub-board flash operations and the audio choice and volume frames.

#include "fpga/FlashAudioFrames.h"
#include "fpga2_TestSupport.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/board_TestSupport.h"
#include "support/LogCapture.h"
#include "model/DeviceModel.h"

using namespace fpga2test;
using colortest::fpgaFrame;
using colortest::fpgaFrames;
using colortest::header;
using colortest::hexOf;

namespace {

// Adds sub-boards to the chassis for a test and takes them out again. Set-up runs the base first
// and then narrows sent to the three functions tested here; tear-down removes the boards before
// the base cleans up.
struct FlashAudioFrames : FrameFixture {
    void SetUp() override {
        FrameFixture::SetUp();
        sent.only({"sLowUpgrade", "setAuidoChoice_ex", "setAuidoVolume_ex"});
    }
    void TearDown() override {
        for (auto [slot, type] : m_boards) chassis.tree()->removeSubBoard(slot, type);
        FrameFixture::TearDown();
    }
    CSubBoardSimulator* plug(uint8_t slot, uint8_t type, std::vector<uint8_t> chips) {
        CSubBoardSimulator* board = chassis.tree()->addSubBoard(slot, slot, type, type, 5, 1, 0, 0);
        EXPECT_NE(board, nullptr);
        // EXPECT_NE does not stop the test, so this return keeps a failed add from being
        // dereferenced below or recorded for removal.
        if (board == nullptr) return nullptr;
        m_boards.emplace_back(slot, type);
        for (uint8_t chip : chips) board->addChipEntry(boardtest::record(slot, type, chip));
        return board;
    }
    // Slot and type of each board that was really added, the pair removeSubBoard needs.
    std::vector<std::pair<uint8_t, uint8_t>> m_boards;
};

}  // namespace

TEST_F(FlashAudioFrames, SecondChipOfAnEightyFourBoardAnswersAtTheNextSlot) {
    // Slot 20 lies in the chassis' output slots; its second chip answers at 21.
    plug(20, 0x84, {0, 1});
    std::vector<uint8_t> page(kFlashPageSize);
    // Bytes that count up make a shifted or reordered page visible in the comparison.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
    sLowUpgrade(fpgatest::router(), model().boardTree(), 20, 0x84, 1, 1, kFlashOpWritePage, 0x12345678, 0, page.data(),
                10);
    // Slot 20 plus chip 1 goes out as 21, or 1500 in little-endian order. The data is 2 leading
    // bytes, a 4-byte address and the 256-byte page: 262, or 0601, and 16 header bytes make 278.
    const Bytes f = fpgaFrame(got(1).at(0));
    ASSERT_EQ(f.size(), 278u);
    EXPECT_EQ(hexOf(Bytes(f.begin(), f.begin() + 22)),
              hexOf(hexBytes("01 1500 0a 0000 84 00 000000000000 0601 06 86 78563412")));
    EXPECT_EQ(Bytes(f.begin() + 22, f.end()), page);

    // Chip 0 stays at slot 20 (1400). The 19 data bytes are 2 leading bytes, the address, 9 zeros
    // and the value 0xCAFE as feca0000.
    sLowUpgrade(fpgatest::router(), model().boardTree(), 20, 0x84, 1, 0, kFlashOpWriteWord, 0x100, 0xCAFE, nullptr, 3);
    EXPECT_EQ(hexOf(fpgaFrame(got(1).at(0))),
              hexOf(hexBytes("01 1400 03 0000 84 00 000000000000 1300 06 32 00010000 000000000000000000 feca0000")));
    const uint8_t word[4] = {1, 2, 3, 4};
    // The check carries both the value and the four bytes behind the pointer: 2 + 4 + 4 + 4 = 14
    // data bytes, or 0e00.
    sLowUpgrade(fpgatest::router(), model().boardTree(), 20, 0x84, 1, 0, kFlashOpCheck, 0, 7, word, 10);
    EXPECT_EQ(hexOf(fpgaFrame(got(1).at(0))),
              hexOf(hexBytes("01 1400 0a 0000 84 00 000000000000 0e00 06 87 00000000 07000000 01020304")));
}

TEST_F(FlashAudioFrames, AnySlotWithoutABoardStillSendsAndAMissingSlotSendsNothing) {
    testsupport::LogCapture log;
    // Slot 0xFFFF is sent unchanged although the chip lookup fails and is logged. The null pointer
    // is fine here because this operation sends only 2 leading bytes and the address.
    sLowUpgrade(fpgatest::router(), model().boardTree(), 0xFFFF, 0x83, 1, 0, 0x56, 0, 0, nullptr, 0);
    EXPECT_EQ(hexOf(fpgaFrame(got(1).at(0))), hexOf(hexBytes("01 ffff 00 0000 83 00 000000000000 0600 06 56 00000000")));
    EXPECT_TRUE(log.contains("FindChipIdxToFpga fail"));
    // An ordinary slot needs a board: the call ends with a log line, which prints type 0x83 in
    // decimal as 131, and no frame.
    sLowUpgrade(fpgatest::router(), model().boardTree(), 9, 0x83, 1, 0, 0x56, 0, 0, nullptr, 0);
    EXPECT_TRUE(got(0).empty());
    EXPECT_TRUE(log.contains("sLowUpgrade: No board found, slot=9, boardType=131"));
}

TEST_F(FlashAudioFrames, AudioFollowsTheTopmostConnectedLayer) {
    CInputBoardSimulator* board = chassis.addInputBoard(5, {0, 1});
    ASSERT_NE(board, nullptr);
    COutputGroup* g0 = model().addOutputGroup(0, 1, 1);
    COutputGroup* g1 = model().addOutputGroup(1, 1, 0);
    const auto layer = [](uint8_t videoIdx) {
        SOGLayerInfo l;
        l.boardSlot = 5;
        l.boardType = 0x11;
        l.videoType = 0x11;
        l.videoIdx = videoIdx;
        l.flag = 0x08;
        return l;
    };
    // Group 0 shows video 1 (no audio: only index 0 carries it) under video 0.
    SOGLayerInfo lower = layer(1);
    lower.layerId = 1;
    SOGLayerInfo upper = layer(0);
    upper.layerId = 2;
    // The last layer in the list is the topmost one, so upper with video 0 decides the audio.
    g0->layers().setOGLayers({lower, upper});
    g1->layers().clearOGLayers();
    // Type 0 follows the layers; the fixed-source test below passes type 1 together with a source.
    basic().setAudioSource(0, 0);
    const SAudioInfo before = basic().getAudioInfo();
    const SAudioChoice choice =
        buildAudioChoice_ex(model().boardTree(), model().getDeviceParam(), model().getDisplayOutputGroups());
    const auto frames = fpgaFrames(choice.frames);
    // Group 1 has no layers and still gets a frame. Each frame holds 35 data bytes: 10 written out
    // below and 25 zeros from the 50 hex digits.
    ASSERT_EQ(frames.size(), 2u);
    // Slot 5 is input position 4 (the first input slot is 1); port index 0.
    EXPECT_EQ(hexOf(frames[0]), hexOf(hexBytes(header(1, 0, 35) + "c2 0000 0500 11 04 01 00 00" + std::string(50, '0'))));
    // The second group found nothing: its frame carries none of the first's bytes.
    EXPECT_EQ(hexOf(frames[1]), hexOf(hexBytes(header(1, 1, 35) + "c2 0000 0000 00 00 02 00 00" + std::string(50, '0'))));
    SVideoId expected = video(5, 0x11, 0x11, 0);
    expected.boardIdx = 4;
    // Group 0's find survives as the applied source although group 1, which comes later, found
    // nothing.
    EXPECT_EQ(int(choice.appliedType), 1);
    EXPECT_EQ(SVideoId::fromU64(choice.appliedSource), expected);
    // The builder only reads: recording the source is its caller's.
    const SAudioInfo after = basic().getAudioInfo();
    EXPECT_EQ(int(after.appliedType), int(before.appliedType));
    EXPECT_EQ(after.appliedSource, before.appliedSource);
}

TEST_F(FlashAudioFrames, AFixedSourceThatIsNotPluggedGivesNoFrames) {
    testsupport::LogCapture log;
    model().addOutputGroup(0, 1, 1);
    model().addOutputGroup(1, 1, 0);
    // Slot 9 holds no board, so the fixed source cannot be resolved.
    basic().setAudioSource(1, video(9, 0x11, 0x11, 0).toU64());
    const SAudioChoice choice =
        buildAudioChoice_ex(model().boardTree(), model().getDeviceParam(), model().getDisplayOutputGroups());
    EXPECT_TRUE(choice.frames.empty());
    EXPECT_EQ(int(choice.appliedType), 0);
    // One message for each of the two groups; type 0x11 is printed as 17.
    EXPECT_EQ(log.count("setAuidoChoice_ex cannot find slot=9 bType=17 in ibs"), 2u);
}

TEST_F(FlashAudioFrames, VolumeFrame) {
    basic().setAudioOutput(30, 70);
    const auto frames = buildAudioVolume_ex(model().getDeviceParam());
    ASSERT_EQ(frames.size(), 1u);
    // 30 is 1e and 70 is 46; with 17 zero bytes the data comes to 21. No output group was added,
    // and the single frame goes out with group flag 0.
    EXPECT_EQ(hexOf(fpgaFrame(frames.front())), hexOf(hexBytes(header(0, 0, 21) + "c1 1e 00 46" + std::string(34, '0'))));
}
