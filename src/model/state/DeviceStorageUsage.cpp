// Storage figures of the hardware health: manual backups and the image library.
#include <algorithm>

#include "core/loop/LoopThread.h"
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

SStorageUsage& CDeviceMonitoringInfo::storageEntry(uint8_t kind) {
    // The figures belong to the loop, which copies them for block 0x0089.
    TAMRIK_ASSERT_LOOP_THREAD();
    auto [it, created] = m_storageUsage.try_emplace(kind);
    if (created) it->second.total = 10240;
    return it->second;
}

void CDeviceMonitoringInfo::updateBackUpStorageUsage() { setBackUpStorageBytes(measureBackUpBytes()); }

std::optional<uint64_t> CDeviceMonitoringInfo::measureBackUpBytes() {
    // What the listed backups hold on disk: a link or a sparse file counts for
    // what it really takes, nothing else in the folder counts.
    return backUpFolderDiskBytes(CConfigure().getManualBackUpDir());
}

void CDeviceMonitoringInfo::setBackUpStorageBytes(std::optional<uint64_t> bytes) {
    SStorageUsage& entry = storageEntry(kStorageManualBackUp);
    // A folder that could not be read keeps the last figure.
    if (bytes) entry.used = bytesToTenthMiB(*bytes);
    settleRemaining(entry);
}

void CDeviceMonitoringInfo::updateImageLibStorageUsage(const SImageLibInfo& imageLib) {
    SStorageUsage& entry = storageEntry(kStorageImageLib);
    uint64_t total = 0;
    uint64_t used = 0;
    if (imageLib.getCapacity(total, used)) {
        entry.total = bytesToTenthMiB(total);
        entry.used = bytesToTenthMiB(used);
    } else {
        entry.total = 0;
        entry.used = 0;
    }
    settleRemaining(entry);
}

uint32_t CDeviceMonitoringInfo::getBackUpRemainSize() {
    // A missing entry is made here, all zero: a write, on the loop as well.
    TAMRIK_ASSERT_LOOP_THREAD();
    const SStorageUsage& entry = m_storageUsage[kStorageManualBackUp];
    return static_cast<uint32_t>((static_cast<uint64_t>(entry.remaining) << 18) / 25);
}

int32_t CDeviceMonitoringInfo::getManualBackUpFileCount() const {
    const std::optional<BackUpFiles> backUps = readBackUpFolder(CConfigure().getManualBackUpDir());
    return backUps ? static_cast<int32_t>(backUps->size()) : -1;
}
