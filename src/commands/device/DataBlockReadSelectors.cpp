// The data-block read's answers to the builder's accessors: each reads its
// selector from the request payload. Counts and sizes are bounded by the
// bytes the frame carries, so a hostile count never makes a long loop.

#include <algorithm>
#include <cstring>

#include <spdlog/spdlog.h>

#include "commands/device/DataBlockRead.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

// Offsets here count from the start of the payload, not of the frame; p8 adds the header length.
// Several selectors below use literal offsets on the same basis.
constexpr uint32_t kSelectorAt = 18;
constexpr uint32_t kBoardEntriesAt = 22;
constexpr uint32_t kPortItemsAt = 34;
constexpr uint32_t kParamItemsAt = 42;
// The two limits refuse a request whole instead of trimming it: a count equal to the limit still
// passes, one more gets an empty answer and an error line.
constexpr uint32_t kOsdLimit = 32;
constexpr uint32_t kImageLimit = 256;
// Output groups never report more than their first 60 ports.
constexpr uint32_t kMaxReportedPorts = 60;
constexpr uint8_t kIpInputBoardType = 0x24;


}  // namespace

// Read from the frame held (not a pointer kept from an earlier frame).
uint32_t CHostToArmFrame000100::payloadSize() const {
    // Without a frame or its data the size is 0, so p8 yields 0 and entriesPresent yields no
    // entries. The selectors therefore need no frame check of their own.
    return (m_frame && m_frame->data != nullptr) ? static_cast<uint32_t>(payloadLength()) : 0;
}

// Every payload read ends here. An offset past the end gives 0 instead of failing, so a short
// request looks the same as one padded with zeros.
uint8_t CHostToArmFrame000100::p8(uint32_t offset) const {
    return offset < payloadSize() ? m_frame->data[m_headerLen + offset] : 0;
}

// Low byte first: bytes 34 12 give 0x1234. When only the first byte is present the high half is 0.
uint16_t CHostToArmFrame000100::p16(uint32_t offset) const {
    return static_cast<uint16_t>(p8(offset) | (p8(offset + 1) << 8));
}

// Low half first, so bytes 78 56 34 12 give 0x12345678. The cast before the shift keeps the high
// half unsigned.
uint32_t CHostToArmFrame000100::p32(uint32_t offset) const {
    return static_cast<uint32_t>(p16(offset)) | (static_cast<uint32_t>(p16(offset + 2)) << 16);
}

// Turns a count claimed by the request into the number of entries that have at least one byte in
// the payload. Loops over request entries take their bound from here.
uint32_t CHostToArmFrame000100::entriesPresent(uint32_t offset, uint32_t count, uint32_t size) const {
    const uint32_t available = payloadSize();
    if (offset >= available || count == 0) return 0;
    // Entries of no size all read the same zero bytes: one stands for all.
    if (size == 0) return 1;
    // Rounds up, so a cut-off last entry still counts and its missing bytes read as 0. With 31
    // payload bytes, offset 22 and size 4, 9 bytes remain and (9 + 3) / 4 gives 3 entries. The
    // 64-bit sum keeps a huge size from wrapping round to a small one.
    const uint64_t fit = (static_cast<uint64_t>(available - offset) + size - 1) / size;
    return static_cast<uint32_t>(std::min<uint64_t>(count, fit));
}

// Shared by the board selectors, which differ only in the lookup they pass in. An entry takes 4
// bytes: slot in the first two, type in the third, the fourth not read. The result keeps request
// order; entries without a board are dropped, and repeated ones are not merged.
BoardList CHostToArmFrame000100::selectBoards(const std::function<CBaseBoard*(uint16_t, uint8_t)>& find) const {
    BoardList boards;
    const uint32_t n = entriesPresent(kBoardEntriesAt, p8(kSelectorAt), 4);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = kBoardEntriesAt + 4 * k;
        if (CBaseBoard* board = find(p16(at), p8(at + 2))) boards.push_back(board);
    }
    return boards;
}

BoardList CHostToArmFrame000100::getInputBoards() {
    CDeviceSimulator* tree = getDeviceSimulator();
    return selectBoards([tree](uint16_t slot, uint8_t type) { return tree->findSubBoard(slot, type, true); });
}

BoardList CHostToArmFrame000100::getVideoOutputBoards() {
    CDeviceSimulator* tree = getDeviceSimulator();
    return selectBoards([tree](uint16_t slot, uint8_t type) { return tree->getVideoOutputBoard(slot, type, true); });
}

BoardList CHostToArmFrame000100::getPreviewBoards() {
    CDeviceSimulator* tree = getDeviceSimulator();
    return selectBoards([tree](uint16_t slot, uint8_t type) -> CBaseBoard* {
        CPreviewBoardSimulator* preview = tree->getPreviewBoard(true);
        if (preview == nullptr) return nullptr;
        // A match on either slot or type is enough, unlike a lookup that needs both. Every
        // matching entry adds the same preview board again, so the list can hold it more than
        // once.
        return (preview->getSlot() == slot || preview->getBoardType() == type) ? preview : nullptr;
    });
}

// The fiber, netport and other selectors share the input board lookup; the slot and type in the
// entries decide what is found, not the accessor called.
BoardList CHostToArmFrame000100::getFiberBoards() { return getInputBoards(); }

BoardList CHostToArmFrame000100::getNetportBoards() { return getInputBoards(); }

BoardList CHostToArmFrame000100::getOtherBoards() { return getInputBoards(); }

// The request gives the item count at 18 and the item size at 22, so the stride comes from the
// sender. Each item names a group, a first port position and a number of ports. A group that does
// not exist still gets an empty map, and a later item for the same group replaces the earlier one.
bool CHostToArmFrame000100::getOutputPortInfos(OutputPortSelection& out) {
    const uint32_t size = p32(kSelectorAt + 4);
    const uint32_t n = entriesPresent(kPortItemsAt, p32(kSelectorAt), size);
    CDeviceSimulatorHelper* h = getDeviceSimulatorHelper();
    for (uint32_t k = 0; k < n; ++k) {
        // Each item is read as 12 bytes, at most `size` of them from the frame.
        uint8_t item[12] = {};
        // Since n is bounded by the payload, k * size stays below its length and the narrowing
        // cast in the next step loses nothing. With size 0 the item stays all zeros, which asks
        // for no ports of group 0.
        const uint64_t at = kPortItemsAt + static_cast<uint64_t>(k) * size;
        for (uint32_t i = 0; i < std::min<uint32_t>(12, size); ++i) item[i] = p8(static_cast<uint32_t>(at + i));
        const uint8_t groupIdx = item[0];
        const uint32_t first = static_cast<uint32_t>(item[4] | (item[5] << 8));
        const uint32_t number = static_cast<uint32_t>(item[8] | (item[9] << 8));
        std::map<uint32_t, SOGOutputPortInfo> ports;
        if (const COutputGroup* group = h->getOutputGroup(groupIdx)) {
            const std::vector<SOGOutputPortInfo> list = group->getOutputPorts();
            const uint32_t total = static_cast<uint32_t>(list.size());
            // First 50 and number 20 in a group of 80 ports give min(70, 80, 60) = 60, so
            // positions 50 to 59 are reported. A first at or beyond the end makes the loop empty.
            // Both terms are 16-bit values, so their sum cannot wrap.
            const uint32_t end = std::min({first + number, total, kMaxReportedPorts});
            // The range counts positions in the group's list, while the map is keyed by port id.
            for (uint32_t i = first; i < end; ++i) ports[static_cast<uint32_t>(list[i].id)] = list[i];
        }
        out[groupIdx] = std::move(ports);
    }
    return true;
}

// Same request layout as getOutputPortInfos, but first and number are full 32-bit fields and there
// is no limit of 60. Here too an unknown group yields an empty map and a repeated group keeps its
// last item.
bool CHostToArmFrame000100::getLayerInfos(LayerSelection& out) {
    const uint32_t size = p32(kSelectorAt + 4);
    const uint32_t n = entriesPresent(kPortItemsAt, p32(kSelectorAt), size);
    CDeviceSimulatorHelper* h = getDeviceSimulatorHelper();
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t item[12] = {};
        const uint64_t at = kPortItemsAt + static_cast<uint64_t>(k) * size;
        for (uint32_t i = 0; i < std::min<uint32_t>(12, size); ++i) item[i] = p8(static_cast<uint32_t>(at + i));
        const uint8_t groupIdx = item[0];
        uint32_t first = 0;
        int32_t number = 0;
        std::memcpy(&first, item + 4, 4);
        std::memcpy(&number, item + 8, 4);
        std::unordered_map<int32_t, SOGLayerInfo> layers;
        layers.max_load_factor(1.0f);
        if (const COutputGroup* group = h->getOutputGroup(groupIdx)) {
            const std::vector<SOGLayerInfo> list = group->getLayers();
            // The number is signed and must be tested before the cast below: -1 turned into size_t
            // would become a huge count and select everything from first on.
            if (number > 0 && first < list.size()) {
                const size_t end = std::min<size_t>(list.size(), static_cast<size_t>(first) + static_cast<size_t>(number));
                for (size_t i = first; i < end; ++i) layers[list[i].layerId] = list[i];
            }
        }
        out[groupIdx] = std::move(layers);
    }
    return true;
}

// One-byte group indices follow the count byte directly. Unknown groups are dropped, so the result
// holds no null pointers but may be shorter than the request.
std::vector<COutputGroup*> CHostToArmFrame000100::getOutputGroups() {
    std::vector<COutputGroup*> groups;
    const uint32_t n = entriesPresent(kSelectorAt + 1, p8(kSelectorAt), 1);
    CDeviceSimulatorHelper* h = getDeviceSimulatorHelper();
    for (uint32_t k = 0; k < n; ++k) {
        if (COutputGroup* group = h->getOutputGroup(p8(kSelectorAt + 1 + k))) groups.push_back(group);
    }
    return groups;
}

// Appends the requested ids to the caller's vector without checking them against the group. They
// are filled in even when the group lookup gives null, so the caller has to test the returned
// pointer.
COutputGroup* CHostToArmFrame000100::getOutputGroupItemIds(std::vector<uint32_t>& ids) {
    const uint32_t n = entriesPresent(24, p16(22), 2);
    for (uint32_t k = 0; k < n; ++k) ids.push_back(p16(24 + 2 * k));
    return getDeviceSimulatorHelper()->getOutputGroup(p8(kSelectorAt));
}

// Collects, for each group named, all ids of the one item kind the request carries at 18. Unknown
// groups are left out of the result; an unknown kind leaves a known group with an empty list.
SOGParamIdSelection CHostToArmFrame000100::getOutputGroupParamIds() {
    SOGParamIdSelection selection;
    selection.itemKind = p8(kSelectorAt);
    const uint32_t size = p32(kSelectorAt + 8);
    const uint32_t n = entriesPresent(kParamItemsAt, p8(kSelectorAt + 20), size);
    CDeviceSimulatorHelper* h = getDeviceSimulatorHelper();
    for (uint32_t k = 0; k < n; ++k) {
        const uint64_t at = kParamItemsAt + static_cast<uint64_t>(k) * size;
        // Entries of size 0 carry no bytes, so the group is taken as 0 instead of reading whatever
        // byte happens to lie at that offset.
        const uint8_t groupIdx = size == 0 ? 0 : p8(static_cast<uint32_t>(at));
        const COutputGroup* group = h->getOutputGroup(groupIdx);
        if (group == nullptr) continue;
        std::vector<uint32_t> ids;
        switch (selection.itemKind) {
            case 1:
                for (int32_t id : group->getBackgroundImageIds(false)) ids.push_back(static_cast<uint32_t>(id));
                break;
            case 2:
            case 3:
                // Kinds 2 and 3 become 0 and 1 for the lookup.
                for (int32_t id : group->getOsdIds(selection.itemKind - 2, false)) ids.push_back(static_cast<uint32_t>(id));
                break;
            case 8:
                for (const SOGOutputPortInfo& port : group->getOutputPorts()) ids.push_back(static_cast<uint32_t>(port.id));
                break;
            case 9:
                for (const SOGLayerInfo& layer : group->getLayers()) ids.push_back(static_cast<uint32_t>(layer.layerId));
                break;
            default:
                break;
        }
        selection.ids[groupIdx] = std::move(ids);
    }
    return selection;
}

// The caller's groupIdx is overwritten only when the count is not zero, so it must be initialised
// beforehand. The result is true even if no scene group was found; the caller learns that from the
// vector.
bool CHostToArmFrame000100::getSceneGroupInfos(uint8_t& groupIdx, std::vector<SOGSceneGroup>& out) {
    const uint16_t count = p16(22);
    if (count != 0) groupIdx = p8(kSelectorAt);
    const COutputGroup* group = getDeviceSimulatorHelper()->getOutputGroup(p8(kSelectorAt));
    const uint32_t n = entriesPresent(24, count, 2);
    for (uint32_t k = 0; k < n && group != nullptr; ++k) {
        SOGSceneGroup sceneGroup;
        if (group->getSceneGroup(p16(24 + 2 * k), sceneGroup)) out.push_back(sceneGroup);
    }
    return true;
}

std::vector<uint32_t> CHostToArmFrame000100::getPresetSceneNameKeys() {
    std::vector<uint32_t> keys;
    const uint8_t groupIdx = p8(kSelectorAt);
    const uint32_t n = entriesPresent(22, p16(20), 2);
    // The scene id goes in the upper half and the group in the lower: scene 5 of group 2 gives
    // 0x00050002. Keys are built without checking that the scene exists.
    for (uint32_t k = 0; k < n; ++k) keys.push_back((static_cast<uint32_t>(p16(22 + 2 * k)) << 16) | groupIdx);
    return keys;
}

// Always one key, in the form getPresetSceneNameKeys uses. Here the scene id follows the group
// byte directly, so payload bytes 02 05 00 from offset 18 give 0x00050002.
std::vector<uint32_t> CHostToArmFrame000100::getPresetSceneKeys() {
    return {(static_cast<uint32_t>(p16(kSelectorAt + 1)) << 16) | p8(kSelectorAt)};
}

std::vector<SOsdSelection> CHostToArmFrame000100::getOsdInfos() {
    std::vector<SOsdSelection> out;
    const uint16_t count = p16(22);
    if (count > kOsdLimit) {
        spdlog::error("{}: cnt = {}", "getOsdInfos", count);
        return out;
    }
    const uint8_t groupIdx = p8(kSelectorAt);
    const COutputGroup* group = getDeviceSimulatorHelper()->getOutputGroup(groupIdx);
    const uint32_t n = entriesPresent(24, count, 2);
    for (uint32_t k = 0; k < n && group != nullptr; ++k) {
        SOsdSelection item;
        item.groupIdx = groupIdx;
        // Ids are spaced two bytes apart but only the low byte is used, so 0x0105 selects id 5.
        // Ids the group does not know are skipped.
        if (group->getOsdInfo(p8(24 + 2 * k), item.info)) out.push_back(std::move(item));
    }
    return out;
}

std::vector<SImageLibImageInfo> CHostToArmFrame000100::getImageLibImageInfos() {
    std::vector<SImageLibImageInfo> out;
    // The count is checked in full 32 bits before anything is read, so 257 is refused even if the
    // frame carries fewer ids.
    const uint32_t count = p32(22);
    if (count > kImageLimit) {
        spdlog::error("{}: cnt = {}", "getImageLibImageInfos", count);
        return out;
    }
    const SImageLibInfo& library = getDeviceSimulatorHelper()->getDeviceParam().getImageLibInfo();
    const uint32_t n = entriesPresent(26, count, 4);
    for (uint32_t k = 0; k < n; ++k) {
        SImageLibImageInfo info;
        if (library.getImageInfo(static_cast<int32_t>(p32(26 + 4 * k)), info)) out.push_back(info);
    }
    return out;
}

// Passes the 12 bytes from offset 18 on undecoded. The result has 12 bytes whatever the payload
// length; missing ones are 0.
std::vector<uint8_t> CHostToArmFrame000100::getImageLibThumbnailRequest() {
    std::vector<uint8_t> request(12);
    for (uint32_t i = 0; i < 12; ++i) request[i] = p8(kSelectorAt + i);
    return request;
}

// Same count and id layout as getImageLibImageInfos, but it returns just those ids the library
// holds, in request order.
std::vector<uint32_t> CHostToArmFrame000100::getImageLibImageThumbnailIds() {
    std::vector<uint32_t> out;
    const uint32_t count = p32(22);
    if (count > kImageLimit) {
        spdlog::error("{}: cnt = {}", "getImageLibImageThumbnailIds", count);
        return out;
    }
    const SImageLibInfo& library = getDeviceSimulatorHelper()->getDeviceParam().getImageLibInfo();
    const uint32_t n = entriesPresent(26, count, 4);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t id = p32(26 + 4 * k);
        if (library.hasImage(static_cast<int32_t>(id))) out.push_back(id);
    }
    return out;
}

// Entries begin at 26, not right after the count, and only the low byte of each two is kept.
bool CHostToArmFrame000100::getProcessKinds(std::vector<uint8_t>& out) {
    const uint32_t n = entriesPresent(26, p16(kSelectorAt), 2);
    for (uint32_t k = 0; k < n; ++k) out.push_back(p8(26 + 2 * k));
    return true;
}

bool CHostToArmFrame000100::getUDiskFileKind(uint8_t& out) {
    out = p8(kSelectorAt);
    return true;
}

bool CHostToArmFrame000100::getRcvFileKind(uint8_t& out) {
    out = p8(kSelectorAt);
    return true;
}

// Common id list of the input bind and input group selectors.
std::vector<uint8_t> CHostToArmFrame000100::selectedListIds() const {
    std::vector<uint8_t> ids;
    const uint32_t n = entriesPresent(22, p8(kSelectorAt), 2);
    for (uint32_t k = 0; k < n; ++k) {
        const uint16_t id = p16(22 + 2 * k);
        // Larger ids are dropped, not truncated; otherwise 0x0105 would wrongly select entry 5.
        if (id <= 0xFF) ids.push_back(static_cast<uint8_t>(id));
    }
    return ids;
}

std::vector<SInputBindInfo> CHostToArmFrame000100::getInputBindInfos() {
    std::vector<SInputBindInfo> out;
    const CBasicData& basic = getDeviceSimulatorHelper()->getDeviceParam();
    for (uint8_t id : selectedListIds()) {
        SInputBindInfo info;
        if (basic.getInputBind(id, info)) out.push_back(std::move(info));
    }
    return out;
}

std::vector<SInputGroupInfo> CHostToArmFrame000100::getInputGroupInfos() {
    std::vector<SInputGroupInfo> out;
    const CBasicData& basic = getDeviceSimulatorHelper()->getDeviceParam();
    for (uint8_t id : selectedListIds()) {
        SInputGroupInfo info;
        if (basic.getInputGroup(id, info)) out.push_back(std::move(info));
    }
    return out;
}

// Takes no selector from the payload: whatever the runtime information reports is returned.
std::vector<SIpcInfo> CHostToArmFrame000100::getIpcInfos() {
    std::vector<SIpcInfo> out;
    getDeviceSimulatorHelper()->getIpcRuntimeInfo().getIpcInfos(out);
    return out;
}

// The board and the camera infos are looked up independently, so infos may be filled while the
// board is null.
SIpcListSelection CHostToArmFrame000100::getIpcListInfos() {
    SIpcListSelection selection;
    selection.board = getDeviceSimulator()->findSubBoard(p16(20), p8(22), true);
    const CIpcListData& list = getDeviceSimulatorHelper()->getDeviceParam().getIpcList();
    const uint32_t n = entriesPresent(26, p16(kSelectorAt), 2);
    for (uint32_t k = 0; k < n; ++k) {
        SIpcInfo info;
        if (list.getIpcInfoById(p16(26 + 2 * k), info)) selection.infos.push_back(info);
    }
    return selection;
}

SIpcJointSelection CHostToArmFrame000100::getIpcJointConfigInfos() {
    SIpcJointSelection selection;
    CSubBoardSimulator* board = getDeviceSimulator()->findSubBoard(p16(kSelectorAt), p8(20), true);
    selection.board = board;
    auto* input = dynamic_cast<CInputBoardSimulator*>(board);
    // The cast also gives null for a missing board. The board found is already stored in the
    // selection, so a board of another type is returned with no configs.
    if (input == nullptr || input->getBoardType() != kIpInputBoardType) return selection;
    const uint32_t n = entriesPresent(26, p16(22), 2);
    for (uint32_t k = 0; k < n; ++k) {
        SIpcJointConfig config;
        if (input->getIpcJointList().getJointConfigById(p16(26 + 2 * k), config)) selection.configs.push_back(config);
    }
    return selection;
}

uint16_t CHostToArmFrame000100::getDataBlockCode() { return p16(6); }

bool CHostToArmFrame000100::getRequestedQuickFileState(SQuickFileSnapshot& out) {
    return lookUpQuickFileState(p8(kSelectorAt + 1), out);
}

uint16_t CHostToArmFrame000100::getRequestId() { return CHostToArmBaseFrame::getRequestId(); }

int32_t CHostToArmFrame000100::getChannelType() { return m_frame ? m_frame->channelType : FrameChannelType_UNKNOW; }

// Packs the descriptor and then the peer bytes into one flat value, zero-filled first so that no
// unset bytes remain. RouteHead must be large enough for both fields together.
RouteHead CHostToArmFrame000100::getRoute() {
    RouteHead route{};
    if (!m_frame) return route;
    std::memcpy(route.data(), &m_frame->fd, sizeof(m_frame->fd));
    std::memcpy(route.data() + sizeof(m_frame->fd), m_frame->peer, sizeof(m_frame->peer));
    return route;
}
