#pragma once
// One request to push data blocks to the hosts that take active uploads:
// what kind of upload, the codes, the output group, board or item it is
// about, and the host request behind it (its reply target; empty: the
// device's own change). Every layer asks for an upload with this one value and one
// operation (requestUpload); the upload thread turns it into its queue
// entries. A new kind of upload is a new enum value here and its case in
// the upload thread. Plain value, any thread.

#include <cstdint>
#include <vector>

#include "core/frames/ReplyTarget.h"

enum class EUploadKind : uint8_t {
    Blocks,             // codes (with ids when given)
    GroupBlocks,        // codes of one output group
    PresetSceneBlocks,  // codes of one group's preset scene `item`
    GroupItemBlocks,    // codes of one group's items of kind `item` (with ids when given)
    WorkProgress,       // codes as the progress of work kind `item`, group `group`
    UDiskFileBlocks,    // codes about the USB-disk file kind `item`
    RcvFileBlocks,      // codes about the receiving-card file kind `item`
    InputBoardBlocks,   // codes of one board, by its kind
    VideoOutputBoardBlocks,
    NetportBoardBlocks,
    OtherBoardBlocks,
    BoardBlocks,     // codes of one board, kind looked up in the board tree (loop thread)
    BoardVideoInfo,  // a board's video blocks, by its kind (loop thread)
    BoardData,       // a board's batch, by its kind (loop thread)
    All,             // everything
    AllGroups,       // every output group's data
    GroupData,       // one output group's data
    GroupContent,    // one output group's content
    GroupScenes,     // one output group's preset scenes
};

struct SUploadRequest {
    EUploadKind kind = EUploadKind::Blocks;
    std::vector<uint16_t> codes{};
    uint8_t group = 0;
    // The preset scene, item kind, work kind or file kind the kind names.
    uint32_t item = 0;
    std::vector<uint32_t> ids{};
    uint16_t slot = 0;
    uint8_t boardType = 0;
    SReplyTarget reply{};
};
