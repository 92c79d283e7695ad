/*
 * Finds a video among the device record's input hot-backup pairs, either as master or as backup.
 * Both partner lookups run the same first-match scan and differ only in the global switch.
 */
#include "model/state/HotBackupPairs.h"

#include <vector>

#include "model/state/BasicData.h"

namespace {

// The partner is written only on a match. A pair's own ihbInfo_enable is not looked at here,
// unlike in findHotBackupEnable.
bool hotBackupPartnerIn(const std::vector<SInputHotBackupInfo>& pairs, const SVideoId& video, SVideoId& partner) {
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

bool findHotBackupEnable(const CBasicData& device, const SVideoId& video) {
    const auto [globalEnable, pairs] = device.getInputHotBackupInfo();
    if (globalEnable == 0) return false;
    for (const SInputHotBackupInfo& pair : pairs) {
        // A disabled pair does not end the search; a later enabled one may still name the video.
        if (pair.ihbInfo_enable != 0 && (pair.master == video || pair.backup == video)) return true;
    }
    return false;
}

bool findHotBackupVideoInfo(const CBasicData& device, const SVideoId& video, SVideoId& partner) {
    const auto [globalEnable, pairs] = device.getInputHotBackupInfo();
    return globalEnable != 0 && hotBackupPartnerIn(pairs, video, partner);
}

bool findHotBackupVideoInfoIgnoreEnable(const CBasicData& device, const SVideoId& video, SVideoId& partner) {
    return hotBackupPartnerIn(device.getInputHotBackupInfo().second, video, partner);
}
