// The upgrade code's view of the run-time state: the state's own parts and
// busy flags; the two clears of a chip's flash flags, which find the chip
// differently (the flash upgrader's through the valid board's chip list,
// the front panel's by its version record alone); and the stop of the scene
// groups' polling, which names a group once per scene group it stopped.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/board_TestSupport.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/UpgradeModelView.h"
#include "support/OwnModel.h"

using namespace boardtest;

namespace {

constexpr uint8_t kBoardType = 0x11;
constexpr uint8_t kFlagsSet = 0x0F;

TEST(UpgradeModelView, HandsTheStatesOwnPartsAndBusyFlags) {
    testsupport::OwnModel own;
    IUpgradeModelView& view = own.state;
    EXPECT_EQ(&view.tree(), &own.tree);
    EXPECT_EQ(&view.device(), &own.state.getDeviceParam());
    EXPECT_EQ(&view.upgradeFiles(), &own.state.getUpgradeFileManager());

    // One start of two wins; the flag is the state's own.
    EXPECT_TRUE(view.startDeviceWork(EDeviceWorkStatus_FwUpgrade));
    EXPECT_FALSE(view.startDeviceWork(EDeviceWorkStatus_FwUpgrade));
    EXPECT_TRUE(own.state.getDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade));
    view.setDeviceWorkBusy(EDeviceWorkStatus_FwUpgrade, false);
    EXPECT_FALSE(view.deviceWorkBusy(EDeviceWorkStatus_FwUpgrade));
    EXPECT_FALSE(own.state.getDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade));
}

// A valid board in slot 16 and one reported out in slot 17, each listing
// chip type 1 (its report's chip) and holding version records, flags set,
// for chip types 1 and 2.
struct FlashFlagsModel {
    testsupport::OwnModel own;

    FlashFlagsModel() {
        SBoardPlugInfo plug;
        own.tree.updateSubBoardSimulator(mainRecord(16, 4, 24, 4), plug);
        own.tree.updateSubBoardSimulator(record(16, kBoardType, 0), plug);
        own.tree.updateSubBoardSimulator(record(17, kBoardType, 0), plug);
        own.tree.updateSubBoardSimulator(record(17, kBoardType, 0, false), plug);
        for (uint16_t slot : {16, 17}) {
            CSubBoardSimulator* board = own.tree.findSubBoard(slot, kBoardType, false);
            if (board == nullptr) continue;
            for (uint8_t chipType : {1, 2}) {
                SChipVersionInfo v;
                v.bytes[0] = chipType;
                v.bytes[2] = kFlagsSet;
                board->updateChipVersionInfo(v);
            }
        }
    }

    // The flags of the record, none when there is no such board or record.
    std::optional<uint8_t> flags(uint16_t slot, uint8_t chipType) const {
        const CSubBoardSimulator* board = own.tree.findSubBoard(slot, kBoardType, false);
        if (board == nullptr) return std::nullopt;
        const auto v = board->findChipVersionInfo(chipType, 0);
        if (!v) return std::nullopt;
        return v->flashState();
    }
};

TEST(UpgradeModelView, ChipClearGoesByTheValidBoardsListRecordClearByTheRecord) {
    struct Case {
        const char* what;
        uint16_t slot;
        uint8_t chipType;
        bool chipClearClears;
    };
    const Case cases[] = {
        {"a chip the valid board lists", 16, 1, true},
        {"a chip the valid board does not list", 16, 2, false},
        {"a chip the board reported out lists", 17, 1, false},
    };
    {
        const FlashFlagsModel model;
        ASSERT_NE(model.own.tree.findSubBoard(16, kBoardType, true), nullptr);
        ASSERT_EQ(model.own.tree.findSubBoard(17, kBoardType, true), nullptr);
        ASSERT_NE(model.own.tree.findSubBoard(17, kBoardType, false), nullptr);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlashFlagsModel byList;
        IUpgradeModelView& listView = byList.own.state;
        ASSERT_EQ(byList.flags(c.slot, c.chipType), kFlagsSet);
        listView.clearChipFlashFlags(c.slot, kBoardType, c.chipType, 0);
        EXPECT_EQ(byList.flags(c.slot, c.chipType), c.chipClearClears ? 0 : kFlagsSet);
        // The other chip of the board keeps its flags.
        EXPECT_EQ(byList.flags(c.slot, c.chipType == 1 ? 2 : 1), kFlagsSet);

        FlashFlagsModel byRecord;
        IUpgradeModelView& recordView = byRecord.own.state;
        recordView.clearRecordFlashFlags(c.slot, kBoardType, c.chipType, 0);
        EXPECT_EQ(byRecord.flags(c.slot, c.chipType), 0);
        EXPECT_EQ(byRecord.flags(c.slot, c.chipType == 1 ? 2 : 1), kFlagsSet);
    }
    // No board in the slot: nothing to clear, nothing else touched.
    FlashFlagsModel none;
    IUpgradeModelView& view = none.own.state;
    view.clearChipFlashFlags(18, kBoardType, 1, 0);
    view.clearRecordFlashFlags(18, kBoardType, 1, 0);
    EXPECT_EQ(none.flags(16, 1), kFlagsSet);
    EXPECT_EQ(none.flags(17, 1), kFlagsSet);
}

TEST(UpgradeModelView, StopScenePollingNamesTheGroupOfEachSceneGroupItStopped) {
    testsupport::OwnModel own;
    // Group 5 (listed first) polls one of two scene groups, group 2 both
    // of its own, group 7 none.
    COutputGroup* five = own.state.addOutputGroup(5, 0, 0);
    COutputGroup* two = own.state.addOutputGroup(2, 0, 0);
    COutputGroup* seven = own.state.addOutputGroup(7, 0, 0);
    ASSERT_TRUE(five != nullptr && two != nullptr && seven != nullptr);
    const auto scene = [](COutputGroup* g, bool polling) {
        uint16_t id = 0;
        EXPECT_TRUE(g->presets().newSceneGroup(id));
        if (polling) g->presets().setSceneGroupPolling(id, 1);
    };
    scene(five, true);
    scene(five, false);
    scene(two, true);
    scene(two, true);
    scene(seven, false);

    IUpgradeModelView& view = own.state;
    EXPECT_EQ(view.stopScenePolling(), (std::vector<uint8_t>{5, 2, 2}));
    for (COutputGroup* g : {five, two, seven}) {
        for (const SOGSceneGroup& s : g->presets().getSceneGroups()) EXPECT_EQ(s.flags, 0);
    }
    // Nothing polls any more: a second stop stops none.
    EXPECT_TRUE(view.stopScenePolling().empty());
}

}  // namespace
