#pragma once
// One data-block request as a value: the block code, the request's payload
// (the selector bytes from payload offset 18), the host request it answers
// (its reply target) and the view of the device model the block reports
// (model/state/ProtocolModelView.h). A block builder learns from it what to
// report and reads the model only through it; the host read makes one from
// its frame, an upload makes one with the selector it wants, and each hands
// in the model it holds. The selections
// read the payload (bytes past its end read as zero) and the model, so they
// run on the main loop thread.

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "core/frames/ReplyTarget.h"
#include "model/output_group/OsdTypes.h"
#include "model/output_group/OutputGroupTypes.h"
#include "model/state/BasicData.h"
#include "model/state/ImageLibInfo.h"
#include "model/board/IpcLists.h"
#include "protocol/ProtocolServices.h"

class CBaseBoard;
class IProtocolModelView;
class COutputGroup;

// One OSD item to report, with its output group.
struct SOsdSelection {
    uint8_t groupIdx = 0;
    SOGOsdInfo info;
};

// Items of one kind, per output group (DB_OGParamCnt).
struct SOGParamIdSelection {
    uint8_t itemKind = 0;
    std::map<uint8_t, std::vector<uint32_t>> ids;
};

struct SIpcJointSelection {
    CBaseBoard* board = nullptr;
    std::vector<SIpcJointConfig> configs;
};

using BoardList = std::list<CBaseBoard*>;
using OutputPortSelection = std::map<uint8_t, std::map<uint32_t, SOGOutputPortInfo>>;
using LayerSelection = std::map<uint8_t, std::unordered_map<int32_t, SOGLayerInfo>>;

// A selection resolved by its maker instead of read from a payload: what an
// active upload reports in one block. Board and group pointers are the
// model's, valid on the loop thread while the block is built.
struct SBlockSelection {
    BoardList inputBoards, videoOutputBoards, previewBoards, fiberBoards, netportBoards, otherBoards;
    COutputGroup* group = nullptr;  // the group the block reports
    uint8_t targetGroupIndex = 0;   // group and item of an OSD item block
    uint16_t targetItemId = 0;
    uint16_t currentItemId = 0;     // preset scene of blocks 0x0047 and 0x0048
    uint32_t workStatusKind = 0;
    uint8_t uDiskFileKind = 0;
    uint32_t rcvFileKind = 1;
    uint8_t itemKind = 0;
    std::vector<uint32_t> ids;
    std::vector<SIpcInfo> ipcAddStatusPiece;
    std::vector<SIpcInfo> ipcListPiece;
};

class CBlockRequest {
public:
    CBlockRequest() = default;
    CBlockRequest(uint16_t code, std::vector<uint8_t> payload, const SReplyTarget& reply = {})
        : m_code(code), m_payload(std::move(payload)), m_reply(reply) {}

    uint16_t code() const { return m_code; }
    // The host request the block answers.
    const SReplyTarget& reply() const { return m_reply; }
    const std::vector<uint8_t>& payload() const { return m_payload; }
    // Makes every selection below answer from `selection` instead of the
    // payload.
    void setSelection(std::shared_ptr<const SBlockSelection> selection) { m_selection = std::move(selection); }
    // The model the builders read; it must outlive the build. A request
    // made without one reads a blank model of its own (logged). Its reads
    // are const; its few changes are the named ones a block makes as it
    // reports (the date kept, the monitoring state marked, ...).
    void setModel(IProtocolModelView& model) { m_model = &model; }
    IProtocolModelView& model() const;
    // The services of a higher module the host read reaches (the quick
    // files' states, the image-library thumbnail read), handed by the host
    // read; none: the unwired default.
    void setProtocol(IProtocolServices& services) { m_protocol = &services; }
    IProtocolServices& protocol() const {
        return m_protocol != nullptr ? *m_protocol : unwiredProtocolServiceDefaults();
    }

    // ---- what the request selects ----
    BoardList getInputBoards() const;
    BoardList getVideoOutputBoards() const;
    BoardList getPreviewBoards() const;
    BoardList getFiberBoards() const;
    BoardList getNetportBoards() const;
    BoardList getOtherBoards() const;
    bool getOutputPortInfos(OutputPortSelection& out) const;
    bool getLayerInfos(LayerSelection& out) const;
    std::vector<COutputGroup*> getOutputGroups() const;
    COutputGroup* getOutputGroupItemIds(std::vector<uint32_t>& ids) const;
    bool getSceneGroupInfos(uint8_t& groupIdx, std::vector<SOGSceneGroup>& out) const;
    std::vector<uint32_t> getPresetSceneNameKeys() const;
    std::vector<uint32_t> getPresetSceneKeys() const;
    std::vector<SOsdSelection> getOsdInfos() const;
    std::vector<SImageLibImageInfo> getImageLibImageInfos() const;
    std::vector<uint8_t> getImageLibThumbnailRequest() const;
    std::vector<uint32_t> getImageLibImageThumbnailIds() const;
    SOGParamIdSelection getOutputGroupParamIds() const;
    bool getProcessKinds(std::vector<uint8_t>& out) const;
    bool getUDiskFileKind(uint8_t& out) const;
    bool getRcvFileKind(uint8_t& out) const;
    std::vector<SInputBindInfo> getInputBindInfos() const;
    std::vector<SInputGroupInfo> getInputGroupInfos() const;
    std::vector<SIpcInfo> getIpcInfos() const;
    SIpcJointSelection getIpcJointConfigInfos() const;
    // The quick-file state of the output group the request names; false when
    // that group has none.
    bool getRequestedQuickFileState(SQuickFileSnapshot& out) const;

private:
    uint32_t payloadSize() const;
    uint8_t p8(uint32_t offset) const;
    uint16_t p16(uint32_t offset) const;
    uint32_t p32(uint32_t offset) const;
    // How many of `count` entries of `size` bytes from `offset` begin inside
    // the payload.
    uint32_t entriesPresent(uint32_t offset, uint32_t count, uint32_t size) const;
    // The 16-bit list ids the request names (count at the selector), those
    // that fit the 8-bit ids of the keyed lists.
    std::vector<uint8_t> selectedListIds() const;
    // The selections of a resolved selection (BlockSelection.cpp).
    bool selectedPorts(OutputPortSelection& out) const;
    bool selectedLayers(LayerSelection& out) const;
    SOGParamIdSelection selectedParamIds() const;
    bool selectedSceneGroups(uint8_t& groupIdx, std::vector<SOGSceneGroup>& out) const;
    std::vector<uint32_t> selectedPresetSceneKeys() const;
    std::vector<SOsdSelection> selectedOsdInfos() const;
    std::vector<SImageLibImageInfo> selectedImageInfos() const;
    SIpcJointSelection selectedIpcJoints() const;
    BoardList selectBoards(const std::function<CBaseBoard*(uint16_t slot, uint8_t type)>& find) const;

    uint16_t m_code = 0;
    std::vector<uint8_t> m_payload;
    SReplyTarget m_reply{};
    std::shared_ptr<const SBlockSelection> m_selection;
    IProtocolModelView* m_model = nullptr;
    IProtocolServices* m_protocol = nullptr;
};
