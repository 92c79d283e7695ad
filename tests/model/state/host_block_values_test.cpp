// Values of the board tree and the run-time state that the host data blocks
// carry, computed on a tree of the test's own.

#include <gtest/gtest.h>

#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board_TestSupport.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/HostBlockValues.h"

using namespace boardtest;

namespace {

// Fixture with a board tree and the helper that reads it: a test pushes board records into the
// tree through apply(), then asks the helper for the values computed from it.
class BlockValues : public ::testing::Test {
protected:
    void SetUp() override { helper.setDeviceSimulator(&tree); }
    void apply(const SFpgaBoardInfo& r) {
        SBoardPlugInfo plug;
        tree.updateSubBoardSimulator(r, plug);
    }

    CDeviceSimulator tree;
    // Declared after the tree, so it is destroyed first, while the tree it was linked to still
    // exists.
    CDeviceSimulatorHelper helper;
};

}  // namespace

TEST_F(BlockValues, WithoutMainBoardEverythingIsZero) {
    // A last argument of false is also how the pulled-out board further down is reported, so the
    // tree stays without a main board.
    apply(record(0xF0, 0xF0, 0, false));
    ASSERT_EQ(tree.getMainBoard(true), nullptr);
    EXPECT_EQ(helper.getMainBoardModeByte(), 0);
    EXPECT_EQ(helper.getMainBoardCountByte(), 0);
    EXPECT_EQ(helper.getSocTemperature(), std::make_pair(0, 1));
    EXPECT_EQ(helper.getMainBoardSummaryInfo(), SMainBoardSummary{});
    const std::vector<SBoardSlotEntry> slots = helper.getBoardSlotList();
    ASSERT_EQ(slots.size(), 5u);
    // Three fixed entries come first, then one per slot of the input and output ranges. Both ends
    // belong to a range, so an all-zero summary still gives one entry for each range, 0 to 0: 3 +
    // 1 + 1 = 5.
    const uint16_t expected[5] = {0xF0, 0xF8, 0xC0, 0, 0};
    const uint8_t sets[5] = {1, 3, 6, 4, 5};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(uint16_t{slots[i].slot}, expected[i]);
        EXPECT_EQ(slots[i].expectedBoardSet, sets[i]);
    }
}

TEST_F(BlockValues, BoardSlotListCoversTheSlotRanges) {
    apply(mainRecord(1, 4, 5, 3));
    const SMainBoardSummary summary = helper.getMainBoardSummaryInfo();
    apply(inputRecord(2, {{0x11, 0, 1, 2083333, 1920, 1080}}, 1));
    std::vector<SBoardSlotEntry> slots = helper.getBoardSlotList();
    const size_t inputs = summary.inputSlotEnd - summary.inputSlotStart + 1u;
    const size_t outputs = summary.outputSlotEnd - summary.outputSlotStart + 1u;
    ASSERT_EQ(slots.size(), 3 + inputs + outputs);
    EXPECT_EQ(slots[0].flags & kBoardSlotFlagOnline, kBoardSlotFlagOnline);  // the main board is present
    // Asks for the list anew at each call, so it sees the tree as the latest record left it.
    auto slotTwo = [&] {
        for (const SBoardSlotEntry& e : helper.getBoardSlotList()) {
            if (e.slot == 2) return e;
        }
        return SBoardSlotEntry{};
    };
    EXPECT_EQ(slotTwo().boardType, 0x11);
    EXPECT_EQ(slotTwo().flags & kBoardSlotFlagOnline, kBoardSlotFlagOnline);
    EXPECT_EQ(slotTwo().boardSet, 4);
    apply(record(2, 0x11, 0, false));  // pulled out
    EXPECT_EQ(slotTwo().boardType, 0);
    EXPECT_EQ(slotTwo().flags, 0);
}

TEST_F(BlockValues, SlotRangesEndBeforeTheOneByteCounterWraps) {
    // A summary ending at 255 or more would never end a one-byte count.
    SFpgaBoardInfo r = mainRecord(250, 10, 0, 1);
    // 0x0120 is 288, more than one byte can hold.
    r.set16(38, 0x0120);
    apply(r);
    const std::vector<SBoardSlotEntry> slots = helper.getBoardSlotList();
    EXPECT_LT(slots.size(), 3u + 256u + 256u);
    // A one-byte counter steps from 255 back to 0, so 254 is the last slot that a loop with an
    // inclusive end can pass and still stop.
    for (const SBoardSlotEntry& e : slots) EXPECT_LE(uint16_t{e.slot}, 254);
}

TEST_F(BlockValues, WorkStatusBits) {
    helper.setDeviceWorkStatus(1, true);
    helper.setDeviceWorkStatus(22, true);
    EXPECT_EQ(helper.getDeviceWorkStatusBits(), (1u << 1) | (1u << 22));
    helper.setDeviceWorkStatus(1, false);
    helper.setDeviceWorkStatus(22, false);
    // Status 22 has a bit and 23 has none. The other two are cleared first, so a bit set below
    // could only come from 23.
    helper.setDeviceWorkStatus(23, true);
    EXPECT_EQ(helper.getDeviceWorkStatusBits(), 0u);
}

TEST_F(BlockValues, BoardTypesAndFibreFigures) {
    apply(mainRecord(16, 4, 24, 4));
    apply(inputRecord(16, {{0x11, 0, 1, 2083333, 1920, 1080}}, 1));
    apply(inputRecord(17, {{0x11, 0, 1, 2083333, 1920, 1080}}, 1));
    // Two boards of type 0x11 give one element: a type is listed once.
    EXPECT_EQ(helper.getInputBoardTypes(), std::vector<uint8_t>{0x11});
    EXPECT_EQ(helper.getNetportBoardMark(), 0);
    // A fibre board leaves the netport mark at 0, but it does count as an LED output board beside
    // the netport board below.
    apply(fiberRecord(25, 2, 10));
    EXPECT_EQ(helper.getNetportBoardMark(), 0);
    EXPECT_EQ(helper.getFirstFiberBoardPortCount(), 2u);
    apply(netportRecord(24, 10, 0x0005, 10, 0));
    EXPECT_EQ(helper.getNetportBoardMark(), 10);
    EXPECT_EQ(helper.getLedOutputBoardTypes().size(), 2u);
    const SCapacityInfo capacity = helper.getCapacityInfo();
    const uint32_t fixed[8] = {40, 40, 40, 0, 4, 40, 40, 40};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(capacity.values[i], fixed[i]);
}
