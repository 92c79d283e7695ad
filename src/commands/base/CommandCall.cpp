// The pairings of a change: which save jobs and which upload a kind of
// change asks for, in that order, all through the command's context.

#include <cstring>

#include "platform/Log.h"

#include "commands/base/HostCommand.h"

// The payload pointer is null with length 0, so the answer carries the status and value alone.
void CCommandCall::answerNow(uint16_t status, uint16_t value) {
    m_frame.sendFrame(m_frame.host_answer_immediately(status, value, nullptr, 0));
    // That was the row's answer: the guard sends no second one.
    dismiss();
}

// A payload length of zero or below counts as 0. Cast directly, a length of -1 would become the
// largest size_t and pass a check for a minimum size.
size_t CCommandCall::received() const {
    const int n = m_frame.payloadLength();
    return n > 0 ? static_cast<size_t>(n) : 0;
}

SFrameRoute CCommandCall::replyRoute() const { return m_frame.getFrame()->route; }

// Keeps the request id even when there is no frame, and leaves the other fields of the target at
// their defaults.
SReplyTarget CCommandCall::replyTarget() const {
    if (const FrameWrapperPtr& request = m_frame.getFrame()) return SReplyTarget::of(*request, m_frame.getRequestId());
    return SReplyTarget{.requestId = m_frame.getRequestId()};
}

void CCommandCall::save(const SSaveRequest& request) {
    // The row's refusal asked whether the stored settings are held; the
    // save thread says so again only if a hold began since.
    if (context.save(request)) return;
    // The change lives in memory only and goes when the held package
    // loads: the host is told it failed, never that it took.
    logging::error("{}: {}", name(), kStoredSettingsHeldLog);
    status(kStatusInvalid);
}

bool storedSettingsHeld(CCommandCall& call) { return call.context.storedSettingsHeld(); }

// Attaches this command's reply target to the request, so the uploader knows which request the
// upload belongs to.
void CCommandCall::upload(EUploadKind kind, const DataBlockCodes& codes, uint8_t group) {
    context.upload(withReply({.kind = kind, .codes = codes, .group = group}, replyTarget()));
}

void CCommandCall::basicParamChanged(const DataBlockCodes& codes) {
    save({ESaveKind::Basic});
    uploadBlocks(codes);
}

void CCommandCall::securityParamChanged(const DataBlockCodes& codes) {
    save({ESaveKind::Security});
    uploadBlocks(codes);
}

// Slot and board type go into both requests, so the save and the upload name the same board.
void CCommandCall::inputBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    save({.kind = ESaveKind::InputBoard, .slot = slot, .boardType = boardType});
    context.upload(withReply(
        {.kind = EUploadKind::InputBoardBlocks, .codes = codes, .slot = slot, .boardType = boardType}, replyTarget()));
}

// With no codes the board is saved and nothing is uploaded; the input and video output pairings
// ask for their upload even then.
void CCommandCall::netportBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    save({.kind = ESaveKind::OutputBoard, .slot = slot, .boardType = boardType});
    if (codes.empty()) return;
    context.upload(withReply(
        {.kind = EUploadKind::NetportBoardBlocks, .codes = codes, .slot = slot, .boardType = boardType},
        replyTarget()));
}

void CCommandCall::videoOutputBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    save({.kind = ESaveKind::OutputBoard, .slot = slot, .boardType = boardType});
    context.upload(withReply(
        {.kind = EUploadKind::VideoOutputBoardBlocks, .codes = codes, .slot = slot, .boardType = boardType},
        replyTarget()));
}

// Asks for no save. A caller whose change must be stored asks for that first, as
// previewBoardChanged does.
void CCommandCall::otherBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    context.upload(withReply(
        {.kind = EUploadKind::OtherBoardBlocks, .codes = codes, .slot = slot, .boardType = boardType}, replyTarget()));
}

// The save names no slot or type; those go with the upload only.
void CCommandCall::previewBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes) {
    save({ESaveKind::PreviewBoard});
    otherBoardChanged(slot, boardType, codes);
}

// Saves the output boards as well as the one group. For group 2 with no codes it asks for both
// saves and stops; with codes, the upload for group 2 follows.
void CCommandCall::groupChanged(uint8_t group, const DataBlockCodes& codes) {
    save({ESaveKind::OutputBoards});
    save({.kind = ESaveKind::OutputGroup, .group = group});
    if (!codes.empty()) uploadGroupBlocks(group, codes);
}

// Saves the one group only. A change that also alters the output boards needs groupItemsChanged,
// which asks for both saves.
void CCommandCall::groupItemChanged(uint8_t group, uint32_t item, const DataBlockCodes& codes) {
    save({.kind = ESaveKind::OutputGroup, .group = group});
    context.upload(
        withReply({.kind = EUploadKind::GroupItemBlocks, .codes = codes, .group = group, .item = item}, replyTarget()));
}

// One upload request carries both the single item and the id list, so neither replaces the other.
void CCommandCall::groupItemsChanged(uint8_t group, uint32_t item, const DataBlockCodes& codes,
                                     const std::vector<uint32_t>& ids) {
    save({ESaveKind::OutputBoards});
    save({.kind = ESaveKind::OutputGroup, .group = group});
    context.upload(withReply(
        {.kind = EUploadKind::GroupItemBlocks, .codes = codes, .group = group, .item = item, .ids = ids},
        replyTarget()));
}

// The scene number travels in the request's item field; the upload kind is what marks it as a
// scene rather than a group item.
void CCommandCall::presetSceneChanged(uint8_t group, uint32_t scene, const DataBlockCodes& codes) {
    save({ESaveKind::OutputBoards});
    save({.kind = ESaveKind::OutputGroup, .group = group});
    context.upload(
        withReply({.kind = EUploadKind::PresetSceneBlocks, .codes = codes, .group = group, .item = scene},
                  replyTarget()));
}

// Asks for no save, so a change that has to be stored needs its own save call.
void CCommandCall::uploadBlocksWithIds(const DataBlockCodes& codes, const std::vector<uint32_t>& ids) {
    context.upload(withReply({.kind = EUploadKind::Blocks, .codes = codes, .ids = ids}, replyTarget()));
}

// The group index goes with the upload only: the save asks for the groups as a set, not for this
// one.
void CCommandCall::groupAddedOrRemoved(uint8_t group) {
    save({ESaveKind::OutputBoards});
    save({ESaveKind::OutputGroups});
    upload(EUploadKind::GroupData, {}, group);
}

void CCommandCall::allGroupsChanged() {
    save({ESaveKind::OutputBoards});
    save({ESaveKind::OutputGroups});
    upload(EUploadKind::AllGroups, {});
}

void CCommandCall::allParamChanged() {
    save({ESaveKind::All});
    upload(EUploadKind::All, {});
}

// The direct-write state is read and acted on in one turn of the main loop, so no other loop work
// can come between the two. For a direct-write group with index 2, the ids go out at once with
// flags 0; otherwise they are held under index 2 until writePendingGroupParams is called for that
// group. A null group is ignored. The lambda captures by reference, which is valid only because
// runAndWait blocks until it has finished.
void CCommandCall::writeGroupParams(COutputGroup* group, const FpgaParamBlockSet& ids) {
    if (group == nullptr) return;
    const bool run = context.loopDoor().runAndWait([&] {
        if (group->isDirectWrite()) {
            context.writeFpgaParams(SFpgaParamWrite{ids, {group->identity().getGroupIdx()}, 0});
            return;
        }
        context.holdGroupParams(group->identity().getGroupIdx(), ids);
    });
    if (!run) logging::error("setOGParamToFpga: not run, the main loop is not running");
}

// Closes what writeGroupParams held for the group: if it held two sets of ids under index 2, this
// one call writes them together. It goes through the loop's door too, so it cannot overlap a hold
// in progress.
void CCommandCall::writePendingGroupParams(COutputGroup* group) {
    if (group == nullptr) return;
    const bool run = context.loopDoor().runAndWait([&] {
        // Written even when empty: the close of a batch is always one write.
        context.writeHeldGroupParams(group->identity().getGroupIdx());
    });
    if (!run) logging::error("writePendingParamIds: not run, the main loop is not running");
}
