// The post-change pairings of the host command base: which save jobs and
// which upload a kind of change asks for, in that order.

#include "protocol/HostToArmBaseFrame.h"

#include "platform/Log.h"

#include <cstring>

#include "core/LoopCall.h"

// The route is filled only while a frame is held; without one the origin carries the request id
// and the route it was constructed with. The copy length comes from the destination array, so the
// frame's peer must be at least that large.
SUploadOrigin CHostToArmBaseFrame::uploadOrigin() const {
    SUploadOrigin o;
    o.requestId = m_requestId;
    if (m_frame) {
        o.route.fd = m_frame->fd;
        std::memcpy(o.route.peer, m_frame->peer, sizeof(o.route.peer));
    }
    return o;
}

// Uploads in these pairings all pass through here, which joins each to the origin of the current
// frame. The origin is read at the moment of the call, so call this while the frame being served
// is still set.
void CHostToArmBaseFrame::requestUpload(SUploadRequest request) {
    uploadRequests().requestUpload(withOrigin(std::move(request), uploadOrigin()));
}

// The save is requested before the upload, an order kept by each pairing below that does both. No
// kind is named here, so the request keeps its default one.
void CHostToArmBaseFrame::onBasicParamChanged(const DataBlockCodes& codes) {
    paramSaveRequests().saveBasicParam();
    requestUpload({.codes = codes});
}

void CHostToArmBaseFrame::onSecurityParamChanged(const DataBlockCodes& codes) {
    paramSaveRequests().saveSecurityParam();
    requestUpload({.codes = codes});
}

// Requests no save: a caller that also changed stored parameters has to request that itself.
void CHostToArmBaseFrame::uploadProtocolBlocks(const DataBlockCodes& codes) { requestUpload({.codes = codes}); }

void CHostToArmBaseFrame::uploadProtocolBlocksWithIds(const DataBlockCodes& codes, const UploadIds& ids) {
    requestUpload({.codes = codes, .ids = {ids.begin(), ids.end()}});
}

// The upload half of onPreviewBoardChanged, without its save.
void CHostToArmBaseFrame::uploadOtherBoardProtocolBlocks(uint16_t slot, uint8_t boardType,
                                                         const DataBlockCodes& codes) {
    requestUpload({.kind = EUploadKind::OtherBoardBlocks, .codes = codes, .slot = slot, .boardType = boardType});
}

// The preview board save takes no slot or type; those two only tell the upload which board is
// meant.
void CHostToArmBaseFrame::onPreviewBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    paramSaveRequests().savePreviewBoardParam();
    requestUpload({.kind = EUploadKind::OtherBoardBlocks, .codes = codes, .slot = slot, .boardType = boardType});
}

void CHostToArmBaseFrame::onInputBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    paramSaveRequests().saveInputBoardParam(slot, boardType);
    requestUpload({.kind = EUploadKind::InputBoardBlocks, .codes = codes, .slot = slot, .boardType = boardType});
}

// Same save as onNetportBoardChanged, with only the upload kind differing, so a change to
// saveOutputBoardParam affects both.
void CHostToArmBaseFrame::onVideoOutputBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    paramSaveRequests().saveOutputBoardParam(slot, boardType);
    requestUpload({.kind = EUploadKind::VideoOutputBoardBlocks, .codes = codes, .slot = slot, .boardType = boardType});
}

void CHostToArmBaseFrame::onNetportBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    paramSaveRequests().saveOutputBoardParam(slot, boardType);
    requestUpload({.kind = EUploadKind::NetportBoardBlocks, .codes = codes, .slot = slot, .boardType = boardType});
}

// Saves the output boards as well as the group, unlike onOutputGroupScenesChanged, which saves the
// group alone.
void CHostToArmBaseFrame::onOutputGroupContentChanged(uint8_t group) {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParam(group);
    requestUpload({.kind = EUploadKind::GroupContent, .group = group});
}

// Two loops, so that all saves are requested before the first upload. Groups 1 and 3 give: save
// boards, save 1, save 3, upload 1, upload 3. An empty list still saves the boards but uploads
// nothing, and a repeated group is saved and uploaded again.
void CHostToArmBaseFrame::onOutputGroupsContentChanged(const std::vector<uint8_t>& groups) {
    paramSaveRequests().saveOutputBoardParams();
    for (uint8_t g : groups) paramSaveRequests().saveOutputGroupParam(g);
    for (uint8_t g : groups) requestUpload({.kind = EUploadKind::GroupContent, .group = g});
}

// The scene number travels in the request's item field, which the group item uploads use for their
// item.
void CHostToArmBaseFrame::onPresetSceneChanged(uint8_t group, uint32_t scene, const DataBlockCodes& codes) {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParam(group);
    requestUpload({.kind = EUploadKind::PresetSceneBlocks, .codes = codes, .group = group, .item = scene});
}

// Saves the group only; onOutputGroupItemsChanged also saves the output boards and adds ids to the
// upload.
void CHostToArmBaseFrame::onOutputGroupItemChanged(uint8_t group, uint32_t item, const DataBlockCodes& codes) {
    paramSaveRequests().saveOutputGroupParam(group);
    requestUpload({.kind = EUploadKind::GroupItemBlocks, .codes = codes, .group = group, .item = item});
}

void CHostToArmBaseFrame::onOutputGroupItemsChanged(uint8_t group, uint32_t item, const DataBlockCodes& codes,
                                                    const UploadIds& ids) {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParam(group);
    requestUpload({.kind = EUploadKind::GroupItemBlocks,
                   .codes = codes,
                   .group = group,
                   .item = item,
                   .ids = {ids.begin(), ids.end()}});
}

// Empty codes mean save only. uploadOutputGroupProtocolBlocks has no such test and requests an
// upload even with no codes.
void CHostToArmBaseFrame::onOutputGroupChanged(uint8_t group, const DataBlockCodes& codes) {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParam(group);
    if (!codes.empty()) requestUpload({.kind = EUploadKind::GroupBlocks, .codes = codes, .group = group});
}

void CHostToArmBaseFrame::uploadOutputGroupProtocolBlocks(uint8_t group, const DataBlockCodes& codes) {
    requestUpload({.kind = EUploadKind::GroupBlocks, .codes = codes, .group = group});
}

// Adding or removing a group saves the parameters of the groups as a whole, not just this one,
// while the upload still names the single group.
void CHostToArmBaseFrame::onOutputGroupAddedOrRemoved(uint8_t group) {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParams();
    requestUpload({.kind = EUploadKind::GroupData, .group = group});
}

void CHostToArmBaseFrame::onAllOutputGroupsChanged() {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParams();
    requestUpload({.kind = EUploadKind::AllGroups});
}

void CHostToArmBaseFrame::onOutputGroupScenesChanged(uint8_t group) {
    paramSaveRequests().saveOutputGroupParam(group);
    requestUpload({.kind = EUploadKind::GroupScenes, .group = group});
}

// An empty list does nothing here, since no board save precedes the loops.
void CHostToArmBaseFrame::onOutputGroupsScenesChanged(const std::vector<uint8_t>& groups) {
    for (uint8_t g : groups) paramSaveRequests().saveOutputGroupParam(g);
    for (uint8_t g : groups) requestUpload({.kind = EUploadKind::GroupScenes, .group = g});
}

void CHostToArmBaseFrame::onAllParamChanged() {
    paramSaveRequests().saveAllParam();
    requestUpload({.kind = EUploadKind::All});
}

// Either writes the ids at once or leaves them on the group until writePendingParamIds, depending
// on isDirectWrite. The mode is tested inside the loop task, so the test and the action on it
// belong to one task. The lambda borrows group and ids by reference and must not run after this
// method returns. When the loop is not running, nothing is written or added, and only the log
// tells.
void CHostToArmFrame10::setOGParamToFpga(COutputGroup* group, const OGParamIdSet& ids) {
    if (group == nullptr) return;
    const bool run = runOnLoop([&] {
        if (group->isDirectWrite()) {
            fpgaParamWrites().writeFpgaParams(ids, {group}, 0);
            return;
        }
        group->addPendingParamIds(ids);
    });
    if (!run) logging::error("setOGParamToFpga: not run, the main loop is not running");
}

// Closes a batch gathered by setOGParamToFpga: takes the ids off the group and writes them in one
// call. Taking happens inside the task, so if the loop does not run it, the ids stay pending on
// the group.
void CHostToArmFrame10::writePendingParamIds(COutputGroup* group) {
    if (group == nullptr) return;
    const bool run = runOnLoop([&] {
        // Written even when empty: the close of a batch is always one write.
        const OGParamIdSet ids = group->takePendingParamIds();
        fpgaParamWrites().writeFpgaParams(ids, {group}, 0);
    });
    if (!run) logging::error("writePendingParamIds: not run, the main loop is not running");
}
