// The 0x00F8 frames of one upload: splitting, header fields, the closing
// frame, and the blocks each code and batch kind builds.

#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/datablocks/datablocks_TestSupport.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "protocol/ActiveUploadDataThread.h"
#include "protocol/upload/ActiveUploadData.h"

namespace {

using blocktest::le16;
using blocktest::le32;

// Adds up the frame's bytes modulo 256. Byte 7 counts as zero because it holds the checksum
// itself.
uint8_t sum(const UploadFrame& f) {
    uint32_t s = 0;
    for (size_t i = 0; i < f.size(); ++i) s += (i == 7) ? 0 : f[i];
    return static_cast<uint8_t>(s);
}

class UploadFrames : public blocktest::BlockModelTest {};

// A block length and the sizes of the frames it must give. The sizes include the 32-byte header,
// so one byte of data makes a frame of 33.
struct SplitCase {
    uint32_t length;
    std::vector<size_t> frameSizes;
};

// A frame carries at most 1400 data bytes after its 32-byte header. 4201 bytes therefore give
// three frames of 1432 and one of 33, and an empty block still gives one frame with the header
// alone.
TEST_F(UploadFrames, SplitTable) {
    const std::vector<SplitCase> cases = {
        {0, {32}}, {1, {33}}, {1400, {1432}}, {1401, {1432, 33}}, {2800, {1432, 1432}}, {4201, {1432, 1432, 1432, 33}},
    };
    SUploadData data;
    data.model = &model();
    data.requestId = 0x1234;
    data.requesterObject = 0x107;  // only the low byte goes out
    for (const SplitCase& c : cases) {
        std::vector<uint8_t> block(c.length);
        // The pattern repeats every 256 bytes, and 1400 is not a multiple of 256, so a frame
        // filled from its neighbour's offset would not compare equal.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
        CActiveUploadData upload(data, 0xBEEF);
        const std::vector<UploadFrame> frames = upload.frameBlock(block.data(), c.length, false);
        // Must stop here on a mismatch, since the loop below indexes the expected sizes by frame
        // number.
        ASSERT_EQ(frames.size(), c.frameSizes.size()) << c.length;
        size_t offset = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const UploadFrame& f = frames[i];
            SCOPED_TRACE(testing::Message() << "length " << c.length << " frame " << i);
            EXPECT_EQ(f.size(), c.frameSizes[i]);
            EXPECT_EQ(le16(f, 0), 0x00F8);
            EXPECT_EQ(f[2], 1);
            EXPECT_EQ(le16(f, 3), f.size());
            // The top bit is set whatever the sum is: a sum of 0x05 is sent as 0x85.
            EXPECT_EQ(f[7], sum(f) | 0x80);
            EXPECT_EQ(f[8], 0x07);
            EXPECT_EQ(le16(f, 10), 0xBEEF);
            // Byte 12 is 1 in the frame that closes an upload and 0 in frames that carry data.
            EXPECT_EQ(f[12], 0);
            EXPECT_EQ(le16(f, 13), 0x1234);
            // The total covers the whole block with all its headers and is the same in each of its
            // frames: 4201 bytes in four frames give 4201 + 4 * 32 = 4329.
            EXPECT_EQ(le32(f, 16), c.length + 32 * frames.size());
            EXPECT_EQ(le16(f, 20), frames.size());
            // Frames are numbered from 0 within their block.
            EXPECT_EQ(le16(f, 22), i);
            EXPECT_TRUE(std::equal(f.begin() + 32, f.end(), block.begin() + static_cast<long>(offset)));
            // Moves on by the data part only, as the headers are not in the source block.
            offset += f.size() - 32;
        }
    }
}

// One upload number is shared by all frames of an upload, the closing one included, and the object
// moves to the next number when the frames have been filled.
TEST_F(UploadFrames, EveryUploadEndsWithOneLastFrameAndNumbersClimb) {
    SUploadData data;
    data.model = &model();
    data.protocolBlocks = {0x0061};
    CActiveUploadData first(data, 0xFFFF);
    const std::vector<UploadFrame> frames = first.fillFrames(data);
    // At least one data frame and the closing frame. This also makes sure that back() has
    // something to return.
    ASSERT_GE(frames.size(), 2u);
    const UploadFrame& closing = frames.back();
    EXPECT_EQ(closing.size(), 32u);
    EXPECT_EQ(closing[12], 1);
    // The closing frame counts only itself: one frame, 32 bytes in total, not added to the block
    // before it.
    EXPECT_EQ(le16(closing, 20), 1);
    EXPECT_EQ(le32(closing, 16), 32u);
    // Written as i + 1 < size to leave out the closing frame.
    for (size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i][12], 0);
    for (const UploadFrame& f : frames) EXPECT_EQ(le16(f, 10), 0xFFFF);
    EXPECT_EQ(first.uploadNumber(), 0);  // wraps

    SUploadData none;  // kind 0 without codes: the closing frame alone

    none.model = &model();
    CActiveUploadData second(none, 3);
    EXPECT_EQ(second.fillFrames(none).size(), 1u);
    // The number climbs from 3 to 4 although no block was built.
    EXPECT_EQ(second.uploadNumber(), 4);
}

// Lists the codes in the order the blocks were built. The list is empty until fillFrames has run.
std::vector<uint16_t> codes(const CActiveUploadData& upload) {
    std::vector<uint16_t> out;
    for (const auto& b : upload.builtBlocks()) out.push_back(b.code);
    return out;
}

// The 130 ids split into 64, 64 and 2, and each piece is sent as a 0x0BB1 block followed by a
// 0x0DB1 block. Asking for either code gives the same pairs.
TEST_F(UploadFrames, ImageIdsGoInPiecesOf64AsPairs) {
    for (uint16_t requested : {uint16_t(0x0BB1), uint16_t(0x0DB1)}) {
        SUploadData data;
        data.model = &model();
        data.protocolBlocks = {requested};
        for (uint32_t id = 1; id <= 130; ++id) data.selection.ids.push_back(id);
        CActiveUploadData upload(data, 0);
        upload.fillFrames(data);
        const auto& built = upload.builtBlocks();
        ASSERT_EQ(codes(upload), (std::vector<uint16_t>{0x0BB1, 0x0DB1, 0x0BB1, 0x0DB1, 0x0BB1, 0x0DB1}));
        // The even positions hold the 0x0BB1 block of each pair.
        EXPECT_EQ(built[0].ids, 64u);
        EXPECT_EQ(built[2].ids, 64u);
        EXPECT_EQ(built[4].ids, 2u);
    }
}

TEST_F(UploadFrames, ABatchStartsWithTheBasicInfoBlock) {
    for (uint32_t kind : {2u, 3u, 4u, 6u, 7u, 8u, 9u, 10u, 42u}) {
        SUploadData data;
        data.model = &model();
        data.batchDataBlock = kind;
        CActiveUploadData upload(data, 0);
        const std::vector<UploadFrame> frames = upload.fillFrames(data);
        // Checked before front(), which needs a non-empty list.
        ASSERT_FALSE(upload.builtBlocks().empty()) << kind;
        EXPECT_EQ(upload.builtBlocks().front().code, 0x0060) << kind;
        // The 32-byte header plus a block of 300 bytes. The block starts at offset 32, with its
        // code at 36 and its own length at 38.
        ASSERT_EQ(frames.front().size(), 332u) << kind;
        EXPECT_EQ(le32(frames.front(), 32), 0xABABABABu);
        EXPECT_EQ(le16(frames.front(), 36), 0x0060);
        EXPECT_EQ(le16(frames.front(), 38), 300);
    }
}

class UploadBoards : public blocktest::BlockModelTest {
protected:
    // Fills slots 1 to count. A board the tree refuses is left out, so the list can be shorter
    // than asked for, and the caller checks its size.
    BoardList inputBoards(uint8_t count) {
        BoardList boards;
        for (uint8_t slot = 1; slot <= count; ++slot) {
            CSubBoardSimulator* board = tree().addSubBoard(slot, slot, 0x11, 0x11, 4, 1, 0, 0);
            if (board != nullptr) boards.push_back(board);
        }
        return boards;
    }
};

TEST_F(UploadBoards, NineInputBoardsGiveEdidAndClipPairsForFourFourAndOne) {
    const BoardList boards = inputBoards(9);
    for (uint32_t kind : {2u, 6u}) {
        SUploadData data;
        data.model = &model();
        data.batchDataBlock = kind;
        data.selection.inputBoards = boards;
        ASSERT_EQ(data.selection.inputBoards.size(), 9u);
        CActiveUploadData upload(data, 0);
        upload.fillFrames(data);
        std::vector<size_t> pieces;
        std::vector<uint16_t> pairCodes;
        for (const auto& b : upload.builtBlocks()) {
            // The batch builds other blocks too, such as the basic one at its start. Only the two
            // paired codes matter here.
            if (b.code != 0x0004 && b.code != 0x000C) continue;
            pairCodes.push_back(b.code);
            pieces.push_back(b.inputBoards);
        }
        EXPECT_EQ(pairCodes, (std::vector<uint16_t>{0x0004, 0x000C, 0x0004, 0x000C, 0x0004, 0x000C})) << kind;
        // Each piece of boards appears twice, once per code, so 9 boards in pieces of 4, 4 and 1
        // give six entries.
        EXPECT_EQ(pieces, (std::vector<size_t>{4, 4, 4, 4, 1, 1})) << kind;
    }
}

class UploadGroups : public blocktest::BlockModelTest {
protected:
    void SetUp() override {
        m_group = model().addOutputGroup(kIndex, 0, 0);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_group
        // without checking it.
        ASSERT_NE(m_group, nullptr);
    }
    static constexpr uint8_t kIndex = 3;
    COutputGroup* m_group = nullptr;
};

TEST_F(UploadGroups, ContentBatchCountsFiveItemKindsInOrder) {
    SUploadData data;
    data.model = &model();
    data.batchDataBlock = EUploadBatch_OutputGroupContent;
    // The null entry must be passed over: the five kinds appear once, for the real group only.
    data.outputGroups = {m_group, nullptr};
    CActiveUploadData upload(data, 0);
    upload.fillFrames(data);
    std::vector<uint8_t> kinds;
    for (const auto& b : upload.builtBlocks()) {
        if (b.code == 0x0033) kinds.push_back(b.itemKind);
    }
    EXPECT_EQ(kinds, (std::vector<uint8_t>{8, 9, 1, 2, 3}));
}

// A scene code gives one block per scene, with the scene's id as item id. The group without scenes
// adds none, and the exact comparison shows that no other block is built for this code.
TEST_F(UploadGroups, PresetSceneCodesRepeatPerSceneOfEachGroup) {
    std::vector<SPresetSceneInfo> scenes(3);
    for (uint16_t i = 0; i < 3; ++i) scenes[i].setId(static_cast<uint16_t>(10 + i));
    m_group->presets().setPresetScenes(scenes);
    COutputGroup* empty = model().addOutputGroup(4, 0, 0);
    ASSERT_NE(empty, nullptr);
    empty->presets().setPresetScenes({});
    SUploadData data;
    data.model = &model();
    data.protocolBlocks = {0x0047};
    data.outputGroups = {m_group, empty};
    CActiveUploadData upload(data, 0);
    upload.fillFrames(data);
    std::vector<uint16_t> ids;
    for (const auto& b : upload.builtBlocks()) ids.push_back(b.itemId);
    EXPECT_EQ(ids, (std::vector<uint16_t>{10, 11, 12}));
    carryOutModelEffects(unwiredModelServiceDefaults(), model().deleteOutputGroup(4));
}

// The queued block names its group by index, and makeUploadData looks that index up in the model
// when it is called. The same block therefore finds one group before the removal and none after
// it.
TEST_F(UploadGroups, AGroupRemovedBeforeResolutionLeavesTheListEmpty) {
    SUploadBlock block = batchBlock(EUploadBatch_OutputGroupContent);
    block.oneOutputGroup = 1;
    block.groupIndex = kIndex;
    EXPECT_EQ(makeUploadData(model(), block, 0).outputGroups.size(), 1u);
    carryOutModelEffects(unwiredModelServiceDefaults(), model().deleteOutputGroup(kIndex));
    const SUploadData data = makeUploadData(model(), block, 0);
    EXPECT_TRUE(data.outputGroups.empty());
    CActiveUploadData upload(data, 0);
    // Nothing has been built yet at this point; blocks appear only with fillFrames.
    EXPECT_EQ(codes(upload).size(), 0u);
    upload.fillFrames(data);
    EXPECT_EQ(codes(upload), (std::vector<uint16_t>{0x0060}));  // the basic block, then only the closing frame
}

}  // namespace
