// Read-only lookups of input hot backup: the partner of a video and the
// per-layer backup states the FPGA reported.

#include "model/DeviceModel.h"
#include "core/loop/LoopThread.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "platform/Locks.h"

namespace {

// Finds the other half of a pair from either side; the first matching pair in list order wins. It
// does not look at the pair's enable flag, and leaves partner untouched when it returns false.
bool partnerIn(const std::vector<SInputHotBackupInfo>& pairs, const SVideoId& video, SVideoId& partner) {
    for (const SInputHotBackupInfo& pair : pairs) {
        if (pair.backup == video) {
            partner = pair.master;
            return true;
        }
        if (pair.master == video) {
            partner = pair.backup;
            return true;
        }
    }
    return false;
}

}  // namespace

bool CDeviceSimulatorHelper::setLayerBackupEntry(int32_t key, const SVideoId& video, uint8_t state) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_layerBackupMutex);
    // Creates the entry if the key is new. The reference is used only while the lock is held.
    SLayerBackupEntry& entry = m_layerBackupMap[key];
    entry.videoId = video;
    entry.state = state;
    return true;
}

bool CDeviceSimulatorHelper::hasLayerBackupMap() const {
    platform::LockGuard lock(m_layerBackupMutex);
    return !m_layerBackupMap.empty();
}

bool CDeviceSimulatorHelper::findLayerBackupState(int32_t key, const SVideoId& video, uint8_t& state) const {
    platform::LockGuard lock(m_layerBackupMutex);
    auto it = m_layerBackupMap.find(key);
    if (it != m_layerBackupMap.end() && it->second.videoId == video) {
        state = it->second.state;
        return true;
    }
    // A miss still writes the output, so the caller never reads a stale state.
    state = 255;
    return false;
}

bool CDeviceSimulatorHelper::findLayerBackupStateAnyLayer(const SVideoId& video, uint8_t& state) const {
    platform::LockGuard lock(m_layerBackupMutex);
    for (const auto& [key, entry] : m_layerBackupMap) {
        if (entry.videoId == video) {
            state = entry.state;
            return true;
        }
    }
    state = 255;
    return false;
}

bool CDeviceSimulatorHelper::findHotBackupEnable(const SVideoId& video) const {
    const auto [globalEnable, pairs] = m_basicData.getInputHotBackupInfo();
    if (globalEnable == 0) return false;
    for (const SInputHotBackupInfo& pair : pairs) {
        // A disabled pair does not end the search: the video counts as enabled if a later pair
        // holds it with its flag set.
        if (pair.ihbInfo_enable != 0 && (pair.master == video || pair.backup == video)) return true;
    }
    return false;
}

// Needs the global enable but not the pair's own flag; a caller that cares about that flag must
// ask findHotBackupEnable as well.
bool CDeviceSimulatorHelper::findHotBackupVideoInfo(const SVideoId& video, SVideoId& partner) const {
    const auto [globalEnable, pairs] = m_basicData.getInputHotBackupInfo();
    return globalEnable != 0 && partnerIn(pairs, video, partner);
}

// Skips both the global enable and the pair flags, so a pair is still recognised after hot backup
// is turned off.
bool CDeviceSimulatorHelper::findHotBackupVideoInfoIgnoreEnable(const SVideoId& video, SVideoId& partner) const {
    return partnerIn(m_basicData.getInputHotBackupInfo().second, video, partner);
}
