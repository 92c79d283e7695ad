// The selections of a request whose maker resolved them (an active upload):
// the group, items and ids it names, read from the model on the loop thread.

#include "protocol/datablocks/BlockRequest.h"
#include "model/DeviceModel.h"
#include "model/board/InputBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/ProtocolModelView.h"

namespace {
// Turns a selection resolved beforehand into the records and ids that a block builder reports. The
// methods read m_selection directly, so setSelection() must have been given one before they run.
// Most follow the group pointer stored in the selection; the OSD and image lookups go through
// model() by index or id instead, and the IPC joints come from the first input board. A group or
// item that is not there yields false or an empty result.
constexpr uint8_t kSelectionIpBoardType = 0x24;
}

// False leaves `out` untouched. With a group, its entry is created even when it has no ports, so
// true can come with an empty inner map. Ports that share an id collapse to the last one.
bool CBlockRequest::selectedPorts(OutputPortSelection& out) const {
    const COutputGroup* group = m_selection->group;
    if (group == nullptr) return false;
    std::map<uint32_t, SOGOutputPortInfo>& ports = out[group->identity().getGroupIdx()];
    for (const SOGOutputPortInfo& port : group->ports().getOutputPorts()) ports[static_cast<uint32_t>(port.id)] = port;
    return true;
}

// The inner map is unordered, so iterating it gives no layer order, unlike the ports, which come
// back sorted by id.
bool CBlockRequest::selectedLayers(LayerSelection& out) const {
    const COutputGroup* group = m_selection->group;
    if (group == nullptr) return false;
    auto& layers = out[group->identity().getGroupIdx()];
    // The record is packed: its id is copied out before it keys the map.
    for (const SOGLayerInfo& layer : group->layers().getLayers()) layers[int32_t{layer.layerId}] = layer;
    return true;
}

// A missing group or a kind outside 1, 2, 3, 8 and 9 returns itemKind 0 with no group entry. An
// accepted kind has its group entry even when the id list is empty.
SOGParamIdSelection CBlockRequest::selectedParamIds() const {
    SOGParamIdSelection selection;
    const COutputGroup* group = m_selection->group;
    const uint8_t kind = m_selection->itemKind;
    if (group == nullptr || !(kind == 1 || kind == 2 || kind == 3 || kind == 8 || kind == 9)) return selection;
    selection.itemKind = kind;
    std::vector<uint32_t>& ids = selection.ids[group->identity().getGroupIdx()];
    switch (kind) {
        case 1:
            for (int32_t id : group->osd().getBackgroundImageIds(false)) ids.push_back(static_cast<uint32_t>(id));
            break;
        case 2:
        case 3:
            // Kinds 2 and 3 become the arguments 0 and 1.
            for (int32_t id : group->osd().getOsdIds(kind - 2, false)) ids.push_back(static_cast<uint32_t>(id));
            break;
        case 8:
            for (const SOGOutputPortInfo& port : group->ports().getOutputPorts()) ids.push_back(static_cast<uint32_t>(port.id));
            break;
        // Reached by kind 9 alone, because the check above has already turned away the other
        // kinds.
        default:
            for (const SOGLayerInfo& layer : group->layers().getLayers()) ids.push_back(static_cast<uint32_t>(layer.layerId));
            break;
    }
    return selection;
}

bool CBlockRequest::selectedSceneGroups(uint8_t& groupIdx, std::vector<SOGSceneGroup>& out) const {
    const COutputGroup* group = m_selection->group;
    if (group == nullptr) return false;
    groupIdx = group->identity().getGroupIdx();
    out = group->presets().getSceneGroups();
    return true;
}

// The key holds the scene in the upper 16 bits and the group index in the lower: scene 3 of group
// 1 gives 0x00030001. Widening before the shift keeps scenes from 0x8000 up out of the sign bit of
// an int.
std::vector<uint32_t> CBlockRequest::selectedPresetSceneKeys() const {
    const COutputGroup* group = m_selection->group;
    if (group == nullptr) return {};
    return {(static_cast<uint32_t>(m_selection->currentItemId) << 16) | group->identity().getGroupIdx()};
}

std::vector<SOsdSelection> CBlockRequest::selectedOsdInfos() const {
    const COutputGroup* group = model().groupList().find(m_selection->targetGroupIndex);
    SOsdSelection item;
    item.groupIdx = m_selection->targetGroupIndex;
    // The id is range-checked before it is narrowed: 0x0105 would otherwise be looked up as item
    // 5.
    if (group == nullptr || m_selection->targetItemId > 0xFF) return {};
    if (!group->osd().getOsdInfo(static_cast<uint8_t>(m_selection->targetItemId), item.info)) return {};
    return {std::move(item)};
}

std::vector<SImageLibImageInfo> CBlockRequest::selectedImageInfos() const {
    std::vector<SImageLibImageInfo> out;
    const SImageLibInfo& library = model().device().getImageLibInfo();
    for (uint32_t id : m_selection->ids) {
        SImageLibImageInfo info;
        // Ids the library does not know are skipped, so the result can be shorter than the id
        // list; the order is kept.
        if (library.getImageInfo(static_cast<int32_t>(id), info)) out.push_back(info);
    }
    return out;
}

SIpcJointSelection CBlockRequest::selectedIpcJoints() const {
    SIpcJointSelection selection;
    if (m_selection->inputBoards.empty()) return selection;
    selection.board = m_selection->inputBoards.front();
    // The cast gives null for a board of another class. The board is still returned then, with an
    // empty config list.
    auto* input = dynamic_cast<CInputBoardSimulator*>(selection.board);
    if (input != nullptr && input->getBoardType() == kSelectionIpBoardType) {
        selection.configs = input->getIpcJointList().getJointConfigs();
    }
    return selection;
}
