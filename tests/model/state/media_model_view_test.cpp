// The media jobs' view of the run-time state: it hands the state's own
// parts, read as the state is at each call (a group added after the job was
// handed the view is found), and its changes land in the state's own record
// and flags.

#include <gtest/gtest.h>

#include <cstdint>

#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/MediaModelView.h"
#include "support/OwnModel.h"

namespace {

TEST(MediaModelView, HandsTheStatesOwnPartsAsTheyAreAtEachCall) {
    testsupport::OwnModel own;
    IMediaModelView& view = own.state;
    EXPECT_EQ(&view.tree(), &own.tree);
    EXPECT_EQ(&view.deviceRecord(), &own.state.getDeviceParam());
    EXPECT_EQ(&view.layerBackups(), &own.state.layerBackupMap());
    EXPECT_EQ(&view.groupList().all(), &own.state.getOutputGroups());

    COutputGroup* later = own.state.addOutputGroup(4, 1, 1);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(view.groupList().find(4), later);

    EXPECT_FALSE(view.paramsReady());
    own.state.setDeviceParamReady(true);
    EXPECT_TRUE(view.paramsReady());

    view.setDeviceWorkBusy(EDeviceWorkStatus_BkgImage, true);
    EXPECT_TRUE(own.state.getDeviceWorkStatus(EDeviceWorkStatus_BkgImage));
    view.setDeviceWorkBusy(EDeviceWorkStatus_BkgImage, false);
    EXPECT_FALSE(own.state.getDeviceWorkStatus(EDeviceWorkStatus_BkgImage));
}

}  // namespace
