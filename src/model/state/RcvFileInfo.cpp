/*
 * Keeps two lists of receiving-card files: the names found on a USB disk, and the files on the
 * device under numeric ids. Scanning and storing are separate: listUDisk and listDevice read
 * folders into a plain listing without touching the lists, and onUDiskMounted and
 * loadRcvFileInDevice then take that listing over on the loop thread. Both lists are guarded by
 * m_mutex, and the getters give out copies. Adding, erasing, setting or clearing single entries
 * returns no uploads, so a caller that wants the change reported must also use
 * uploadRcvFileBlocks.
 */
#include "model/state/RcvFileInfo.h"

#include <algorithm>
#include <limits>

#include "platform/Log.h"
#include "platform/Platform.h"

#include "core/loop/LoopAssert.h"
#include "model/ModelServices.h"
#include "util/FileOperation.h"
#include "platform/Locks.h"

// The dot is part of the result: "a.b.c" gives ".c". A name without a dot, or whose only dot is
// the first character, gives an empty string.
std::string CRcvFileInfo::extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot);
}

// The comparison is exact, case included. An unknown extension gives an empty path, which the
// caller must check before building a file name on it.
std::string CRcvFileInfo::deviceDirOf(const std::string& extension) {
    if (extension == kRcvCmdExt) return platform::resolvePath(kRcvCmdDir);
    if (extension == kRcvBpExt) return platform::resolvePath(kRcvBpDir);
    return {};
}

CRcvFileInfo::SDiskListing CRcvFileInfo::listUDisk(const std::string& mountPoint) {
    SDiskListing listing;
    CFileOperation files;
    const bool cmd = files.GetFileList(mountPoint + "/rcvcmd", listing.names, kRcvCmdExt);
    if (!cmd) {
        logging::info("{} rcvfile CreateRcvbpFileNameVectorInDisk no rcvcmd file", "createRcvFileNameVectorInDisk");
    }
    const bool bp = files.GetFileList(mountPoint + "/rcvbp", listing.names, kRcvBpExt);
    if (!bp) {
        logging::info("{} rcvfile CreateRcvbpFileNameVectorInDisk no rcvbp file", "createRcvFileNameVectorInDisk");
    }
    logging::info("{} rcvfile m_rcvFileNameInUdisk size = {}", "createRcvFileNameVectorInDisk", listing.names.size());
    // One of the two folders is enough for the disk to count as found, whereas listDevice demands
    // that both scans succeed.
    listing.found = cmd || bp;
    return listing;
}

SModelEffects CRcvFileInfo::onUDiskMounted(SDiskListing listing) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // The watcher and the start-up scan may both report the same disk: a
    // new listing replaces the old one instead of doubling it.
    {
        platform::RecursiveLockGuard lock(m_mutex);
        // The lock covers just the swap of the names. It is released before the import state is
        // reset and the uploads are built.
        m_rcvFileNameInUdisk = std::move(listing.names);
    }
    setImportState(kImportIdle);
    setImportProgress(0);
    return uploadRcvFileBlocks();
}

SModelEffects CRcvFileInfo::onUDiskRemoved() {
    TAMRIK_ASSERT_LOOP_THREAD();
    {
        platform::RecursiveLockGuard lock(m_mutex);
        m_rcvFileNameInUdisk.clear();
    }
    setImportState(kImportIdle);
    setImportProgress(0);
    return uploadRcvFileBlocks();
}

std::vector<std::string> CRcvFileInfo::getRcvFileNamesInUdisk() const {
    platform::RecursiveLockGuard lock(m_mutex);
    return m_rcvFileNameInUdisk;
}

uint16_t CRcvFileInfo::getRcvFileCntInUdisk() const {
    platform::RecursiveLockGuard lock(m_mutex);
    // Clamped rather than cut off: 70000 names report 65535, where a bare cast would give 4464.
    return static_cast<uint16_t>(std::min<size_t>(m_rcvFileNameInUdisk.size(), std::numeric_limits<uint16_t>::max()));
}

CRcvFileInfo::SDeviceListing CRcvFileInfo::listDevice() {
    SDeviceListing listing;
    CFileOperation files;
    const bool cmd = files.GetFileList(platform::resolvePath(kRcvCmdDir), listing.names, kRcvCmdExt);
    const bool bp = files.GetFileList(platform::resolvePath(kRcvBpDir), listing.names, kRcvBpExt);
    listing.listed = cmd && bp;
    return listing;
}

// Replaces the whole device list, even when the listing was incomplete; listed is passed back so
// the caller can tell.
CRcvFileInfo::SListing CRcvFileInfo::loadRcvFileInDevice(const SDeviceListing& listing) {
    TAMRIK_ASSERT_LOOP_THREAD();
    {
        platform::RecursiveLockGuard lock(m_mutex);
        m_files.clear();
        logging::info("{} rcvfile in", "loadRcvFileInDevice");
        for (const std::string& name : listing.names) {
            logging::info("{} rcvfile name = {}", "loadRcvFileInDevice", name);
            // m_nextId is not reset by the clear. If three files held ids 1 to 3, a reload of the
            // same files numbers them 4 to 6, so ids fetched before a reload must be fetched
            // again.
            m_files[m_nextId++] = name;
        }
    }
    return {listing.listed, uploadRcvFileBlocks()};
}

// Refuses a file when the list is full or the exact name is already stored, without saying which.
// The checks and the insert share one lock, so no other thread can change the list in between.
bool CRcvFileInfo::addRcvFileToDevice(const std::string& name) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::RecursiveLockGuard lock(m_mutex);
    if (m_files.size() >= kMaxFilesInDevice) return false;
    for (const auto& [id, stored] : m_files) {
        if (stored == name) return false;
    }
    m_files[m_nextId++] = name;
    return true;
}

void CRcvFileInfo::eraseRcvFile(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::RecursiveLockGuard lock(m_mutex);
    m_files.erase(id);
}

uint16_t CRcvFileInfo::getRcvFileCntInDevice() const {
    platform::RecursiveLockGuard lock(m_mutex);
    return static_cast<uint16_t>(m_files.size());
}

std::vector<uint16_t> CRcvFileInfo::getRcvFileIdsInDevice() const {
    platform::RecursiveLockGuard lock(m_mutex);
    std::vector<uint16_t> ids;
    ids.reserve(m_files.size());
    for (const auto& [id, name] : m_files) ids.push_back(id);
    return ids;
}

// name is written only on success; for an unknown id it keeps the caller's value.
bool CRcvFileInfo::getRcvFileNameById(uint16_t id, std::string& name) const {
    platform::RecursiveLockGuard lock(m_mutex);
    auto it = m_files.find(id);
    if (it == m_files.end()) return false;
    name = it->second;
    return true;
}

void CRcvFileInfo::setRcvFile(uint16_t id, const std::string& name) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::RecursiveLockGuard lock(m_mutex);
    // Overwrites the name of a known id and creates the entry for a new one. The size limit and
    // duplicate check of addRcvFileToDevice do not apply here.
    m_files[id] = name;
}

void CRcvFileInfo::clearRcvFiles() {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::RecursiveLockGuard lock(m_mutex);
    m_files.clear();
}

// Builds two requests for the same block, told apart by item 1 and item 2. They are only returned,
// so dropping the result means nothing is uploaded.
SModelEffects CRcvFileInfo::uploadRcvFileBlocks() {
    SModelEffects effects;
    effects.upload({.kind = EUploadKind::RcvFileBlocks, .codes = {kRcvFileInfoBlock}, .item = 1});
    effects.upload({.kind = EUploadKind::RcvFileBlocks, .codes = {kRcvFileInfoBlock}, .item = 2});
    return effects;
}
