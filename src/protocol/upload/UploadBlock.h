#pragma once
// What one change asks the upload thread to push: either one data-block code
// or a batch kind standing for a fixed set of blocks, with the boards, output
// group or items concerned and the host request that caused it. Only keys
// (slot and type, group index, ids): a block is resolved against the model
// on the loop thread when its bytes are built. Plain values, any thread.

#include <array>
#include <cstdint>
#include <vector>

#include "core/UploadRequest.h"

enum EUploadBatch : uint32_t {
    EUploadBatch_None = 0,
    EUploadBatch_OutputGroups = 1,
    EUploadBatch_InputBoard = 2,
    EUploadBatch_OutputBoard = 3,
    EUploadBatch_OtherBoard = 4,
    EUploadBatch_All = 5,
    EUploadBatch_Boards = 6,
    EUploadBatch_Device = 7,
    EUploadBatch_OutputGroupList = 8,
    EUploadBatch_OutputGroupContent = 9,
    EUploadBatch_PresetScenes = 10,
};

// The start-up progress block: the one block sent before the device is ready.
constexpr uint16_t kStartupProgressBlock = 0x0080;

struct SUploadBoard {
    uint16_t slot = 0;
    uint8_t type = 0;
    bool operator==(const SUploadBoard&) const = default;
};

struct SUploadBlock {
    uint8_t bProtocolBlock = 0;
    uint16_t aProtocolBlock = 0;
    uint32_t batchDataBlock = 0;
    uint8_t allOutputGroups = 0;
    uint8_t oneOutputGroup = 0;
    uint8_t groupIndex = 0;
    uint8_t allBoards = 0;
    uint8_t allInputBoards = 0;
    uint8_t allVideoOutputBoards = 0;
    uint8_t allNetportBoards = 0;
    uint16_t requestId = 0;
    SFrameRoute route{};
    SUploadBoard inputBoard;
    SUploadBoard videoOutputBoard;
    SUploadBoard netportBoard;
    SUploadBoard otherBoard;
    uint8_t targetGroupIndex = 0;
    uint16_t targetItemId = 0;
    uint32_t workStatusKind = 0;
    uint8_t uDiskFileKind = 0;
    uint32_t rcvFileKind = 1;
    uint8_t itemKind = 0;
    std::vector<uint32_t> ids;
    // The communication object of the connection whose request caused the
    // change (0: none), named when the change is taken: the connection may
    // be gone by the time the push is built.
    uint32_t requesterObject = 0;

    // The merge's duplicate test: every field, of the route only its descriptor.
    bool sameUpload(const SUploadBlock& other) const;
    // The same block of the model: code or batch kind and selector, whatever
    // request changed it (request id and route are not compared).
    bool sameBlock(const SUploadBlock& other) const;
    bool isCode(uint16_t code) const { return bProtocolBlock == 1 && aProtocolBlock == code; }
};

SUploadBlock codeBlock(uint16_t code, uint16_t requestId = 0, const SFrameRoute& route = {});
SUploadBlock batchBlock(uint32_t kind, uint16_t requestId = 0, const SFrameRoute& route = {});

// One pass's merge: expands kinds 5 and 1, drops duplicates. A kind-5 block
// stands for everything its expansion sends, so it drops the later blocks
// that expansion would send again and keeps the rest (see the .cpp).
std::vector<SUploadBlock> mergeUploadBlocks(const std::vector<SUploadBlock>& blocks);
// True when the expansion of kind 5 (boards, device, group list, group
// content and scenes of every group and board) already sends what `block`
// asks for.
bool coveredByUploadAll(const SUploadBlock& block);
