/*
 * Walks the blocks of one upload in a fixed order and turns each into frames. The walk is either
 * over the requested codes or over the list of a batch kind, and both end in buildWith, which
 * numbers every block, builds those that belong to the current step and cuts them up. What a block
 * is about travels in m_sel: the walk sets the group, item or piece there just before it calls
 * build, and the builder gets a copy. A step resumes by block number alone, so the steps of one
 * upload need the same data and the same walk order.
 */
#include "protocol/upload/ActiveUploadData.h"

#include <algorithm>
#include <memory>

#include "platform/Log.h"

#include "core/frames/FrameChecksum.h"
#include "model/DeviceModel.h"
#include "model/board/BaseBoard.h"
#include "model/board/BoardTypes.h"
#include "model/output_group/OutputGroup.h"
#include "model/output_group/PresetScene.h"
#include "model/state/ProtocolModelView.h"
#include "util/Wire.h"

namespace {

constexpr size_t kIpcPiece = 50;
constexpr size_t kImagePiece = 64;
constexpr size_t kInputBoardPiece = 4;
constexpr uint16_t kBasicInfo = 0x0060;
constexpr uint16_t kPresetSceneName = 0x0047;
constexpr uint16_t kPresetScene = 0x0048;
constexpr uint16_t kParamCnt = 0x0033;

// The order in these lists is the sending order and also sets the block numbers by which a step
// resumes.
constexpr uint16_t kInputBoardBatch[] = {0x0062, 0x0063, 0x00F0, 0x00F1, 0x0001, 0x0002, 0x0003, 0x0007, 0x0008,
                                         0x000D, 0x000F, 0x0055, 0x0020, 0x0021, 0x0023, 0x0024, 0x0025};
constexpr uint16_t kOutputBoardBatch[] = {0x0062, 0x0064, 0x00F0, 0x00F1, 0x0090, 0x0094, 0x00A0, 0x00A1};
constexpr uint16_t kOtherBoardBatch[] = {0x0062, 0x008C, 0x009C, 0x00F0, 0x00F1, 0x03CB, 0x10CB};
// Holds the codes of the three board lists above, shared ones once, except 0x008C, 0x03CB and
// 0x10CB.
constexpr uint16_t kBoardsBatch[] = {0x0062, 0x0063, 0x0064, 0x00F0, 0x00F1, 0x0001, 0x0002, 0x0003,
                                     0x0007, 0x0008, 0x000D, 0x000F, 0x0055, 0x0020, 0x0021, 0x0023,
                                     0x0024, 0x0025, 0x0090, 0x0094, 0x009C, 0x00A0, 0x00A1};
constexpr uint16_t kDeviceBatch[] = {0x0061, 0x0067, 0x0069, 0x006B, 0x0071, 0x007E, 0x0082,
                                     0x007A, 0x0083, 0x007B, 0x0089, 0x008B, 0x0AB1};
constexpr uint16_t kGroupContentBlocks[] = {0x0034, 0x0035, 0x0036, 0x003D, 0x003E, 0x003F, 0x0044,
                                            0x0049, 0x004B, 0x004D, 0x005A, 0x0055, 0x0057, 0x0054};

// Cuts a list into runs of at most size items: 130 ids with size 64 give 64, 64 and 2. An empty
// list gives no piece, so callers that loop over the pieces send no block for it.
template <class T>
std::vector<std::vector<T>> pieces(const std::vector<T>& all, size_t size) {
    std::vector<std::vector<T>> out;
    for (size_t at = 0; at < all.size(); at += size) {
        out.emplace_back(all.begin() + at, all.begin() + std::min(all.size(), at + size));
    }
    return out;
}

}  // namespace

// Keeps the selection, the request fields and the model. The codes, batch kind and groups are not
// kept; they are read from the data passed to each fill call.
CActiveUploadData::CActiveUploadData(const SUploadData& data, uint16_t uploadNumber)
    : m_sel(data.selection),
      m_uploadNumber(uploadNumber),
      m_requestId(data.requestId),
      m_requesterObject(data.requesterObject),
      m_model(data.model) {}

IProtocolModelView& CActiveUploadData::model() const {
    // A maker that named no model reports an empty one.
    return handedProtocolModelView(m_model, "CActiveUploadData");
}

// 3000 bytes give 1400, 1400 and 200. An exact multiple such as 2800 gives two full frames and no
// empty one after them.
std::vector<uint32_t> CActiveUploadData::splitFrameLengths(uint32_t length) {
    std::vector<uint32_t> lengths(length / uploadframe::kMaxPayload, uploadframe::kMaxPayload);
    if (length % uploadframe::kMaxPayload != 0 || length == 0) lengths.push_back(length % uploadframe::kMaxPayload);
    return lengths;
}

// Each frame repeats the block's total and frame count next to its own index, which starts at 0.
// The last mark is set only on the final frame of a block passed as last.
std::vector<UploadFrame> CActiveUploadData::frameBlock(const uint8_t* block, uint32_t length, bool last) const {
    using namespace uploadframe;
    const std::vector<uint32_t> lengths = splitFrameLengths(length);
    const uint16_t count = static_cast<uint16_t>(lengths.size());
    std::vector<UploadFrame> frames;
    uint32_t offset = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t size = lengths[i];
        UploadFrame frame(kHeaderLen + size, 0);
        wire::ByteWriter w(frame.data(), frame.size());
        w.put16(0, 0x00F8);
        w.put8(2, 1);
        w.put16(3, static_cast<uint16_t>(frame.size()));
        // Only the low 8 bits of the requester object are sent.
        w.put8(kRequesterAt, static_cast<uint8_t>(m_requesterObject));
        w.put16(kUploadNumberAt, m_uploadNumber);
        w.put8(kLastAt, (last && i + 1 == count) ? 1 : 0);
        w.put16(kRequestIdAt, m_requestId);
        // The total counts the headers too: 3000 bytes in 3 frames give 3000 + 96 = 3096.
        w.put32(kTotalAt, length + static_cast<uint32_t>(kHeaderLen) * count);
        w.put16(kCountAt, count);
        w.put16(kIndexAt, i);
        if (size != 0) w.putBytes(kHeaderLen, block + offset, size);
        // The checksum has to come after all other fields, since it covers the whole frame. Byte 7
        // itself is still 0 while it is computed, and the top bit is set in the stored value.
        w.put8(7, static_cast<uint8_t>(calcChecksum(frame.data(), 0, static_cast<int>(frame.size())) | 0x80));
        if (!w.ok()) {
            logging::error("{}: frame {} of {} did not fit", "CActiveUploadData", i, count);
            continue;
        }
        frames.push_back(std::move(frame));
        offset += size;
    }
    return frames;
}

// Every block of the walk passes through here, and each one not marked last takes the next number
// whether it is built or not. That keeps the numbers the same in every step.
void CActiveUploadData::buildWith(std::vector<UploadFrame>& out, uint16_t code, BlockBuilder builder, bool last) {
    if (!last) {
        // Blocks another step sends are counted, not built.
        const size_t ordinal = m_ordinal++;
        // Passes over blocks sent by earlier steps, and those after the point where this step
        // filled up. The walk itself runs on to its end.
        if (ordinal < m_from || m_stepFull) return;
    }
    // The buffer is new and zeroed for each block, so bytes a builder leaves alone go out as 0 and
    // not as remains of the previous block.
    std::vector<uint8_t> buffer(uploadframe::kBlockBuffer, 0);
    uint32_t length = 0;
    // Without a builder the length stays 0, which still gives one empty frame. The closing block
    // relies on this.
    if (builder != nullptr) {
        CBlockRequest request(code, {}, SReplyTarget{.requestId = m_requestId});
        request.setModel(model());
        // The request gets its own copy, so later changes to m_sel do not reach it.
        request.setSelection(std::make_shared<SBlockSelection>(m_sel));
        length = CArmToHostAnswer::runBuilder(builder, request, buffer.data(), static_cast<uint32_t>(buffer.size()));
    }
    if (!last) {
        // The two preset scene codes are built for the current item, the others are recorded with
        // the target item.
        const uint16_t itemId = (code == kPresetSceneName || code == kPresetScene) ? m_sel.currentItemId : m_sel.targetItemId;
        m_built.push_back({code, m_sel.itemKind, m_sel.ids.size(), m_sel.inputBoards.size(), itemId, length});
    }
    std::vector<UploadFrame> frames = frameBlock(buffer.data(), length, last);
    for (UploadFrame& frame : frames) out.push_back(std::move(frame));
    // Checked after a whole block, so a step can exceed its budget but never splits a block. With
    // a budget of 10 and blocks of 4 frames each, the step ends with 12 frames and the next one
    // starts at block 3.
    if (!last && out.size() >= m_frameBudget) {
        m_stepFull = true;
        m_from = m_ordinal;
    }
}

void CActiveUploadData::build(std::vector<UploadFrame>& out, uint16_t code) {
    buildWith(out, code, CArmToHostAnswer::getDataBlockHandler(code), false);
}

// The budget of SIZE_MAX is never reached, so one step carries the whole upload and its closing
// frame.
std::vector<UploadFrame> CActiveUploadData::fillFrames(const SUploadData& data) {
    return fillStep(data, 0, SIZE_MAX).frames;
}

// Call it with from at 0 and then with the next value of the step before, until done is set. The
// counters start afresh on each call, while m_sel and m_built carry over.
CActiveUploadData::SStep CActiveUploadData::fillStep(const SUploadData& data, size_t from, size_t frames) {
    m_ordinal = 0;
    m_from = from;
    // A budget of 0 acts as 1, which makes a step of one block.
    m_frameBudget = frames == 0 ? 1 : frames;
    m_stepFull = false;
    std::vector<UploadFrame> out;
    // Requested codes take precedence; the batch kind is looked at only when there are none. With
    // neither, the upload is just its closing frame.
    if (data.protocolBlocks.empty()) {
        if (data.batchDataBlock != 0) {
            // The basic info block leads every batch, even one whose kind is not known below.
            build(out, kBasicInfo);
            switch (data.batchDataBlock) {
                case EUploadBatch_InputBoard: fillInputBoardBatch(out); break;
                case EUploadBatch_OutputBoard: fillOutputBoardBatch(out); break;
                case EUploadBatch_OtherBoard: fillOtherBoardBatch(out); break;
                case EUploadBatch_Boards: fillBoardsBatch(out); break;
                case EUploadBatch_Device: fillDeviceBatch(out); break;
                case EUploadBatch_OutputGroupList: fillOutputGroupListBatch(out, data.outputGroups); break;
                case EUploadBatch_OutputGroupContent: fillOutputGroupContentBatch(out, data.outputGroups); break;
                case EUploadBatch_PresetScenes: fillPresetSceneBatch(out, data.outputGroups); break;
                default:
                    logging::error("{}: unknow upload batch data block {}", "fillFrames", data.batchDataBlock);
                    break;
            }
        }
    } else {
        activeUploadProtocolFrames(out, data);
    }
    SStep step;
    // This also holds when the very last block filled the step. The next step then builds no block
    // and sends only the closing frame.
    if (m_stepFull) {
        step.next = m_from;
    } else {
        // The closing block: no builder, one empty frame marked last.
        buildWith(out, 0, nullptr, true);
        // The number changes only after the closing frame, so all steps made with this object for
        // one upload carry the same number.
        ++m_uploadNumber;
        step.next = m_ordinal;
        step.done = true;
    }
    step.frames = std::move(out);
    return step;
}

// With output groups given, each code is built once per group, or once per scene for the two
// preset codes. Without them the code decides how the block is cut up.
void CActiveUploadData::activeUploadProtocolFrames(std::vector<UploadFrame>& out, const SUploadData& data) {
    for (uint16_t code : data.protocolBlocks) {
        logging::debug("activeUploadProtocolFrames {}", CArmToHostAnswer::getDataBlockName(code));
        // A code without a builder is left out here; build would send an empty frame for it.
        if (CArmToHostAnswer::getDataBlockHandler(code) == nullptr) continue;
        if (!data.outputGroups.empty()) {
            for (COutputGroup* group : data.outputGroups) {
                if (group == nullptr) continue;
                m_sel.group = group;
                if (code == kPresetSceneName || code == kPresetScene) {
                    for (const SPresetSceneInfo& scene : group->presets().getPresetScenes()) {
                        m_sel.currentItemId = scene.getId();
                        build(out, code);
                    }
                } else {
                    build(out, code);
                }
            }
            continue;
        }
        IProtocolModelView* model = &this->model();
        // A preset scene code earlier in the list may have set a group, which must not carry over
        // to this code.
        m_sel.group = nullptr;
        if (code == 0x0087) {
            for (auto& piece : pieces(model->device().getIpcList().getIpcInfos(), kIpcPiece)) {
                m_sel.ipcListPiece = std::move(piece);
                build(out, code);
            }
        } else if (code == 0x0BB1 || code == 0x0DB1) {
            const std::vector<uint32_t> all = m_sel.ids;
            for (auto& piece : pieces(all, kImagePiece)) {
                m_sel.ids = std::move(piece);
                build(out, 0x0BB1);
                build(out, 0x0DB1);
            }
            m_sel.ids = all;
        } else if (code > 0x0086) {
            build(out, code);
        } else if (code == 0x0085) {
            std::vector<SIpcInfo> infos;
            model->ipcRuntime().getIpcInfos(infos);
            for (auto& piece : pieces(infos, kIpcPiece)) {
                m_sel.ipcAddStatusPiece = std::move(piece);
                build(out, code);
            }
        } else if (code == kPresetSceneName || code == kPresetScene) {
            // The request names the group by index here; if the model has no such group, the code
            // is passed over.
            COutputGroup* group = model->groupList().find(m_sel.targetGroupIndex);
            if (group == nullptr) continue;
            m_sel.group = group;
            m_sel.currentItemId = m_sel.targetItemId;
            build(out, code);
        } else {
            build(out, code);
        }
    }
}

// Sends two blocks for every 4 boards, then one more for each IP input board alone. 10 boards make
// pieces of 4, 4 and 2, so 6 blocks come before the single ones. The full list is copied first and
// put back at the end because m_sel holds just the current piece in between.
void CActiveUploadData::fillInputBoardPieces(std::vector<UploadFrame>& out) {
    const BoardList all = m_sel.inputBoards;
    for (size_t at = 0; at < all.size(); at += kInputBoardPiece) {
        auto from = std::next(all.begin(), static_cast<long>(at));
        auto to = std::next(all.begin(), static_cast<long>(std::min(all.size(), at + kInputBoardPiece)));
        m_sel.inputBoards = BoardList(from, to);
        build(out, 0x0004);
        build(out, 0x000C);
    }
    for (CBaseBoard* board : all) {
        if (board == nullptr || !isIpInputBoardType(board->getBoardType())) continue;
        m_sel.inputBoards = BoardList{board};
        build(out, 0x0022);
    }
    m_sel.inputBoards = all;
}

void CActiveUploadData::fillInputBoardBatch(std::vector<UploadFrame>& out) {
    for (uint16_t code : kInputBoardBatch) build(out, code);
    fillInputBoardPieces(out);
}

void CActiveUploadData::fillOutputBoardBatch(std::vector<UploadFrame>& out) {
    for (uint16_t code : kOutputBoardBatch) build(out, code);
}

void CActiveUploadData::fillOtherBoardBatch(std::vector<UploadFrame>& out) {
    for (uint16_t code : kOtherBoardBatch) build(out, code);
}

void CActiveUploadData::fillBoardsBatch(std::vector<UploadFrame>& out) {
    for (uint16_t code : kBoardsBatch) build(out, code);
    fillInputBoardPieces(out);
}

// The image ids come from the device's image library, not from the request, and go out in pieces
// of 64 with two blocks each.
void CActiveUploadData::fillDeviceBatch(std::vector<UploadFrame>& out) {
    for (uint16_t code : kDeviceBatch) build(out, code);
    std::vector<uint32_t> ids;
    for (int32_t id : model().device().getImageLibInfo().getImageIdList())
        ids.push_back(static_cast<uint32_t>(id));
    for (auto& piece : pieces(ids, kImagePiece)) {
        m_sel.ids = std::move(piece);
        build(out, 0x0BB1);
        build(out, 0x0DB1);
    }
}

void CActiveUploadData::fillOutputGroupListBatch(std::vector<UploadFrame>& out,
                                                 const std::vector<COutputGroup*>& groups) {
    build(out, 0x004A);
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        m_sel.group = group;
        build(out, 0x0038);
    }
}

// Sends 20 blocks for each group plus one for each OSD of type 0 or 1. The parameter count block
// goes out five times per group, and itemKind tells the builder which count is meant, so it must
// be set before each of those calls.
void CActiveUploadData::fillOutputGroupContentBatch(std::vector<UploadFrame>& out,
                                                    const std::vector<COutputGroup*>& groups) {
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        m_sel.group = group;
        m_sel.itemKind = 8;
        build(out, kParamCnt);
        m_sel.itemKind = 9;
        build(out, kParamCnt);
        for (uint16_t code : kGroupContentBlocks) build(out, code);
        m_sel.itemKind = 1;
        build(out, kParamCnt);
        // Cleared for each group, or the image ids of the group before would be sent again with
        // this one.
        m_sel.ids.clear();
        for (const SOGImageInfo& image : group->osd().getBackgroundImages(false)) {
            m_sel.ids.push_back(static_cast<uint32_t>(image.id));
        }
        build(out, 0x003C);
        const std::vector<SOGOsdInfo> osds = group->osd().getOsdInfos(false);
        const uint16_t osdCodes[2] = {0x003B, 0x0042};
        // The type picks both the kind and the code: type 0 is kind 2 with 0x003B, type 1 is kind
        // 3 with 0x0042. OSDs of types 0, 1, 0 therefore go out as count, first, third, count,
        // second.
        for (uint8_t type = 0; type < 2; ++type) {
            m_sel.itemKind = static_cast<uint8_t>(2 + type);
            build(out, kParamCnt);
            for (const SOGOsdInfo& osd : osds) {
                if (osd.type != type) continue;
                m_sel.targetGroupIndex = group->identity().getGroupIdx();
                m_sel.targetItemId = static_cast<uint16_t>(osd.id);
                build(out, osdCodes[type]);
            }
        }
    }
}

// Three blocks for the group come first, then a name block and a scene block for each scene, so a
// group with 3 scenes gives 9 blocks.
void CActiveUploadData::fillPresetSceneBatch(std::vector<UploadFrame>& out, const std::vector<COutputGroup*>& groups) {
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        m_sel.group = group;
        build(out, 0x0046);
        build(out, 0x0045);
        build(out, 0x004F);
        for (const SPresetSceneInfo& scene : group->presets().getPresetScenes()) {
            m_sel.currentItemId = scene.getId();
            build(out, kPresetSceneName);
            build(out, kPresetScene);
        }
    }
}
