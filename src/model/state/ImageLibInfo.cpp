/*
 * Keeps the record of the image library and of one import transfer in memory. An import runs from
 * startImport, which allocates the buffer, through writeImportData for each piece, to takeImport,
 * which moves the bytes out to the caller; checkImportTimeout drops it when pieces stop coming.
 * The busy flag is separate and is set through setImporting. Many setters return whether something
 * changed or whether the id was found, so the result is not always an error sign.
 */
#include "model/state/ImageLibInfo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "core/loop/LoopThread.h"
#include "platform/Log.h"
#include "platform/Platform.h"

int64_t SImageLibInfo::monotonicUs() const { return m_clock.nowUs(); }

void SImageLibInfo::setClock(SteadyClock clock) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_clock = std::move(clock);
}

std::string SImageLibInfo::storageDir() { return platform::resolvePath("/data/local/imageLibrary"); }

// Once the buffer has moved out, writeImportData refuses further pieces until the next
// startImport. The busy flag is not touched, so the import still counts as running.
SImageLibImport SImageLibInfo::takeImport() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SImageLibImport taken;
    taken.type = m_importType;
    taken.length = m_importLength;
    taken.fileName = std::move(m_importFileName);
    taken.buffer = std::move(m_importBuffer);
    // A moved-from string has an unspecified value, so it is cleared explicitly.
    m_importFileName.clear();
    m_importLength = 0;
    m_importType = 255;
    return taken;
}

bool SImageLibInfo::setLibInfo(const SImageLibState& state) {
    TAMRIK_ASSERT_LOOP_THREAD();
    originImageDirPath = state.originImageDirPath;
    thumbnailImageDirPath = state.thumbnailImageDirPath;
    totalStorageCapacity = state.totalStorageCapacity;
    usedStorageCapacity = state.usedStorageCapacity;
    originImageCount = state.originImageCount;
    // A count of zero empties the image map; with another count the known images stay, and
    // getImageIdList returns nothing while the count and the map differ.
    if (originImageCount == 0) m_images.clear();
    return true;
}

// Directory paths, total capacity, the capacity-valid flag and any import buffer survive this.
void SImageLibInfo::clear() {
    TAMRIK_ASSERT_LOOP_THREAD();
    originImageCount = 0;
    m_images.clear();
    m_usages.clear();
    usedStorageCapacity = 0;
    m_importFileIds.clear();
    m_libStatus = 0;
    m_updateRequests = 0;
    m_updatesDone = 0;
    m_pendingIds.clear();
}

bool SImageLibInfo::setCapacityValid(int32_t valid) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_capacityValid == valid) return false;
    m_capacityValid = valid;
    return true;
}

bool SImageLibInfo::getCapacity(uint64_t& total, uint64_t& used) const {
    if (m_capacityValid == 0) return false;
    total = totalStorageCapacity;
    used = usedStorageCapacity;
    return true;
}

// An unknown capacity counts as exceeded. Filling the storage exactly does too: with 100 in total
// and 60 used, 39 passes and 40 does not.
bool SImageLibInfo::isCapacityExceeded(uint64_t newSize) const {
    if (m_capacityValid == 0) return true;
    // used + newSize >= total, without wrapping round for huge sizes.
    if (usedStorageCapacity >= totalStorageCapacity) return true;
    return newSize >= totalStorageCapacity - usedStorageCapacity;
}

bool SImageLibInfo::setLibStatus(int32_t status) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_libStatus == status) return false;
    m_libStatus = status;
    return true;
}

bool SImageLibInfo::addUpdateRequest() {
    TAMRIK_ASSERT_LOOP_THREAD();
    ++m_updateRequests;
    return true;
}

bool SImageLibInfo::addUpdateDone() {
    TAMRIK_ASSERT_LOOP_THREAD();
    ++m_updatesDone;
    return true;
}

// The counters are 8 bits wide and wrap from 255 to 0 alike, so equality still holds after a wrap.
// With no request made, 0 equals 0 and the update counts as done.
bool SImageLibInfo::isUpdateDone() const { return m_updateRequests.load() == m_updatesDone.load(); }

bool SImageLibInfo::resetUpdateState() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_updateRequests = 0;
    m_updatesDone = 0;
    m_pendingIds.clear();
    return true;
}

bool SImageLibInfo::setPendingIds(const std::vector<int32_t>& ids) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_pendingIds = ids;
    return true;
}

bool SImageLibInfo::addPendingId(int32_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_pendingIds.push_back(id);
    return true;
}

// An id already present keeps its old record. After an insert the count follows the map and
// replaces the one setLibInfo stored: a reported 3 becomes 1 with the first image.
bool SImageLibInfo::addImageInfo(int32_t id, const SImageLibImageInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (!m_images.emplace(id, info).second) return false;
    originImageCount = static_cast<uint16_t>(m_images.size());
    return true;
}

bool SImageLibInfo::deleteImage(int32_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_images.erase(id) == 0) return false;
    originImageCount = static_cast<uint16_t>(m_images.size());
    return true;
}

bool SImageLibInfo::getImageInfo(int32_t id, SImageLibImageInfo& out) const {
    auto it = m_images.find(id);
    if (it == m_images.end()) return false;
    out = it->second;
    return true;
}

// Ids come out in ascending order, the order of the map.
std::vector<int32_t> SImageLibInfo::getImageIdList() const {
    std::vector<int32_t> ids;
    if (originImageCount == 0 || originImageCount != m_images.size()) return ids;
    for (const auto& [id, info] : m_images) ids.push_back(id);
    return ids;
}

// Copies no more than the 32-byte field holds. Null bytes change nothing, yet a known id still
// returns true.
bool SImageLibInfo::setImageRemark(int32_t id, const uint8_t* bytes, uint16_t length) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = m_images.find(id);
    if (it == m_images.end()) return false;
    if (bytes != nullptr) std::memcpy(it->second.remarks, bytes, std::min<size_t>(length, sizeof(it->second.remarks)));
    return true;
}

bool SImageLibInfo::setImageShowName(int32_t id, const uint8_t* bytes, uint16_t length) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = m_images.find(id);
    if (it == m_images.end()) return false;
    if (bytes != nullptr) {
        std::memcpy(it->second.imageShowName, bytes, std::min<size_t>(length, sizeof(it->second.imageShowName)));
    }
    return true;
}

namespace {
// Kinds 1 and 2 have their own slot and every other kind shares slot 0, which keeps the index
// inside the three-element array.
size_t thumbnailSlot(uint8_t kind) { return (kind == 1 || kind == 2) ? kind : 0; }
}  // namespace

bool SImageLibInfo::setImageFileName(int32_t id, uint8_t kind, const std::string& name) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = m_images.find(id);
    if (it == m_images.end()) return false;
    it->second.thumbnailFileNames[thumbnailSlot(kind)] = name;
    return true;
}

std::string SImageLibInfo::getImageFileName(int32_t id, uint8_t kind) const {
    auto it = m_images.find(id);
    return it == m_images.end() ? std::string() : it->second.thumbnailFileNames[thumbnailSlot(kind)];
}

std::string SImageLibInfo::getImageOriginFileName(int32_t id) const {
    auto it = m_images.find(id);
    return it == m_images.end() ? std::string() : it->second.imageFileName;
}

bool SImageLibInfo::setImageUsed(int32_t id, bool used) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = m_images.find(id);
    if (it == m_images.end()) return false;
    const uint8_t value = used ? 1 : 0;
    if ((it->second.used & 1u) == value) return false;
    // Writes the whole byte, so bits 1 to 7 are cleared as well.
    it->second.used = value;
    return true;
}

bool SImageLibInfo::addUsage(const SImageLibUsage& usage) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return m_usages.insert(usage).second;
}

// Does not touch the time stamps: startImport has to set them before the next expiry check, or the
// new import is measured against an old stamp.
bool SImageLibInfo::setImporting(int32_t importing) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_importing == importing) return false;
    m_importing = importing;
    return true;
}

bool SImageLibInfo::startImport(uint8_t type, uint32_t length, const std::string& fileName) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // The previous buffer goes first, so a refused start also ends the earlier transfer's data.
    m_importBuffer.reset();
    if (length > kMaxImportLength) {
        logging::warn("SImageLibInfo/startImport import length {} above the limit {}", length, kMaxImportLength);
        return false;
    }
    // A zero length still gets one byte, since a non-null buffer is what marks a transfer as open.
    // The nothrow form turns a failed allocation into null for the check below.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length == 0 ? 1 : length]);
    if (!buffer) {
        logging::error("SImageLibInfo/startImport no memory for {} bytes", length);
        return false;
    }
    m_importType = type;
    m_importLength = length;
    m_importFileName = fileName;
    m_importBuffer = std::move(buffer);
    m_importStartUs = monotonicUs();
    // The start counts as the first sign of life, so the expiry also covers an import that never
    // gets a piece.
    m_importLastPieceUs = m_importStartUs;
    return true;
}

bool SImageLibInfo::writeImportData(const uint8_t* bytes, uint32_t length, uint32_t offset) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (!m_importBuffer || (length != 0 && bytes == nullptr)) return false;
    // Added in 64 bits, because in 32 bits an offset of 0xFFFFFFFF plus a length of 2 would wrap
    // to 1 and pass.
    if (static_cast<uint64_t>(offset) + length > m_importLength) return false;
    if (length != 0) std::memcpy(m_importBuffer.get() + offset, bytes, length);
    // Only accepted pieces renew the expiry, an empty one included.
    m_importLastPieceUs = monotonicUs();
    return true;
}

bool SImageLibInfo::checkImportTimeout() {
    TAMRIK_ASSERT_LOOP_THREAD();
    return checkImportTimeout(monotonicUs());
}

// True only in the call that ends the import; later calls find the flag at 0 and return false.
// Exactly 30,000,000 µs of silence is still in time, one more is not.
bool SImageLibInfo::checkImportTimeout(int64_t nowUs) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_importing == 0) return false;
    if (nowUs - m_importLastPieceUs <= kImportExpiryUs) return false;
    m_importing = 0;
    m_importBuffer.reset();
    return true;
}

bool SImageLibInfo::freeImportBuffer() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_importBuffer.reset();
    return true;
}

void SImageLibInfo::setImportFileId(const std::string& fileName, int32_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_importFileIds[fileName] = id;
}

int32_t SImageLibInfo::getImportFileId(const std::string& fileName) const {
    auto it = m_importFileIds.find(fileName);
    // 0xffff stands for a file name with no id recorded.
    return it == m_importFileIds.end() ? 0xffff : it->second;
}

// The id matters only while the flag is set: going from (1, 5) to (1, 7) is a change, from (0, 5)
// to (0, 7) is not.
bool SImageLibInfo::setImageInUse(int32_t flag, int32_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (flag == m_imageInUse && (flag == 0 || id == m_inUseImageId)) return false;
    m_imageInUse = flag;
    m_inUseImageId = id;
    return true;
}

void SImageLibInfo::resetImportResult() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_importResult.value = 0;
    m_importResult.state = 255;
    m_importResult.idTable.clear();
}
