// The post-change pairings of the host command base: which save jobs and
// which upload a kind of change asks for, in that order.

#include "protocol/HostToArmBaseFrame.h"

#include "platform/Log.h"

#include <cstring>

#include "core/LoopCall.h"

SUploadOrigin CHostToArmBaseFrame::uploadOrigin() const {
    SUploadOrigin o;
    o.requestId = m_requestId;
    if (m_frame) {
        o.route.fd = m_frame->fd;
        std::memcpy(o.route.peer, m_frame->peer, sizeof(o.route.peer));
    }
    return o;
}

void CHostToArmBaseFrame::onBasicParamChanged(const DataBlockCodes& codes) {
    paramSaveRequests().saveBasicParam();
    uploadRequests().uploadProtocolBlocks(uploadOrigin(), codes);
}

void CHostToArmBaseFrame::onSecurityParamChanged(const DataBlockCodes& codes) {
    paramSaveRequests().saveSecurityParam();
    uploadRequests().uploadProtocolBlocks(uploadOrigin(), codes);
}

void CHostToArmBaseFrame::uploadProtocolBlocks(const DataBlockCodes& codes) {
    uploadRequests().uploadProtocolBlocks(uploadOrigin(), codes);
}

void CHostToArmBaseFrame::uploadProtocolBlocksWithIds(const DataBlockCodes& codes, const UploadIds& ids) {
    uploadRequests().uploadProtocolBlocksWithIds(uploadOrigin(), codes, ids);
}

void CHostToArmBaseFrame::uploadOtherBoardProtocolBlocks(uint16_t slot, uint8_t boardType,
                                                         const DataBlockCodes& codes) {
    uploadRequests().uploadOtherBoardProtocolBlocks(uploadOrigin(), makeBoardKey(slot, boardType), codes);
}

void CHostToArmBaseFrame::onPreviewBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    paramSaveRequests().savePreviewBoardParam();
    uploadRequests().uploadOtherBoardProtocolBlocks(uploadOrigin(), makeBoardKey(slot, boardType), codes);
}

void CHostToArmBaseFrame::onInputBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    paramSaveRequests().saveInputBoardParam(slot, boardType);
    uploadRequests().uploadInputBoardProtocolBlocks(uploadOrigin(), makeBoardKey(slot, boardType), codes);
}

void CHostToArmBaseFrame::onVideoOutputBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    paramSaveRequests().saveOutputBoardParam(slot, boardType);
    uploadRequests().uploadVideoOutputBoardProtocolBlocks(uploadOrigin(), makeBoardKey(slot, boardType), codes);
}

void CHostToArmBaseFrame::onNetportBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    paramSaveRequests().saveOutputBoardParam(slot, boardType);
    uploadRequests().uploadNetportBoardProtocolBlocks(uploadOrigin(), makeBoardKey(slot, boardType), codes);
}

void CHostToArmBaseFrame::onOutputGroupContentChanged(uint8_t group) {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParam(group);
    uploadRequests().uploadOutputGroupContentData(uploadOrigin(), group);
}

void CHostToArmBaseFrame::onOutputGroupsContentChanged(const std::vector<uint8_t>& groups) {
    paramSaveRequests().saveOutputBoardParams();
    for (uint8_t g : groups) paramSaveRequests().saveOutputGroupParam(g);
    const SUploadOrigin origin = uploadOrigin();
    for (uint8_t g : groups) uploadRequests().uploadOutputGroupContentData(origin, g);
}

void CHostToArmBaseFrame::onPresetSceneChanged(uint8_t group, uint32_t scene, const DataBlockCodes& codes) {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParam(group);
    uploadRequests().uploadPresetSceneProtocolBlocks(uploadOrigin(), group, codes, scene);
}

void CHostToArmBaseFrame::onOutputGroupItemChanged(uint8_t group, uint32_t item, const DataBlockCodes& codes) {
    paramSaveRequests().saveOutputGroupParam(group);
    uploadRequests().uploadOutputGroupItemProtocolBlocks(uploadOrigin(), group, item, codes);
}

void CHostToArmBaseFrame::onOutputGroupItemsChanged(uint8_t group, uint32_t item, const DataBlockCodes& codes,
                                                    const UploadIds& ids) {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParam(group);
    uploadRequests().uploadOutputGroupItemIdsProtocolBlocks(uploadOrigin(), group, item, ids, codes);
}

void CHostToArmBaseFrame::onOutputGroupChanged(uint8_t group, const DataBlockCodes& codes) {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParam(group);
    if (!codes.empty()) uploadRequests().uploadOutputGroupProtocolBlocks(uploadOrigin(), group, codes);
}

void CHostToArmBaseFrame::uploadOutputGroupProtocolBlocks(uint8_t group, const DataBlockCodes& codes) {
    uploadRequests().uploadOutputGroupProtocolBlocks(uploadOrigin(), group, codes);
}

void CHostToArmBaseFrame::onOutputGroupAddedOrRemoved(uint8_t group) {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParams();
    uploadRequests().uploadOutputGroupData(uploadOrigin(), group, 1);
}

void CHostToArmBaseFrame::onAllOutputGroupsChanged() {
    paramSaveRequests().saveOutputBoardParams();
    paramSaveRequests().saveOutputGroupParams();
    uploadRequests().uploadAllOutputGroupData(uploadOrigin(), 1);
}

void CHostToArmBaseFrame::onOutputGroupScenesChanged(uint8_t group) {
    paramSaveRequests().saveOutputGroupParam(group);
    uploadRequests().uploadOutputGroupSceneData(uploadOrigin(), group);
}

void CHostToArmBaseFrame::onOutputGroupsScenesChanged(const std::vector<uint8_t>& groups) {
    for (uint8_t g : groups) paramSaveRequests().saveOutputGroupParam(g);
    const SUploadOrigin origin = uploadOrigin();
    for (uint8_t g : groups) uploadRequests().uploadOutputGroupSceneData(origin, g);
}

void CHostToArmBaseFrame::onAllParamChanged() {
    paramSaveRequests().saveAllParam();
    uploadRequests().uploadAllData(uploadOrigin());
}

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

void CHostToArmFrame10::writePendingParamIds(COutputGroup* group) {
    if (group == nullptr) return;
    const bool run = runOnLoop([&] {
        // Written even when empty: the close of a batch is always one write.
        const OGParamIdSet ids = group->takePendingParamIds();
        fpgaParamWrites().writeFpgaParams(ids, {group}, 0);
    });
    if (!run) logging::error("writePendingParamIds: not run, the main loop is not running");
}
