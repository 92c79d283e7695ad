/*
 * Feeds hand-built FPGA records into a simulated device tree and checks the boards, ports, log
 * lines and JSON that result. A record goes through apply(), which lets the tree add, update,
 * replace or switch off a board and notes the event in a plug summary; some tests then turn that
 * summary into effects carried out on fake services. The main board's record has to come first,
 * because it supplies the slot ranges by which other slots are classed as input or output. In the
 * lookups, a last argument of true limits the answer to boards that are online.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/board_TestSupport.h"
#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/FrontPanelSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "support/FakeModelServices.h"
#include "support/OwnModel.h"

using namespace boardtest;

namespace {

// Gives each test its own model, so boards, fibre mode and plug events don't carry over between
// tests. The plug summary is a member because it gathers events over several records until a test
// resets it.
class BoardTree : public ::testing::Test {
protected:
    void setFiberMode(uint8_t mode) { own.state.getDeviceParam().setCurFiberMode(mode); }

    // Returns the change bits for this one record, while plug keeps adding up. A repeated report
    // therefore returns 0 even though plug still holds the earlier insert.
    uint32_t apply(const SFpgaBoardInfo& r) { return tree.updateSubBoardSimulator(r, plug); }
    // Main board (inputs 16-19, outputs 24-27), an input board in 16, a
    // netport board in 24 and a fibre board in 25.
    void populate() {
        // Sent first because the slot ranges come from it: until it arrives, slot 16 belongs to no
        // board set.
        apply(mainRecord(16, 4, 24, 4));
        apply(inputRecord(16, {{0x11, 0, 1, 2083333, 1920, 1080}, {0x11, 1, 0, 0, 0, 0}}, 2));
        apply(netportRecord(24, 10, 0x0005, 10, 0));
        // Slot 25 is the second output slot, so its ids don't start at 0. With 2 fibres of 10
        // netports they run from 10 to 29, and ids 10 to 19 exist on the board in slot 24 as well.
        apply(fiberRecord(25, 2, 10));
        // Drops the events of the four records, so that a test sees only the ones it causes
        // itself.
        plug = SBoardPlugInfo{};
    }

    testsupport::OwnModel own;
    // A reference into own, so own has to stay declared before it.
    CDeviceSimulator& tree = own.tree;
    SBoardPlugInfo plug;
};

}  // namespace

TEST_F(BoardTree, EmptyTreeHoldsTheFixedBoards) {
    const auto boards = tree.getSubBoardList(false);
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0]->getName(), "FRONT_PANEL_SIMULATOR");
    EXPECT_EQ(boards[1]->getName(), "MAIN_BOARD_SIMULATOR");
    EXPECT_EQ(boards[2]->getName(), "PREVIEW_OUT_BOARD_SIMULATOR");
    // The front panel exists from the start but is offline, while the main and preview boards are
    // online without having had a record.
    EXPECT_EQ(tree.getFrontPanel(true), nullptr);
    EXPECT_NE(tree.getFrontPanel(false), nullptr);
    EXPECT_NE(tree.getMainBoard(true), nullptr);
    EXPECT_NE(tree.getPreviewBoard(true), nullptr);
    EXPECT_EQ(tree.getInputBoardList(false).size(), 0u);
    EXPECT_EQ(tree.getNetportBoardList(false).size(), 0u);
    EXPECT_EQ(tree.findSubBoard(16, 0xFF, false), nullptr);
    EXPECT_EQ(tree.getInputPortSimulator(16, 0x11, 0, false), nullptr);
    EXPECT_EQ(tree.getNetportSimulator(24, 0x84, 0, false), nullptr);
    EXPECT_EQ(tree.findNetportById(0, false), nullptr);
    EXPECT_EQ(tree.findFiberNetportById(0), nullptr);
    EXPECT_EQ(tree.getVideoOutputPort(0xC0, 0xC0, 0, false), nullptr);
}

TEST_F(BoardTree, RecordsBuildTheTree) {
    populate();
    const SMainBoardSummary s = tree.getMainBoard(true)->getSummaryInfo();
    EXPECT_EQ(s.inputSlotStart, 16);
    // The record stores 16 + 4 - 2 = 18 at offset 38, and the tree adds 1 to reach the last input
    // slot. The output end is stored as 27 and taken as it is.
    EXPECT_EQ(s.inputSlotEnd, 19);
    EXPECT_EQ(s.outputSlotEnd, 27);

    CInputBoardSimulator* in = tree.getInputBoardSimulator(16, 0x11, true);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->getInputPorts().size(), 2u);
    const SVideoSignalInfo sig = in->getInputPort(0)->getVideoSource()->getSignalInfo();
    EXPECT_TRUE(sig.connected());
    EXPECT_EQ(unsigned{sig.width}, 1920);
    EXPECT_NEAR(float{sig.frameRate}, 6000.5f, 0.1f);
    EXPECT_EQ(in->getBoardIdx(), 0);

    auto* net = dynamic_cast<CNetportBoardSimulator*>(tree.getOutputBoardSimulator(24, 0x84, true));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->getNetportCount(), 20u);
    // Bit 24 of the link status carries the link. The mask 0x0005 has bits 0 and 2 set, so netport
    // 2 is linked and netport 1 is not.
    EXPECT_EQ((net->findNetportById(2)->getLinkStatus() >> 24) & 1, 1u);
    EXPECT_EQ((net->findNetportById(1)->getLinkStatus() >> 24) & 1, 0u);
    EXPECT_NE(net->findNetportById(19), nullptr);

    CFiberBoardSimulator* fib = tree.getFiberBoardSimulator(25, 0x87, true);
    ASSERT_NE(fib, nullptr);
    EXPECT_EQ(fib->getFiberPortCount(), 2u);
    EXPECT_EQ(fib->getNetportCount(), 20u);
    // b = 1, F = 2: fibre ids 2 and 3, netport ids from b x n = 10.
    EXPECT_EQ(fib->getFiberPorts()[0]->getPortId(), 2);
    EXPECT_NE(fib->findNetportById(10), nullptr);
    EXPECT_NE(fib->findNetportById(29), nullptr);
    EXPECT_EQ(tree.getNetportBoardList(true).size(), 2u);
}

TEST_F(BoardTree, LookupsOnAPopulatedTree) {
    populate();
    // 0xFFFF stands for any slot and 0xFF for any board type. One of them may be left open, but
    // with both open the search returns null instead of the first board.
    EXPECT_EQ(tree.findSubBoard(0xFFFF, 0x84, false)->getSlot(), 24);
    EXPECT_EQ(tree.findSubBoard(16, 0xFF, false)->getBoardType(), 0x11);
    EXPECT_EQ(tree.findSubBoard(0xFFFF, 0xFF, false), nullptr);
    EXPECT_EQ(tree.getSubBoardListByType(0x84, true).size(), 1u);
    EXPECT_EQ(tree.getSubBoardListByType(0xFF, true).size(), 5u);  // front panel still offline
    EXPECT_EQ(tree.getOutputBoardList(true).size(), 2u);
    EXPECT_EQ(tree.getFiberBoardList(true).size(), 1u);
    EXPECT_EQ(tree.getFiberBoardSimulator(24, 0x84, false), nullptr);
    // The two lookups agree because record() writes the same number as slot and as FPGA slot.
    EXPECT_EQ(tree.getInputBoardByFpgaSlot(16, 0xFF, true), tree.getInputBoardSimulator(16, 0xFF, true));
    EXPECT_NE(tree.getInputPortByFpgaSlot(16, 0x11, 1, true), nullptr);
    // The board has only two input ports, so index 5 gives null.
    EXPECT_EQ(tree.getInputPortSimulator(16, 0x11, 5, true), nullptr);
    EXPECT_EQ(tree.getNetportSimulator(24, 0x84, 12, true)->getPortId(), 12);
    // The last argument is an index on the board, not a port id. Index 12 is id 12 on slot 24, but
    // 10 + 12 = 22 on slot 25, whose ids start at 10.
    EXPECT_EQ(tree.getNetportSimulator(25, 0x87, 12, true)->getPortId(), 22);
    EXPECT_EQ(tree.getVideoOutputBoardList(false).size(), 0u);

    // Fibre mode 0: netports of 0x84 boards drive the outputs; mode 1: 0x87.
    EXPECT_EQ(tree.findNetportById(12, true)->getBoard()->getBoardType(), 0x84);
    // Id 12 exists on both boards, so the fibre mode decides which one is found, and the backup
    // lookup returns the other.
    EXPECT_EQ(tree.findNetportBoardById(12, true)->getSlot(), 24);
    EXPECT_EQ(tree.findBackupNetportById(12, true)->getBoard()->getBoardType(), 0x87);
    setFiberMode(1);
    EXPECT_EQ(tree.findNetportById(12, true)->getBoard()->getBoardType(), 0x87);
    EXPECT_EQ(tree.findNetportById(5, true), nullptr);  // only on the 0x84 board
    EXPECT_EQ(tree.findBackupNetportById(5, true)->getBoard()->getBoardType(), 0x84);
    setFiberMode(2);
    // In mode 2 neither kind of board answers the ordinary lookup, but the fibre lookup still
    // finds the port, as it doesn't depend on the mode.
    EXPECT_EQ(tree.findNetportById(12, true), nullptr);
    EXPECT_EQ(tree.findFiberNetportById(12)->getPortId(), 12);
}

// Follows one slot through insert, repeat, pull-out and return, then changes the board type in
// another slot. The steps build on each other, and plug is reset before those whose own events are
// checked.
TEST_F(BoardTree, PlugInsertPullOutAndTypeChange) {
    LogCapture log;
    apply(mainRecord(16, 4, 24, 4));
    plug = SBoardPlugInfo{};
    EXPECT_EQ(apply(record(17, 0x11)) & EBoardChange_Plug, EBoardChange_Plug);
    // Slot and type are logged in hex here, so 0x11 is slot 17. The message for a board coming
    // back, further down, prints them in decimal.
    EXPECT_EQ(log.count("judgeAndDealBoardPlug: board insert,slot = 0x11,boardType = 0x11,chipIdx = 0,boardSet = 4"),
              1u);
    EXPECT_EQ(plug.inputPlugged, 1);
    EXPECT_EQ(plug.inputInserted, 1);
    EXPECT_EQ(plug.inputChanged, 1);
    // The value per board is its last event: 1 for inserted, 2 for pulled out.
    EXPECT_EQ((plug.inputBoards.at(SBoardKey{17, 0x11})), 1);

    EXPECT_EQ(apply(record(17, 0x11)), 0u);  // the same report again: no event
    EXPECT_EQ(log.count("board insert"), 1u);

    plug = SBoardPlugInfo{};
    // A record that isn't valid reports an empty slot, and its type is 0x00. The event is still
    // filed under 0x11, the type of the board that was there.
    EXPECT_EQ(apply(record(17, 0x00, 0, false)), EBoardChange_Plug);
    EXPECT_EQ(log.count("judgeAndDealBoardPlug: board pullout,slot = 0x11,boardType = 0x11"), 1u);
    EXPECT_EQ(plug.inputBoards.at(SBoardKey{17, 0x11}), 2);
    EXPECT_EQ(plug.inputInserted, 0);
    // A pulled board stays in the tree and only goes offline, so pointers to it remain usable when
    // it returns. A second empty report finds nothing online and raises no event.
    EXPECT_FALSE(tree.findSubBoard(17, 0x11, false)->isOnline());
    EXPECT_EQ(apply(record(17, 0x00, 0, false)), 0u);  // empty slot

    plug = SBoardPlugInfo{};
    CSubBoardSimulator* same = tree.findSubBoard(17, 0x11, false);
    apply(record(17, 0x11));
    EXPECT_EQ(tree.findSubBoard(17, 0x11, true), same);  // the same object back online
    EXPECT_EQ(log.count("judgeAndDealBoardPlug: board insert,slot = 17,boardType = 17!"), 1u);

    // A netport board replaced by a fibre board, then by an input board.
    apply(netportRecord(25, 2, 0, 0, 0));
    ASSERT_EQ(tree.getNetportBoardList(false).size(), 1u);
    plug = SBoardPlugInfo{};
    // A different type in the same slot replaces the board instead of updating it. The netport
    // list stays at one entry, since a fibre board counts as a netport board too; 135 in the log
    // is 0x87.
    apply(fiberRecord(25, 1, 2));
    EXPECT_EQ(log.count("judgeAndDealBoardPlug:change: slot = 25 board = 135!"), 1u);
    EXPECT_EQ(plug.outputInserted, 1);
    ASSERT_EQ(tree.getNetportBoardList(false).size(), 1u);
    EXPECT_EQ(tree.getNetportBoardList(false)[0]->getBoardType(), 0x87);
    apply(record(25, 0x10));
    EXPECT_EQ(tree.getNetportBoardList(false).size(), 0u);
    // The replacement is added at the end of the list. Five boards remain: the three fixed ones,
    // slot 17 and slot 25.
    EXPECT_EQ(tree.getSubBoardList(false).back()->getBoardType(), 0x10);
    EXPECT_EQ(tree.getSubBoardList(false).size(), 5u);
}

// A record with another type in the main board's slot adds a second board there, unlike an
// ordinary slot, where the old board would be replaced. Lookups in slot 0xF0 therefore need the
// type as well.
TEST_F(BoardTree, FixedBoardsAreNeverReplaced) {
    apply(mainRecord(16, 4, 24, 4));
    // An input board reported in the main board's own slot, inside its answer.
    SFpgaBoardInfo r = record(0xF0, 0x18);
    r.set32(SFpgaBoardInfo::kExtendedFlag, 1);
    r.set16(SFpgaBoardInfo::kExtendedIndex, 0xF0);
    apply(r);
    ASSERT_NE(tree.getMainBoard(true), nullptr);
    CInputBoardSimulator* in = tree.getInputBoardSimulator(0xF0, 0x18, true);
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(in->isExtended());
    EXPECT_EQ(in->getExtendedIndex(), 0xF0);
    // Removal by slot and type is refused for a fixed board and reported as false.
    EXPECT_FALSE(tree.removeSubBoard(0xF0, 0xF0));

    SFpgaBoardInfo notExtended = record(0xF0, 0x1B);
    apply(notExtended);
    ASSERT_NE(tree.findSubBoard(0xF0, 0x1B, false), nullptr);
    // Without the extended flag the slot is held against the main board's ranges, and 0xF0 lies
    // outside 16-19 and 24-27.
    EXPECT_TRUE(tree.findSubBoard(0xF0, 0x1B, false)->isSlotOutOfRange());
}

TEST_F(BoardTree, BoardSetBySlotAndPresetCounts) {
    EXPECT_EQ(getBoardSetBySlot(tree, 0xC0), 6);
    // Slots 16 to 19 become input slots (set 4) and 24 to 27 output slots (set 5) only once the
    // main board's record has filled the summary. Slots 0xC0 and 0xF8 don't need the ranges.
    EXPECT_EQ(getBoardSetBySlot(tree, 16), 0);  // summary still zero
    apply(mainRecord(16, 4, 24, 4));
    EXPECT_EQ(getBoardSetBySlot(tree, 16), 4);
    EXPECT_EQ(getBoardSetBySlot(tree, 27), 5);
    EXPECT_EQ(getBoardSetBySlot(tree, 0xF8), 3);
    EXPECT_EQ(getBoardSetBySlot(tree, 0x50), 0);
    tree.getMainBoard(false)->update(0xF0, 0xF0, 1, 0);
    // The set of slot 0xC0 depends on the main board's state, so this update turns the earlier 6
    // into 0.
    EXPECT_EQ(getBoardSetBySlot(tree, 0xC0), 0);

    LogCapture log;
    // A board set without a preset count logs the assert line and gives 0, so the caller gets a
    // usable number and the program goes on.
    EXPECT_EQ(getPresetBoardCount(7), 0);
    EXPECT_EQ(log.count("Assert Board Count: 0"), 1u);
    EXPECT_EQ(getPresetBoardCount(4), 4);
    EXPECT_EQ(getPresetBoardCount(5), 3);
}

TEST_F(BoardTree, ChipLookups) {
    // Chip 1 widens to the group 0 to 3 only when the second argument is 2. With 1 there, or with
    // chip 7, the set holds just the chip asked for.
    EXPECT_EQ(getUpgradeChipGroup(0x21, 2, 1), (std::set<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(getUpgradeChipGroup(0x21, 1, 1), (std::set<uint8_t>{1}));
    EXPECT_EQ(getUpgradeChipGroup(0x21, 2, 7), (std::set<uint8_t>{7}));

    apply(mainRecord(16, 4, 24, 4));
    SFpgaBoardInfo r = record(16, 0x11, 0);
    r.set8(17, 0x01);
    r.set32(SFpgaBoardInfo::kVersionPresent, 1);
    // The low byte is stored first, so byte 11 becomes 0x00 and byte 12 becomes 0x02.
    r.set16(11, 0x0200);  // bytes 11, 12
    apply(r);
    // Created after the records are applied, so the counts below cover only the failed lookups. A
    // missing board and a missing chip both give false, and only the log line tells them apart.
    LogCapture log;
    EXPECT_TRUE(getChipFlashState(tree, 16, 0x11, 1, 0, 2));
    EXPECT_FALSE(getChipFlashState(tree, 16, 0x11, 1, 0, 0));
    EXPECT_FALSE(getChipFlashState(tree, 16, 0x11, 1, 0, 4));
    EXPECT_FALSE(getChipFlashState(tree, 18, 0x11, 1, 0, 2));
    EXPECT_EQ(log.count("Can't find subboard slot: 0x12 type: 0x11"), 1u);
    EXPECT_FALSE(getChipFlashState(tree, 16, 0x11, 1, 3, 2));
    EXPECT_EQ(log.count("Can't find chip index: 0x03 type: 0x01"), 1u);
    clearChipFlashState(tree, 16, 0x11, 1, 0);
    EXPECT_FALSE(getChipFlashState(tree, 16, 0x11, 1, 0, 2));

    std::map<uint16_t, SChipVersionOfSlot> versions;
    // Clearing the flash state leaves the version in place, so the slot is still listed.
    getChipVersionsBySlot(tree, 0x11, 1, 0, versions);
    ASSERT_EQ(versions.count(16), 1u);
    EXPECT_EQ(versions[16].version, 0x00020000u);  // bytes 11-14 of the chip record + byte 15
    EXPECT_EQ(versions[16].byte6, 1);
}

TEST_F(BoardTree, PlugReactionsCallTheirServices) {
    testsupport::FakeModelServices services;
    services.paramDir = "/params";
    apply(mainRecord(16, 4, 24, 4));
    plug = SBoardPlugInfo{};
    apply(record(16, 0x11));
    apply(netportRecord(24, 1, 0, 0, 0));
    apply(record(17, 0x11));
    // Slot 17 is inserted and pulled out again before the effects are worked out. Its last event
    // is a pull-out, so no parameters are loaded for it and slot 16 is the only input load.
    apply(record(17, 0, 0, false));
    // The model only returns a description of what is to be done; carryOutModelEffects() makes the
    // service calls, which the fake records.
    carryOutModelEffects(services, hotPlugLoadParam(plug));
    using Load = testsupport::FakeModelServices::Load;
    EXPECT_EQ(services.inputLoads, (std::vector<Load>{{"/params", 16, 0x11}}));
    ASSERT_EQ(services.outputLoads.size(), 1u);
    EXPECT_EQ(std::get<1>(services.outputLoads[0]), 24);
    EXPECT_TRUE(services.previewLoads.empty());
    carryOutModelEffects(services, dealBoardPlugChanges(own.state, plug.inputPlugged, plug.inputInserted,
                                             plug.outputInserted, plug.inputChanged, plug.previewChanged));
    const auto& blocks = services.fpgaParams;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], (std::set<uint8_t>{23, 28}));
    EXPECT_EQ(blocks[1].size(), 18u);
    // The preset scenes are checked with cycling paused.
    EXPECT_EQ(services.cycling, (std::vector<std::string>{"pause", "resume"}));
}

TEST_F(BoardTree, ToJsonListsEveryBoard) {
    populate();
    LogCapture log;
    const nlohmann::json j = nlohmann::json::parse(tree.toJsonText());
    EXPECT_EQ(j["front_panel"]["name"], "FrontPanel");
    // The six entries follow the order of the board list: front panel, main, preview, then the
    // boards in slots 16, 24 and 25.
    ASSERT_EQ(j["sub_boards"].size(), 6u);
    EXPECT_EQ(j["sub_boards"][1]["name"], "main board");
    // A board without JSON keeps its place as null and logs a line, so the entries after it don't
    // move.
    EXPECT_TRUE(j["sub_boards"][2].is_null());
    EXPECT_EQ(log.count("SubBoard PREVIEW_OUT_BOARD_SIMULATOR Json Empty"), 1u);
    EXPECT_EQ(j["sub_boards"][3]["name"], "Input Boards");
    EXPECT_EQ(j["sub_boards"][3]["input_ports"].size(), 2u);
    EXPECT_EQ(j["sub_boards"][4]["name"], "Netport Boards");
    EXPECT_EQ(j["sub_boards"][4]["output_ports"].size(), 20u);
    EXPECT_EQ(j["sub_boards"][4]["output_ports"][0]["name"], "netport");
    EXPECT_EQ(j["sub_boards"][5]["name"], "Fiber Boards");
}
