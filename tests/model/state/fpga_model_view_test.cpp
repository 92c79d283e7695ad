// The FPGA driver's view of the run-time state: it hands the state's own
// parts, and reads the state as it is at each call, so the tree linked
// after the driver was handed the view, or a group added since, is what the
// next write builds from (a view that kept what it saw when handed would
// build from a tree that is gone).

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "support/OwnModel.h"

TEST(FpgaModelView, HandsTheStatesOwnParts) {
    testsupport::OwnModel own;
    const IFpgaModelView& view = own.state;
    EXPECT_EQ(&view.tree(), &own.tree);
    EXPECT_EQ(&view.device(), &own.state.getDeviceParam());
    EXPECT_EQ(&view.security(), &own.state.getSecurityInfo());
    EXPECT_EQ(&view.groupList().all(), &own.state.getOutputGroups());
    EXPECT_EQ(&view.layerBackups(), &own.state.layerBackupMap());
}

TEST(FpgaModelView, ReadsTheStateAsItIsAtEachCall) {
    testsupport::OwnModel own;
    const IFpgaModelView& view = own.state;

    COutputGroup* later = own.state.addOutputGroup(3, 1, 1);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(view.groupList().find(3), later);
    EXPECT_EQ(view.groupList().indices(), std::vector<uint8_t>{3});

    const CDeviceSimulator* blank = nullptr;
    {
        CDeviceSimulator relinked;
        linkModel(own.state, relinked);
        EXPECT_EQ(&view.tree(), &relinked);
        own.state.setDeviceSimulator(nullptr);
        blank = &view.tree();
        linkModel(own.state, relinked);
    }
    // The tree that went leaves the state's blank one, never the gone tree.
    EXPECT_EQ(&view.tree(), blank);
    EXPECT_TRUE(view.tree().isBlank());
}
