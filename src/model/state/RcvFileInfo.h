#pragma once
// The receiving-card parameter files: those on an inserted USB disk, those
// kept in the device by id, and the progress of an import or of a save into
// the receiving cards. The receiving-card file work fills it; host blocks
// read it. The file list is under the recursive mutex, the progress values
// are atomics.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CRcvFileInfo {
public:
    static constexpr size_t kMaxFilesInDevice = 32;

    CRcvFileInfo() = default;
    ~CRcvFileInfo() = default;
    CRcvFileInfo(const CRcvFileInfo&) = delete;
    CRcvFileInfo& operator=(const CRcvFileInfo&) = delete;

    std::recursive_mutex& mutex() { return m_mutex; }

    uint16_t getRcvFileCntInUdisk() const { return m_filesInUdisk.load(); }
    void setRcvFileCntInUdisk(uint16_t n) { m_filesInUdisk = n; }
    uint16_t getRcvFileCntInDevice() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return static_cast<uint16_t>(std::min(m_files.size(), kMaxFilesInDevice));
    }
    // Ids of the files kept in the device, in id order.
    std::vector<uint16_t> getRcvFileIdsInDevice() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        std::vector<uint16_t> ids;
        for (const auto& [id, name] : m_files) {
            if (ids.size() == kMaxFilesInDevice) break;
            ids.push_back(id);
        }
        return ids;
    }
    bool getRcvFileNameById(uint16_t id, std::string& name) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = m_files.find(id);
        if (it == m_files.end()) return false;
        name = it->second;
        return true;
    }
    void setRcvFile(uint16_t id, const std::string& name) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_files[id] = name;
    }
    void clearRcvFiles() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_files.clear();
    }

    // 255 while an import from the USB disk runs.
    uint8_t getImportState() const { return m_importState.load(); }
    void setImportState(uint8_t v) { m_importState = v; }
    uint8_t getImportProgress() const { return m_importProgress.load(); }
    void setImportProgress(uint8_t v) { m_importProgress = v; }
    uint8_t getSaveProgress() const { return m_saveProgress.load(); }
    void setSaveProgress(uint8_t v) { m_saveProgress = v; }
    bool isSending() const { return m_sending.load(); }
    void setSending(bool v) { m_sending = v; }

private:
    std::recursive_mutex m_mutex;
    std::map<uint16_t, std::string> m_files;
    std::atomic<uint16_t> m_filesInUdisk{0};
    std::atomic<uint8_t> m_importState{0};
    std::atomic<uint8_t> m_importProgress{0};
    std::atomic<uint8_t> m_saveProgress{0};
    std::atomic<bool> m_sending{false};
};
