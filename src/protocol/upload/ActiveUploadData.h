#pragma once
// Turns one resolved upload into its 0x00F8 frames: the requested block
// (per output group, preset scene or piece of a long list where the code
// calls for it) or the fixed blocks of a batch kind, each block cut into
// frames of at most 1400 payload bytes behind a 32-byte header, and every
// upload closed by one empty frame marked last. The blocks are written by
// the same builders as host reads. Loop thread: it reads the model.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/upload/UploadBlock.h"

class IProtocolModelView;
class COutputGroup;

// One merged block resolved against the model (pointers valid only on the
// loop thread, for the build).
struct SUploadData {
    std::vector<uint16_t> protocolBlocks;
    uint32_t batchDataBlock = 0;
    uint16_t requestId = 0;
    uint32_t requesterObject = 0;
    std::vector<COutputGroup*> outputGroups;
    SBlockSelection selection;  // boards, target item, kinds and ids
    // The model the blocks are built from; without one, blocks report a
    // blank model.
    IProtocolModelView* model = nullptr;
};

using UploadFrame = std::vector<uint8_t>;

// Header of every upload frame.
namespace uploadframe {
constexpr size_t kHeaderLen = 32;
constexpr size_t kMaxPayload = 1400;
constexpr size_t kBlockBuffer = 20000;
constexpr size_t kRequesterAt = 8;
constexpr size_t kUploadNumberAt = 10;
constexpr size_t kLastAt = 12;
constexpr size_t kRequestIdAt = 13;
constexpr size_t kTotalAt = 16;
constexpr size_t kCountAt = 20;
constexpr size_t kIndexAt = 22;
}  // namespace uploadframe

class CActiveUploadData {
public:
    CActiveUploadData(const SUploadData& data, uint16_t uploadNumber);

    // Every frame of the upload in sending order; the upload number is one
    // higher afterwards.
    std::vector<UploadFrame> fillFrames(const SUploadData& data);

    // One step of the upload: the blocks from the `from`-th on (counted over
    // the whole upload, from 0), whole blocks until at least `frames` frames
    // are built, and the closing frame once the last block is in. The blocks
    // before `from` are passed over without being built, so a later step
    // resumes where an earlier one stopped, from the model as it is then.
    struct SStep {
        std::vector<UploadFrame> frames;
        size_t next = 0;    // the block the next step starts with
        bool done = false;  // the closing frame is in `frames`
    };
    SStep fillStep(const SUploadData& data, size_t from, size_t frames);
    uint16_t uploadNumber() const { return m_uploadNumber; }

    // The blocks built so far, in order, with what each was built for
    // (tests and debug logs read it).
    struct SBuiltBlock {
        uint16_t code;
        uint8_t itemKind;
        size_t ids;
        size_t inputBoards;
        uint16_t itemId;
        uint32_t length;
    };
    const std::vector<SBuiltBlock>& builtBlocks() const { return m_built; }

    // Payload lengths of a block of `length` bytes: 1400s, then the rest;
    // an empty block is one empty frame.
    static std::vector<uint32_t> splitFrameLengths(uint32_t length);
    // Frames of one block already written to `block` (length bytes).
    std::vector<UploadFrame> frameBlock(const uint8_t* block, uint32_t length, bool last) const;

private:
    void build(std::vector<UploadFrame>& out, uint16_t code);
    void buildWith(std::vector<UploadFrame>& out, uint16_t code, BlockBuilder builder, bool last);
    void activeUploadProtocolFrames(std::vector<UploadFrame>& out, const SUploadData& data);
    void fillInputBoardPieces(std::vector<UploadFrame>& out);
    void fillInputBoardBatch(std::vector<UploadFrame>& out);
    void fillOutputBoardBatch(std::vector<UploadFrame>& out);
    void fillOtherBoardBatch(std::vector<UploadFrame>& out);
    void fillBoardsBatch(std::vector<UploadFrame>& out);
    void fillDeviceBatch(std::vector<UploadFrame>& out);
    void fillOutputGroupListBatch(std::vector<UploadFrame>& out, const std::vector<COutputGroup*>& groups);
    void fillOutputGroupContentBatch(std::vector<UploadFrame>& out, const std::vector<COutputGroup*>& groups);
    void fillPresetSceneBatch(std::vector<UploadFrame>& out, const std::vector<COutputGroup*>& groups);

    SBlockSelection m_sel;
    std::vector<SBuiltBlock> m_built;
    // The step being built: blocks counted, the first one built, the frames
    // that end it, and whether it ended before the upload did.
    size_t m_ordinal = 0;
    size_t m_from = 0;
    size_t m_frameBudget = SIZE_MAX;
    bool m_stepFull = false;
    uint16_t m_uploadNumber;
    uint16_t m_requestId;
    uint32_t m_requesterObject;
    IProtocolModelView* m_model;
    IProtocolModelView& model() const;
};
