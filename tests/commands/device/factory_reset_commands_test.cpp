// Factory reset: the job and its parameters, the model reset, the FPGA
// write of every block for every group, the image-library clear, and the
// refusal while a reset is under way.

#include <gtest/gtest.h>

#include <cstring>

#include "commands/admin_TestSupport.h"
#include "commands/device/FactoryResetCommands.h"
#include "fpga/FpgaParamIds.h"
#include "model/state/DeviceWorkStatus.h"
#include "support/LogCapture.h"
#include "jobs/ProcessInfoHandle.h"

using namespace admintest;
using L = std::vector<std::string>;

namespace {

bool resetBusy(CDeviceSimulatorHelper& model) { return model.getDeviceWorkStatus(EDeviceWorkStatus_FactoryReset); }

struct FactoryResetTest : AdminTest {
    FactoryResetTest() {
        model().setDeviceWorkStatus(EDeviceWorkStatus_FactoryReset, false);
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
        model().addOutputGroup(0, 0, 0);
        model().addOutputGroup(3, 0, 2);
    }
    ~FactoryResetTest() override {
        model().setDeviceWorkStatus(EDeviceWorkStatus_FactoryReset, false);
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    }
    std::vector<FrameWrapperPtr> reset(const std::vector<uint8_t>& payload) {
        return harness.send(frame(0x0051, 0, payload, 0x04, 0x0333));
    }
};

}  // namespace

TEST_F(FactoryResetTest, KeepFlagsReachTheJobTheModelAndTheImageLibrary) {
    struct Case {
        std::vector<uint8_t> payload;
        uint8_t resetNetwork, keepLayout, keepUser;
        const char* modelLog;
        L imageLib;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 1, 0, 0, "bSaveIp=false, bSaveLayout=false, bSaveEdid=false, bSaveUserInfo=false, bSaveImageLib=false",
         L{"clear"}},
        {{0x1F, 0, 0, 0}, 0, 1, 1, "bSaveIp=true, bSaveLayout=true, bSaveEdid=true, bSaveUserInfo=true, bSaveImageLib=true",
         L{}},
        {{0xE0, 0xFF, 0xFF, 0xFF}, 1, 0, 0, "bSaveIp=false, bSaveLayout=false", L{"clear"}},  // bits 5-15 ignored
        {{0x0A}, 1, 1, 1, "bSaveIp=false, bSaveLayout=true, bSaveEdid=false, bSaveUserInfo=true", L{"clear"}},  // short
    };
    for (const Case& c : cases) {
        model().setDeviceWorkStatus(EDeviceWorkStatus_FactoryReset, false);
        context.jobs.clear();
        context.fpga.clear();
        context.imageLib.clear();
        testsupport::LogCapture log;
        EXPECT_TRUE(reset(c.payload).empty());  // no answer even when asked
        ASSERT_EQ(context.jobs.size(), 1u);
        auto job = std::dynamic_pointer_cast<CProcessInfoHandle>(context.jobs[0]);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->m_type, CProcessInfoHandle::kJobType);
        const SProcessInfoParam p = job->processParam();
        const uint16_t requestId = p.reply.requestId;
        EXPECT_EQ(requestId, 0x0333);
        EXPECT_EQ(p.reply.route.connection, reinterpret_cast<bufferevent*>(uintptr_t{0x1122334455667788ull}));
        EXPECT_EQ(p.resetNetwork, c.resetNetwork);
        EXPECT_EQ(p.bSaveLayout, c.keepLayout);
        EXPECT_EQ(p.bSaveUserInfo, c.keepUser);
        EXPECT_TRUE(resetBusy(model()));  // until the job clears it
        EXPECT_TRUE(log.contains(c.modelLog));
        EXPECT_EQ(context.imageLib, c.imageLib);
        ASSERT_EQ(context.fpga.size(), 1u);
        std::set<uint32_t> all;
        for (EFpgaParamBlock block : getAllParamIds()) all.insert(fpgaParamBlockId(block));
        EXPECT_EQ(context.fpga[0].ids, all);
        EXPECT_EQ(context.fpga[0].ids.size(), 56u);
        EXPECT_EQ(context.fpga[0].groups, (std::vector<uint8_t>{0, 3}));
    }
}

TEST_F(FactoryResetTest, ASecondResetWhileOneRunsChangesNothing) {
    reset({0, 0, 0, 0});
    context.jobs.clear();
    context.fpga.clear();
    context.imageLib.clear();
    testsupport::LogCapture log;
    EXPECT_TRUE(reset({0, 0, 0, 0}).empty());
    EXPECT_TRUE(log.contains("The device is undergoing reset factory operations"));
    EXPECT_FALSE(log.contains("resetDeviceParam"));
    EXPECT_TRUE(context.jobs.empty());
    EXPECT_TRUE(context.fpga.empty());
    EXPECT_TRUE(context.imageLib.empty());
    EXPECT_TRUE(resetBusy(model()));
}

TEST_F(FactoryResetTest, AJobThatCannotBeQueuedLeavesEverythingAsItWas) {
    context.acceptJobs = false;
    testsupport::LogCapture log;
    reset({0, 0, 0, 0});
    EXPECT_FALSE(resetBusy(model()));
    EXPECT_FALSE(log.contains("resetDeviceParam"));
    EXPECT_TRUE(context.fpga.empty());
    EXPECT_TRUE(context.imageLib.empty());
}

TEST_F(FactoryResetTest, TheBlocklessWriteNamesEveryGroupAndNoBlock) {
    EXPECT_TRUE(harness.send(frame(0x0052, 0, {1, 2, 3}, 0x04)).empty());
    ASSERT_EQ(context.fpga.size(), 1u);
    EXPECT_TRUE(context.fpga[0].ids.empty());
    EXPECT_EQ(context.fpga[0].groups, (std::vector<uint8_t>{0, 3}));
    EXPECT_TRUE(context.jobs.empty());
}

TEST_F(FactoryResetTest, KeptLibraryPicturesAreCountedAgainstThePresetsLeft) {
    // A picture a preset used before the reset: no preset is left to use it.
    SImageLibInfo& library = model().getDeviceParam().getImageLibInfo();
    SImageLibImageInfo info{};
    info.used = 1;
    ASSERT_TRUE(library.addImageInfo(77, info));
    reset({0x10, 0, 0, 0});  // keep the image library
    SImageLibImageInfo after{};
    ASSERT_TRUE(library.getImageInfo(77, after));
    EXPECT_EQ(after.used & 1, 0);
    library.deleteImage(77);
}

// A factory reset while the stored settings are held back would be undone
// when they load: nothing is reset and no job reports it done.
TEST_F(FactoryResetTest, WhileTheStoredSettingsAreHeldBackTheResetIsRefused) {
    context.held = true;
    testsupport::LogCapture log;
    EXPECT_TRUE(reset({0, 0, 0, 0}).empty());
    EXPECT_TRUE(log.contains("the stored settings are held back"));
    EXPECT_FALSE(log.contains("resetDeviceParam"));
    EXPECT_TRUE(context.jobs.empty());
    EXPECT_TRUE(context.fpga.empty());
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_FactoryReset));
}

// A reset changes the whole stored state: while other such work (an import,
// a restore, a backup, a load) holds the one lane, it is refused and
// changes nothing; its own job holds the lane until it ends, and a job that
// was not queued lets it go at once.
TEST_F(FactoryResetTest, WhileOtherWholeStateWorkRunsTheResetIsRefused) {
    CWholeStateLane& lane = model().wholeStateLane();
    CWholeStateLane::Ticket restore = lane.tryEnter(CWholeStateLane::EWork::Restore);
    ASSERT_TRUE(restore);
    {
        testsupport::LogCapture log;
        EXPECT_TRUE(reset({0, 0, 0, 0}).empty());
        EXPECT_TRUE(log.contains("CHostToArmFrame005100: a restore is running, the factory reset is refused"));
        EXPECT_FALSE(log.contains("resetDeviceParam"));
    }
    EXPECT_TRUE(context.jobs.empty());
    EXPECT_TRUE(context.fpga.empty());
    EXPECT_FALSE(resetBusy(model()));
    restore.reset();

    reset({0, 0, 0, 0});
    ASSERT_EQ(context.jobs.size(), 1u);
    EXPECT_EQ(lane.holder(), CWholeStateLane::EWork::FactoryReset);
    context.jobs.clear();  // the job's handle lets go of the lane
    EXPECT_EQ(lane.holder(), CWholeStateLane::EWork::None);
    model().setDeviceWorkStatus(EDeviceWorkStatus_FactoryReset, false);
    context.acceptJobs = false;
    reset({0, 0, 0, 0});
    EXPECT_EQ(lane.holder(), CWholeStateLane::EWork::None);
}
