// The run-time state's board tree: while no tree is linked (before linking,
// after the linked tree goes) the state hands out a blank tree, which finds
// no board and keeps nothing a caller does through it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/system/HealthReadings.h"
#include "model/DeviceModel.h"
#include "model/board/BoardPlug.h"
#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board_TestSupport.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

constexpr uint16_t kInputSlot = 17;
constexpr uint8_t kInputType = 0x11;

// Every kind of lookup callers make of the state's tree; true when it found
// a board (offline boards included, where the lookup can ask for them).
struct SLookup {
    const char* name;
    std::function<bool(const CDeviceSimulator&)> finds;
};

using Tree = const CDeviceSimulator&;
const SLookup kLookups[] = {
    {"main board", [](Tree t) { return t.getMainBoard(false) != nullptr; }},
    {"front panel", [](Tree t) { return t.getFrontPanel(false) != nullptr; }},
    {"preview board", [](Tree t) { return t.getPreviewBoard(false) != nullptr; }},
    {"board list", [](Tree t) { return !t.getSubBoardList(false).empty(); }},
    {"board by slot", [](Tree t) { return t.findSubBoard(0xF0, CDeviceSimulator::kAnyType, false) != nullptr; }},
    {"input board", [](Tree t) { return t.getInputBoardSimulator(kInputSlot, kInputType, false) != nullptr; }},
    {"input port", [](Tree t) { return t.getInputPortSimulator(kInputSlot, kInputType, 0, false) != nullptr; }},
};

// A tree whose main board, preview board and one input board have reported.
std::unique_ptr<CDeviceSimulator> reportedTree() {
    auto tree = std::make_unique<CDeviceSimulator>();
    SBoardPlugInfo plug;
    tree->updateSubBoardSimulator(boardtest::mainRecord(16, 4, 24, 4), plug);
    tree->updateSubBoardSimulator(boardtest::record(0xC0, 0xC0), plug);
    tree->updateSubBoardSimulator(boardtest::inputRecord(kInputSlot, {{0x11, 0, 1, 0, 1920, 1080}}, 1), plug);
    return tree;
}

// The HDMI probe reads the output's state: the preview board's ports take a change.
SModelEffects hdmiProbe(CDeviceSimulatorHelper& state, bool connected) {
    SHealthReading hdmi;
    hdmi.taken = true;
    hdmi.status = platform::EKernelRead::ok;
    hdmi.text = connected ? "connected\n" : "disconnected\n";
    return state.getDeviceMonitoringInfo().detectDeviceInterfaceState(hdmi);
}

void expectNoBoard(const CDeviceSimulatorHelper& state, const char* when) {
    EXPECT_EQ(state.getDeviceSimulator(), nullptr) << when;
    EXPECT_EQ(state.boardTree().runTimeState(), nullptr) << when;
    for (const SLookup& lookup : kLookups)
        EXPECT_FALSE(lookup.finds(state.boardTree())) << when << ": " << lookup.name;
    EXPECT_TRUE(state.getInputBoardTypes().empty()) << when;
    EXPECT_EQ(state.getSocTemperature().second, 1) << when << ": no valid main board";
}

}  // namespace

TEST(StateBoardTree, WithNoTreeLinkedEveryLookupFindsNoBoard) {
    CDeviceSimulatorHelper state;
    expectNoBoard(state, "before linking");

    auto tree = reportedTree();
    linkModel(state, *tree);
    // The same lookups find the boards of a linked tree.
    for (const SLookup& lookup : kLookups) EXPECT_TRUE(lookup.finds(state.boardTree())) << lookup.name;
    EXPECT_FALSE(hdmiProbe(state, true).empty());

    tree.reset();
    expectNoBoard(state, "after the tree went");
    // The HDMI probe reads the state's tree when it runs: no preview board
    // now, so the change is neither applied nor stored (and the freed tree
    // is not read).
    EXPECT_TRUE(hdmiProbe(state, false).empty());
    const auto stored = state.getDeviceMonitoringInfo().getInterfaces();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].bytes[2], 1);
}

TEST(StateBoardTree, NothingDoneThroughTheBlankTreeStays) {
    CDeviceSimulatorHelper state;
    CDeviceSimulator& blank = state.boardTree();

    EXPECT_EQ(blank.addSubBoard(kInputSlot, kInputSlot, kInputType, kInputType, EBoardSet_VideoInputBoard, 1, 0, 0),
              nullptr);
    SBoardPlugInfo plug;
    EXPECT_EQ(blank.updateSubBoardSimulator(boardtest::mainRecord(16, 4, 24, 4), plug), 0u);
    EXPECT_EQ(blank.updateSubBoardSimulator(boardtest::inputRecord(kInputSlot, {{0x11, 0, 1, 0, 1920, 1080}}, 1), plug),
              0u);
    EXPECT_TRUE(plug.inputBoards.empty());
    EXPECT_EQ(plug.inputPlugged, 0);

    // Neither this state nor another takes a blank tree as a real one.
    blank.linkRunTimeState(&state);
    CDeviceSimulatorHelper other;
    other.setDeviceSimulator(&blank);
    EXPECT_NE(&other.boardTree(), &blank);
    expectNoBoard(other, "another state handed the blank tree");
    expectNoBoard(state, "after callers wrote through the blank tree");

    // A real tree linked and gone leaves the same blank tree, still empty.
    {
        auto tree = reportedTree();
        linkModel(state, *tree);
        EXPECT_EQ(state.getDeviceSimulator(), tree.get());
    }
    EXPECT_EQ(&state.boardTree(), &blank);
    expectNoBoard(state, "after a tree came and went");
}
