/*
 * Packs a folder tree into an archive through the writer functions and unpacks one through the
 * reader functions, with a single handle open at a time. Packing creates the archive, notes its
 * device and inode, walks the tree recursively and then closes; when an add or the close fails,
 * the archive is removed. Unpacking checks the file's signature, asks the reader for the entry
 * count and extracts in index order until the first failure. m_lastResult carries the code of the
 * latest reader or writer step, while the checks made before a handle exists mostly return false
 * without touching it.
 */
#include "util/ZipHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "util/DirListing.h"
#include "util/FileUtils.h"
#include "util/ZipReader.h"
#include "util/ZipWriter.h"

namespace {

bool isDirectoryPath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularPath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks at the path again after creating it, so success means a directory is there now and not
// just that no error was reported.
bool makeDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec && isDirectoryPath(path);
}

// The handle's kind picks the matching close function. A null handle leaves lastResult as it was,
// and nulling the reference makes a second call do nothing.
void closeHandle(SZipHandle*& handle, int& lastResult) {
    if (handle == nullptr) return;
    lastResult = isZipReader(handle) ? zipReaderClose(handle) : zipWriterClose(handle);
    handle = nullptr;
}

}  // namespace

CZipHelper::CZipHelper() : m_handle(nullptr), m_lastResult(0) { std::memset(&m_entry, 0, sizeof(m_entry)); }

// The signature must be at offset 0, so an archive with other bytes in front is refused here
// although CZipReader itself can open one.
bool looksLikeZipFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) return false;
    unsigned char head[4] = {};
    const bool headRead = std::fread(head, 1, sizeof(head), f) == sizeof(head);
    bool longEnough = false;
    if (std::fseek(f, 0, SEEK_END) == 0) longEnough = std::ftell(f) >= 100;
    std::fclose(f);
    return headRead && longEnough && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

// Calls itself for each folder with the grown prefix: "f" in dir "/a" with prefix "x" is stored as
// "x/f" and read from "/a/f". ok remembers a failure, because m_lastResult is overwritten by the
// next add.
bool CZipHelper::addDirectoryTree(const std::string& dir, const std::string& prefix) {
    std::vector<SDirEntry> entries;
    if (!listDirEntries(dir, entries)) return false;
    bool ok = true;
    for (const SDirEntry& entry : entries) {
        const std::string& name = entry.name;
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        const std::string full = dir + "/" + name;
        struct stat lst {};
        if (::lstat(full.c_str(), &lst) != 0) continue;  // vanished meanwhile
        struct stat st = lst;
        if (S_ISLNK(lst.st_mode)) {
            // A link to a file packs the target's content; links to
            // directories are not followed (a link loop would never end)
            // and dangling links are left out.
            if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        // A folder gets an entry of its own before its contents, so an empty one is kept too.
        if (S_ISDIR(st.st_mode)) {
            m_lastResult = zipWriterAddFolder(m_handle, relative.c_str());
            if (m_lastResult != EZipResult_Ok) ok = false;
            if (!addDirectoryTree(full, relative)) ok = false;
        } else if (S_ISREG(st.st_mode)) {
            // For a link, st describes the target, so a link that leads to the archive is skipped
            // as well.
            if (st.st_dev == m_archiveDev && st.st_ino == m_archiveIno) continue;  // the archive itself
            m_lastResult = zipWriterAddFile(m_handle, relative.c_str(), full.c_str());
            if (m_lastResult != EZipResult_Ok) ok = false;
        }
    }
    return ok;
}

bool CZipHelper::zipDir(const std::string& sourceDir, const std::string& zipPath) {
    if (sourceDir.empty() || zipPath.empty()) return false;
    if (!isDirectoryPath(sourceDir)) return false;
    const size_t slash = zipPath.rfind('/');
    if (slash != std::string::npos) {
        // The slash stays in the parent, so "/a.zip" gives "/" and not an empty path.
        const std::string parent = zipPath.substr(0, slash + 1);
        if (!isDirectoryPath(parent) && !makeDirectories(parent)) return false;
    }
    if (injectedFileFault(EFileStep::Write, zipPath) != 0) {
        m_lastResult = EZipResult_WriteError;
        return false;
    }
    m_handle = zipWriterCreate(zipPath.c_str());
    if (m_handle == nullptr) {
        m_lastResult = EZipResult_OpenError;
        return false;
    }
    // Read after the create and before the walk, which compares every regular file with it when
    // the archive lies inside sourceDir.
    struct stat ast {};
    if (::stat(zipPath.c_str(), &ast) == 0) {
        m_archiveDev = ast.st_dev;
        m_archiveIno = ast.st_ino;
    }
    std::string source = sourceDir;
    while (source.size() > 1 && source.back() == '/') source.pop_back();
    const bool added = addDirectoryTree(source, "");
    const int addResult = m_lastResult;
    closeHandle(m_handle, m_lastResult);
    if (!added || m_lastResult != EZipResult_Ok) {
        if (!added && m_lastResult == EZipResult_Ok) m_lastResult = addResult;
        struct stat lst {};
        // Only a regular file is removed; a link or a device at zipPath stays.
        if (::lstat(zipPath.c_str(), &lst) == 0 && S_ISREG(lst.st_mode)) ::unlink(zipPath.c_str());
        return false;
    }
    return isRegularPath(zipPath);
}

bool CZipHelper::unzipFile(const std::string& zipPath, const std::string& targetDir) {
    if (targetDir.empty() || zipPath.empty()) return false;
    if (!isRegularPath(zipPath)) return false;
    if (!isDirectoryPath(targetDir) && !makeDirectories(targetDir)) return false;
    if (!looksLikeZipFile(zipPath)) return false;
    m_handle = zipReaderOpen(zipPath.c_str(), nullptr);
    if (m_handle == nullptr) {
        m_lastResult = EZipResult_OpenError;
        return false;
    }
    m_lastResult = zipReaderSetBaseDir(m_handle, targetDir.c_str());
    if (m_lastResult == EZipResult_Ok) m_lastResult = zipReaderGetEntry(m_handle, -1, &m_entry);
    if (m_lastResult != EZipResult_Ok) {
        // The close result goes elsewhere so that m_lastResult keeps the code of the failure.
        int ignored = 0;
        closeHandle(m_handle, ignored);
        return false;
    }
    // Copied out because the loop reuses m_entry for each entry. Index -1 above asked for the
    // number of entries, not for an entry.
    const int count = m_entry.index;
    for (int i = 0; i < count; ++i) {
        m_lastResult = zipReaderGetEntry(m_handle, i, &m_entry);
        if (m_lastResult == EZipResult_Ok) m_lastResult = zipReaderExtract(m_handle, i, m_entry.name);
        if (m_lastResult != EZipResult_Ok) {
            int ignored = 0;
            closeHandle(m_handle, ignored);
            return false;
        }
    }
    int closeResult = 0;
    closeHandle(m_handle, closeResult);
    return true;
}
