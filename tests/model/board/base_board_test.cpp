/*
 * Pins down how board types are classified and how a board object takes in reports. Readings and
 * chip versions go in through update calls that tell whether anything changed, and the tests then
 * read the board's lists back. One test runs the static record converters on their own, and
 * another sends a whole record through the board to see the combined change bits. Order matters
 * within a test, because a report is judged against what earlier ones left stored.
 */
#include <gtest/gtest.h>

#include "model/board_TestSupport.h"
#include "model/board/BoardTypes.h"
#include "model/board/FrontPanelSimulator.h"
#include "model/board/SubBoardSimulator.h"

using namespace boardtest;

TEST(BoardTypes, BoardSetsAndTests) {
    struct Case {
        uint8_t type;
        uint8_t set;
    };
    // Neighbours on both sides of a range edge are listed, since a shifted bound shows only there:
    // 0x18 and 0x1B belong to set 4, while 0x19 and 0x1A between them give 0.
    const Case cases[] = {{0x10, 4}, {0x18, 4}, {0x19, 0}, {0x1A, 0}, {0x1B, 4}, {0x26, 4}, {0x27, 0},
                          {0x80, 5}, {0x87, 5}, {0x88, 0}, {0xA0, 5}, {0xA1, 5}, {0xB0, 5}, {0x90, 8},
                          {0xC0, 6}, {0xF0, 1}, {0xF1, 2}, {0xF8, 3}, {0xF9, 9}, {0x00, 0}, {0xFF, 0}};
    for (const Case& c : cases) EXPECT_EQ(getBoardSetByType(c.type), c.set) << std::hex << int(c.type);
    EXPECT_TRUE(isNetportBoardType(0x84));
    EXPECT_FALSE(isNetportBoardType(0x85));
    EXPECT_TRUE(isFiberBoardType(0x87));
    EXPECT_TRUE(isLedOutputBoardType(0x80));
    EXPECT_FALSE(isLedOutputBoardType(0x88));
    EXPECT_EQ(getEdidInterfaceType(0x21), 6);
    EXPECT_EQ(getPortSignalCode(0x84, 0x82, 1), 0);
    EXPECT_EQ(getPortSignalCode(0x85, 0x82, 0), 1);
    EXPECT_EQ(getPortSignalCode(0x81, 0x81, 0), 0xFF);
    EXPECT_EQ(getPortSignalCode(0x87, 0x81, 0), 0);
    EXPECT_EQ(getPortSignalCode(0x11, 0x82, 0), 0xFF);
    EXPECT_EQ(getPortSignalCode(0, 0x22, 5), 2);
    EXPECT_EQ(getPortSignalCode(0, 0x30, 1), 0xFF);
    EXPECT_EQ(boardSetToString(5), "EBoardSet_VideoOutputBoard");
}

namespace {
SBoardTemperatureInfo reading(uint16_t flags, uint16_t value) {
    SBoardTemperatureInfo t;
    t.sensorKind = 1;
    t.flags = flags;
    t.temperature = value;
    return t;
}
}  // namespace

TEST(BaseBoard, TemperatureHysteresis) {
    CSubBoardSimulator board;
    EXPECT_TRUE(board.updateTemperature(reading(1, 4500)));
    // The comparison is with the stored reading, and a refused one is not stored: 4750 leaves 4500
    // in place, so the limit stays at 4500 + 300 = 4800. Storing refused readings would let a slow
    // drift go unreported.
    EXPECT_FALSE(board.updateTemperature(reading(1, 4750)));
    EXPECT_EQ(board.getTemperature(0)->temperature, 4500);
    EXPECT_FALSE(board.updateTemperature(reading(1, 4800)));  // 3.00 degrees: no change
    EXPECT_TRUE(board.updateTemperature(reading(1, 4801)));   // 3.01 degrees
    EXPECT_EQ(board.getTemperature(0)->temperature, 4801);
    // Same absolute value, other sign flag: a change.
    EXPECT_TRUE(board.updateTemperature(reading(1, 50)));
    // As signed values the two are only 1.00 degree apart (+0.50 and -0.50), well under the limit,
    // yet the differing flag is enough.
    EXPECT_TRUE(board.updateTemperature(reading(3, 50)));
    EXPECT_EQ(board.getTemperatureCount(), 1u);
    EXPECT_FALSE(board.getTemperature(1).has_value());
}

TEST(BaseBoard, ChipVersionsAndFlashState) {
    CSubBoardSimulator board;
    SChipVersionInfo a;
    // Bytes 0 and 1 are the lookup key and byte 2 is the flash state, so a and b become two
    // entries, and a new byte 2 replaces b's entry instead of adding a third.
    a.bytes[0] = 1;
    a.bytes[1] = 0;
    a.bytes[2] = 0x0D;
    SChipVersionInfo b = a;
    b.bytes[1] = 3;
    EXPECT_TRUE(board.updateChipVersionInfo(a));
    EXPECT_TRUE(board.updateChipVersionInfo(b));
    EXPECT_FALSE(board.updateChipVersionInfo(b));
    b.bytes[2] = 0x0F;
    EXPECT_TRUE(board.updateChipVersionInfo(b));
    board.clearChipFlashState(1, 3);
    EXPECT_EQ(board.findChipVersionInfo(1, 3)->flashState(), 0);
    EXPECT_EQ(board.findChipVersionInfo(1, 0)->flashState(), 0x0D);
    board.clearChipFlashState(1, 9);  // no such chip: nothing happens
    EXPECT_FALSE(board.findChipVersionInfo(2, 0).has_value());
    EXPECT_EQ(board.getChipVersionInfos().size(), 2u);
}

TEST(BaseBoard, ListsStopAtAnEightBitIndex) {
    CSubBoardSimulator board;
    for (int i = 0; i < 300; ++i) {
        SBoardTemperatureInfo t = reading(1, 100);
        // The pair of sensorKind and chipIdx has to be unique for each i. chipIdx alone wraps at
        // 256, where the pair becomes (1, 0); without the carry the later readings would update
        // old entries rather than press on the limit.
        t.sensorKind = static_cast<uint8_t>(i / 256);
        t.chipIdx = static_cast<uint8_t>(i);
        board.updateTemperature(t);
    }
    EXPECT_EQ(board.getTemperatureCount(), 255u);
}

TEST(SubBoard, RecordTemperatureAndVersion) {
    struct Case {
        uint16_t word;
        uint16_t flags;
        uint16_t value;
    };
    // Mode 0: 512 -> 81.50; mode 01: 2048 -> -21.15 rounded toward zero; bit 14: 0.
    const Case cases[] = {{0x0200, 1, 8150}, {0x2000 | 2048, 3, 2115}, {0x4000, 2, 0}, {0xC000, 3, 0}};
    // The value is a magnitude and flag bit 1 carries the minus sign, so -21.15 is flags 3 with
    // 2115. The two words with bit 14 set differ only in bit 15, which comes out as flag bit 0.
    for (const Case& c : cases) {
        SFpgaBoardInfo r = record(16, 0x11, 2);
        r.set16(SFpgaBoardInfo::kTemperature, c.word);
        r.set32(SFpgaBoardInfo::kTemperaturePresent, 1);
        SBoardTemperatureInfo t;
        ASSERT_TRUE(CSubBoardSimulator::temperatureFromRecord(r, &t));
        EXPECT_EQ(t.flags, c.flags) << c.word;
        EXPECT_EQ(t.temperature, c.value) << c.word;
        EXPECT_EQ(t.chipIdx, 2);
    }
    SFpgaBoardInfo r = record(16, 0x11, 2);
    SBoardTemperatureInfo t;
    EXPECT_FALSE(CSubBoardSimulator::temperatureFromRecord(r, &t));  // no temperature-present word

    r.set8(10, 0xAA);
    r.set8(11, 0xBB);
    r.set16(12, 0x1234);
    r.set8(14, 0xCC);
    r.set16(15, 0x5678);
    r.set8(17, 0x1F);
    const SChipVersionInfo v = CSubBoardSimulator::versionFromRecord(r);
    // Input bytes 10 and 11 come out swapped at 7 and 8, and the 16-bit fields come out low byte
    // first: 0x1234 lands as 0x34, 0x12 at 13 and 14. Byte 1 is the chip index.
    const uint8_t expected[22] = {1, 2, 0x0F, 1, 1, 0, 1, 0xBB, 0xAA, 0, 0, 0, 0, 0x34, 0x12, 0xCC, 0, 0,
                                  0x78, 0x56, 0x00, 0x8D};
    for (size_t i = 0; i < sizeof(expected); ++i) EXPECT_EQ(v.bytes[i], expected[i]) << i;
}

TEST(SubBoard, UpdateBoardInfoChangeBits) {
    CSubBoardSimulator board;
    SFpgaBoardInfo r = record(16, 0x11, 1);
    r.set16(SFpgaBoardInfo::kTemperature, 0x0200);
    r.set32(SFpgaBoardInfo::kTemperaturePresent, 1);
    r.set32(SFpgaBoardInfo::kVersionPresent, 1);
    // Temperature and version are both new here, so both bits are set; the identical record then
    // yields none.
    EXPECT_EQ(board.updateBoardInfo(r), 0x03u);
    EXPECT_EQ(board.updateBoardInfo(r), 0x00u);
    EXPECT_EQ(board.getChipList().size(), 1u);  // the same chip twice adds one entry
    EXPECT_EQ(board.getBoardSet(), 4);
    r.set32(SFpgaBoardInfo::kExtendedFlag, 1);
    r.set8(SFpgaBoardInfo::kChipIdx, 5);
    board.updateBoardInfo(r);
    EXPECT_EQ(board.getChipList().size(), 1u);  // reported inside another board's answer
}

TEST(FrontPanel, ValidOnlyInItsSlotAndOnline) {
    LogCapture log;
    CFrontPanelSimulator panel(0xF8, 0xF8, 3, 0);
    EXPECT_FALSE(panel.isValid());
    panel.update(0xF8, 0xF8, 3, 1);
    EXPECT_TRUE(panel.isValid());
    EXPECT_EQ(panel.getChipList().size(), 2u);
    CFrontPanelSimulator elsewhere(0x20, 0xF8, 3, 1);
    EXPECT_TRUE(elsewhere.isSlotOutOfRange());
    // A front panel does not take FPGA board records: the call is refused and logged, even for a
    // record with its own slot and type.
    EXPECT_FALSE(panel.dealFpgaBoardInfo(record(0xF8, 0xF8)));
    EXPECT_EQ(log.count("EBoardSet_FrontBoard :Should not be here"), 1u);
}
