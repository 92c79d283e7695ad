#pragma once
// The receiving-card parameter files: the names on an inserted USB disk, the
// files kept in the device by 16-bit id (".rcvcmd" in one directory, ".rcvbp"
// in another, at most 32 together), and the state hosts read in block 0x008F:
// import state and progress, the progress of a save into the cards, and the
// busy mark of the one send or save that may run.
//
// The record is the loop's: every change runs there. The folders are listed
// off the loop (listUDisk, listDevice) and what was found is handed to the
// loop, which applies it. Reads are thread-safe: the disk list, the device
// map and the next id are under the recursive mutex, held for one step only;
// the progress values, the import state and the busy mark are atomics. The
// busy mark alone is taken and let go by the file jobs on their threads (one
// atomic test and set).

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/loop/LoopAssert.h"
#include "model/ModelEffects.h"
#include "platform/Locks.h"

class CRcvFileInfo {
public:
    static constexpr size_t kMaxFilesInDevice = 32;
    static constexpr uint16_t kRcvFileInfoBlock = 0x008F;
    static constexpr const char* kRcvCmdExt = ".rcvcmd";
    static constexpr const char* kRcvBpExt = ".rcvbp";
    static constexpr const char* kRcvCmdDir = "/data/local/rcvcmd/";
    static constexpr const char* kRcvBpDir = "/data/local/rcvbp/";

    // Import state.
    static constexpr uint8_t kImportIdle = 1;      // after start-up and after each disk change
    static constexpr uint8_t kImportRunning = 255;
    static constexpr uint8_t kImportEnded = 0;

    CRcvFileInfo() = default;
    ~CRcvFileInfo() = default;
    CRcvFileInfo(const CRcvFileInfo&) = delete;
    CRcvFileInfo& operator=(const CRcvFileInfo&) = delete;

    platform::RecursiveMutex& mutex() const { return m_mutex; }

    // The file kind: the name from its last '.'; empty when there is no '.'
    // or the name starts with it.
    static std::string extensionOf(const std::string& name);
    // The device directory of a kind (resolved under the data root), with its
    // trailing '/'; empty for any other kind.
    static std::string deviceDirOf(const std::string& extension);

    // USB disk: the ".rcvcmd" names of <mount>/rcvcmd, then the ".rcvbp"
    // names of <mount>/rcvbp, listed on the caller's thread (off the loop);
    // found when either held one.
    struct SDiskListing {
        std::vector<std::string> names;
        bool found = false;
    };
    static SDiskListing listUDisk(const std::string& mountPoint);
    // The watcher's reports, on the loop: a mount replaces the disk's list
    // with its listing (a disk reported twice is not listed twice); both reset
    // the import state and upload.
    SModelEffects onUDiskMounted(SDiskListing listing);
    SModelEffects onUDiskRemoved();
    std::vector<std::string> getRcvFileNamesInUdisk() const;
    uint16_t getRcvFileCntInUdisk() const;

    // Device: the names in the device directories, listed off the loop;
    // listed only when both held a file.
    struct SDeviceListing {
        std::vector<std::string> names;
        bool listed = false;
    };
    static SDeviceListing listDevice();
    // Rebuilds the map from a listing at start-up (ids go on from the next
    // id, no limit), on the loop.
    struct SListing {
        bool listed = false;
        SModelEffects effects;  // the block pushes
    };
    SListing loadRcvFileInDevice(const SDeviceListing& listing);
    // Stores a name under the next id; refused when 32 are stored or the name
    // is stored already (it keeps its id).
    bool addRcvFileToDevice(const std::string& name);
    void eraseRcvFile(uint16_t id);
    uint16_t getRcvFileCntInDevice() const;
    // Every stored id, ascending.
    std::vector<uint16_t> getRcvFileIdsInDevice() const;
    bool getRcvFileNameById(uint16_t id, std::string& name) const;
    // Tests: set or clear entries directly.
    void setRcvFile(uint16_t id, const std::string& name);
    void clearRcvFiles();

    uint8_t getImportState() const { return m_importState.load(); }
    void setImportState(uint8_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        m_importState = v;
    }
    uint32_t getImportProgress() const { return m_importProgress.load(); }
    void setImportProgress(uint32_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        m_importProgress = v;
    }
    uint32_t getSaveProgress() const { return m_saveProgress.load(); }
    void setSaveProgress(uint32_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        m_saveProgress = v;
    }
    // One send or save at a time: false when one runs already.
    bool tryBeginSending() {
        uint8_t idle = 0;
        return m_busy.compare_exchange_strong(idle, 1);
    }
    void endSending() { m_busy = 0; }
    bool isSending() const { return m_busy.load() != 0; }

    // The pushes of block 0x008F to every host, as counts (1) and as names (2).
    static SModelEffects uploadRcvFileBlocks();

private:
    mutable platform::RecursiveMutex m_mutex;
    std::vector<std::string> m_rcvFileNameInUdisk;
    std::map<uint16_t, std::string> m_files;
    uint16_t m_nextId = 0;
    std::atomic<uint8_t> m_busy{0};
    std::atomic<uint32_t> m_saveProgress{0};
    std::atomic<uint32_t> m_importProgress{0};
    std::atomic<uint8_t> m_importState{kImportIdle};
};
