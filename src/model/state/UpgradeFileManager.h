#pragma once
// Upgrade files found on USB disks, the parsed upgrade package and the
// per-chip progress of a running upgrade. The USB-disk upgrade work fills
// it; host blocks read it. Thread-safe: every member under one lock.

#include <array>
#include <cstdint>
#include <map>
#include "platform/Locks.h"
#include <string>
#include <vector>
#include "core/loop/LoopAssert.h"

#pragma pack(push, 1)
// One chip entry of a parsed upgrade package.
struct SUpgradeFwRecord {
    uint8_t boardType = 0;
    uint8_t chipType = 0;
    uint8_t chipIdx = 0;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint16_t build = 0;
    uint16_t entryId = 0;
    uint16_t upgradeStatus = 0;
};
#pragma pack(pop)
static_assert(sizeof(SUpgradeFwRecord) == 11, "package chip record is 11 bytes");

// Slot, board type, chip type, chip index, program index.
using ChipUpgradeKey = std::array<int32_t, 5>;

class CUpgradeFileManager {
public:
    static constexpr uint8_t kNoParse = 255;

    CUpgradeFileManager() = default;
    ~CUpgradeFileManager() = default;
    CUpgradeFileManager(const CUpgradeFileManager&) = delete;
    CUpgradeFileManager& operator=(const CUpgradeFileManager&) = delete;

    // Per chip: (result << 16) | percent.
    std::map<ChipUpgradeKey, uint32_t> getChipUpgradeStatus() const { return locked(m_chipStatus); }
    void setChipUpgradeStatus(const ChipUpgradeKey& key, uint32_t value) {
        TAMRIK_ASSERT_LOOP_THREAD();
        platform::LockGuard lock(m_mutex);
        m_chipStatus[key] = value;
    }
    // Before a copy or an import: no copy result, no parse, no chip states.
    void clearUpgradeStatus() {
        TAMRIK_ASSERT_LOOP_THREAD();
        platform::LockGuard lock(m_mutex);
        m_copyResult = 0;
        m_parseResult = kNoParse;
        m_chipStatus.clear();
    }
    // A copy's own results, before its checks; the chips' statuses stay.
    void clearCopyResults() {
        TAMRIK_ASSERT_LOOP_THREAD();
        platform::LockGuard lock(m_mutex);
        m_copyResult = 0;
        m_parseResult = kNoParse;
    }
    void clearChipUpgradeStatus() {
        TAMRIK_ASSERT_LOOP_THREAD();
        platform::LockGuard lock(m_mutex);
        m_chipStatus.clear();
    }
    uint8_t getParseResult() const { return locked(m_parseResult); }
    void setParseResult(uint8_t v) { TAMRIK_ASSERT_LOOP_THREAD(); set(m_parseResult, v); }
    bool isUpgrading() const { return locked(m_upgrading); }
    void setUpgrading(bool v) { TAMRIK_ASSERT_LOOP_THREAD(); set(m_upgrading, v); }
    std::vector<SUpgradeFwRecord> getUpgradeFwInfo() const { return locked(m_fwInfo); }
    void setUpgradeFwInfo(std::vector<SUpgradeFwRecord> v) { TAMRIK_ASSERT_LOOP_THREAD(); set(m_fwInfo, std::move(v)); }

    bool isUDiskInserted() const { return locked(m_uDiskInserted); }
    void setUDiskInserted(bool v) { TAMRIK_ASSERT_LOOP_THREAD(); set(m_uDiskInserted, v); }
    bool hasUpgradeFileInUDisk() const {
        platform::LockGuard lock(m_mutex);
        return !m_fwFiles.empty() || !m_imageFiles.empty();
    }
    uint8_t getUDiskCopyResult() const { return locked(m_copyResult); }
    void setUDiskCopyResult(uint8_t v) { TAMRIK_ASSERT_LOOP_THREAD(); set(m_copyResult, v); }
    std::vector<std::string> getFwFileList() const { return locked(m_fwFiles); }
    std::vector<std::string> getImageFileList() const { return locked(m_imageFiles); }
    void setUDiskFiles(std::vector<std::string> fw, std::vector<std::string> images) {
        TAMRIK_ASSERT_LOOP_THREAD();
        platform::LockGuard lock(m_mutex);
        m_fwFiles = std::move(fw);
        m_imageFiles = std::move(images);
    }

private:
    template <typename T>
    T locked(const T& member) const {
        platform::LockGuard lock(m_mutex);
        return member;
    }
    template <typename T>
    void set(T& member, T value) {
        TAMRIK_ASSERT_LOOP_THREAD();
        platform::LockGuard lock(m_mutex);
        member = std::move(value);
    }

    mutable platform::Mutex m_mutex;
    std::map<ChipUpgradeKey, uint32_t> m_chipStatus;
    uint8_t m_parseResult = kNoParse;
    bool m_upgrading = false;
    std::vector<SUpgradeFwRecord> m_fwInfo;
    bool m_uDiskInserted = false;
    uint8_t m_copyResult = 0;
    std::vector<std::string> m_fwFiles;
    std::vector<std::string> m_imageFiles;
};
