#pragma once
// The device's view of the image library that the peer application keeps on
// disk: capacities, images, usages, the one import transfer in progress, the
// export packing state and the id table of the last import.
//
// Threads: the two update counters are atomic; every other member is used by
// one side at a time of the import and refresh protocols (host commands on the
// loop or UDP thread, jobs on workers, peer answers on the peer thread).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>
#include "core/loop/LoopAssert.h"
#include "platform/SteadyClock.h"

#pragma pack(push, 1)
struct SImageLibImageHead {
    int32_t imageId = 0;
    uint8_t imageType = 0;
    uint8_t used = 0;  // bit 0: a preset scene or output group uses the image
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t size = 0;
    uint8_t bitDepth = 0;
    uint8_t colorSpace = 0;
    uint8_t colorGamut = 0;
    char remarks[32] = {};
    char imageShowName[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(SImageLibImageHead) == 81, "image head block is 81 bytes");

struct SImageLibImageInfo : SImageLibImageHead {
    std::string imageFileName;
    std::string thumbnailFileNames[3];
};

struct SImageLibUsage {
    uint32_t imageId = 0;
    std::string usage;
    uint32_t usageKey = 0;
    bool operator<(const SImageLibUsage& o) const {
        return std::tie(imageId, usage, usageKey) < std::tie(o.imageId, o.usage, o.usageKey);
    }
};

struct SImageLibImportResult {
    uint32_t value = 0;
    uint32_t state = 255;  // 255: no result
    std::vector<std::pair<int32_t, int32_t>> idTable;  // old id -> new id
};

// What the peer reports about the library as a whole.
struct SImageLibState {
    std::string originImageDirPath;
    std::string thumbnailImageDirPath;
    uint64_t totalStorageCapacity = 0;
    uint64_t usedStorageCapacity = 0;
    uint16_t originImageCount = 0;
};

// An import's collected bytes, moved out of the record for the job that
// writes them, so that a later notice cannot free or replace them.
struct SImageLibImport {
    uint8_t type = 255;
    uint32_t length = 0;
    std::string fileName;
    std::unique_ptr<uint8_t[]> buffer;
};

class SImageLibInfo {
public:
    // An import that receives nothing for this long is given up.
    static constexpr int64_t kImportExpiryUs = 30LL * 1000 * 1000;
    // No single import is buffered beyond this, whatever capacity the peer reports.
    static constexpr uint32_t kMaxImportLength = 256u * 1024 * 1024;

    // The storage the device gives the image library ("/data/local/imageLibrary",
    // under the data root in development mode): the peer's directories are
    // taken, and library files opened, only inside it.
    static std::string storageDir();

    SImageLibInfo() = default;
    ~SImageLibInfo() = default;
    SImageLibInfo(const SImageLibInfo&) = delete;
    SImageLibInfo& operator=(const SImageLibInfo&) = delete;

    // Library state.
    bool setLibInfo(const SImageLibState& state);
    void clear();
    bool setCapacityValid(int32_t valid);
    int32_t isCapacityValid() const { return m_capacityValid; }
    bool getCapacity(uint64_t& total, uint64_t& used) const;
    bool isCapacityExceeded(uint64_t newSize) const;
    bool setLibStatus(int32_t status);
    int32_t getLibStatus() const { return m_libStatus; }
    bool addUpdateRequest();
    bool addUpdateDone();
    bool isUpdateDone() const;
    bool resetUpdateState();
    bool setPendingIds(const std::vector<int32_t>& ids);
    bool addPendingId(int32_t id);
    std::vector<int32_t> getPendingIds() const { return m_pendingIds; }
    uint16_t getOriginImageCount() const { return originImageCount; }

    // Images.
    bool addImageInfo(int32_t id, const SImageLibImageInfo& info);
    bool deleteImage(int32_t id);
    bool hasImage(int32_t id) const { return m_images.count(id) != 0; }
    bool getImageInfo(int32_t id, SImageLibImageInfo& out) const;
    std::vector<int32_t> getImageIdList() const;
    bool setImageRemark(int32_t id, const uint8_t* bytes, uint16_t length);
    bool setImageShowName(int32_t id, const uint8_t* bytes, uint16_t length);
    bool setImageFileName(int32_t id, uint8_t kind, const std::string& name);
    std::string getImageFileName(int32_t id, uint8_t kind) const;
    std::string getImageOriginFileName(int32_t id) const;
    bool setImageUsed(int32_t id, bool used);
    bool addUsage(const SImageLibUsage& usage);
    std::string getOriginDirPath() const { return originImageDirPath; }
    std::string getThumbnailDirPath() const { return thumbnailImageDirPath; }

    // Import transfer. The expiry counts from the last piece received, so an
    // import that is still being fed stays busy however long it takes.
    bool setImporting(int32_t importing);
    int32_t isImporting() const { return m_importing; }
    // False, with nothing allocated, when the length is above kMaxImportLength
    // or the buffer cannot be had.
    bool startImport(uint8_t type, uint32_t length, const std::string& fileName);
    bool writeImportData(const uint8_t* bytes, uint32_t length, uint32_t offset);
    bool checkImportTimeout();
    bool checkImportTimeout(int64_t nowUs);  // nowUs on the monotonic microsecond clock
    bool freeImportBuffer();
    SImageLibImport takeImport();
    uint32_t getImportLength() const { return m_importLength; }
    const uint8_t* getImportBuffer() const { return m_importBuffer.get(); }
    void setImportFileId(const std::string& fileName, int32_t id);
    int32_t getImportFileId(const std::string& fileName) const;

    // Read-out, export, import result.
    bool setImageInUse(int32_t flag, int32_t id);
    bool isImageInUse(int32_t id) const { return m_imageInUse != 0 && m_inUseImageId == id; }
    int32_t getImageInUse() const { return m_imageInUse; }
    void setPackZipState(int32_t state) { TAMRIK_ASSERT_LOOP_THREAD(); m_packZipState = state; }
    int32_t getPackZipState() const { return m_packZipState; }
    void setExportZipPath(const std::string& path) { TAMRIK_ASSERT_LOOP_THREAD(); m_exportZipPath = path; }
    void clearExportZipPath() { m_exportZipPath.clear(); }
    std::string getExportZipPath() const { return m_exportZipPath; }
    void resetImportResult();
    void setImportResult(const SImageLibImportResult& result) { TAMRIK_ASSERT_LOOP_THREAD(); m_importResult = result; }
    const SImageLibImportResult& getImportResult() const { return m_importResult; }

    // The monotonic microsecond clock the import stamps use; tests hand the
    // record a manual clock (a default one: the steady clock again).
    int64_t monotonicUs() const;
    void setClock(SteadyClock clock);

private:
    SteadyClock m_clock;
    std::string m_exportZipPath;
    std::string originImageDirPath;
    std::string thumbnailImageDirPath;
    uint64_t totalStorageCapacity = 1073741824ULL;
    uint64_t usedStorageCapacity = 0;
    uint16_t originImageCount = 0;
    std::map<int32_t, SImageLibImageInfo> m_images;
    std::set<SImageLibUsage> m_usages;
    SImageLibImportResult m_importResult;
    int32_t m_capacityValid = 0;
    int32_t m_libStatus = 0;
    std::atomic<uint8_t> m_updateRequests{0};
    std::atomic<uint8_t> m_updatesDone{0};
    std::vector<int32_t> m_pendingIds;
    int32_t m_importing = 0;
    uint8_t m_importType = 255;
    uint32_t m_importLength = 0;
    std::string m_importFileName;
    std::unique_ptr<uint8_t[]> m_importBuffer;
    int64_t m_importStartUs = 0;
    int64_t m_importLastPieceUs = 0;  // last notice or piece; the expiry counts from here
    int32_t m_imageInUse = 0;
    int32_t m_inUseImageId = 0;
    int32_t m_packZipState = 0;
    std::unordered_map<std::string, int32_t> m_importFileIds;
};
