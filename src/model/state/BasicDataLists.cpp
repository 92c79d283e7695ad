// The list members of the device record: netport groups, input groups and
// binds, input hot-backup pairs.
#include <cstring>
#include <set>

#include "model/state/BasicData.h"
#include "core/loop/LoopThread.h"

namespace {

// Compares a fixed-width name with a zero-terminated text of at most `width`
// bytes; on a difference zeroes the field and copies the text.
bool setFixedName(char* field, const char* name, size_t width) {
    // The compare spans the whole field, so name must be readable for width bytes even when its
    // text is shorter.
    if (std::memcmp(field, name, width) == 0) return false;
    std::memset(field, 0, width);
    size_t n = 0;
    while (n < width && name[n] != '\0') ++n;
    // The field is already zeroed, so a 2-character name in a 32-byte field is followed by 30 zero
    // bytes. A name of full width is stored without a terminator.
    std::memcpy(field, name, n);
    return true;
}

// Lowest id of 1..255 that no element carries; 0 when all are taken.
template <typename Vec, typename IdOf>
uint8_t lowestFreeId(const Vec& elements, IdOf idOf) {
    std::set<uint8_t> used;
    for (const auto& e : elements) used.insert(idOf(e));
    // The counter is wider than the id because a uint8_t would wrap from 255 to 0 and the loop
    // would not end. With ids 1, 2 and 4 in use the result is 3, so deleted ids are given out
    // again.
    for (unsigned id = 1; id <= 255; ++id) {
        if (used.count(static_cast<uint8_t>(id)) == 0) return static_cast<uint8_t>(id);
    }
    return 0;
}

// Linear search that returns end() when no element matches. The deduced return type yields a
// const_iterator for a const list, so getters and setters share it. The iterator must not be used
// after a later push_back or erase.
template <typename Vec, typename IdOf>
auto findById(Vec& elements, uint8_t id, IdOf idOf) {
    auto it = elements.begin();
    while (it != elements.end() && idOf(*it) != id) ++it;
    return it;
}

const auto kGroupId = [](const SInputGroupInfo& g) { return g.group_id; };
const auto kBindId = [](const SInputBindInfo& b) { return b.bind_id; };
const auto kBackupId = [](const SInputHotBackupInfo& h) { return h.ihbInfo_backupId; };

// The shared walk of the three netport-group list setters.
template <typename Entry, typename Apply>
bool walkGroupEntries(uint16_t count, const Entry* entries, Apply apply) {
    // A bad count refuses the list before anything is written. The caller gets the same false as
    // for a list that changes nothing.
    if (entries == nullptr || count < 1 || count > 10) return false;
    bool changed = false;
    for (uint16_t i = 0; i < count; ++i) {
        // Ends the walk instead of skipping the entry: with indices 0, 12 and 3, group 0 keeps its
        // update and group 3 is not reached.
        if (entries[i].groupIndex > 9) break;
        // Call apply first and unconditionally; a short-circuit such as changed || apply(...)
        // would drop the updates after the first change.
        if (apply(entries[i])) changed = true;
    }
    return changed;
}

}  // namespace

bool CBasicData::setNetportGroupEnable(uint8_t enable) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_netportGroups.netportGroupInfo_enable == enable) return false;
    m_netportGroups.netportGroupInfo_enable = enable;
    return true;
}

bool CBasicData::setNetportGroupNames(uint16_t count, const SNetportGroupNameEntry* entries) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return walkGroupEntries(count, entries, [this](const SNetportGroupNameEntry& e) {
        char name[32];
        std::memcpy(name, e.name, sizeof(name));
        return setFixedName(m_netportGroups.groups[e.groupIndex].netportGroupInfo_name, name, sizeof(name));
    });
}

bool CBasicData::setNetportGroupContents(uint16_t count, const SNetportGroupContentEntry* entries) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return walkGroupEntries(count, entries, [this](const SNetportGroupContentEntry& e) {
        // The reference keeps the array type, so sizeof(content) is 32. A plain auto would decay
        // to a pointer and shorten both the compare and the copy.
        auto& content = m_netportGroups.groups[e.groupIndex].netportGroupInfo_content;
        if (std::memcmp(content, e.content, sizeof(content)) == 0) return false;
        std::memcpy(content, e.content, sizeof(content));
        return true;
    });
}

bool CBasicData::setNetportGroupBrights(uint16_t count, const SNetportGroupBrightEntry* entries) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Entries apply in order, so the last one for a repeated group wins. A group at 5 given 7 and
    // then 5 ends at 5 but still reports a change.
    return walkGroupEntries(count, entries, [this](const SNetportGroupBrightEntry& e) {
        auto& group = m_netportGroups.groups[e.groupIndex];
        if (group.netportGroupInfo_bright == e.bright) return false;
        group.netportGroupInfo_bright = e.bright;
        return true;
    });
}

// Replaces all 66 bytes without a compare and reports nothing, not even an index out of range.
void CBasicData::setNetportGroup(uint16_t index, const SNetportGroup& group) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (index > 9) return;
    m_netportGroups.groups[index] = group;
}

bool CBasicData::addInputGroup(uint8_t& id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const uint8_t free = lowestFreeId(m_inputGroups, kGroupId);
    if (free == 0) {
        // All 255 ids are taken here, so 1 names an existing group; callers must check the return
        // value before they use id.
        id = 1;
        return false;
    }
    id = free;
    SInputGroupInfo group;
    group.group_id = free;
    m_inputGroups.push_back(group);
    return true;
}

bool CBasicData::deleteInputGroup(uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = findById(m_inputGroups, id, kGroupId);
    if (it == m_inputGroups.end()) return false;
    // Keeps the order of the remaining groups and frees the id for a later addInputGroup.
    m_inputGroups.erase(it);
    return true;
}

bool CBasicData::setInputGroupName(uint8_t id, const char name[32]) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = findById(m_inputGroups, id, kGroupId);
    if (it == m_inputGroups.end()) return false;
    // The size comes from the field because the parameter is a pointer despite its [32]. False
    // means either an unknown id or an unchanged name.
    return setFixedName(it->group_name, name, sizeof(it->group_name));
}

bool CBasicData::setInputGroupContent(uint8_t id, const std::vector<SInputGroupPort>& ports) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = findById(m_inputGroups, id, kGroupId);
    if (it == m_inputGroups.end()) return false;
    it->port_info_vector = ports;
    // True means that the id was found, even if the ports are the same as before.
    return true;
}

bool CBasicData::getInputGroup(uint8_t id, SInputGroupInfo& out) const {
    auto it = findById(m_inputGroups, id, kGroupId);
    if (it == m_inputGroups.end()) return false;
    out = *it;
    return true;
}

void CBasicData::getInputGroupIds(uint8_t& count, std::vector<uint8_t>& ids) const {
    // The count wraps: 255 groups give 255, 256 would give 0. The ids vector holds the full list
    // either way.
    count = static_cast<uint8_t>(m_inputGroups.size() % 256);
    ids.clear();
    for (const auto& g : m_inputGroups) ids.push_back(g.group_id);
}

bool CBasicData::addInputBind(uint8_t& id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const uint8_t free = lowestFreeId(m_inputBinds, kBindId);
    if (free == 0) {
        id = 1;
        return false;
    }
    id = free;
    SInputBindInfo bind;
    bind.bind_id = free;
    m_inputBinds.push_back(bind);
    return true;
}

bool CBasicData::deleteInputBind(uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = findById(m_inputBinds, id, kBindId);
    if (it == m_inputBinds.end()) return false;
    m_inputBinds.erase(it);
    return true;
}

bool CBasicData::setInputBindName(uint8_t id, const char name[32]) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = findById(m_inputBinds, id, kBindId);
    if (it == m_inputBinds.end()) return false;
    return setFixedName(it->bind_name, name, sizeof(it->bind_name));
}

bool CBasicData::setInputBindContent(uint8_t id, const SInputBindContent& content) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = findById(m_inputBinds, id, kBindId);
    if (it == m_inputBinds.end()) return false;
    // Copies member by member because the content struct has no id or name; a new geometry field
    // must be added to both structs and here.
    it->bind_w = content.bind_w;
    it->bind_h = content.bind_h;
    it->bind_iw = content.bind_iw;
    it->bind_ih = content.bind_ih;
    it->bind_row = content.bind_row;
    it->bind_col = content.bind_col;
    it->port_info_vector = content.ports;
    return true;
}

bool CBasicData::getInputBind(uint8_t id, SInputBindInfo& out) const {
    auto it = findById(m_inputBinds, id, kBindId);
    if (it == m_inputBinds.end()) return false;
    out = *it;
    return true;
}

void CBasicData::getInputBindIds(uint8_t& count, std::vector<uint8_t>& ids) const {
    count = static_cast<uint8_t>(m_inputBinds.size() % 256);
    ids.clear();
    for (const auto& b : m_inputBinds) ids.push_back(b.bind_id);
}

bool CBasicData::addInputHotBackup(uint8_t& id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const uint8_t free = lowestFreeId(m_inputHotBackups, kBackupId);
    if (free == 0) {
        id = 1;
        return false;
    }
    id = free;
    SInputHotBackupInfo entry;
    entry.ihbInfo_backupId = free;
    // The pair starts disabled, as its enable flag defaults to 0.
    m_inputHotBackups.push_back(entry);
    return true;
}

bool CBasicData::deleteInputHotBackup(uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = findById(m_inputHotBackups, id, kBackupId);
    if (it == m_inputHotBackups.end()) return false;
    m_inputHotBackups.erase(it);
    return true;
}

bool CBasicData::setInputHotBackupEnable(uint8_t id, uint8_t enable) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = findById(m_inputHotBackups, id, kBackupId);
    if (it == m_inputHotBackups.end()) return false;
    it->ihbInfo_enable = enable;
    return true;
}

bool CBasicData::setInputHotBackupVideos(uint8_t id, const uint8_t first8[8], const SVideoId& backup) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = findById(m_inputHotBackups, id, kBackupId);
    if (it == m_inputHotBackups.end()) return false;
    // Byte 0 of first8 is not read, since id already selects the pair; byte 1 is the enable flag.
    it->ihbInfo_enable = first8[1];
    // Copies bytes 2 to 7: 2 + 6 = 8 reaches exactly the end of first8, so a larger SVideoId would
    // read past it.
    std::memcpy(&it->master, first8 + 2, sizeof(SVideoId));
    it->backup = backup;
    return true;
}

bool CBasicData::setInputHotBackupGlobalEnable(uint8_t enable) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Stored without a compare, so the result is true even for an unchanged value. The enable
    // flags of the pairs stay as they are.
    m_inputHotBackupEnable = enable;
    return true;
}
