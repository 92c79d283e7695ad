// What a data-block request selects: each selection reads its selector from
// the request payload. Counts and sizes are bounded by the bytes the
// request carries, so a hostile count never makes a long loop.

#include <algorithm>
#include <cstring>

#include "platform/Log.h"

#include "protocol/datablocks/BlockRequest.h"
#include "model/DeviceModel.h"
#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/ProtocolModelView.h"
#include "util/Wire.h"

namespace {

// Offsets into the request payload. The selector starts at 18; where the item list begins depends
// on the kind of request.
constexpr uint32_t kSelectorAt = 18;
constexpr uint32_t kBoardEntriesAt = 22;
constexpr uint32_t kPortItemsAt = 34;
constexpr uint32_t kParamItemsAt = 42;
// Limits on the announced count. A request above its limit is refused as a whole, not cut down to
// it.
constexpr uint32_t kOsdLimit = 32;
constexpr uint32_t kImageLimit = 256;
// Output groups never report more than their first 60 ports.
constexpr uint32_t kMaxReportedPorts = 60;

}  // namespace

IProtocolModelView& CBlockRequest::model() const {
    // A maker that forgot the model gets empty blocks, not another thread's
    // or the process's state.
    return handedProtocolModelView(m_model, "data block request");
}

uint32_t CBlockRequest::payloadSize() const { return static_cast<uint32_t>(m_payload.size()); }

// These three readers accept offsets past the end of the payload and return padding there, so the
// selections below can read a short request without checking each field first.
uint8_t CBlockRequest::p8(uint32_t offset) const { return wire::ByteReader(m_payload).padded8(offset); }

uint16_t CBlockRequest::p16(uint32_t offset) const { return wire::ByteReader(m_payload).padded16(offset); }

uint32_t CBlockRequest::p32(uint32_t offset) const { return wire::ByteReader(m_payload).padded32(offset); }

// Returns how many of the announced entries have at least one byte in the payload. For a 31-byte
// payload, offset 22, size 4 and count 200, 9 bytes are available and (9 + 3) / 4 = 3 entries are
// present; the third is partial and its missing bytes are padded.
uint32_t CBlockRequest::entriesPresent(uint32_t offset, uint32_t count, uint32_t size) const {
    const uint32_t available = payloadSize();
    // Also keeps the subtraction below from wrapping when the list would start behind the payload.
    if (offset >= available || count == 0) return 0;
    // Entries of no size all read the same zero bytes: one stands for all.
    if (size == 0) return 1;
    // Calculated in 64 bits because the size may come from the request: near 0xFFFFFFFF, adding it
    // in 32 bits would wrap.
    const uint64_t fit = (static_cast<uint64_t>(available - offset) + size - 1) / size;
    return static_cast<uint32_t>(std::min<uint64_t>(count, fit));
}

// Shared walk for the board requests: a count byte at 18, then 4-byte entries from 22 holding a
// 16-bit slot and a type byte. The finder decides what matches. Boards come out in request order,
// and one named twice appears twice.
BoardList CBlockRequest::selectBoards(const std::function<CBaseBoard*(uint16_t, uint8_t)>& find) const {
    BoardList boards;
    const uint32_t n = entriesPresent(kBoardEntriesAt, p8(kSelectorAt), 4);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = kBoardEntriesAt + 4 * k;
        // An entry without a matching board is left out, so the result may be shorter than the
        // count in the request.
        if (CBaseBoard* board = find(p16(at), p8(at + 2))) boards.push_back(board);
    }
    return boards;
}

BoardList CBlockRequest::getInputBoards() const {
    // Throughout this class a prepared selection takes precedence, and the payload is then not
    // read for selectors.
    if (m_selection) return m_selection->inputBoards;
    const CDeviceSimulator& tree = model().tree();
    return selectBoards([&tree](uint16_t slot, uint8_t type) { return tree.findSubBoard(slot, type, true); });
}

BoardList CBlockRequest::getVideoOutputBoards() const {
    if (m_selection) return m_selection->videoOutputBoards;
    const CDeviceSimulator& tree = model().tree();
    return selectBoards([&tree](uint16_t slot, uint8_t type) { return tree.getVideoOutputBoard(slot, type, true); });
}

BoardList CBlockRequest::getPreviewBoards() const {
    if (m_selection) return m_selection->previewBoards;
    const CDeviceSimulator& tree = model().tree();
    // The return type is spelled out because the branches return different pointer types. A slot
    // match or a type match is enough, so one entry need not agree with the board in both.
    return selectBoards([&tree](uint16_t slot, uint8_t type) -> CBaseBoard* {
        CPreviewBoardSimulator* preview = tree.getPreviewBoard(true);
        if (preview == nullptr) return nullptr;
        return (preview->getSlot() == slot || preview->getBoardType() == type) ? preview : nullptr;
    });
}

// Without a prepared selection, fiber, netport and other boards all use the input board lookup;
// the board kind is not checked here.
BoardList CBlockRequest::getFiberBoards() const {
    if (m_selection) return m_selection->fiberBoards;
    return getInputBoards();
}

BoardList CBlockRequest::getNetportBoards() const {
    if (m_selection) return m_selection->netportBoards;
    return getInputBoards();
}

BoardList CBlockRequest::getOtherBoards() const {
    if (m_selection) return m_selection->otherBoards;
    return getInputBoards();
}

// Fills one port map per requested group. The count is at 18, the item size at 22 and the items
// start at 34. Each item gives the group index at 0, the first port at 4 and the number of ports
// at 8.
bool CBlockRequest::getOutputPortInfos(OutputPortSelection& out) const {
    if (m_selection) return selectedPorts(out);
    const uint32_t size = p32(kSelectorAt + 4);
    const uint32_t n = entriesPresent(kPortItemsAt, p32(kSelectorAt), size);
    const COutputGroupListView groups = model().groupList();
    for (uint32_t k = 0; k < n; ++k) {
        // Each item is read as 12 bytes, at most `size` of them from the frame.
        uint8_t item[12] = {};
        const uint64_t at = kPortItemsAt + static_cast<uint64_t>(k) * size;
        // A shorter item leaves the rest at zero: with a size of 8 the number of ports reads as 0
        // and the group gets an empty map. A longer item is stepped over by its full size, so its
        // extra bytes are ignored.
        for (uint32_t i = 0; i < std::min<uint32_t>(12, size); ++i) item[i] = p8(static_cast<uint32_t>(at + i));
        const uint8_t groupIdx = item[0];
        const uint32_t first = wire::load16(item + 4);
        const uint32_t number = wire::load16(item + 8);
        std::map<uint32_t, SOGOutputPortInfo> ports;
        if (const COutputGroup* group = groups.find(groupIdx)) {
            const std::vector<SOGOutputPortInfo> list = group->ports().getOutputPorts();
            const uint32_t total = static_cast<uint32_t>(list.size());
            // Positions, not ids, are limited here. For first 56, number 10 and 80 ports, the end
            // is min(66, 80, 60) = 60, giving positions 56 to 59. A first position at or past the
            // end selects nothing.
            const uint32_t end = std::min({first + number, total, kMaxReportedPorts});
            for (uint32_t i = first; i < end; ++i) ports[static_cast<uint32_t>(list[i].id)] = list[i];
        }
        // An unknown group still gets an entry, with an empty map. If a group is named twice, the
        // later item replaces the earlier one.
        out[groupIdx] = std::move(ports);
    }
    return true;
}

// Reads items laid out like those for ports, but with 32-bit first and number fields and without
// the limit of 60.
bool CBlockRequest::getLayerInfos(LayerSelection& out) const {
    if (m_selection) return selectedLayers(out);
    const uint32_t size = p32(kSelectorAt + 4);
    const uint32_t n = entriesPresent(kPortItemsAt, p32(kSelectorAt), size);
    const COutputGroupListView groups = model().groupList();
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t item[12] = {};
        const uint64_t at = kPortItemsAt + static_cast<uint64_t>(k) * size;
        for (uint32_t i = 0; i < std::min<uint32_t>(12, size); ++i) item[i] = p8(static_cast<uint32_t>(at + i));
        const uint8_t groupIdx = item[0];
        const uint32_t first = wire::load32(item + 4);
        // Read as signed, so a value such as 0xFFFFFFFF becomes -1 and selects no layers.
        const int32_t number = static_cast<int32_t>(wire::load32(item + 8));
        std::unordered_map<int32_t, SOGLayerInfo> layers;
        layers.max_load_factor(1.0f);
        if (const COutputGroup* group = groups.find(groupIdx)) {
            const std::vector<SOGLayerInfo> list = group->layers().getLayers();
            // A positive number makes the cast to size_t below keep its value, and a first
            // position within the list keeps the range valid. For first 3, number 100 and 10
            // layers, positions 3 to 9 are taken.
            if (number > 0 && first < list.size()) {
                const size_t end = std::min<size_t>(list.size(), static_cast<size_t>(first) + static_cast<size_t>(number));
                for (size_t i = first; i < end; ++i) {
                    const int32_t id = list[i].layerId;  // packed record: no reference to its field
                    layers[id] = list[i];
                }
            }
        }
        // As with ports, an unknown group is reported with an empty map and a repeated one keeps
        // its last item.
        out[groupIdx] = std::move(layers);
    }
    return true;
}

std::vector<COutputGroup*> CBlockRequest::getOutputGroups() const {
    // A prepared selection holds at most one group; a null one becomes an empty list, so callers
    // get no null pointers from it.
    if (m_selection) return m_selection->group ? std::vector<COutputGroup*>{m_selection->group} : std::vector<COutputGroup*>{};
    std::vector<COutputGroup*> groups;
    // One byte per group index, directly behind the count byte. A count of 5 in a 21-byte payload
    // leaves only bytes 19 and 20, so two groups are looked up.
    const uint32_t n = entriesPresent(kSelectorAt + 1, p8(kSelectorAt), 1);
    const COutputGroupListView list = model().groupList();
    for (uint32_t k = 0; k < n; ++k) {
        if (COutputGroup* group = list.find(p8(kSelectorAt + 1 + k))) groups.push_back(group);
    }
    return groups;
}

// Gives the group and the item ids asked of it. The ids are not compared with the group's items,
// and they are filled in even when the returned group is null.
COutputGroup* CBlockRequest::getOutputGroupItemIds(std::vector<uint32_t>& ids) const {
    if (m_selection) {
        ids = m_selection->ids;
        return m_selection->group;
    }
    const uint32_t n = entriesPresent(24, p16(22), 2);
    // Appends to the caller's list, while the prepared selection above replaces it.
    for (uint32_t k = 0; k < n; ++k) ids.push_back(p16(24 + 2 * k));
    return model().groupList().find(p8(kSelectorAt));
}

// Collects, for each requested group, the ids of all its items of one kind. The kind is at 18, the
// item size at 26, the count at 38, and the items start at 42 with the group index as their first
// byte.
SOGParamIdSelection CBlockRequest::getOutputGroupParamIds() const {
    if (m_selection) return selectedParamIds();
    SOGParamIdSelection selection;
    selection.itemKind = p8(kSelectorAt);
    const uint32_t size = p32(kSelectorAt + 8);
    const uint32_t n = entriesPresent(kParamItemsAt, p8(kSelectorAt + 20), size);
    const COutputGroupListView groups = model().groupList();
    for (uint32_t k = 0; k < n; ++k) {
        const uint64_t at = kParamItemsAt + static_cast<uint64_t>(k) * size;
        // With a size of 0, entriesPresent() lets one item stand for all. It has no bytes of its
        // own, so group 0 is taken and not whatever stands at 42.
        const uint8_t groupIdx = size == 0 ? 0 : p8(static_cast<uint32_t>(at));
        const COutputGroup* group = groups.find(groupIdx);
        // Unlike the port and layer selections, an unknown group gets no entry at all.
        if (group == nullptr) continue;
        std::vector<uint32_t> ids;
        switch (selection.itemKind) {
            case 1:
                for (int32_t id : group->osd().getBackgroundImageIds(false)) ids.push_back(static_cast<uint32_t>(id));
                break;
            case 2:
            case 3:
                // Kinds 2 and 3 become 0 and 1 for the OSD lookup.
                for (int32_t id : group->osd().getOsdIds(selection.itemKind - 2, false)) ids.push_back(static_cast<uint32_t>(id));
                break;
            case 8:
                for (const SOGOutputPortInfo& port : group->ports().getOutputPorts()) ids.push_back(static_cast<uint32_t>(port.id));
                break;
            case 9:
                for (const SOGLayerInfo& layer : group->layers().getLayers()) ids.push_back(static_cast<uint32_t>(layer.layerId));
                break;
            // Any other kind still records the group, with an empty id list.
            default:
                break;
        }
        selection.ids[groupIdx] = std::move(ids);
    }
    return selection;
}

bool CBlockRequest::getSceneGroupInfos(uint8_t& groupIdx, std::vector<SOGSceneGroup>& out) const {
    if (m_selection) return selectedSceneGroups(groupIdx, out);
    const uint16_t count = p16(22);
    // With a count of zero the caller's group index is left untouched, so the caller has to
    // initialise it.
    if (count != 0) groupIdx = p8(kSelectorAt);
    const COutputGroup* group = model().groupList().find(p8(kSelectorAt));
    const uint32_t n = entriesPresent(24, count, 2);
    // The group is tested in the loop condition: if it is unknown, nothing is looked up and the
    // call still returns true.
    for (uint32_t k = 0; k < n && group != nullptr; ++k) {
        SOGSceneGroup sceneGroup;
        // Ids the group does not know are skipped, so the output may hold fewer scene groups than
        // were asked for.
        if (group->presets().getSceneGroup(p16(24 + 2 * k), sceneGroup)) out.push_back(sceneGroup);
    }
    return true;
}

std::vector<uint32_t> CBlockRequest::getPresetSceneNameKeys() const {
    if (m_selection) return selectedPresetSceneKeys();
    std::vector<uint32_t> keys;
    const uint8_t groupIdx = p8(kSelectorAt);
    const uint32_t n = entriesPresent(22, p16(20), 2);
    // Packs the 16-bit id above the group index: id 5 in group 2 gives 0x00050002. The model is
    // not asked whether the scene exists.
    for (uint32_t k = 0; k < n; ++k) keys.push_back((static_cast<uint32_t>(p16(22 + 2 * k)) << 16) | groupIdx);
    return keys;
}

std::vector<uint32_t> CBlockRequest::getPresetSceneKeys() const {
    if (m_selection) return selectedPresetSceneKeys();
    // Exactly one key in the same packing, with the group byte at 18 and the id right behind it at
    // 19.
    return {(static_cast<uint32_t>(p16(kSelectorAt + 1)) << 16) | p8(kSelectorAt)};
}

std::vector<SOsdSelection> CBlockRequest::getOsdInfos() const {
    if (m_selection) return selectedOsdInfos();
    std::vector<SOsdSelection> out;
    const uint16_t count = p16(22);
    // Tests the announced count, not the entries present, so a count of 33 is refused even when
    // the payload holds fewer.
    if (count > kOsdLimit) {
        logging::error("{}: cnt = {}", "getOsdInfos", count);
        return out;
    }
    const uint8_t groupIdx = p8(kSelectorAt);
    const COutputGroup* group = model().groupList().find(groupIdx);
    const uint32_t n = entriesPresent(24, count, 2);
    for (uint32_t k = 0; k < n && group != nullptr; ++k) {
        SOsdSelection item;
        item.groupIdx = groupIdx;
        // Entries are two bytes apart, but only the first byte of each is used as the id. Unknown
        // ids are skipped.
        if (group->osd().getOsdInfo(p8(24 + 2 * k), item.info)) out.push_back(std::move(item));
    }
    return out;
}

// The count is a 32-bit value at 22, followed by 4-byte image ids from 26. Ids the library does
// not know are dropped without a log entry.
std::vector<SImageLibImageInfo> CBlockRequest::getImageLibImageInfos() const {
    if (m_selection) return selectedImageInfos();
    std::vector<SImageLibImageInfo> out;
    const uint32_t count = p32(22);
    if (count > kImageLimit) {
        logging::error("{}: cnt = {}", "getImageLibImageInfos", count);
        return out;
    }
    const SImageLibInfo& library = model().device().getImageLibInfo();
    const uint32_t n = entriesPresent(26, count, 4);
    for (uint32_t k = 0; k < n; ++k) {
        SImageLibImageInfo info;
        if (library.getImageInfo(static_cast<int32_t>(p32(26 + 4 * k)), info)) out.push_back(info);
    }
    return out;
}

// Hands over the 12 selector bytes undecoded. The result has 12 bytes even for a short payload,
// and is empty when a prepared selection is present, so its size tells the two cases apart.
std::vector<uint8_t> CBlockRequest::getImageLibThumbnailRequest() const {
    if (m_selection) return {};
    std::vector<uint8_t> request(12);
    for (uint32_t i = 0; i < 12; ++i) request[i] = p8(kSelectorAt + i);
    return request;
}

std::vector<uint32_t> CBlockRequest::getImageLibImageThumbnailIds() const {
    if (m_selection) return m_selection->ids;
    std::vector<uint32_t> out;
    const uint32_t count = p32(22);
    if (count > kImageLimit) {
        logging::error("{}: cnt = {}", "getImageLibImageThumbnailIds", count);
        return out;
    }
    const SImageLibInfo& library = model().device().getImageLibInfo();
    const uint32_t n = entriesPresent(26, count, 4);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t id = p32(26 + 4 * k);
        // Only ids present in the library are passed on, so a caller may receive an empty list for
        // a well-formed request.
        if (library.hasImage(static_cast<int32_t>(id))) out.push_back(id);
    }
    return out;
}

bool CBlockRequest::getProcessKinds(std::vector<uint8_t>& out) const {
    if (m_selection) {
        // Replaces the caller's list with the one kind, whereas the payload path below appends.
        out.assign(1, static_cast<uint8_t>(m_selection->workStatusKind));
        return true;
    }
    const uint32_t n = entriesPresent(26, p16(kSelectorAt), 2);
    // The count is at 18 and the two-byte entries start at 26; the first byte of each is the kind.
    for (uint32_t k = 0; k < n; ++k) out.push_back(p8(26 + 2 * k));
    return true;
}

bool CBlockRequest::getUDiskFileKind(uint8_t& out) const {
    if (m_selection) {
        out = m_selection->uDiskFileKind;
        return true;
    }
    // A payload without this byte yields the padding value and the call still succeeds.
    out = p8(kSelectorAt);
    return true;
}

bool CBlockRequest::getRcvFileKind(uint8_t& out) const {
    if (m_selection) {
        out = static_cast<uint8_t>(m_selection->rcvFileKind);
        return true;
    }
    out = p8(kSelectorAt);
    return true;
}

// Reads the id list shared by the input bind and input group requests: a count byte at 18 and
// 16-bit ids from 22.
std::vector<uint8_t> CBlockRequest::selectedListIds() const {
    std::vector<uint8_t> ids;
    const uint32_t n = entriesPresent(22, p8(kSelectorAt), 2);
    for (uint32_t k = 0; k < n; ++k) {
        const uint16_t id = p16(22 + 2 * k);
        // Larger ids are dropped, not narrowed: 0x0101 cut to one byte would select item 1, which
        // nobody asked for.
        if (id <= 0xFF) ids.push_back(static_cast<uint8_t>(id));
    }
    return ids;
}

std::vector<SInputBindInfo> CBlockRequest::getInputBindInfos() const {
    // With a prepared selection every bind in the model is reported. A payload request gets just
    // the ids it names, in its own order.
    if (m_selection) return model().device().getInputBinds();
    std::vector<SInputBindInfo> out;
    const CBasicData& basic = model().device();
    for (uint8_t id : selectedListIds()) {
        SInputBindInfo info;
        if (basic.getInputBind(id, info)) out.push_back(std::move(info));
    }
    return out;
}

std::vector<SInputGroupInfo> CBlockRequest::getInputGroupInfos() const {
    // The same rule as for binds: all groups for a prepared selection, otherwise those named and
    // known.
    if (m_selection) return model().device().getInputGroups();
    std::vector<SInputGroupInfo> out;
    const CBasicData& basic = model().device();
    for (uint8_t id : selectedListIds()) {
        SInputGroupInfo info;
        if (basic.getInputGroup(id, info)) out.push_back(std::move(info));
    }
    return out;
}

std::vector<SIpcInfo> CBlockRequest::getIpcInfos() const {
    if (m_selection) return m_selection->ipcAddStatusPiece;
    std::vector<SIpcInfo> out;
    // The payload holds no selector for this request, so the whole list is returned.
    model().ipcRuntime().getIpcInfos(out);
    return out;
}

// Finds one board by the slot at 18 and type at 20, then looks up the joint configurations named
// by the 16-bit ids from 26, whose count is at 22.
SIpcJointSelection CBlockRequest::getIpcJointConfigInfos() const {
    if (m_selection) return selectedIpcJoints();
    SIpcJointSelection selection;
    CSubBoardSimulator* board = model().tree().findSubBoard(p16(kSelectorAt), p8(20), true);
    // Stored before the type check, so the caller learns which board was found even if it has no
    // configurations to give.
    selection.board = board;
    auto* input = dynamic_cast<CInputBoardSimulator*>(board);
    // The cast of a null board is null too, so this one test covers a missing board and a board of
    // another class. An input board of a non-IP type also ends here.
    if (input == nullptr || !isIpInputBoardType(input->getBoardType())) return selection;
    const uint32_t n = entriesPresent(26, p16(22), 2);
    for (uint32_t k = 0; k < n; ++k) {
        SIpcJointConfig config;
        if (input->getIpcJointList().getJointConfigById(p16(26 + 2 * k), config)) selection.configs.push_back(config);
    }
    return selection;
}

bool CBlockRequest::getRequestedQuickFileState(SQuickFileSnapshot& out) const {
    // A prepared selection has no quick-file state to offer. Otherwise the byte at 19 chooses the
    // state, and the result tells whether the protocol side filled it in.
    if (m_selection) return false;
    return protocol().quickFileState(p8(kSelectorAt + 1), out);
}
