#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/LoopCall.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/DeviceModel.h"
#include "protocol/HostToArmBaseFrame.h"
#include "protocol/PostChangeServices.h"

namespace {

std::string text(const std::vector<uint16_t>& v) {
    std::string out;
    for (uint16_t x : v) out += (out.empty() ? "" : ",") + std::to_string(x);
    return out;
}

// Records every request as one line, saves and uploads in one list so that
// their order shows.
struct Recorder final : IParamSaveRequests, IUploadRequests, IFpgaParamWrites {
    std::vector<std::string> lines;
    std::vector<SUploadOrigin> origins;

    void add(std::string line) { lines.push_back(std::move(line)); }
    void up(const SUploadOrigin& o, std::string line) {
        origins.push_back(o);
        add("upload " + line);
    }

    void saveBasicParam() override { add("save basic"); }
    void saveSecurityParam() override { add("save security"); }
    void savePreviewBoardParam() override { add("save preview"); }
    void saveInputBoardParam(uint16_t s, uint8_t t) override { add("save input " + std::to_string(s) + "/" + std::to_string(t)); }
    void saveOutputBoardParam(uint16_t s, uint8_t t) override { add("save output " + std::to_string(s) + "/" + std::to_string(t)); }
    void saveOutputBoardParams() override { add("save output boards"); }
    void saveOutputGroupParam(uint8_t g) override { add("save group " + std::to_string(g)); }
    void saveOutputGroupParams() override { add("save groups"); }
    void saveAllParam() override { add("save all"); }

    void uploadProtocolBlocks(const SUploadOrigin& o, const DataBlockCodes& c) override { up(o, "blocks " + text(c)); }
    void uploadProtocolBlocksWithIds(const SUploadOrigin& o, const DataBlockCodes& c, const UploadIds& ids) override {
        up(o, "blocks " + text(c) + " ids " + text(ids));
    }
    void uploadOtherBoardProtocolBlocks(const SUploadOrigin& o, uint32_t k, const DataBlockCodes& c) override {
        up(o, "other board " + std::to_string(k) + " " + text(c));
    }
    void uploadInputBoardProtocolBlocks(const SUploadOrigin& o, uint32_t k, const DataBlockCodes& c) override {
        up(o, "input board " + std::to_string(k) + " " + text(c));
    }
    void uploadVideoOutputBoardProtocolBlocks(const SUploadOrigin& o, uint32_t k, const DataBlockCodes& c) override {
        up(o, "video output board " + std::to_string(k) + " " + text(c));
    }
    void uploadNetportBoardProtocolBlocks(const SUploadOrigin& o, uint32_t k, const DataBlockCodes& c) override {
        up(o, "netport board " + std::to_string(k) + " " + text(c));
    }
    void uploadOutputGroupContentData(const SUploadOrigin& o, uint8_t g) override { up(o, "content " + std::to_string(g)); }
    void uploadPresetSceneProtocolBlocks(const SUploadOrigin& o, uint8_t g, const DataBlockCodes& c, uint32_t s) override {
        up(o, "scene " + std::to_string(g) + " " + text(c) + " #" + std::to_string(s));
    }
    void uploadOutputGroupItemProtocolBlocks(const SUploadOrigin& o, uint8_t g, uint32_t i, const DataBlockCodes& c) override {
        up(o, "item " + std::to_string(g) + "/" + std::to_string(i) + " " + text(c));
    }
    void uploadOutputGroupItemIdsProtocolBlocks(const SUploadOrigin& o, uint8_t g, uint32_t i, const UploadIds& ids,
                                                const DataBlockCodes& c) override {
        up(o, "items " + std::to_string(g) + "/" + std::to_string(i) + " ids " + text(ids) + " " + text(c));
    }
    void uploadOutputGroupProtocolBlocks(const SUploadOrigin& o, uint8_t g, const DataBlockCodes& c) override {
        up(o, "group " + std::to_string(g) + " " + text(c));
    }
    void uploadOutputGroupData(const SUploadOrigin& o, uint8_t g, uint8_t k) override {
        up(o, "group data " + std::to_string(g) + " kind " + std::to_string(k));
    }
    void uploadAllOutputGroupData(const SUploadOrigin& o, uint8_t k) override { up(o, "all groups kind " + std::to_string(k)); }
    void uploadOutputGroupSceneData(const SUploadOrigin& o, uint8_t g) override { up(o, "scenes " + std::to_string(g)); }
    void uploadAllData(const SUploadOrigin& o) override { up(o, "all"); }

    std::vector<std::pair<OGParamIdSet, std::vector<COutputGroup*>>> writes;
    void writeFpgaParams(const OGParamIdSet& ids, const std::vector<COutputGroup*>& groups, uint32_t flags) override {
        EXPECT_EQ(flags, 0u);
        writes.emplace_back(ids, groups);
    }
};

// A command object whose current frame has a request id and a route.
struct Command : CHostToArmFrame10 {
    Command() : CHostToArmFrame10("CHostToArmFrame10test") {
        auto w = std::make_shared<_stFrameWrapper>(false);
        w->fd = 42;
        for (int i = 0; i < 16; ++i) w->peer[i] = static_cast<uint8_t>(i + 1);
        m_frame = w;
        m_requestId = 0x1234;
    }
};

struct PostChange : ::testing::Test {
    Recorder rec;
    CScopedPostChangeServices services{SPostChangeServices{&rec, &rec, &rec}};
    CScopedLoopRunner loop{CScopedLoopRunner::inlineRunner};
    Command cmd;
};

}  // namespace

TEST_F(PostChange, SavesComeFirstThenTheUpload) {
    using L = std::vector<std::string>;
    const DataBlockCodes codes{0x10, 0x11};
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
        rec.lines.clear();
        rec.origins.clear();
        row.call(cmd);
        EXPECT_EQ(rec.lines, row.expected);
        for (const SUploadOrigin& o : rec.origins) {
            EXPECT_EQ(o.requestId, 0x1234);
            const int64_t fd = o.route.fd;  // packed record: read by value
            EXPECT_EQ(fd, 42);
            EXPECT_EQ(o.route.peer[15], 16);
        }
    }
}

TEST(PostChangeKey, BoardKeyKeepsTheTypeOutOfTheTopByte) {
    EXPECT_EQ(makeBoardKey(3, 0xC0), 0x00C00003u);
    EXPECT_EQ(makeBoardKey(0xFFFF, 0xFF), 0x00FFFFFFu);
}

TEST_F(PostChange, GroupParamsGoOutAtOnceOrWaitForTheBatchEnd) {
    COutputGroup group(4, 1, 1);
    Command::setOGParamToFpga(&group, {29, 24});
    ASSERT_EQ(rec.writes.size(), 1u);
    EXPECT_EQ(rec.writes[0].first, (OGParamIdSet{24, 29}));
    EXPECT_EQ(rec.writes[0].second, std::vector<COutputGroup*>{&group});

    // In a batch the sets join; nothing is written until the end.
    group.setBatchMode(1);
    Command::setOGParamToFpga(&group, {1, 2});
    Command::setOGParamToFpga(&group, {30, 2});
    EXPECT_EQ(rec.writes.size(), 1u);
    Command::writePendingParamIds(&group);
    ASSERT_EQ(rec.writes.size(), 2u);
    EXPECT_EQ(rec.writes[1].first, (OGParamIdSet{1, 2, 30}));
    // Taken: a second batch end writes the empty set.
    Command::writePendingParamIds(&group);
    ASSERT_EQ(rec.writes.size(), 3u);
    EXPECT_TRUE(rec.writes[2].first.empty());
    EXPECT_EQ(rec.writes[2].second, std::vector<COutputGroup*>{&group});
}

TEST(PostChangeUnwired, CallsWithoutServicesAreCountedNotLost) {
    CScopedPostChangeServices none{SPostChangeServices{}};
    const uint64_t before = unwiredPostChangeCalls();
    Command cmd;
    cmd.onAllParamChanged();
    EXPECT_EQ(unwiredPostChangeCalls() - before, 2u);
}
