// Hot-backup pairs, the mosaic video and the dual-device backup way, byte by
// byte.

#include "fpga/HotBackupFrames.h"
#include "fpga2_TestSupport.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/DeviceModel.h"

using namespace fpga2test;
using colortest::fpgaFrame;
using colortest::header;

namespace {

// Puts boards in slots 5 and 6 with two ports each, plus one group. The base SetUp() runs first
// because it prepares the chassis that the boards are added to.
struct HotBackupFrames : FrameFixture {
    COutputGroup* group = nullptr;
    void SetUp() override {
        FrameFixture::SetUp();
        chassis.addInputBoard(5, {0, 1});
        chassis.addInputBoard(6, {0, 1});
        group = model().addOutputGroup(1, 1, 1);
    }
    std::list<FrameWrapperPtr> hotBackupFrames(const std::vector<COutputGroup*>& groups) {
        return buildInputVideoHotBackup_ex(model().boardTree(), model().getDeviceParam(), groups);
    }
    // Unlike the pair builder, this one also gets the model's whole group list beside the groups
    // to send.
    std::list<FrameWrapperPtr> spliceFrames(const std::vector<COutputGroup*>& groups) {
        return buildInputVideoSplice_ex(model().boardTree(), model().outputGroupList(), groups);
    }
};

// One pair record: enable, then master and backup (FPGA slot, type, board
// index, video type, index).
std::string pairRecord(int enable, int masterSlot, int masterIdx, int masterVideo, int backupSlot, int backupIdx,
                       int backupVideo) {
    char text[96];
    // Each record is 18 bytes. The slot takes two bytes, low byte first, and the format fixes the
    // high one at 00, so slots must stay below 256. Both boards and videos are written as type
    // 0x11.
    std::snprintf(text, sizeof(text), " %02x %02x00 11 %02x 11 %02x 000000 %02x00 11 %02x 11 %02x 0000", enable,
                  masterSlot, masterIdx, masterVideo, backupSlot, backupIdx, backupVideo);
    return text;
}

// 36 hex digits are one unused 18-byte record. A frame has room for five: 5 + 5 * 18 = 95 payload
// bytes, whatever the number of pairs.
const std::string kEmptyPair(36, '0');

}  // namespace

TEST_F(HotBackupFrames, PairsWithHotBackupOffKeepBoardsButNoEnables) {
    // The first argument is the global switch and the first member of each pair its own enable.
    // The third pair is disabled by itself, so it must stay 0 when the switch is turned on below.
    setPairs(0, {{1, video(5, 0x11, 0x11, 0), video(6, 0x11, 0x11, 0)},
                 {1, video(5, 0x11, 0x11, 1), video(6, 0x11, 0x11, 1)},
                 {0, video(6, 0x11, 0x11, 0), video(5, 0x11, 0x11, 1)}});
    // The null group is skipped, so one frame comes back.
    const auto frames = hotBackupFrames({group, nullptr});
    ASSERT_EQ(frames.size(), 1u);
    // Boards at slots 5 and 6 are input boards 4 and 5 (the first input slot is 1).
    const Bytes off = hexBytes(header(1, 1, 95) + "52 0000 00 03" + pairRecord(0, 5, 4, 0, 6, 5, 0) +
                               pairRecord(0, 5, 4, 1, 6, 5, 1) + pairRecord(0, 6, 5, 0, 5, 4, 1) + kEmptyPair + kEmptyPair);
    EXPECT_EQ(colortest::hexOf(fpgaFrame(frames.front())), colortest::hexOf(off));
    EXPECT_EQ(frames.front()->debug, "setInputVideoHotBackup_ex");

    // Only the switch at byte 19 and the enables of the first two pairs change. The count, boards
    // and videos are the same as in the frame with hot backup off.
    basic().setInputHotBackupGlobalEnable(1);
    const Bytes on = hexBytes(header(1, 1, 95) + "52 0000 01 03" + pairRecord(1, 5, 4, 0, 6, 5, 0) +
                              pairRecord(1, 5, 4, 1, 6, 5, 1) + pairRecord(0, 6, 5, 0, 5, 4, 1) + kEmptyPair + kEmptyPair);
    EXPECT_EQ(fpgaFrame(hotBackupFrames({group}).front()), on);

    // The global switch is still 1 here, so the test shows that device mode 1 overrides it.
    basic().setDeviceMode(1);  // bypass: as if off
    EXPECT_EQ(fpgaFrame(hotBackupFrames({group}).front()), off);
}

TEST_F(HotBackupFrames, SevenPairsSendFiveAndAMissingBoardStopsTheFilling) {
    // More pairs than the frame has records, all alike and valid, so a gap in the result can come
    // only from the one that is changed next.
    std::vector<SPair> pairs(7, SPair{1, video(5, 0x11, 0x11, 0), video(6, 0x11, 0x11, 1)});
    pairs[1].backup = video(9, 0x11, 0x11, 0);  // not plugged
    setPairs(1, pairs);
    const Bytes f = fpgaFrame(hotBackupFrames({group}).front());
    ASSERT_EQ(f.size(), 111u);
    // The count is limited to five but not reduced for the missing board: it still says 5 although
    // only the first record is complete.
    EXPECT_EQ(f[20], 5);
    const std::string full = pairRecord(1, 5, 4, 0, 6, 5, 1);
    // The second pair keeps its enable and master; nothing after it is filled.
    const std::string second = " 01 0500 11 04 11 00 000000 0000 00 00 00 00 0000";
    EXPECT_EQ(colortest::hexOf(f), colortest::hexOf(hexBytes(header(1, 1, 95) + "52 0000 01 05" + full + second +
                                                              kEmptyPair + kEmptyPair + kEmptyPair)));
}

TEST_F(HotBackupFrames, MosaicCellsShapesAndTheFourCellLimit) {
    CInputBoardSimulator* board = chassis.addInputBoard(7, {});
    ASSERT_NE(board, nullptr);
    // The mosaic belongs to the video of this port on the board in slot 7, while its cells refer
    // to the boards in slots 5 and 6.
    CInputPortSimulator* port = board->addInputPort(0x25, 3, 0);
    ASSERT_NE(port, nullptr);
    const auto cell = [](uint16_t slot, uint8_t videoIdx) {
        SVideoMosaicCell c;
        c.slot = slot;
        c.boardType = 0x11;
        c.videoType = 0x11;
        c.videoIdx = videoIdx;
        return c;
    };
    // The 39 expected bytes are a zero, the cell count, the shape, the width and height of one
    // cell, and four records of 8 bytes each.
    struct Case {
        uint16_t rows, columns;
        size_t cells;
        const char* expected;  // bytes 19-57
    };
    // The cell size is the whole picture divided by columns and rows. For 1 row and 3 columns that
    // is 3840 / 3 = 1280 = 0x0500 and 2160 / 1 = 0x0870, sent as 0005 7008. The shape is 0 for the
    // single row, 1 for three rows of one or two columns, and 2 for 2 x 2. It follows the grid and
    // not the number of cells, as the 2 x 2 case with three cells shows.
    const Case cases[] = {
        {2, 2, 4, "00 04 02 8007 3804 0500 11 00 11 00 0000 0500 11 00 11 01 0000 0600 11 00 11 00 0000 0600 11 00 11 01 0000"},
        {2, 2, 3, "00 03 02 8007 3804 0500 11 00 11 00 0000 0500 11 00 11 01 0000 0600 11 00 11 00 0000 0000000000000000"},
        {1, 3, 3, "00 03 00 0005 7008 0500 11 00 11 00 0000 0500 11 00 11 01 0000 0600 11 00 11 00 0000 0000000000000000"},
        {3, 1, 3, "00 03 01 000f d002 0500 11 00 11 00 0000 0500 11 00 11 01 0000 0600 11 00 11 00 0000 0000000000000000"},
        // Six cells: the count says four, and four records fill the frame.
        {3, 2, 6, "00 04 01 8007 d002 0500 11 00 11 00 0000 0500 11 00 11 01 0000 0600 11 00 11 00 0000 0600 11 00 11 01 0000"},
    };
    for (const Case& c : cases) {
        SVideoMosaicSize size;
        size.width = 3840;
        size.height = 2160;
        size.rows = c.rows;
        size.columns = c.columns;
        std::vector<SVideoMosaicCell> cells = {cell(5, 0), cell(5, 1), cell(6, 0), cell(6, 1), cell(5, 0), cell(6, 1)};
        // Cuts the six cells down to the case's number. Cells five and six repeat earlier ones and
        // matter only in the last case, where they must not be sent.
        cells.resize(c.cells);
        // Replaces the mosaic of the previous case on the same port, so the cases with three cells
        // also check that no fourth record is left over from the case before.
        port->getVideoSource()->setMosaic(size, cells);
        const auto frames = spliceFrames({group});
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(colortest::hexOf(fpgaFrame(frames.front())),
                  colortest::hexOf(hexBytes(header(1, group->getActiveCanvasIdx(), 42) + "53 0000" + c.expected)))
            << c.rows << "x" << c.columns;
    }
}

// A group still gets its frame when no input has a mosaic. Only the command bytes 16 to 18 are in
// front of the checked part, so count, shape and cell size must be zero too.
TEST_F(HotBackupFrames, NoMosaicVideoLeavesTheCellBytesZero) {
    const Bytes f = fpgaFrame(spliceFrames({group}).front());
    ASSERT_EQ(f.size(), 58u);
    EXPECT_EQ(Bytes(f.begin() + 19, f.end()), Bytes(39, 0));
}

TEST_F(HotBackupFrames, DualDeviceBackupSkipsSecondCanvases) {
    // The last argument makes this a canvas of type 2, the kind that is left out; the one frame
    // that remains has to be the first group's.
    COutputGroup* second = model().addOutputGroup(0, 1, 2);
    const auto frames = sendDualDeviceBackupInfo_ex({group, second});
    ASSERT_EQ(frames.size(), 1u);
    // The payload's last byte is read from the group itself, so the test fixes where the backup
    // way is sent and not which value it has by default.
    EXPECT_EQ(fpgaFrame(frames.front()),
              hexBytes(header(1, 1, 5) + "43 000000" + colortest::hexOf({uint8_t(group->ports().getInputSignalBackup())})));
}
