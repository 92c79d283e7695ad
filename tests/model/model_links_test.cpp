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
    ASSERT_EQ(b.getDeviceSimulator(), &treeB);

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
        EXPECT_EQ(state.getDeviceSimulator(), &shortLived);
    }
    EXPECT_EQ(state.getDeviceSimulator(), nullptr);
}
