/*
 * Keeps short in-memory lists about package files, guarded by one mutex. Verified and unreadable
 * packages are matched by a fresh stat of the path, so a file that was replaced or rewritten no
 * longer matches its entry. File-system calls run outside the lock, which is held just for the
 * list work. Full lists drop their oldest entry at the front.
 */
#include "params/package/PackageMemory.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/Log.h"
#include "util/FileUtils.h"

namespace parampackage {

// Fails for a missing path and for anything but a regular file, so callers then record nothing or
// answer false. Times are joined into nanoseconds: 2 s and 5 ns give 2000000005.
bool CPackageMemory::identityOf(const std::string& path, SIdentity& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out = {path,
           st.st_dev,
           st.st_ino,
           st.st_size,
           int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
           int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    return true;
}

void CPackageMemory::rememberVerified(const std::string& path) {
    SIdentity id;
    if (!identityOf(path, id)) return;
    platform::LockGuard lock(m_mutex);
    if (m_verified.size() >= 4) m_verified.erase(m_verified.begin());
    m_verified.push_back(id);
}

bool CPackageMemory::wasVerified(const std::string& path) const {
    SIdentity id;
    if (!identityOf(path, id)) return false;
    platform::LockGuard lock(m_mutex);
    return std::find(m_verified.begin(), m_verified.end(), id) != m_verified.end();
}

void CPackageMemory::rememberUnreadable(const std::string& path) {
    SIdentity id;
    if (!identityOf(path, id)) return;
    platform::LockGuard lock(m_mutex);
    // A known package returns early, so repeated failures of one file do not push others out of
    // the 16 places.
    if (std::find(m_unreadable.begin(), m_unreadable.end(), id) != m_unreadable.end()) return;
    if (m_unreadable.size() >= 16) m_unreadable.erase(m_unreadable.begin());
    m_unreadable.push_back(id);
}

bool CPackageMemory::isUnreadable(const std::string& path) const {
    SIdentity id;
    if (!identityOf(path, id)) return false;
    platform::LockGuard lock(m_mutex);
    return std::find(m_unreadable.begin(), m_unreadable.end(), id) != m_unreadable.end();
}

void CPackageMemory::keepUntilSaved(const std::vector<std::string>& unloadedFiles,
                                    const std::vector<std::string>& packages) {
    size_t kept = 0;
    {
        platform::LockGuard lock(m_mutex);
        m_unsavedFiles = unloadedFiles;
        // Without unloaded files there is nothing to wait for, so the packages passed in are
        // ignored.
        m_keptUntilSaved = unloadedFiles.empty() ? std::vector<std::string>() : packages;
        kept = m_keptUntilSaved.size();
    }
    if (unloadedFiles.empty()) return;
    logging::warn("{}: {} file(s) did not load; {} older package(s) are kept until they are saved anew",
                  "keepPackagesUntilSaved", unloadedFiles.size(), kept);
}

std::vector<std::string> CPackageMemory::keptForUnsaved(const std::string& workDir) {
    std::vector<std::string> files;
    {
        platform::LockGuard lock(m_mutex);
        if (m_unsavedFiles.empty()) return {};
        files = m_unsavedFiles;
    }
    // The working directory is looked at without the lock held.
    std::vector<std::string> saved;
    for (const std::string& file : files) {
        // A file counts as saved once it is gone from the working directory.
        if (!isRegularFile(workDir + "/" + file)) saved.push_back(file);
    }
    bool allSaved = false;
    std::vector<std::string> kept;
    {
        platform::LockGuard lock(m_mutex);
        // The lock was released during the look-up, so the list may have been emptied or replaced.
        // For the same reason the erase below removes just the names found gone, not the whole
        // list.
        if (m_unsavedFiles.empty()) return {};
        std::erase_if(m_unsavedFiles, [&](const std::string& file) {
            return std::find(saved.begin(), saved.end(), file) != saved.end();
        });
        if (m_unsavedFiles.empty()) {
            allSaved = true;
            m_keptUntilSaved.clear();
        }
        // Copied after the clear above: with files a and b pending, a gone still returns the
        // packages, and b gone as well returns none.
        kept = m_keptUntilSaved;
    }
    if (allSaved) {
        logging::info("{}: every file that did not load at start-up is saved anew; older packages are pruned again",
                      "packParamDir");
    }
    return kept;
}

bool CPackageMemory::firstTellOfForeign(const std::string& path) {
    platform::LockGuard lock(m_mutex);
    if (std::find(m_toldForeign.begin(), m_toldForeign.end(), path) != m_toldForeign.end()) return false;
    // A name pushed out here counts as new if it is met again.
    if (m_toldForeign.size() >= 64) m_toldForeign.erase(m_toldForeign.begin());
    m_toldForeign.push_back(path);
    return true;
}

}  // namespace parampackage
