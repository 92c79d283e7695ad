// Preset scenes, preset cycling and scene groups of an output group.

#include "platform/Log.h"

#include <algorithm>
#include <cstring>

#include "core/loop/LoopThread.h"
#include "model/output_group/OutputGroupPresets.h"
#include "model/output_group/OutputGroupIdentity.h"
#include "model/output_group/OutputGroupPorts.h"

namespace {

// Shared error line for those lookups below that report an unknown id. Others, such as
// isPresetSceneValid or deletePresetScene, tell the caller through their return value alone and
// leave the log quiet.
void logFail(const char* operation) {
    logging::error("{} fail!", operation);
}

// Scene-group ids kept by loading are one byte wide; new ids stay inside it.
constexpr uint16_t kMaxSceneGroupId = 255;

}  // namespace

// Linear search by id, not by index; with duplicate ids the first match wins. The pointer refers
// into m_presetScenes, so adding, erasing, sorting or replacing scenes invalidates it. Look the
// scene up again after such a change instead of keeping the pointer.
SPresetSceneInfo* COutputGroupPresets::findPreset(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& p : m_presetScenes) {
        if (p.getId() == id) return &p;
    }
    return nullptr;
}

const SPresetSceneInfo* COutputGroupPresets::findPreset(uint16_t id) const {
    // The cast is sound because the non-const overload only reads the vector. Going through it
    // also brings its loop thread assertion to the const getters that look a scene up here.
    return const_cast<COutputGroupPresets*>(this)->findPreset(id);
}

// Maps a position in the current order to an id. An index past the end gives 0, so callers that
// must tell this from a stored id check isPresetSceneIdxValid first.
uint16_t COutputGroupPresets::getPresetSceneIdByIdx(size_t index) const {
    return index < m_presetScenes.size() ? m_presetScenes[index].getId() : 0;
}

bool COutputGroupPresets::setLoadColorAndBrightParam(uint16_t id, uint8_t flag) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) {
        logFail("setLoadColorAndBrightParam");
        return false;
    }
    return p->setLoadColorAndBright(flag);
}

uint8_t COutputGroupPresets::getPresetLoadColorAndBrightParam(uint16_t id) const {
    const SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) {
        logFail("getPresetLoadColorAndBrightParam");
        return 0;
    }
    return p->getLoadColorAndBright();
}

bool COutputGroupPresets::setPresetSceneName(uint16_t id, const char* name, size_t maxLen) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) {
        logFail("setPresetSceneName");
        return false;
    }
    return p->setName(name, maxLen);
}

// An unknown id is logged and gives a default-constructed name, so the result alone does not tell
// a missing scene from one that holds the default name.
PresetSceneName COutputGroupPresets::getPresetSceneName(uint16_t id) const {
    const SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) {
        logFail("getPresetSceneName");
        return PresetSceneName{};
    }
    return p->getName();
}

SPresetSceneOGInfo COutputGroupPresets::getPresetSceneOGInfo(uint16_t id) const {
    const SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) {
        logFail("getPresetSceneOGInfo");
        return SPresetSceneOGInfo{};
    }
    return p->getPresetSceneOGInfo();
}

bool COutputGroupPresets::loadPresetScene(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) {
        logFail("loadPresetScene");
        return false;
    }
    // Applying may rewrite this group's layers; work from a copy of the preset.
    const SPresetSceneInfo scene = *p;
    scene.applyLayers(m_layerFamily);
    return false;
}

// Copies the whole scene, so later changes to the stored one do not reach the caller. On an
// unknown id out keeps what it held before.
bool COutputGroupPresets::getDesignatedPresetScene(uint16_t id, SPresetSceneInfo& out) const {
    const SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) {
        logFail("getDesignatedPresetScene");
        return false;
    }
    out = *p;
    return true;
}

bool COutputGroupPresets::setDesignatedPresetScene(uint16_t id, const SPresetSceneInfo& scene) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) {
        logFail("setDesignatedPresetScene");
        return false;
    }
    *p = scene;
    return true;
}

// Reports the saved flag and does not run the board check of validatePresetScenes. The return
// value only says whether the id exists; when it is false, valid is left untouched.
bool COutputGroupPresets::isPresetSceneValid(uint16_t id, uint8_t& valid) const {
    const SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) return false;
    valid = p->getSavedFlag();
    return true;
}

bool COutputGroupPresets::isPresetSceneEmpty(uint16_t id, uint8_t& empty) const {
    const SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) return false;
    empty = p->isEmpty() ? 1 : 0;
    return true;
}

bool COutputGroupPresets::getPresetSceneFlags(uint16_t id, uint8_t& flags) const {
    const SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) return false;
    flags = p->getFlags();
    return true;
}

bool COutputGroupPresets::setPresetSceneAttributeColor(uint16_t id, int32_t color) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SPresetSceneInfo* p = findPreset(id);
    return p != nullptr && p->setAttributeColor(color);
}

// There is no return value to signal an unknown id: color then keeps what the caller put in, so
// initialise it with the wanted fallback before the call.
void COutputGroupPresets::getPresetSceneAttributeColor(uint16_t id, int32_t& color) const {
    if (const SPresetSceneInfo* p = findPreset(id)) color = p->getAttributeColor();
}

bool COutputGroupPresets::setPresetSceneEmpty(uint16_t id, bool empty) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // kAllIds is handled before the lookup and applies the flag to every scene. The result is then
    // false only when there are no scenes at all.
    if (id == kAllIds) {
        for (auto& p : m_presetScenes) p.setEmpty(empty);
        return !m_presetScenes.empty();
    }
    SPresetSceneInfo* p = findPreset(id);
    if (p == nullptr) return false;
    p->setEmpty(empty);
    return true;
}

// Walks the scenes rather than the ids, so unknown or repeated ids are harmless and one match is
// enough for true. kAllIds has no special meaning here; it is compared like an ordinary id.
bool COutputGroupPresets::setPresetScenesEmpty(const std::vector<uint16_t>& ids) {
    TAMRIK_ASSERT_LOOP_THREAD();
    bool any = false;
    for (auto& p : m_presetScenes) {
        if (std::find(ids.begin(), ids.end(), p.getId()) != ids.end()) {
            p.setEmpty(true);
            any = true;
        }
    }
    return any;
}

// Removes the scene itself but leaves scene group entries that name it;
// removePresetFromSceneGroups drops those. With kAllIds the result is true even if the list was
// already empty, while a single unknown id gives false.
bool COutputGroupPresets::deletePresetScene(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (id == kAllIds) {
        m_presetScenes.clear();
        return true;
    }
    auto it = std::find_if(m_presetScenes.begin(), m_presetScenes.end(), [&](auto& p) { return p.getId() == id; });
    if (it == m_presetScenes.end()) return false;
    m_presetScenes.erase(it);
    return true;
}

// Moves an existing scene next to another one; ids stay as they are and only the order changes.
// With ids 1, 2, 3, 4, srcId 4 and dstId 2, after gives 1, 2, 4, 3 and before gives 1, 4, 2, 3.
bool COutputGroupPresets::insertPresetScene(uint16_t dstId, uint16_t srcId, bool after) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto src = std::find_if(m_presetScenes.begin(), m_presetScenes.end(), [&](auto& p) { return p.getId() == srcId; });
    if (src == m_presetScenes.end()) return false;
    // The scene is taken out before its slot is erased, because the erase destroys the element and
    // invalidates src.
    SPresetSceneInfo moved = std::move(*src);
    m_presetScenes.erase(src);
    // The target is searched only after the erase, since erasing shifts the later elements and
    // would invalidate an iterator found earlier. If dstId is not found, the scene goes to the end
    // of the list.
    auto dst = std::find_if(m_presetScenes.begin(), m_presetScenes.end(), [&](auto& p) { return p.getId() == dstId; });
    if (dst == m_presetScenes.end()) {
        m_presetScenes.push_back(std::move(moved));
    } else {
        m_presetScenes.insert(after ? dst + 1 : dst, std::move(moved));
    }
    for (const auto& p : m_presetScenes) logging::debug("id={}", p.getId());
    return true;
}

bool COutputGroupPresets::sortPresetScenes() {
    TAMRIK_ASSERT_LOOP_THREAD();
    // A stable sort keeps scenes with equal ids in their relative order, so findPreset still
    // returns the same one of them afterwards.
    std::stable_sort(m_presetScenes.begin(), m_presetScenes.end(),
                     [](const SPresetSceneInfo& a, const SPresetSceneInfo& b) { return a.getId() < b.getId(); });
    return true;
}

bool COutputGroupPresets::validatePresetScenes() {
    TAMRIK_ASSERT_LOOP_THREAD();
    bool changed = false;
    const SOGCanvas canvas = m_ports.getCanvas();
    // The check stands on the left of the || on purpose: with changed first, short-circuiting
    // would skip all scenes after the first one that changed.
    for (auto& p : m_presetScenes) changed = p.checkAgainstBoards(m_identity.linkedModel(), canvas) || changed;
    return changed;
}

// Unlike validatePresetScenes, this reports which scenes were affected, in list order. changedIds
// is emptied first, so ids from an earlier call do not remain.
bool COutputGroupPresets::judgePresetScenesResourceCapacity(std::vector<uint16_t>& changedIds) {
    TAMRIK_ASSERT_LOOP_THREAD();
    changedIds.clear();
    for (auto& p : m_presetScenes) {
        if (p.judgeResourceCapacity(m_identity.linkedModel())) changedIds.push_back(p.getId());
    }
    return !changedIds.empty();
}

bool COutputGroupPresets::remapPresetImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state,
                                       bool logo) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Any other state is refused before a scene is touched. Past this point the result is true
    // even when no pair matched, so it does not tell whether something changed.
    if (state != 0 && state != 2) return false;
    for (auto& p : m_presetScenes) {
        SPresetSceneOGInfo info = p.getPresetSceneOGInfo();
        // The reference points into the local copy info, so a new id reaches the scene only
        // through setPresetSceneOGInfo below. The logo flag picks which of the two cited ids is
        // looked at; the other one is written back unchanged.
        int32_t& value = logo ? info.logo.citedId : info.backgroundImage.citedId;
        bool matched = false;
        for (const auto& [oldId, newId] : pairs) {
            if (value == oldId) {
                value = newId;
                matched = true;
            }
        }
        if (matched) p.setPresetSceneOGInfo(info);
    }
    return true;
}

bool COutputGroupPresets::remapPresetSceneBackgroundImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs,
                                                      uint32_t state) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return remapPresetImageIds(pairs, state, false);
}

bool COutputGroupPresets::remapPresetSceneLogoImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs,
                                                uint32_t state) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return remapPresetImageIds(pairs, state, true);
}

// The flag decides how ids is read: as the images to clear, or as the images to keep. In the
// second form an empty list names nothing to keep. Returns the ids of the scenes that reported a
// change.
std::vector<uint16_t> COutputGroupPresets::clearPresetImages(const std::vector<int32_t>& ids, bool inList) {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<uint16_t> changed;
    for (auto& p : m_presetScenes) {
        const bool c = inList ? p.clearImagesInList(ids) : p.clearImagesNotInList(ids);
        if (c) changed.push_back(p.getId());
    }
    return changed;
}

std::vector<uint16_t> COutputGroupPresets::clearPresetSceneImagesInList(const std::vector<int32_t>& ids) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return clearPresetImages(ids, true);
}

std::vector<uint16_t> COutputGroupPresets::clearPresetSceneImagesNotInLibrary(const std::vector<int32_t>& ids) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return clearPresetImages(ids, false);
}

bool COutputGroupPresets::setPresetSceneCyclicallyInterval(int32_t interval) {
    return OG_COMPARE_AND_SET(m_presetCyclically.interval, interval);
}

bool COutputGroupPresets::setPresetSceneCyclicallyList(uint16_t count, const uint8_t* list, size_t length) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // The count is checked against the list's limit before anything is stored, so a refused call
    // leaves the old list whole.
    if (count > kPresetCyclingListMax || list == nullptr) return false;
    // The list is handled as raw bytes and length is in bytes too, whatever the element type. The
    // copy is capped at the size of the stored array, so a longer input is cut instead of running
    // past it.
    const size_t n = std::min(length, sizeof(m_presetCyclically.list));
    auto* stored = reinterpret_cast<uint8_t*>(m_presetCyclically.list);
    // False here means that nothing changed: both the count and the compared bytes must match. The
    // same list with a different count is still stored.
    if (m_presetCyclically.count == count && std::memcmp(stored, list, n) == 0) return false;
    m_presetCyclically.count = count;
    std::memcpy(stored, list, n);
    return true;
}

// Returns a pointer into m_sceneGroups, valid until a group is added or removed. The full 16-bit
// id is compared, unlike in addSceneGroup, which reduces its argument to the low byte first.
SOGSceneGroup* COutputGroupPresets::findSceneGroup(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& g : m_sceneGroups) {
        if (g.id == id) return &g;
    }
    return nullptr;
}

const SOGSceneGroup* COutputGroupPresets::findSceneGroup(uint16_t id) const {
    return const_cast<COutputGroupPresets*>(this)->findSceneGroup(id);
}

bool COutputGroupPresets::addSceneGroup(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    logging::info(" m_vectorOGPresetSceneGroup size{}", m_sceneGroups.size());
    // Only the low byte identifies a new group: id 258 (0x0102) is stored as 2, and is refused if
    // a group with low byte 2 already exists. Later calls must use the reduced id, because lookups
    // compare the full value.
    const uint16_t low = id & 0xFF;
    if (std::any_of(m_sceneGroups.begin(), m_sceneGroups.end(), [&](auto& g) { return (g.id & 0xFF) == low; }))
        return false;
    SOGSceneGroup group;
    group.id = low;
    m_sceneGroups.push_back(group);
    return true;
}

// Hands out the lowest free id from 1 up, so gaps left by deleted groups are reused: with groups
// 1, 2 and 4 the new one gets 3. Id 0 is never handed out.
bool COutputGroupPresets::newSceneGroup(uint16_t& id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (uint16_t candidate = 1; candidate <= kMaxSceneGroupId; ++candidate) {
        if (findSceneGroup(candidate) == nullptr) {
            SOGSceneGroup group;
            group.id = candidate;
            m_sceneGroups.push_back(group);
            id = candidate;
            return true;
        }
    }
    // All 255 ids are taken. The id is still set to 1, which then belongs to an existing group, so
    // callers must test the result before using it.
    id = 1;
    return false;
}

bool COutputGroupPresets::deleteSceneGroup(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (id == kAllIds) {
        m_sceneGroups.clear();
        // Deleting all groups leaves one default-constructed group behind, so the list is not
        // empty afterwards. Deleting a single group does not put in such a replacement, even for
        // the last one.
        m_sceneGroups.push_back(SOGSceneGroup{});
        return true;
    }
    auto it = std::find_if(m_sceneGroups.begin(), m_sceneGroups.end(), [&](auto& g) { return g.id == id; });
    if (it == m_sceneGroups.end()) return false;
    m_sceneGroups.erase(it);
    return true;
}

bool COutputGroupPresets::setSceneGroupPolling(uint16_t id, uint8_t value) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGSceneGroup* g = findSceneGroup(id);
    // The value replaces the whole flags field, not just one bit. Bit 0 is the one
    // getPollingSceneGroup tests, and other groups that have it set are not changed here.
    return g != nullptr && OG_COMPARE_AND_SET(g->flags, value);
}

bool COutputGroupPresets::setSceneGroupName(uint16_t id, const char* name, size_t maxLen) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGSceneGroup* g = findSceneGroup(id);
    if (g == nullptr) return false;
    // The name is built in a zero-filled buffer of the field's size, so a shorter name leaves no
    // rest of the old one and the whole field can be compared at once. A null name gives an empty
    // one, and strnlen stops reading at maxLen or the field size, whichever is smaller.
    char buf[sizeof(g->name)] = {};
    if (name != nullptr) std::memcpy(buf, name, strnlen(name, std::min(maxLen, sizeof(buf))));
    if (std::memcmp(buf, g->name, sizeof(buf)) == 0) return false;
    std::memcpy(g->name, buf, sizeof(buf));
    return true;
}

bool COutputGroupPresets::setSceneGroupPresetList(uint16_t id, const std::vector<SOGScenePreset>& list) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGSceneGroup* g = findSceneGroup(id);
    // An unknown group and an identical list both give false, so false alone does not mean the
    // group is missing. Order counts in the comparison, since positions in the list matter to
    // setSceneGroupIntervals.
    if (g == nullptr || g->presets == list) return false;
    g->presets = list;
    return true;
}

bool COutputGroupPresets::setSceneGroupIntervals(uint16_t id, const std::map<uint16_t, SOGScenePreset>& intervals) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGSceneGroup* g = findSceneGroup(id);
    if (g == nullptr) return false;
    bool stored = false;
    for (const auto& [pos, entry] : intervals) {
        // The key is a position in the group's list, and the entry must also name the preset found
        // there, which keeps an outdated request from changing another preset's interval. With
        // presets 5 and 9, key 1 with preset 9 is stored, while key 1 with preset 5 or key 2 is
        // skipped.
        if (pos < g->presets.size() && g->presets[pos].presetId == entry.presetId) {
            g->presets[pos].interval = entry.interval;
            stored = true;
        }
    }
    return stored;
}

// Records the polling progress as given, without comparing it with the old values; true means only
// that the group exists.
bool COutputGroupPresets::setSceneGroupPollingState(uint16_t id, uint16_t pollingPreset, uint16_t pollingPosition) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGSceneGroup* g = findSceneGroup(id);
    if (g == nullptr) return false;
    g->pollingPreset = pollingPreset;
    g->pollingPosition = pollingPosition;
    return true;
}

bool COutputGroupPresets::getSceneGroup(uint16_t id, SOGSceneGroup& out) const {
    const SOGSceneGroup* g = findSceneGroup(id);
    if (g == nullptr) return false;
    out = *g;
    return true;
}

bool COutputGroupPresets::getPollingSceneGroup(SOGSceneGroup& out) const {
    for (const auto& g : m_sceneGroups) {
        // The first group in list order with bit 0 set wins, even if several have it. With none,
        // out is left as it was.
        if (g.flags & 1) {
            out = g;
            return true;
        }
    }
    return false;
}

void COutputGroupPresets::getSceneGroupIds(uint16_t& count, std::vector<uint16_t>& ids) const {
    count = static_cast<uint16_t>(m_sceneGroups.size());
    ids.clear();
    for (const auto& g : m_sceneGroups) ids.push_back(g.id);
}

// Every entry naming the preset goes, since a list may hold it more than once. kAllIds empties
// each list but keeps the groups themselves with their names and flags.
void COutputGroupPresets::removePresetFromSceneGroups(uint16_t presetId) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& g : m_sceneGroups) {
        if (presetId == kAllIds) {
            g.presets.clear();
            continue;
        }
        std::erase_if(g.presets, [&](const SOGScenePreset& e) { return e.presetId == presetId; });
    }
}

// Removes several presets in one pass over each group. kAllIds is not expanded here, so clearing
// everything goes through removePresetFromSceneGroups.
void COutputGroupPresets::removePresetsFromSceneGroups(const std::vector<uint16_t>& presetIds) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& g : m_sceneGroups) {
        std::erase_if(g.presets, [&](const SOGScenePreset& e) {
            return std::find(presetIds.begin(), presetIds.end(), e.presetId) != presetIds.end();
        });
    }
}
