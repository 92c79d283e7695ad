/*
 * Builds upload blocks, compares them and merges one pass's list into the blocks to be sent.
 * mergeUploadBlocks walks the list once, in order: the two kinds that stand for others are
 * replaced by their parts through appendExpansion, and any other block is kept unless sameUpload
 * finds an equal one in the output. After a kind 5 block, coveredByUploadAll decides which later
 * blocks are dropped, so the place of that block in the list matters. No state is kept between
 * calls.
 */
#include "protocol/upload/UploadBlock.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"

namespace {

constexpr uint32_t kAllExpansion[] = {EUploadBatch_Boards, EUploadBatch_Device, EUploadBatch_OutputGroupList,
                                      EUploadBatch_OutputGroupContent, EUploadBatch_PresetScenes};
constexpr uint32_t kGroupsExpansion[] = {EUploadBatch_OutputGroupList, EUploadBatch_OutputGroupContent,
                                         EUploadBatch_PresetScenes};

// Every code the expansion of kind 5 sends for all boards, the device and
// every output group (block 0x0060 opens each batch). Codes whose blocks
// depend on a work kind, a file kind or a preview-board list are not here.
constexpr uint16_t kCodesOfUploadAll[] = {
    0x0001, 0x0002, 0x0003, 0x0004, 0x0007, 0x0008, 0x000C, 0x000D, 0x000F, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0034, 0x0035, 0x0036, 0x0038, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0042, 0x0044,
    0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004D, 0x004F, 0x0054, 0x0055, 0x0057, 0x005A,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0067, 0x0069, 0x006B, 0x0071, 0x007A, 0x007B, 0x007E, 0x0082,
    0x0083, 0x0089, 0x008B, 0x0090, 0x0094, 0x009C, 0x00A0, 0x00A1, 0x00F0, 0x00F1, 0x0AB1, 0x0BB1, 0x0DB1,
};

// Each part is a full copy of the block with only the kind changed, so boards, groups, request id,
// route and requester carry over to the parts.
void appendExpansion(std::vector<SUploadBlock>& out, const SUploadBlock& block, const uint32_t* kinds, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        SUploadBlock copy = block;
        copy.batchDataBlock = kinds[i];
        out.push_back(std::move(copy));
    }
}

}  // namespace

bool SUploadBlock::sameUpload(const SUploadBlock& o) const {
    return route.sameDescriptor(o.route) && requestId == o.requestId && sameBlock(o);
}

// requesterObject takes no part, here or in sameUpload: of two code blocks that differ only there,
// the merge does not keep the second.
bool SUploadBlock::sameBlock(const SUploadBlock& o) const {
    return bProtocolBlock == o.bProtocolBlock && aProtocolBlock == o.aProtocolBlock &&
           batchDataBlock == o.batchDataBlock && allOutputGroups == o.allOutputGroups &&
           oneOutputGroup == o.oneOutputGroup && groupIndex == o.groupIndex &&
           allBoards == o.allBoards && allInputBoards == o.allInputBoards &&
           allVideoOutputBoards == o.allVideoOutputBoards && allNetportBoards == o.allNetportBoards &&
           inputBoard == o.inputBoard && videoOutputBoard == o.videoOutputBoard && netportBoard == o.netportBoard &&
           otherBoard == o.otherBoard && workStatusKind == o.workStatusKind && uDiskFileKind == o.uDiskFileKind &&
           rcvFileKind == o.rcvFileKind && itemKind == o.itemKind && ids == o.ids &&
           targetGroupIndex == o.targetGroupIndex && targetItemId == o.targetItemId;
}

SUploadBlock codeBlock(uint16_t code, uint16_t requestId, const SFrameRoute& route) {
    SUploadBlock block;
    block.bProtocolBlock = 1;
    block.aProtocolBlock = code;
    block.requestId = requestId;
    block.route = route;
    return block;
}

SUploadBlock batchBlock(uint32_t kind, uint16_t requestId, const SFrameRoute& route) {
    SUploadBlock block;
    block.batchDataBlock = kind;
    block.requestId = requestId;
    block.route = route;
    return block;
}

// Only the batch kind, the code and the item kind are looked at, not boards, groups or request id,
// so a block for a single board counts as covered too.
bool coveredByUploadAll(const SUploadBlock& block) {
    if (block.bProtocolBlock == 0) {
        // Kind 4 carries the preview board's layer and source lists, which
        // the boards batch does not.
        return block.batchDataBlock != EUploadBatch_OtherBoard && block.batchDataBlock != EUploadBatch_None;
    }
    const uint16_t code = block.aProtocolBlock;
    if (code == 0x0033) {
        // The content batch counts ports, layers, images and both OSD kinds.
        const uint8_t k = block.itemKind;
        return k == 1 || k == 2 || k == 3 || k == 8 || k == 9;
    }
    // The binary search needs kCodesOfUploadAll in ascending order; a code inserted out of place
    // could be missed and then be sent twice.
    return std::binary_search(std::begin(kCodesOfUploadAll), std::end(kCodesOfUploadAll), code);
}

std::vector<SUploadBlock> mergeUploadBlocks(const std::vector<SUploadBlock>& blocks) {
    std::vector<SUploadBlock> out;
    bool uploadAll = false;
    for (const SUploadBlock& block : blocks) {
        logging::debug("uploadBlock.aProtocolBlock = {},uploadBlock batchDataBlock = {}", block.aProtocolBlock,
                      block.batchDataBlock);
        // Blocks ahead of the kind 5 block are already in the output and stay. Code 0x0001, kind
        // 5, code 0x0002 and code 0x0033 with item kind 4 give 0x0001, kinds 6 to 10 and 0x0033;
        // 0x0002 is dropped, and so would be a second kind 5.
        if (uploadAll && coveredByUploadAll(block)) continue;
        if (block.bProtocolBlock == 0 && block.batchDataBlock == EUploadBatch_All) {
            appendExpansion(out, block, kAllExpansion, std::size(kAllExpansion));
            uploadAll = true;
            continue;
        }
        if (block.bProtocolBlock == 0 && block.batchDataBlock == EUploadBatch_OutputGroups) {
            appendExpansion(out, block, kGroupsExpansion, std::size(kGroupsExpansion));
            continue;
        }
        // The request id is part of this test: the same code asked for by two requests stays
        // twice, a plain repeat goes once.
        const bool duplicate =
            std::any_of(out.begin(), out.end(), [&](const SUploadBlock& kept) { return kept.sameUpload(block); });
        if (!duplicate) out.push_back(block);
    }
    return out;
}
