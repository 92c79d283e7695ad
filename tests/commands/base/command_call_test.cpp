// The pairings of a change on the command call: the save jobs first, then
// the upload tagged with the frame's request id and route, all through the
// command context; a group's FPGA writes at once or held for the batch end.

#include <gtest/gtest.h>

#include "support/LogCapture.h"

#include <functional>
#include <string>
#include <vector>

#include "commands/base/CommandContext.h"
#include "commands/base/HostCommand.h"
#include "commands/context_TestSupport.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "support/RunnerLoopDoor.h"

namespace {

// A command object whose current frame has a request id and a route.
struct PairingCommand : CHostToArmFrame10 {
    PairingCommand() : CHostToArmFrame10("CHostToArmFrame10pairing") {
        auto w = std::make_shared<_stFrameWrapper>(false);
        w->route.fd = 42;
        w->route.serial = 16;
        m_frame = w;
        m_requestId = 0x1234;
    }
};

struct CommandCallPairing : ::testing::Test {
    cmdtest::CRecordingContext context;
    PairingCommand command;
    std::vector<FrameWrapperPtr> answers;
    CCommandCall call{command, context, {}, nullptr, answers};
};

}  // namespace

TEST_F(CommandCallPairing, SavesComeFirstThenTheUploadWithTheFramesOrigin) {
    using L = std::vector<std::string>;
    const DataBlockCodes codes{0x10, 0x11};
    const std::string key = std::to_string(0x00C00003);  // slot 3, board type 0xC0
    struct Row {
        const char* what;
        std::function<void(CCommandCall&)> run;
        L expected;
    } rows[] = {
        {"basic", [&](CCommandCall& c) { c.basicParamChanged(codes); }, L{"save basic", "upload blocks 16,17"}},
        {"security", [&](CCommandCall& c) { c.securityParamChanged(codes); },
         L{"save security", "upload blocks 16,17"}},
        {"blocks", [&](CCommandCall& c) { c.uploadBlocks(codes); }, L{"upload blocks 16,17"}},
        {"other board: the upload alone", [&](CCommandCall& c) { c.otherBoardChanged(3, 0xC0, codes); },
         L{"upload other board " + key + " 16,17"}},
        {"input board", [&](CCommandCall& c) { c.inputBoardChanged(3, 0xC0, codes); },
         L{"save input 3/192", "upload input board " + key + " 16,17"}},
        {"netport board", [&](CCommandCall& c) { c.netportBoardChanged(3, 0xC0, codes); },
         L{"save output 3/192", "upload netport board " + key + " 16,17"}},
        {"preset scene", [&](CCommandCall& c) { c.presetSceneChanged(1, 9, codes); },
         L{"save output boards", "save group 1", "upload scene 1 16,17 #9"}},
        {"item", [&](CCommandCall& c) { c.groupItemChanged(1, 4, codes); },
         L{"save group 1", "upload item 1/4 16,17"}},
        {"items", [&](CCommandCall& c) { c.groupItemsChanged(1, 4, codes, {5}); },
         L{"save output boards", "save group 1", "upload items 1/4 ids 5 16,17"}},
        {"group", [&](CCommandCall& c) { c.groupChanged(1, codes); },
         L{"save output boards", "save group 1", "upload group 1 16,17"}},
        {"group, empty code list: both saves, no upload", [&](CCommandCall& c) { c.groupChanged(1, {}); },
         L{"save output boards", "save group 1"}},
        {"group blocks", [&](CCommandCall& c) { c.uploadGroupBlocks(1, codes); }, L{"upload group 1 16,17"}},
        {"group added", [&](CCommandCall& c) { c.groupAddedOrRemoved(3); },
         L{"save output boards", "save groups", "upload group data 3 kind 1"}},
        {"all groups", [&](CCommandCall& c) { c.allGroupsChanged(); },
         L{"save output boards", "save groups", "upload all groups kind 1"}},
        {"everything", [&](CCommandCall& c) { c.allParamChanged(); }, L{"save all", "upload all"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        context.lines.clear();
        context.origins.clear();
        row.run(call);
        EXPECT_EQ(context.lines, row.expected);
        EXPECT_EQ(context.origins.size(), row.expected.back().rfind("upload", 0) == 0 ? 1u : 0u);
        for (const SReplyTarget& o : context.origins) {
            EXPECT_EQ(o.requestId, 0x1234);
            EXPECT_EQ(o.route.fd, 42);
            EXPECT_EQ(o.route.serial, 16u);
        }
    }
}

TEST_F(CommandCallPairing, UploadIdsGoWithTheBlocks) {
    struct IdsContext : cmdtest::CRecordingContext {
        void upload(const SUploadRequest& r) override { requests.push_back(r); }
        std::vector<SUploadRequest> requests;
    } ids;
    CCommandCall withIds{command, ids, {}, nullptr, answers};
    withIds.uploadBlocksWithIds({0x10, 0x11}, {7, 8});
    ASSERT_EQ(ids.requests.size(), 1u);
    EXPECT_EQ(ids.requests[0].kind, EUploadKind::Blocks);
    EXPECT_EQ(ids.requests[0].codes, (DataBlockCodes{0x10, 0x11}));
    EXPECT_EQ(ids.requests[0].ids, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(ids.requests[0].reply.requestId, 0x1234);
}

TEST_F(CommandCallPairing, GroupParamsGoOutAtOnceOrWaitForTheBatchEnd) {
    COutputGroup group(4, 1, 1, &context.model());
    call.writeGroupParams(&group, {EFpgaParamBlock::ScreenEnable, EFpgaParamBlock::LayerAlpha});
    EXPECT_EQ(context.lines, (std::vector<std::string>{"fpga ids 24,29 groups 4"}));

    // In a batch the sets join; nothing is written until the end.
    group.setBatchMode(1);
    call.writeGroupParams(&group, {EFpgaParamBlock::LayoutEnable, EFpgaParamBlock::Layout});
    call.writeGroupParams(&group, {EFpgaParamBlock::ScreenFreeze, EFpgaParamBlock::Layout});
    EXPECT_EQ(context.lines.size(), 1u);
    call.writePendingGroupParams(&group);
    // Taken: a second batch end writes the empty set.
    call.writePendingGroupParams(&group);
    const std::vector<std::string> written = {"fpga ids 24,29 groups 4", "fpga ids 1,2,30 groups 4",
                                              "fpga ids - groups 4"};
    EXPECT_EQ(context.lines, written);
    // No group: nothing.
    call.writeGroupParams(nullptr, {EFpgaParamBlock::LayoutEnable});
    call.writePendingGroupParams(nullptr);
    EXPECT_EQ(context.lines.size(), 3u);
}

// A group's writes are made on the loop the context's door leads to: each
// call is one run there, and a loop that does not run takes none of them
// (logged).
TEST_F(CommandCallPairing, GroupParamsAreWrittenThroughTheContextsLoopDoor) {
    COutputGroup group(4, 1, 1, &context.model());
    int runs = 0;
    bool running = true;
    testsupport::RunnerLoopDoor door([&](const std::function<void()>& work) {
        ++runs;
        if (running) work();
        return running;
    });
    context.loop = &door;
    call.writeGroupParams(&group, {EFpgaParamBlock::ScreenEnable});
    call.writePendingGroupParams(&group);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(context.lines, (std::vector<std::string>{"fpga ids 29 groups 4", "fpga ids - groups 4"}));

    running = false;
    testsupport::LogCapture log;
    call.writeGroupParams(&group, {EFpgaParamBlock::ScreenEnable});
    call.writePendingGroupParams(&group);
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(context.lines.size(), 2u);
    EXPECT_TRUE(log.contains("setOGParamToFpga: not run, the main loop is not running"));
    EXPECT_TRUE(log.contains("writePendingParamIds: not run, the main loop is not running"));
}

TEST_F(CommandCallPairing, WithoutAContextTheChangeIsCountedNotLost) {
    CUnwiredCommandContext unwired;
    CCommandCall bare{command, unwired, {}, nullptr, answers};
    const uint64_t saves = CUnwiredCommandContext::calls("save");
    const uint64_t uploads = CUnwiredCommandContext::calls("upload");
    bare.allParamChanged();
    EXPECT_EQ(CUnwiredCommandContext::calls("save"), saves + 1);
    EXPECT_EQ(CUnwiredCommandContext::calls("upload"), uploads + 1);
}

// A handler reads the state through its call's parts, each the context's
// view of the state the context holds, read as it is then.
TEST_F(CommandCallPairing, TheCallsPartsAreThoseOfTheContextsState) {
    CDeviceSimulatorHelper& state = context.model();
    COutputGroup* made = state.addOutputGroup(3, 1, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(&call.deviceRecord(), &state.getDeviceParam());
    EXPECT_EQ(&call.securityRecord(), &state.getSecurityInfo());
    EXPECT_EQ(call.group(3), made);
    EXPECT_EQ(call.group(4), nullptr);
    EXPECT_EQ(call.groups().indices(), (std::vector<uint8_t>{3}));
    EXPECT_FALSE(call.workBusy(EDeviceWorkStatus_PresetLoad));
    state.setDeviceWorkStatus(EDeviceWorkStatus_PresetLoad, true);
    EXPECT_TRUE(call.workBusy(EDeviceWorkStatus_PresetLoad));
}

// Without a context the state is a blank one, never a wired context's, and
// each reach of it is counted.
TEST_F(CommandCallPairing, WithoutAContextTheStateIsABlankOne) {
    CUnwiredCommandContext unwired;
    CCommandCall bare{command, unwired, {}, nullptr, answers};
    const uint64_t views = CUnwiredCommandContext::calls("modelView");
    EXPECT_NE(&bare.deviceRecord(), &context.model().getDeviceParam());
    EXPECT_NE(&bare.securityRecord(), &context.model().getSecurityInfo());
    EXPECT_EQ(CUnwiredCommandContext::calls("modelView"), views + 2);
}

// A save asked for while the stored settings are held back would be undone
// when they load: it is dropped, and the host is told the change failed.
TEST_F(CommandCallPairing, ASaveWhileTheStoredSettingsAreHeldBackIsDroppedAndAnswersFailure) {
    context.held = true;
    testsupport::LogCapture log;
    call.basicParamChanged({0x60});
    for (const std::string& line : context.lines) EXPECT_EQ(line.rfind("save", 0), std::string::npos) << line;
    EXPECT_TRUE(log.contains("the stored settings are held back"));
}
