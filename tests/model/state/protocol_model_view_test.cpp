// The host protocol's view of the run-time state: it hands the state's own
// parts, read as the state is at each call (a group added after the view was
// handed is found), and the changes its blocks make as they report land in
// the state's own records.

#include <gtest/gtest.h>

#include <cstdint>

#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/ProtocolModelView.h"
#include "model/state/SecurityInfo.h"
#include "support/OwnModel.h"

namespace {

TEST(ProtocolModelView, HandsTheStatesOwnPartsAsTheyAreAtEachCall) {
    testsupport::OwnModel own;
    const IProtocolModelView& view = own.state;
    EXPECT_EQ(&view.tree(), &own.tree);
    EXPECT_EQ(&view.device(), &own.state.getDeviceParam());
    EXPECT_EQ(&view.security(), &own.state.getSecurityInfo());
    EXPECT_EQ(&view.upgradeFiles(), &own.state.getUpgradeFileManager());
    EXPECT_EQ(&view.rcvFiles(), &own.state.getRcvFileInfo());

    COutputGroup* later = own.state.addOutputGroup(4, 1, 1);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(view.groupList().find(4), later);

    EXPECT_FALSE(view.deviceWorkBusy(EDeviceWorkStatus_Startup));
    own.state.setDeviceWorkStatus(EDeviceWorkStatus_Startup, true);
    EXPECT_TRUE(view.deviceWorkBusy(EDeviceWorkStatus_Startup));
    EXPECT_EQ(view.deviceWorkBits(), own.state.getDeviceWorkStatusBits());
    own.state.setStartupProgress(42);
    EXPECT_EQ(view.startupProgress(), 42);
}

TEST(ProtocolModelView, TheChangesABlockMakesAsItReportsLandInTheState) {
    testsupport::OwnModel own;
    IProtocolModelView& view = own.state;

    // The date blocks keep the time they report in the security record.
    EXPECT_EQ(own.state.getSecurityInfo().getLeadingBlock().currentTime.year, 1900);
    const SSecurityLeadingBlock told = view.refreshDateTime();
    EXPECT_NE(told.currentTime.year, 1900);
    EXPECT_TRUE(own.state.getSecurityInfo().getLeadingBlock().currentTime == told.currentTime);

    EXPECT_EQ(&view.markMonitoringReported(), &own.state.getDeviceMonitoringInfo());

    // A finished receiving-card save is told once.
    own.state.getRcvFileInfo().setSaveProgress(100);
    EXPECT_EQ(view.takeRcvSaveProgress(), 100u);
    EXPECT_EQ(view.takeRcvSaveProgress(), 0u);

    EXPECT_FALSE(view.imageImportRunning());
    view.setImageInUse(true, 7);
    EXPECT_TRUE(own.state.getDeviceParam().getImageLibInfo().isImageInUse(7));
    view.setImageInUse(false, 7);
    EXPECT_FALSE(own.state.getDeviceParam().getImageLibInfo().isImageInUse(7));
}

}  // namespace
