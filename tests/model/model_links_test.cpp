// A model's boards and groups reach the run-time state they belong to through
// their links, never a process-wide one: two models in one process do not
// see each other.
#include <gtest/gtest.h>

#include "board_TestSupport.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

// The main board's report with fibre mode 0 (a state starts at 1) and a
// 60 Hz output vsync (multiple 1, period 2,083,333 of the 125 MHz clock).
SFpgaBoardInfo fibreReport() {
    SFpgaBoardInfo r = boardtest::mainRecord(1, 16, 17, 8);
    r.set8(49, 0);
    r.set8(55, 1);
    r.set32(56, 2083333);
    return r;
}

}  // namespace

TEST(ModelLinks, EachTreesBoardsWriteOnlyTheStateLinkedToIt) {
    // Trees first: each state goes before its tree, whose ports its groups use.
    CDeviceSimulator treeA;
    CDeviceSimulator treeB;
    CDeviceSimulatorHelper a;
    CDeviceSimulatorHelper b;
    linkModel(a, treeA);
    linkModel(b, treeB);
    ASSERT_EQ(treeA.runTimeState(), &a);
    ASSERT_EQ(&b.boardTree(), &treeB);

    EXPECT_TRUE(treeA.getMainBoard(false)->dealFpgaBoardInfo(fibreReport()));
    EXPECT_EQ(a.getDeviceParam().getCurFiberMode(), 0);
    EXPECT_EQ(a.getDeviceParam().getCurVsyncInfo() & 0xFF, 1u);
    EXPECT_EQ(b.getDeviceParam().getCurFiberMode(), 1);
    EXPECT_EQ(b.getDeviceParam().getCurVsyncInfo(), 0u);

    // A group sees the vsync of the state that made it.
    COutputGroup* groupA = a.addOutputGroup(0, 1, 0);
    COutputGroup* groupB = b.addOutputGroup(0, 1, 0);
    ASSERT_NE(groupA, nullptr);
    ASSERT_NE(groupB, nullptr);
    EXPECT_EQ(groupA->linkedModel(), &a);
    EXPECT_EQ(groupB->linkedModel(), &b);
    for (COutputGroup* g : {groupA, groupB}) {
        g->ports().setVsyncMode(1);  // follow the device's output vsync
        g->boards().calCurrentVsync();
    }
    EXPECT_NEAR(groupA->ports().getVsyncInfo().currentFreq, 60.0f, 0.01f);
    EXPECT_NEAR(groupB->ports().getVsyncInfo().currentFreq, 0.0f, 0.01f);
}

TEST(ModelLinks, WhicheverGoesFirstLetsTheOtherGo) {
    CDeviceSimulator tree;
    {
        CDeviceSimulatorHelper state;
        linkModel(state, tree);
        EXPECT_EQ(tree.runTimeState(), &state);
    }
    EXPECT_EQ(tree.runTimeState(), nullptr);

    CDeviceSimulatorHelper state;
    {
        CDeviceSimulator shortLived;
        linkModel(state, shortLived);
        EXPECT_EQ(&state.boardTree(), &shortLived);
    }
    // The state reads its blank tree again: no tree is linked.
    EXPECT_EQ(state.getDeviceSimulator(), nullptr);
    EXPECT_TRUE(state.boardTree().isBlank());
}

TEST(ModelLinks, EachTreesBoardsMeasureTheirSlotsAgainstTheirOwnMainBoard) {
    // A's main board: inputs 16-19, outputs 24-27; B's, built after A: inputs
    // 1-16, outputs 17-24. Neither tree's boards may read the other's ranges.
    CDeviceSimulator treeA;
    CDeviceSimulator treeB;
    treeA.getMainBoard(false)->dealFpgaBoardInfo(boardtest::mainRecord(16, 4, 24, 4));
    treeB.getMainBoard(false)->dealFpgaBoardInfo(boardtest::mainRecord(1, 16, 17, 8));

    struct Case {
        CDeviceSimulator* tree;
        uint8_t slot;
        uint8_t boardType;
        uint8_t boardSet;
        bool outOfRange;
        uint8_t boardIdx;
    };
    const Case cases[] = {
        {&treeA, 18, 0x11, 4, false, 2},   // out of B's input range
        {&treeA, 26, 0x81, 5, false, 10},  // out of B's output range
        {&treeA, 3, 0x11, 4, true, 243},   // inside B's input range
        {&treeB, 3, 0x11, 4, false, 2},
        {&treeB, 18, 0x11, 4, true, 17},
    };
    for (const Case& c : cases) {
        CSubBoardSimulator* board = c.tree->addSubBoard(c.slot, c.slot, c.boardType, c.boardType, c.boardSet, 1, 0, 0);
        ASSERT_NE(board, nullptr);
        const char* name = c.tree == &treeA ? "A" : "B";
        EXPECT_EQ(board->isSlotOutOfRange(), c.outOfRange) << name << " slot " << int(c.slot);
        EXPECT_EQ(board->getBoardIdx(), c.boardIdx) << name << " slot " << int(c.slot);
    }
}
