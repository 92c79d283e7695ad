// Storage figures of the hardware health: manual backups and the image library.
#include <algorithm>

#include "model/state/DeviceMonitoringInfo.h"
#include "model/state/ImageLibInfo.h"
#include "util/BackUpFolder.h"
#include "util/Configure.h"
#include "util/FileUtils.h"

namespace {

void settleRemaining(SStorageUsage& entry) {
    const uint16_t total = entry.total;  // packed fields: read by value
    const uint16_t used = entry.used;
    entry.remaining = static_cast<uint16_t>(std::max(total, used) - used);
    entry.valid = 1;
}

}  // namespace

void CDeviceMonitoringInfo::updateStorageUsage(const SImageLibInfo& imageLib) {
    updateBackUpStorageUsage();
    updateImageLibStorageUsage(imageLib);
}

void CDeviceMonitoringInfo::updateBackUpStorageUsage() {
    auto [it, created] = m_storageUsage.try_emplace(kStorageManualBackUp);
    if (created) it->second.total = 10240;
    // What the listed backups hold on disk: a link or a sparse file counts for
    // what it really takes, nothing else in the folder counts.
    // A folder that could not be read keeps the last figure.
    if (const std::optional<uint64_t> bytes = backUpFolderDiskBytes(CConfigure().getManualBackUpDir())) {
        it->second.used = bytesToTenthMiB(*bytes);
    }
    settleRemaining(it->second);
}

void CDeviceMonitoringInfo::updateImageLibStorageUsage(const SImageLibInfo& imageLib) {
    auto [it, created] = m_storageUsage.try_emplace(kStorageImageLib);
    if (created) it->second.total = 10240;
    uint64_t total = 0;
    uint64_t used = 0;
    if (imageLib.getCapacity(total, used)) {
        it->second.total = bytesToTenthMiB(total);
        it->second.used = bytesToTenthMiB(used);
    } else {
        it->second.total = 0;
        it->second.used = 0;
    }
    settleRemaining(it->second);
}

uint32_t CDeviceMonitoringInfo::getBackUpRemainSize() {
    const SStorageUsage& entry = m_storageUsage[kStorageManualBackUp];
    return static_cast<uint32_t>((static_cast<uint64_t>(entry.remaining) << 18) / 25);
}

int32_t CDeviceMonitoringInfo::getManualBackUpFileCount() const {
    const std::optional<BackUpFiles> backUps = readBackUpFolder(CConfigure().getManualBackUpDir());
    return backUps ? static_cast<int32_t>(backUps->size()) : -1;
}
