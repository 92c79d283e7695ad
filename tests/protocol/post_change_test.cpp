/*
 * Calls each change method of a command object and compares the saves and uploads it causes, in
 * order, with the text lines a recording fake has collected. Each recorded upload must also carry
 * the request id and route of the command's current frame. Further tests cover the layout of the
 * board key, the joining of group parameter ids during a batch, and the counting of calls made
 * while no services are set. The fixture runs loop calls inline, so the record can be read as soon
 * as a call returns.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/LoopCall.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/DeviceModel.h"
#include "protocol/HostToArmBaseFrame.h"
#include "protocol/PostChangeServices.h"
#include "support/FakePostChangeServices.h"

namespace {

// A command object whose current frame has a request id and a route.
struct Command : CHostToArmFrame10 {
    // Gives the command a frame with values that are easy to recognise: descriptor 42, peer bytes
    // 1 to 16 and request id 0x1234. The table test looks for these in the origin of each upload.
    Command() : CHostToArmFrame10("CHostToArmFrame10test") {
        auto w = std::make_shared<_stFrameWrapper>(false);
        w->fd = 42;
        for (int i = 0; i < 16; ++i) w->peer[i] = static_cast<uint8_t>(i + 1);
        m_frame = w;
        m_requestId = 0x1234;
    }
};

// The members are built in this order and destroyed in reverse, so the recorder and the loop
// runner are in place for the whole life of the command.
struct PostChange : ::testing::Test {
    testsupport::FakePostChangeServices rec;
    CScopedLoopRunner loop{CScopedLoopRunner::inlineRunner};
    Command cmd;
};

}  // namespace

// In rows with both, all saves come before the first upload, also across several groups: for
// groups {2, 0} both are saved before the content of group 2 goes up. An empty code list still
// saves but uploads nothing.
TEST_F(PostChange, SavesComeFirstThenTheUpload) {
    using L = std::vector<std::string>;
    const DataBlockCodes codes{0x10, 0x11};
    // The recorder prints the key in decimal: 0xC0 * 65536 + 3 = 12582915. The codes 0x10 and 0x11
    // likewise show up as 16,17.
    const std::string key = std::to_string(0x00C00003);  // slot 3, board type 0xC0
    struct Row {
        const char* what;
        std::function<void(Command&)> call;
        L expected;
    } rows[] = {
        {"basic", [&](Command& c) { c.onBasicParamChanged(codes); }, L{"save basic", "upload blocks 16,17"}},
        {"security", [&](Command& c) { c.onSecurityParamChanged(codes); }, L{"save security", "upload blocks 16,17"}},
        {"blocks", [&](Command& c) { c.uploadProtocolBlocks(codes); }, L{"upload blocks 16,17"}},
        {"blocks with ids", [&](Command& c) { c.uploadProtocolBlocksWithIds(codes, {7, 8}); },
         L{"upload blocks 16,17 ids 7,8"}},
        {"other board", [&](Command& c) { c.uploadOtherBoardProtocolBlocks(3, 0xC0, codes); },
         L{"upload other board " + key + " 16,17"}},
        {"preview board", [&](Command& c) { c.onPreviewBoardChanged(3, 0xC0, codes); },
         L{"save preview", "upload other board " + key + " 16,17"}},
        {"input board", [&](Command& c) { c.onInputBoardChanged(3, 0xC0, codes); },
         L{"save input 3/192", "upload input board " + key + " 16,17"}},
        {"video output board", [&](Command& c) { c.onVideoOutputBoardChanged(3, 0xC0, codes); },
         L{"save output 3/192", "upload video output board " + key + " 16,17"}},
        {"netport board", [&](Command& c) { c.onNetportBoardChanged(3, 0xC0, codes); },
         L{"save output 3/192", "upload netport board " + key + " 16,17"}},
        {"group content", [&](Command& c) { c.onOutputGroupContentChanged(2); },
         L{"save output boards", "save group 2", "upload content 2"}},
        {"groups content", [&](Command& c) { c.onOutputGroupsContentChanged({2, 0}); },
         L{"save output boards", "save group 2", "save group 0", "upload content 2", "upload content 0"}},
        {"preset scene", [&](Command& c) { c.onPresetSceneChanged(1, 9, codes); },
         L{"save output boards", "save group 1", "upload scene 1 16,17 #9"}},
        {"item", [&](Command& c) { c.onOutputGroupItemChanged(1, 4, codes); }, L{"save group 1", "upload item 1/4 16,17"}},
        {"items", [&](Command& c) { c.onOutputGroupItemsChanged(1, 4, codes, {5}); },
         L{"save output boards", "save group 1", "upload items 1/4 ids 5 16,17"}},
        {"group", [&](Command& c) { c.onOutputGroupChanged(1, codes); },
         L{"save output boards", "save group 1", "upload group 1 16,17"}},
        {"group, empty code list: both saves, no upload", [&](Command& c) { c.onOutputGroupChanged(1, {}); },
         L{"save output boards", "save group 1"}},
        {"group blocks", [&](Command& c) { c.uploadOutputGroupProtocolBlocks(1, codes); }, L{"upload group 1 16,17"}},
        {"group added", [&](Command& c) { c.onOutputGroupAddedOrRemoved(3); },
         L{"save output boards", "save groups", "upload group data 3 kind 1"}},
        {"all groups", [&](Command& c) { c.onAllOutputGroupsChanged(); },
         L{"save output boards", "save groups", "upload all groups kind 1"}},
        {"scenes", [&](Command& c) { c.onOutputGroupScenesChanged(2); }, L{"save group 2", "upload scenes 2"}},
        {"scenes of groups", [&](Command& c) { c.onOutputGroupsScenesChanged({2, 3}); },
         L{"save group 2", "save group 3", "upload scenes 2", "upload scenes 3"}},
        {"everything", [&](Command& c) { c.onAllParamChanged(); }, L{"save all", "upload all"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The recorder is shared by all rows, so without this a row would also see the lines of
        // those before it.
        rec.clear();
        row.call(cmd);
        EXPECT_EQ(rec.lines(), row.expected);
        for (const SUploadOrigin& o : rec.origins()) {
            EXPECT_EQ(o.requestId, 0x1234);
            const int64_t fd = o.route.fd;  // packed record: read by value
            EXPECT_EQ(fd, 42);
            // The last of the 16 peer bytes, set to 15 + 1 in the constructor, shows that the
            // address was carried over to its end.
            EXPECT_EQ(o.route.peer[15], 16);
        }
    }
}

// The slot fills the low 16 bits and the type the next 8. Even the largest values, 0xFFFF and
// 0xFF, leave the top byte zero.
TEST(PostChangeKey, BoardKeyKeepsTheTypeOutOfTheTopByte) {
    EXPECT_EQ(makeBoardKey(3, 0xC0), 0x00C00003u);
    EXPECT_EQ(makeBoardKey(0xFFFF, 0xFF), 0x00FFFFFFu);
}

// Outside a batch each call writes at once. In batch mode the ids are gathered on the group until
// writePendingParamIds sends them in one write.
TEST_F(PostChange, GroupParamsGoOutAtOnceOrWaitForTheBatchEnd) {
    using W = testsupport::FakePostChangeServices::FpgaWrite;
    COutputGroup group(4, 1, 1);
    Command::setOGParamToFpga(&group, {29, 24});
    // The ids were given as 29, 24 and are written in ascending order. The 4 is the first argument
    // the group was built with.
    EXPECT_EQ(rec.fpgaWrites(), (std::vector<W>{{{24, 29}, {4}, 0}}));

    // In a batch the sets join; nothing is written until the end.
    group.setBatchMode(1);
    Command::setOGParamToFpga(&group, {1, 2});
    Command::setOGParamToFpga(&group, {30, 2});
    // Still only the write made before the batch began.
    EXPECT_EQ(rec.fpgaWrites().size(), 1u);
    // Writes the union of both sets: {1, 2} and {30, 2} give {1, 2, 30}, with the shared 2 sent
    // once.
    Command::writePendingParamIds(&group);
    // Taken: a second batch end writes the empty set.
    Command::writePendingParamIds(&group);
    EXPECT_EQ(rec.fpgaWrites(), (std::vector<W>{{{24, 29}, {4}, 0}, {{1, 2, 30}, {4}, 0}, {{}, {4}, 0}}));
}

// Puts an empty set of services in place for the scope of the test, so the calls have nowhere to
// go and only the counter shows them.
TEST(PostChangeUnwired, CallsWithoutServicesAreCountedNotLost) {
    CScopedPostChangeServices none{SPostChangeServices{}};
    // The counter is a running total that other calls may have raised already, so only the
    // difference is checked.
    const uint64_t before = unwiredPostChangeCalls();
    Command cmd;
    cmd.onAllParamChanged();
    // One call for the save of everything and one for its upload.
    EXPECT_EQ(unwiredPostChangeCalls() - before, 2u);
}
