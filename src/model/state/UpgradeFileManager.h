#pragma once
// Upgrade files found on USB disks and their copies. Its contents arrive with
// the USB-disk upgrade work; for now it is only held by the run-time state.
// Used by the thread of that work only.

class CUpgradeFileManager {
public:
    CUpgradeFileManager() = default;
    ~CUpgradeFileManager() = default;
    CUpgradeFileManager(const CUpgradeFileManager&) = delete;
    CUpgradeFileManager& operator=(const CUpgradeFileManager&) = delete;
};
