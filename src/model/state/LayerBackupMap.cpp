/*
 * Keeps the video and switch state of each layer position in one ordered map under one mutex. A
 * rebuild overwrites the positions of the listed groups and then raises the version, while setting
 * a single entry leaves the version alone. The lookups copy the state out under the lock, so no
 * reference to an entry leaves it.
 */
#include "model/state/LayerBackupMap.h"

#include "core/loop/LoopAssert.h"
#include "model/output_group/OutputGroup.h"
#include "model/output_group/OutputGroupListView.h"

namespace {
constexpr size_t kLayerBackupPositions = 6;
}  // namespace

void CLayerBackupMap::rebuild(const COutputGroupListView& groups) {
    TAMRIK_ASSERT_LOOP_THREAD();
    {
        platform::LockGuard lock(m_mutex);
        for (const COutputGroup* group : groups.all()) {
            if (group == nullptr) continue;
            for (size_t p = 0; p < kLayerBackupPositions; ++p) {
                SOGLayerInfo layer;
                // A position without a video layer gets a default video, so a video it showed
                // earlier cannot be found there again.
                const SVideoId video = group->layers().getOGLayerInfo(p, layer, EOGLayerSourceType_Video)
                                           ? layer.videoId()
                                           : SVideoId{};
                SLayerBackupEntry& entry = m_entries[key(group->identity().getGroupIdx(), p)];
                entry.videoId = video;
                entry.state = 0;
            }
        }
    }
    // Counted after the entries are written, so a reader that sees the new version also finds the
    // rebuilt entries.
    m_version.fetch_add(1);
}

void CLayerBackupMap::set(int32_t key, const SVideoId& video, uint8_t state) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_mutex);
    SLayerBackupEntry& entry = m_entries[key];
    entry.videoId = video;
    entry.state = state;
}

bool CLayerBackupMap::empty() const {
    platform::LockGuard lock(m_mutex);
    return m_entries.empty();
}

bool CLayerBackupMap::findState(int32_t key, const SVideoId& video, uint8_t& state) const {
    platform::LockGuard lock(m_mutex);
    auto it = m_entries.find(key);
    // The video must match too, or a position that has since taken another video would answer with
    // a state that is not that video's.
    if (it != m_entries.end() && it->second.videoId == video) {
        state = it->second.state;
        return true;
    }
    state = kNoState;
    return false;
}

bool CLayerBackupMap::findStateAnyLayer(const SVideoId& video, uint8_t& state) const {
    platform::LockGuard lock(m_mutex);
    for (const auto& [key, entry] : m_entries) {
        if (entry.videoId == video) {
            state = entry.state;
            return true;
        }
    }
    state = kNoState;
    return false;
}
