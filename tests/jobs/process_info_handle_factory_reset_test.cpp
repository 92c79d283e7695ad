// The factory-reset job: progress, the reset script's option, the clean-up,
// the final save and upload, and the network step when the network is not
// kept. Waits take no time here.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/loop/LoopDoor.h"
#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "params/save/SaveRequest.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "support/FakePostChangeServices.h"
#include "support/OwnModel.h"
#include "support/TempDataRoot.h"
#include "support/UploadedBlocks.h"
#include "support/HandedLinks.h"
#include "jobs/ProcessInfoHandle.h"

using L = std::vector<std::string>;

namespace {

// The reset on a model of the case's own.
struct FactoryResetJob : ::testing::Test {
    CDeviceSimulatorHelper& model() { return own.state; }

    // own and post, like loop below, must stay declared above progress: members are built in
    // declaration order, and progress is constructed from all three.
    testsupport::OwnModel own;
    testsupport::TempDataRoot root;
    testsupport::FakePostChangeServices post;
    // The progress blocks as the hosts get them; every upload goes on to post.
    CInlineLoopDoor loop;
    testsupport::WorkProgressUploads progress{post, own.state, loop};
    platform::ScopedWaitPercent noWaits{0};

    // Builds one reset job and processes it to its end before returning, so a case can check the
    // model and the recorders straight afterwards. The layout flag comes before the user flag
    // here, the reverse of factoryResetOption.
    void run(uint8_t resetNetwork, uint8_t keepLayout, uint8_t keepUser) {
        SProcessInfoParam param;
        // Arbitrary but recognisable values: the first case looks for them in the origins post
        // recorded, to show that the job passes its request's reply target on.
        param.reply.requestId = 0x0444;
        param.reply.route.serial = 0x77;
        param.resetNetwork = resetNetwork;
        param.bSaveLayout = keepLayout;
        param.bSaveUserInfo = keepUser;
        auto job = std::make_shared<CProcessInfoHandle>();
        CProcessInfoHandle* handle = job.get();
        // The callback takes the raw pointer because a captured job would make the handle own
        // itself through its own callback. The local job keeps the handle alive while it is
        // processed.
        job->setCallback([handle] { handle->resertFactorySettingInfo(); }, param);
        // Without this, the cases' final check that the flag is clear would prove nothing.
        model().setDeviceWorkStatus(EDeviceWorkStatus_FactoryReset, true);  // as the command does
        SJobLinks links = post.handedTo(testsupport::withHandedLinksOnModel<SJobLinks>({}, own.state, loop));
        links.uploads = &progress;
        CProcessInfoWork(links).process(job);
    }
};

}  // namespace

TEST(FactoryResetOption, KeepFlagsPickTheScriptOption) {
    struct Case {
        bool keepUser, keepLayout;
        const char* option;
    };
    // Every option begins with a space because it is appended directly to the script's path, as
    // the shell commands expected below show.
    const Case cases[] = {{true, false, " -r keepuser"},
                          {true, true, " -r keepuser_keepsplice"},
                          {false, true, " -r keepsplice"},
                          {false, false, " -r restoreall"}};
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(CProcessInfoHandle::factoryResetOption(c.keepUser, c.keepLayout)), c.option);
    }
}

TEST_F(FactoryResetJob, KeepNothingRunsTheScriptThenSetsUpTheNetwork) {
    SNetworkInfo info{};
    // With 0 here the job is expected to write the static address: mode 1 and a staticinfo line
    // built from the three addresses below.
    info.nw_bdhcp = 0;
    const uint8_t ip[4] = {192, 168, 1, 50}, mask[4] = {255, 255, 255, 0}, gate[4] = {192, 168, 1, 1};
    std::memcpy(info.nw_ipAddr, ip, 4);
    std::memcpy(info.nw_mask, mask, 4);
    std::memcpy(info.nw_gateway, gate, 4);
    model().getDeviceParam().setNetworkInfo(info);
    run(1, 0, 0);

    EXPECT_EQ(post.lines(), (L{"upload all", "save all", "upload all", "upload blocks 97"}));
    // Each step's block carries kind 6 and its progress, running, then done.
    const auto running = [](uint32_t p) { return p << 16 | 255; };
    // Progress sits in the upper 16 bits and the status in the lower: running(2000) is 2000 *
    // 65536 + 255 = 131072255, while the last value has status 0.
    EXPECT_EQ(progress.values(), (std::vector<uint32_t>{running(0), running(2000), running(4000), running(5000),
                                                        running(6000), running(8000), 10000u << 16}));
    EXPECT_EQ(progress.kinds(), std::vector<uint8_t>(7, EDeviceWorkStatus_FactoryReset));
    for (const SReplyTarget& o : post.origins()) {
        EXPECT_EQ(o.requestId, 0x0444);
        EXPECT_EQ(o.route.serial, 0x77u);
    }
    EXPECT_EQ(platform::recordedShellCommands(),
              (L{"sh /system/web/jetty/webapps/ROOT/web2_backup.sh -r restoreall", "ip link set br0 down",
                 "setprop persist.net.br0.mode 1",
                 "setprop persist.net.br0.staticinfo 192.168.1.50,24,192.168.1.1,8.8.8.8,114.114.114.114",
                 "ip link set br0 up"}));
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_FactoryReset));
    // The finished record outlives the busy flag and equals the last value uploaded.
    tagSDeviceWorkProcessInfo done;
    ASSERT_TRUE(model().getDeviceParam().getDeviceWorkProcessInfo(EDeviceWorkStatus_FactoryReset, done));
    EXPECT_EQ(done.toU32(), 10000u << 16);
}

TEST_F(FactoryResetJob, KeepEverythingHasNoNetworkStep) {
    run(0, 1, 1);
    EXPECT_EQ(platform::recordedShellCommands(),
              (L{"sh /system/web/jetty/webapps/ROOT/web2_backup.sh -r keepuser_keepsplice"}));
    // Here "upload all" comes last; the block 97 upload that ends the other case goes with the
    // network step.
    EXPECT_EQ(post.lines().back(), "upload all");
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_FactoryReset));
}
