#include "util/BackUpFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include "platform/Locks.h"
#include <set>
#include <vector>

#include "platform/Log.h"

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

std::map<uint32_t, SBackUpFile> readBackUpFolder(const std::string& dir) {
    std::map<uint32_t, SBackUpFile> backUps;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return backUps;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    // By name, so that of two files with one idx the same one is the backup
    // whatever order the folder lists them in.
    std::sort(names.begin(), names.end());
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
        if (::lstat(path.c_str(), &st) != 0) continue;  // gone since the listing
        if (!S_ISREG(st.st_mode)) {
            passOver(path, "not a regular file");
            continue;
        }
        if (backUps.count(*idx) != 0) {
            passOver(path, "another file carries its idx");
            continue;
        }
        file.path = path;
        file.fileName = fileName;
        file.idx = *idx;
        file.modified = st.st_mtime;
        file.diskBytes = static_cast<uint64_t>(st.st_blocks) * 512;
        backUps.emplace(*idx, std::move(file));
    }
    return backUps;
}

uint64_t backUpFolderDiskBytes(const std::string& dir) {
    uint64_t total = 0;
    for (const auto& [idx, file] : readBackUpFolder(dir)) total += file.diskBytes;
    return total;
}
