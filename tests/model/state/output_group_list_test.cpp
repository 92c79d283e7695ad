// The output-group list of the run-time state: create, find, move, delete,
// the factory double-canvas pair, canvas switch and synchronisation, and the
// lookups of groups and layers by input.

#include <gtest/gtest.h>

#include "model/group_TestSupport.h"
#include "model/board/InputPortSimulator.h"
#include "support/FakeModelServices.h"

using grouptest::Chassis;
using grouptest::layerIds;
using grouptest::LogCapture;

namespace {

// Drives the run-time state's list of output groups through its helper interface and checks the
// resulting order, pointers, settings and log lines. The fixture empties the list around each test
// and hands the effects returned by clearing to the fake services, which is where quick-file
// releases are recorded. Deleting and clearing only return their effects, so a test that looks at
// releases has to carry them out first. Tests that need ports or inputs put boards into the same
// model's tree before creating groups, because the default layout binds the ports it finds there.
class GroupList : public grouptest::OwnModelTest {
protected:
    void SetUp() override { carryOutModelEffects(m_services, own.state.clearOutputGroups()); }
    void TearDown() override { carryOutModelEffects(m_services, own.state.clearOutputGroups()); }
    // Gives the group indexes in list order, unsorted, so a move shows up even though no index
    // changes.
    std::vector<uint8_t> order() {
        std::vector<uint8_t> out;
        for (const COutputGroup* g : own.state.getOutputGroups()) out.push_back(g->identity().getGroupIdx());
        return out;
    }

    testsupport::FakeModelServices m_services;
};

}  // namespace

// The arguments are screen type and canvas type; the index is chosen by the list. With 0 and 1
// both taken, a further call adds nothing and hands back group 0, so a caller cannot assume that
// the returned group is new.
TEST_F(GroupList, NewGroupsTakeIndexZeroThenOne) {
    LogCapture log;
    CDeviceSimulatorHelper& h = own.state;
    COutputGroup* a = h.newOutputGroup(1, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->identity().getGroupIdx(), 0);
    COutputGroup* b = h.newOutputGroup(1, 1);
    EXPECT_EQ(b->identity().getGroupIdx(), 1);
    EXPECT_EQ(h.newOutputGroup(0, 0), a);
    EXPECT_EQ(order(), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(log.count("newOutputGroup: new output group 0, screenType 1, canvasType 1"), 1u);
    EXPECT_EQ(log.count("newOutputGroup: new output group 1, screenType 1, canvasType 1"), 1u);

    // Deleting group 0 frees its index, and the next new group gets 0 again rather than 2. Group 1
    // keeps its address through both changes, so pointers to the groups that remain stay usable.
    carryOutModelEffects(m_services, h.deleteOutputGroup(0));
    EXPECT_EQ(m_services.quickFileReleases, std::vector<uint8_t>{0});
    EXPECT_EQ(h.newOutputGroup(1, 0)->identity().getGroupIdx(), 0);
    EXPECT_EQ(h.getOutputGroup(1), b);
    EXPECT_EQ(h.getOutputGroup(7), nullptr);
}

TEST_F(GroupList, DuplicateIndexIsLoggedOnce) {
    LogCapture log;
    CDeviceSimulatorHelper& h = own.state;
    // addOutputGroup takes the index it is given without refusing one in use, which is how the
    // list comes to hold 0 twice. The following newOutputGroup reports the duplicate and still
    // settles on 1.
    h.addOutputGroup(0, 1, 0);
    h.addOutputGroup(0, 1, 0);
    EXPECT_EQ(h.newOutputGroup(1, 0)->identity().getGroupIdx(), 1);
    EXPECT_EQ(log.count("newOutputGroup: have same output group id =0"), 1u);
}

TEST_F(GroupList, MoveFindPositionAndDelete) {
    CDeviceSimulatorHelper& h = own.state;
    struct Case {
        uint8_t src, dst;
        std::vector<uint8_t> expected;
    };
    // The destination is a position counted after the group has been taken out. For 0 to 2,
    // removing 0 leaves 1, 2, 3 and inserting at position 2 gives 1, 2, 0, 3. For 3 to 1, removing
    // 3 leaves 0, 1, 2 and inserting at 1 gives 0, 3, 1, 2. A source or destination of 9 leaves
    // the order alone.
    for (const Case& c : {Case{0, 2, {1, 2, 0, 3}}, Case{3, 1, {0, 3, 1, 2}}, Case{2, 2, {0, 1, 2, 3}},
                          Case{1, 9, {0, 1, 2, 3}}, Case{9, 1, {0, 1, 2, 3}}}) {
        carryOutModelEffects(m_services, h.clearOutputGroups());
        for (uint8_t i = 0; i < 4; ++i) h.addOutputGroup(i, 1, 0);
        h.moveOutputGroup(c.src, c.dst);
        EXPECT_EQ(order(), c.expected) << int(c.src) << "->" << int(c.dst);
    }
    // These checks use the list left by the last row of the table, which moves nothing. A row that
    // reorders groups, if added at the end, would change the positions expected here.
    uint8_t position = 0;
    EXPECT_TRUE(h.getOutputGroupPosition(2, position));
    EXPECT_EQ(position, 2);
    EXPECT_FALSE(h.getOutputGroupPosition(9, position));

    // The clears in the loop went through the same services, so their records are dropped before
    // the deletions are checked. Deleting the missing group 9 must then record no release.
    m_services.quickFileReleases.clear();
    carryOutModelEffects(m_services, h.deleteOutputGroup(9));
    EXPECT_TRUE(m_services.quickFileReleases.empty());
    EXPECT_EQ(order().size(), 4u);
    carryOutModelEffects(m_services, h.deleteOutputGroup(2));
    EXPECT_EQ(m_services.quickFileReleases, std::vector<uint8_t>{2});
    EXPECT_EQ(order(), (std::vector<uint8_t>{0, 1, 3}));
}

// The boards offer 3 + 45 = 48 ports, more than the first canvas takes, so the test sees both how
// ports are gathered across boards and where the binding stops.
TEST_F(GroupList, FactoryDoubleCanvasPair) {
    LogCapture log;
    Chassis chassis{own.tree};
    chassis.addNetportBoard(17, 3);
    chassis.addNetportBoard(18, 45);
    CDeviceSimulatorHelper& h = own.state;
    h.initDoubleCanvasGroups();
    ASSERT_EQ(order(), (std::vector<uint8_t>{0, 1}));
    EXPECT_TRUE(m_services.quickFileReleases.empty());
    EXPECT_EQ(log.count("newOutputGroup: new output group 0, screenType 1, canvasType 1"), 1u);
    EXPECT_EQ(log.count("newOutputGroup: new output group 1, screenType 1, canvasType 2"), 1u);

    COutputGroup* a = h.getOutputGroup(0);
    COutputGroup* b = h.getOutputGroup(1);
    for (COutputGroup* g : {a, b}) {
        EXPECT_EQ(layerIds(*g), (std::vector<int32_t>{4567, 4568, 4569, 4570, 4571, 4572, 4573, 4574, 4575}));
        EXPECT_EQ(g->presets().getPresetSceneCount(), 128u);
        // Starts at 0 so that the expected 1 has to come from the call. The return value tells
        // whether scene 127 exists, the out parameter whether it is empty; with 128 scenes, 127 is
        // the last when counting from 0.
        uint8_t empty = 0;
        EXPECT_TRUE(g->presets().isPresetSceneEmpty(127, empty));
        EXPECT_EQ(empty, 1);
    }
    uint8_t map = 0;
    // The pair is linked by index in both directions: group 0 maps to 1 and group 1 to 0.
    ASSERT_TRUE(a->ports().getDoubleCanvasMapCanvas(map));
    EXPECT_EQ(map, 1);
    ASSERT_TRUE(b->ports().getDoubleCanvasMapCanvas(map));
    EXPECT_EQ(map, 0);
    EXPECT_TRUE(a->isCanvasLocked() == false);  // canvas mode 0

    // 3 ports of the first board and the first 40 of the second.
    const auto ports = a->ports().getOutputPorts();
    ASSERT_EQ(ports.size(), 43u);
    // The joint describes one row of 43 columns, although the port positions below wrap into rows
    // and pages. The column count therefore can't be used to work out a port's position.
    const SOGOutputPortJoint joint = a->ports().getOutputPortJoint();
    EXPECT_EQ(int(joint.portCount), 43);
    EXPECT_EQ(int(joint.columnCount), 43);
    EXPECT_EQ(int(joint.lineCount), 1);
    // The offset 3 skips the first board, so ports[3 + n] is port n of slot 18. Port 1 lies 768 to
    // the right, port 5 lies 540 down and port 20 is back at the origin, which fits pages of five
    // columns by four rows. The position starts over there, but videoIdx goes on counting to 20.
    EXPECT_EQ(int(ports[3 + 1].x), 768);
    EXPECT_EQ(int(ports[3 + 5].y), 540);
    EXPECT_EQ(int(ports[3 + 20].x), 0);  // the 21st port starts a new page
    EXPECT_EQ(int(ports[3 + 20].y), 0);
    EXPECT_EQ(int(ports[3 + 20].slot), 18);
    EXPECT_EQ(int(ports[3 + 20].videoIdx), 20);
    EXPECT_EQ(int(ports[0].id) + 1, int(ports[1].id));
    EXPECT_EQ(log.count("outputGroupOutputInfoInit output port cnt = 45, netportBoardList cnt=2"), 1u);
    auto* board = dynamic_cast<COutputBoardSimulator*>(chassis.tree()->getNetportBoardSimulator(18, 0x81, true));
    ASSERT_NE(board, nullptr);
    // List index 39 is the board's 40th port and the last one bound (3 + 40 = 43); the next one
    // stays without a group.
    EXPECT_EQ(board->getNetportList()[39]->getOutputGroup(), a);
    EXPECT_EQ(board->getNetportList()[40]->getOutputGroup(), nullptr);
    EXPECT_EQ(b->ports().getOutputPortCount(), 0u);  // the second canvas has no ports
    EXPECT_EQ(h.getDisplayOutputGroups(), std::vector<COutputGroup*>{a});

    // Let the ports forget the groups before they go.
    for (CNetportSimulator* p : board->getNetportList()) p->setOutputGroup(nullptr);
    for (auto* p : dynamic_cast<COutputBoardSimulator*>(chassis.tree()->getNetportBoardSimulator(17, 0x81, true))
                       ->getNetportList())
        p->setOutputGroup(nullptr);
}

TEST_F(GroupList, SwitchSyncAndCopyKeepTheCanvasesInStep) {
    CDeviceSimulatorHelper& h = own.state;
    COutputGroup* a = h.addOutputGroup(0, 1, 1);
    COutputGroup* b = h.addOutputGroup(1, 1, 2);
    // Each group has to name the other as its map canvas, since the switch, synchronisation and
    // copy below work on a partner found from one index.
    a->ports().setDoubleCanvasMapCanvas(1);
    b->ports().setDoubleCanvasMapCanvas(0);
    a->colour().setBright(1000);
    b->colour().setBright(2000);

    // Switch mode 0: the canvas-type-1 group takes its partner's settings.
    EXPECT_EQ(h.switchOGCanvas(0, false), std::vector<COutputGroup*>{a});
    EXPECT_EQ(a->colour().getBright(), 2000u);

    // Switch mode 1 exchanges the two, except for a preset load.
    a->colour().setBright(1000);
    a->ports().setDoubleCanvasSwitchMode(1);
    // The flag marks a preset load: even in mode 1 this works one way, as in mode 0, and only a is
    // reported as changed. b still has 2000, which the exchange below relies on.
    EXPECT_EQ(h.switchOGCanvas(0, true), std::vector<COutputGroup*>{a});
    EXPECT_EQ(a->colour().getBright(), 2000u);
    a->colour().setBright(1000);
    EXPECT_EQ(h.switchOGCanvas(0, false), (std::vector<COutputGroup*>{a, b}));
    EXPECT_EQ(a->colour().getBright(), 2000u);
    EXPECT_EQ(b->colour().getBright(), 1000u);
    // The exchange swaps settings and not identity, so a and b remain groups 0 and 1 and pointers
    // held elsewhere still mean the same group.
    EXPECT_EQ(a->identity().getGroupIdx(), 0);
    EXPECT_EQ(b->identity().getGroupIdx(), 1);
    EXPECT_TRUE(h.switchOGCanvas(7, false).empty());

    // Synchronisation copies the canvas-type-1 group into its partner.
    a->colour().setBright(3000);
    a->layers().buildDefaultLayers(0);
    // The call names group 1, yet the copy runs from group 0 into it: the direction follows the
    // canvas type, not the index passed.
    EXPECT_TRUE(h.syncDoubleCanvas(1));
    EXPECT_EQ(b->colour().getBright(), 3000u);
    EXPECT_EQ(layerIds(*b), layerIds(*a));
    EXPECT_FALSE(h.syncDoubleCanvas(7));

    // Copy to the map canvas: layout only, and only in canvas mode 0.
    a->ports().setCanvasSize(1920, 1080);
    a->colour().setBright(4000);
    // Returns the group written to. b takes the width 1920 but keeps brightness 3000 while a has
    // 4000, which separates this copy from a synchronisation.
    EXPECT_EQ(h.copyToMapCanvas(1), b);
    EXPECT_EQ(b->ports().getCanvas().width, 1920);
    EXPECT_EQ(b->colour().getBright(), 3000u);
    // Canvas mode and device mode are each set and put back in turn, so each null result has a
    // single cause. The last call shows that the copy works again once both are 0.
    a->ports().setDoubleCanvasMode(1);
    EXPECT_EQ(h.copyToMapCanvas(0), nullptr);
    a->ports().setDoubleCanvasMode(0);
    h.getDeviceParam().setDeviceMode(1);  // bypass
    EXPECT_EQ(h.copyToMapCanvas(0), nullptr);
    h.getDeviceParam().setDeviceMode(0);
    EXPECT_EQ(h.copyToMapCanvas(0), b);
}

TEST_F(GroupList, ActiveCanvasFollowsTheSwitch) {
    // Built directly, so the group is not in the state's list. The map canvas 5 does not exist
    // either, as the active index is only a choice between the group's own index and the mapped
    // one.
    COutputGroup g(1, 1, 1, &own.state);
    g.ports().setDoubleCanvasMapCanvas(5);
    EXPECT_EQ(g.getActiveCanvasIdx(), 1);
    EXPECT_TRUE(g.ports().switchCanvas(1));
    EXPECT_EQ(g.getActiveCanvasIdx(), 5);
    EXPECT_TRUE(g.ports().switchCanvas(0));
    EXPECT_EQ(g.getActiveCanvasIdx(), 1);
    COutputGroup plain(2, 1, 0, &own.state);
    EXPECT_FALSE(plain.ports().switchCanvas(1));
    EXPECT_FALSE(plain.ports().setDoubleCanvasMapCanvas(3));
    // The value 77 shows that a refused read leaves the out parameter untouched.
    uint8_t map = 77;
    EXPECT_FALSE(plain.ports().getDoubleCanvasMapCanvas(map));
    EXPECT_EQ(map, 77);
}

TEST_F(GroupList, LayersAndGroupsByInput) {
    Chassis chassis{own.tree};
    CInputBoardSimulator* board = chassis.addInputBoard(3, {0, 1});
    CDeviceSimulatorHelper& h = own.state;
    COutputGroup* g = h.addOutputGroup(0, 1, 0);
    h.addOutputGroup(1, 1, 0);
    std::vector<SOGLayerInfo> layers(4);
    // Two layers of source type 3 with the same slot 77. In the list below the first comes back
    // with slot 0x10, type 0x18 and video 7, while the second keeps 77.
    for (int i = 0; i < 2; ++i) {
        layers[i].layerId = i + 1;
        layers[i].sourceType = 3;
        layers[i].flag = 0x08;
        layers[i].boardSlot = 77;
    }
    // Slot 3 and video index 1 match the board's second input port, with clip 2; the lookups by
    // input and by clip further down depend on these values.
    layers[2].layerId = 3;
    layers[2].boardSlot = 3;
    layers[2].boardType = 0x11;
    layers[2].videoIdx = 1;
    layers[2].clipId = 2;
    layers[2].flag = 0x08;
    layers[3] = layers[2];
    layers[3].layerId = 4;
    layers[3].flag = 0x48;  // hidden: not listed
    g->layers().setOGLayers(layers);

    // The second argument decides whether the source type 3 layers are listed: three entries with
    // it, and just layer 3 without it. Layer 4 is missing from both.
    const auto list = h.getOGLayerList(0, true);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(int(list[0].boardSlot), 0x10);
    EXPECT_EQ(int(list[0].boardType), 0x18);
    EXPECT_EQ(int(list[0].videoIdx), 7);
    EXPECT_EQ(int(list[1].boardSlot), 77);
    EXPECT_EQ(int(list[2].layerId), 3);
    EXPECT_EQ(h.getOGLayerList(0, false).size(), 1u);
    EXPECT_TRUE(h.getOGLayerList(9, true).empty());

    // The group appears once although layers 3 and 4 both refer to this port.
    EXPECT_EQ(h.getOGLayersOfInputBoard(board->getInputPort(1)), std::vector<COutputGroup*>{g});
    EXPECT_TRUE(h.getOGLayersOfInputBoard(board->getInputPort(0)).empty());
    EXPECT_TRUE(h.getOGLayersOfInputBoard(nullptr).empty());
    EXPECT_EQ(h.getOGLayersOfInputClip(board->getInputPort(1), 2), std::vector<COutputGroup*>{g});
    EXPECT_TRUE(h.getOGLayersOfInputClip(board->getInputPort(1), 3).empty());

    board->getInputPort(1)->getVideoSource()->setFreezeFlag(1);
    // Returns the boards on which a freeze was lifted; the empty second result shows that the flag
    // was reset and not merely reported.
    EXPECT_EQ(h.clearInputVideoFreeze(), std::vector<CInputBoardSimulator*>{board});
    EXPECT_TRUE(h.clearInputVideoFreeze().empty());

    SVideoClipBlock clip;
    EXPECT_TRUE(h.outputGroupList().videoClipBlock(h.boardTree(), 0, 0, SVideoId{3, 0x11, 0, 0x11, 1}, clip));
    EXPECT_FALSE(h.outputGroupList().videoClipBlock(h.boardTree(), 0, 0, SVideoId{3, 0x11, 0, 0x11, 9}, clip));
    EXPECT_FALSE(h.outputGroupList().videoClipBlock(h.boardTree(), 9, 0, SVideoId{3, 0x11, 0, 0x11, 1}, clip));
}

// A port never keeps a group that is gone: deleting, clearing and
// re-creating groups, and a group that simply goes out of scope, unbind the
// ports they had bound (read back through the port, under the sanitizer).
TEST_F(GroupList, PortsForgetTheirGroupWhenItGoes) {
    Chassis chassis{own.tree};
    auto* board = chassis.addNetportBoard(17, 3);
    ASSERT_NE(board, nullptr);
    CDeviceSimulatorHelper& h = own.state;
    // Reads the index through the port's pointer on purpose. Comparing addresses would not touch
    // the group's memory, so it could not reveal a pointer to a destroyed group.
    const auto boundGroupIndex = [&]() -> int {
        const COutputGroup* g = board->getOutputGroup();
        return g == nullptr ? -1 : int(g->identity().getGroupIdx());
    };
    // Passing nullptr asks whether all ports are free.
    const auto allPortsOn = [&](const COutputGroup* group) {
        for (CNetportSimulator* p : board->getNetportList()) {
            if (p->getOutputGroup() != group) return false;
        }
        return true;
    };

    h.initDoubleCanvasGroups();
    ASSERT_TRUE(allPortsOn(h.getOutputGroup(0)));
    EXPECT_EQ(boundGroupIndex(), 0);

    carryOutModelEffects(m_services, h.deleteOutputGroup(0));
    EXPECT_TRUE(allPortsOn(nullptr)) << "delete";
    EXPECT_EQ(boundGroupIndex(), -1);

    h.initDoubleCanvasGroups();
    ASSERT_TRUE(allPortsOn(h.getOutputGroup(0)));
    h.initDoubleCanvasGroups();  // re-created over a group that still holds the ports
    // Group 0 is looked up afresh because re-creation replaces the object, so a pointer taken
    // earlier must not be reused.
    EXPECT_TRUE(allPortsOn(h.getOutputGroup(0))) << "re-create";
    EXPECT_EQ(boundGroupIndex(), 0);

    carryOutModelEffects(m_services, h.clearOutputGroups());
    EXPECT_TRUE(allPortsOn(nullptr)) << "clear";
    EXPECT_EQ(boundGroupIndex(), -1);

    {
        // This group is outside the list, so unbinding can't depend on the list's delete or clear
        // and has to happen when the object itself is destroyed.
        COutputGroup local(5, 1, 1, &own.state);
        local.initDefaultLayout();
        ASSERT_TRUE(allPortsOn(&local));
        EXPECT_EQ(boundGroupIndex(), 5);
    }
    EXPECT_TRUE(allPortsOn(nullptr)) << "scope";

    // A port taken over by another group stays with it when the first goes.
    h.initDoubleCanvasGroups();
    {
        COutputGroup other(7, 1, 1, &own.state);
        other.initDefaultLayout();
        // Group 0 may release just the ports that still point to it. Clearing all the ports it
        // once bound would also cut off the group that has since taken them.
        carryOutModelEffects(m_services, h.deleteOutputGroup(0));
        EXPECT_TRUE(allPortsOn(&other));
    }
    EXPECT_TRUE(allPortsOn(nullptr));
}
