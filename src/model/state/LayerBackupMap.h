#pragma once
// Which video each layer position of each output group shows and whether
// input hot backup has switched it to its partner: the map the scaler
// frames read to pick the video a layer really shows. Keyed by group index
// * 6 + layer position (wide enough for every group index). A rebuild from
// the group list puts every position back to state 0 and counts a version,
// so that a reaction can tell the layers were rebuilt since it last looked.
//
// Threads: changed on the loop thread only (asserted in debug builds); the
// lookups are thread-safe. Every access to the entries takes the map's own
// lock for one step, never two at once; the version is an atomic.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

#include "model/output_group/VideoId.h"
#include "platform/Locks.h"
#include "platform/ThreadSafety.h"

class COutputGroupListView;

#pragma pack(push, 1)
struct SLayerBackupEntry {
    SVideoId videoId;
    uint8_t state = 0;
};
#pragma pack(pop)
static_assert(sizeof(SLayerBackupEntry) == 7, "layer-backup entry is 7 bytes");

class CLayerBackupMap {
public:
    // What a layer's state reads when its key and video are not in the map.
    static constexpr uint8_t kNoState = 255;

    static int32_t key(uint8_t groupIdx, size_t position) {
        return static_cast<int32_t>(groupIdx) * 6 + static_cast<int32_t>(position);
    }

    CLayerBackupMap() = default;
    CLayerBackupMap(const CLayerBackupMap&) = delete;
    CLayerBackupMap& operator=(const CLayerBackupMap&) = delete;

    // Every layer position (0 to 5) of every group in the list: the video of
    // its video layer (none for a position without one), state 0; entries of
    // groups the list no longer holds stay. Counts one version. Loop thread.
    void rebuild(const COutputGroupListView& groups);
    // Sets one entry. Loop thread.
    void set(int32_t key, const SVideoId& video, uint8_t state);

    bool empty() const;
    // The state of the entry with this key when it shows this video; false
    // and kNoState when none does.
    bool findState(int32_t key, const SVideoId& video, uint8_t& state) const;
    // The state of the first entry (in key order) showing this video.
    bool findStateAnyLayer(const SVideoId& video, uint8_t& state) const;
    // Rebuilds so far.
    uint32_t version() const { return m_version.load(); }

private:
    mutable platform::Mutex m_mutex;
    std::map<int32_t, SLayerBackupEntry> m_entries GUARDED_BY(m_mutex);
    std::atomic<uint32_t> m_version{0};
};
