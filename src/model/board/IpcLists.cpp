/*
 * Stores the configured IP sources, the joint configurations and the run-time stream states, and
 * answers lookups on them. Getters copy into the caller's object and return false when a search
 * finds nothing, so callers hold no pointers into the lists. In the joint list, a configuration is
 * first added by id and name, then filled by an update, and only then is it worth choosing as the
 * current one. Setters assert the loop thread, and the bool they return often tells whether
 * something changed.
 */
#include "model/board/IpcLists.h"
#include "core/loop/LoopThread.h"

#include <algorithm>
#include <cstring>

std::string CIpcListData::info() const { return "{\"ipc source list\":\"information\"}"; }

// Adds no check for a repeated id; a search by id finds the first match, so a later duplicate is
// reached only through the whole list.
bool CIpcListData::addIpcInfo(const SIpcInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_list.push_back(info);
    return true;
}

// Returns true even when the id is the same, unlike setLastId of the joint list, which reports a
// repeat as false.
bool CIpcListData::setLastId(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_lastId = id;
    return true;
}

bool CIpcListData::clear() {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_list.empty()) return false;
    m_lastId = 1;
    m_list.clear();
    return true;
}

bool CIpcListData::getIpcList(SIpcListInfo& out) const {
    out.IpcListInfoLastID = m_lastId;
    out.IpcInfoVector = m_list;
    return true;
}

bool CIpcListData::getIpcInfoById(uint16_t id, SIpcInfo& out) const {
    uint16_t position = 0;
    if (!findIpcInfoIndex(id, position)) return false;
    out = m_list[position];
    return true;
}

// The position is written only on a match, so it must not be used after a false return.
bool CIpcListData::findIpcInfoIndex(uint16_t id, uint16_t& position) const {
    for (size_t i = 0; i < m_list.size(); ++i) {
        if (m_list[i].IpcInfoID == id) {
            position = static_cast<uint16_t>(i);
            return true;
        }
    }
    return false;
}

std::string CIpcJointListData::info() const { return "{\"ipc joint config list\":\"information\"}"; }

bool CIpcJointListData::clear() {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_configs.empty()) return false;
    m_lastId = 1;
    m_configs.clear();
    return true;
}

bool CIpcJointListData::setLastId(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_lastId == id) return false;
    m_lastId = id;
    return true;
}

bool CIpcJointListData::getLastId(uint16_t& out) const {
    out = m_lastId;
    return true;
}

// Takes only the id and name. Counts, sizes and cells stay at their defaults until
// updateJointConfig fills them.
bool CIpcJointListData::addJointConfig(const SIpcJointConfig& config) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SIpcJointConfig entry;
    entry.vibIJCLICA_configId = config.vibIJCLICA_configId;
    std::memcpy(entry.vibIJCLICA_configName, config.vibIJCLICA_configName, sizeof(entry.vibIJCLICA_configName));
    m_configs.push_back(entry);
    return true;
}

// Finds the entry by the id argument and leaves its stored id alone; the id inside config is not
// looked at. Returns false both for an unknown id and for an update that changes nothing.
bool CIpcJointListData::updateJointConfig(uint16_t id, const SIpcJointConfig& config) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // The entry belongs to this object's own list, which is not const here, so writing through the
    // cast pointer is allowed.
    SIpcJointConfig* stored = const_cast<SIpcJointConfig*>(findConfig(id));
    if (stored == nullptr) return false;
    const bool sameHead =
        std::memcmp(stored->vibIJCLICA_configName, config.vibIJCLICA_configName, sizeof(config.vibIJCLICA_configName)) ==
            0 &&
        stored->vibIJCLICA_ipcCnt == config.vibIJCLICA_ipcCnt && stored->vibIJCLICA_row == config.vibIJCLICA_row &&
        stored->vibIJCLICA_column == config.vibIJCLICA_column &&
        stored->vibIJCLICA_totalWidth == config.vibIJCLICA_totalWidth &&
        stored->vibIJCLICA_totalHeight == config.vibIJCLICA_totalHeight &&
        // A list that holds a different number of cells is a change even when
        // the counts agree; the cell walk below reads only cells both hold.
        stored->vibIJCLICA_ipcArr.size() == config.vibIJCLICA_ipcArr.size();
    if (sameHead) {
        // Bounded by the cells really held: a count of 4 with 2 cells compares 2. Equal list sizes
        // were checked above, so the index fits both lists.
        const size_t cells = std::min<size_t>(config.vibIJCLICA_ipcCnt, config.vibIJCLICA_ipcArr.size());
        bool changed = false;
        for (size_t i = 0; i < cells; ++i) {
            // The cell struct is packed and has no padding, so a byte compare sees only real
            // fields, the reserved bytes included.
            if (std::memcmp(&stored->vibIJCLICA_ipcArr[i], &config.vibIJCLICA_ipcArr[i], sizeof(SIpcJointCell)) != 0) {
                stored->vibIJCLICA_ipcArr[i] = config.vibIJCLICA_ipcArr[i];
                changed = true;
            }
        }
        return changed;
    }
    std::memcpy(stored->vibIJCLICA_configName, config.vibIJCLICA_configName, sizeof(config.vibIJCLICA_configName));
    stored->vibIJCLICA_ipcCnt = config.vibIJCLICA_ipcCnt;
    stored->vibIJCLICA_row = config.vibIJCLICA_row;
    stored->vibIJCLICA_column = config.vibIJCLICA_column;
    stored->vibIJCLICA_totalWidth = config.vibIJCLICA_totalWidth;
    stored->vibIJCLICA_totalHeight = config.vibIJCLICA_totalHeight;
    stored->vibIJCLICA_ipcArr = config.vibIJCLICA_ipcArr;
    return true;
}

// An id must already be in the list to be chosen, so configurations are added first. Choosing the
// current id again returns false.
bool CIpcJointListData::setCurrentUseId(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_currentUseId == id) return false;
    if (findConfig(id) == nullptr) return false;
    m_currentUseId = id;
    return true;
}

bool CIpcJointListData::getCurrentUseId(uint16_t& out) const {
    out = m_currentUseId;
    return true;
}

// An id of 0 means none is chosen. A chosen id whose configuration has since been cleared also
// gives false, because the lookup finds nothing.
bool CIpcJointListData::getCurrentJointConfig(SIpcJointConfig& out) const {
    if (m_currentUseId == 0) return false;
    return getJointConfigById(m_currentUseId, out);
}

bool CIpcJointListData::getJointConfigIds(std::vector<uint16_t>& out) const {
    out.clear();
    for (const auto& c : m_configs) out.push_back(c.vibIJCLICA_configId);
    return true;
}

bool CIpcJointListData::getJointConfigByIdx(uint16_t position, SIpcJointConfig& out) const {
    if (position >= m_configs.size()) return false;
    out = m_configs[position];
    return true;
}

bool CIpcJointListData::getJointConfigById(uint16_t id, SIpcJointConfig& out) const {
    const SIpcJointConfig* config = findConfig(id);
    if (config == nullptr) return false;
    out = *config;
    return true;
}

// The pointer leads into m_configs, so adding or clearing configurations can leave it dangling;
// use it at once and do not store it.
const SIpcJointConfig* CIpcJointListData::findConfig(uint16_t id) const {
    for (const auto& c : m_configs) {
        if (c.vibIJCLICA_configId == id) return &c;
    }
    return nullptr;
}

CIpcRuntimeInfo::~CIpcRuntimeInfo() {
    m_streamStates.clear();
    m_streamStateIds.clear();
    m_onvifScanResults.clear();
    m_onvifScanIds.clear();
    m_boardSources.clear();
    m_boardSourceIds.clear();
    m_ipcInfos.clear();
    m_object.reset();
    m_status2 = 0;
    m_status3 = 0;
}

bool CIpcRuntimeInfo::getIpcInfos(std::vector<SIpcInfo>& out) const {
    out = m_ipcInfos;
    return true;
}

// Matches the board by slot and type, then walks its entries for the source id, read low byte
// first: bytes 0x34, 0x12 mean 0x1234. The output is untouched when nothing matches.
bool CIpcRuntimeInfo::findIpcStreamState(const SIpcBoardKey& board, uint16_t ipcId, SIpcStreamState& out) const {
    auto it = m_streamStates.find(board);
    if (it == m_streamStates.end()) return false;
    for (const auto& state : it->second) {
        if (state.ipcId() == ipcId) {
            out = state;
            return true;
        }
    }
    return false;
}

void CIpcRuntimeInfo::getOnvifScanIds(std::set<uint16_t>& out) const { out = m_onvifScanIds; }

// Replaces the board's whole list, so entries missing from the new report are gone.
void CIpcRuntimeInfo::setStreamStates(const SIpcBoardKey& board, const std::vector<SIpcStreamState>& states) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_streamStates[board] = states;
}
