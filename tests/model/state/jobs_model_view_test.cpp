// The device jobs' view of the run-time state: it hands the state's own
// parts, read as the state is at each call (a group added after the job was
// handed the view is found), and its changes land in the state's own
// records and flags.

#include <gtest/gtest.h>

#include <cstdint>

#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/JobsModelView.h"
#include "support/OwnModel.h"

namespace {

TEST(JobsModelView, HandsTheStatesOwnPartsAsTheyAreAtEachCall) {
    testsupport::OwnModel own;
    IJobsModelView& view = own.state;
    EXPECT_EQ(&view.tree(), &own.tree);
    EXPECT_EQ(&view.device(), &own.state.getDeviceParam());
    EXPECT_EQ(&view.layerBackups(), &own.state.layerBackupMap());

    COutputGroup* later = own.state.addOutputGroup(4, 1, 1);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(view.groupList().find(4), later);

    own.state.setDeviceParamReady(true);
    own.state.setStartupProgress(6000);
    EXPECT_TRUE(view.paramsReady());
    EXPECT_EQ(view.startupProgress(), 6000);

    view.setDeviceWorkBusy(EDeviceWorkStatus_EdidSet, true);
    EXPECT_TRUE(own.state.getDeviceWorkStatus(EDeviceWorkStatus_EdidSet));
    EXPECT_FALSE(view.startDeviceWork(EDeviceWorkStatus_EdidSet));
    view.setWorkProgress(EDeviceWorkStatus_EdidSet, {255, 800});
    tagSDeviceWorkProcessInfo stored;
    ASSERT_TRUE(own.state.getDeviceParam().getDeviceWorkProcessInfo(EDeviceWorkStatus_EdidSet, stored));
    EXPECT_EQ(stored.progress, 800);
}

}  // namespace
