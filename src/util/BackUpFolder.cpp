#include "util/BackUpFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include "platform/Locks.h"
#include <set>
#include <vector>

#include "platform/Log.h"
#include "util/DirListing.h"
#include "util/FileUtils.h"

namespace {

constexpr std::string_view kIdxMark = "_idx";
constexpr std::string_view kZipEnd = ".zip";
// Digits enough for kMaxBackUpIdx with room for leading zeros.
constexpr size_t kMaxIdxDigits = 16;
// Names remembered as passed over, so each is logged once.
constexpr size_t kMaxNamesRemembered = 4096;

// One line per passed-over file for the life of the process.
void passOver(const std::string& path, const char* why) {
    static platform::Mutex mutex;
    static std::set<std::string> logged;
    {
        platform::LockGuard lock(mutex);
        if (logged.size() >= kMaxNamesRemembered || !logged.insert(path).second) return;
    }
    logging::warn("backup folder: {} is not a backup ({}), passed over and kept", path, why);
}

}  // namespace

std::optional<uint32_t> backUpIdxOfName(const std::string& fileName, std::string* name) {
    if (!fileName.ends_with(kZipEnd)) return std::nullopt;
    const std::string_view stem(fileName.data(), fileName.size() - kZipEnd.size());
    const size_t mark = stem.rfind(kIdxMark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string_view digits = stem.substr(mark + kIdxMark.size());
    if (digits.empty() || digits.size() > kMaxIdxDigits) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > kMaxBackUpIdx) return std::nullopt;
    if (name != nullptr) *name = std::string(stem.substr(0, mark));
    return static_cast<uint32_t>(value);
}

namespace {

// Of two files with one idx, the one written first; a rename changes neither key.
bool writtenBefore(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
    if (a.st_mtim.tv_nsec != b.st_mtim.tv_nsec) return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
    return a.st_ino < b.st_ino;
}

std::optional<BackUpFiles> unreadable(const std::string& dir, const std::string& what, int error) {
    logging::error("backup folder: {} could not be read ({}: {})", dir, what, std::strerror(error));
    errno = error;
    return std::nullopt;
}

}  // namespace

std::optional<BackUpFiles> readBackUpFolder(const std::string& dir) {
    BackUpFiles backUps;
    if (const int injected = injectedFileFault(EFileStep::List, dir); injected != 0) {
        return unreadable(dir, "opendir", injected);
    }
    std::vector<SDirEntry> entries;
    if (!listDirEntries(dir, entries)) {
        // Not made yet: no backups. Anything else is a folder we could not read.
        if (errno == ENOENT) return backUps;
        return unreadable(dir, "opendir", errno);
    }
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (SDirEntry& entry : entries) names.push_back(std::move(entry.name));
    std::sort(names.begin(), names.end());
    std::map<uint32_t, struct stat> kept;
    std::vector<std::string> others;  // files of a shared idx that are not its backup
    for (const std::string& fileName : names) {
        // The service's own copies under way begin with a dot; they are nobody's backup yet.
        if (fileName.starts_with('.')) continue;
        const std::string path = dir + "/" + fileName;
        SBackUpFile file;
        const std::optional<uint32_t> idx = backUpIdxOfName(fileName, &file.name);
        if (!idx) {
            passOver(path, "its name carries no idx within the bound");
            continue;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // gone since the listing
            return unreadable(dir, "lstat " + fileName, errno);
        }
        if (!S_ISREG(st.st_mode)) {
            passOver(path, "not a regular file");
            continue;
        }
        const auto held = kept.find(*idx);
        if (held != kept.end()) {
            if (!writtenBefore(st, held->second)) {
                others.push_back(path);
                continue;
            }
            others.push_back(backUps.at(*idx).path);
        }
        file.path = path;
        file.fileName = fileName;
        file.idx = *idx;
        file.modified = st.st_mtime;
        file.diskBytes = static_cast<uint64_t>(st.st_blocks) * 512;
        kept[*idx] = st;
        backUps[*idx] = std::move(file);
    }
    for (const std::string& path : others) passOver(path, "another file carries its idx");
    return backUps;
}

std::optional<uint64_t> backUpFolderDiskBytes(const std::string& dir) {
    const std::optional<BackUpFiles> backUps = readBackUpFolder(dir);
    if (!backUps) return std::nullopt;
    uint64_t total = 0;
    for (const auto& [idx, file] : *backUps) total += file.diskBytes;
    return total;
}
