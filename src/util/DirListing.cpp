/*
 * Reads folders with opendir and readdir into vectors and walks trees over those lists.
 * listDirEntries does the reading for dirEntries and for the walk, which starts in walkDirTree and
 * then alternates between walkEntries and walkBelow, one pair of calls per level. A false from
 * visit travels up through every level and ends the walk.
 */
#include "util/DirListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace {

EDirEntryType typeOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EDirEntryType::File;
    if (S_ISDIR(mode)) return EDirEntryType::Directory;
    if (S_ISLNK(mode)) return EDirEntryType::Link;
    return EDirEntryType::Other;
}

EDirEntryType typeOfEntry(const std::string& dir, const dirent& entry) {
    switch (entry.d_type) {
        case DT_REG: return EDirEntryType::File;
        case DT_DIR: return EDirEntryType::Directory;
        case DT_LNK: return EDirEntryType::Link;
        case DT_UNKNOWN: break;
        default: return EDirEntryType::Other;
    }
    // Where the file system does not tell, the entry is asked itself.
    struct stat st {};
    // lstat keeps a link a Link. An entry that vanished since readdir becomes Other and does not
    // fail the listing.
    if (::lstat((dir + "/" + entry.d_name).c_str(), &st) != 0) return EDirEntryType::Other;
    return typeOfMode(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

using Visit = std::function<bool(const std::string&, const SDirEntry&)>;

bool walkBelow(const std::string& dir, int depth, int maxDepth, const Visit& visit);

bool walkEntries(const std::string& dir, const std::vector<SDirEntry>& entries, int depth, int maxDepth,
                 const Visit& visit) {
    for (const SDirEntry& entry : entries) {
        const std::string path = dir + "/" + entry.name;
        if (!visit(path, entry)) return false;
        // Root's own entries have depth 0. With maxDepth 1, root/a is visited and entered, while
        // the folder root/a/b is visited at depth 1 but not entered.
        if (entry.type == EDirEntryType::Directory && depth < maxDepth && !walkBelow(path, depth + 1, maxDepth, visit))
            return false;
    }
    return true;
}

// The folder is listed and closed before its folders are walked: one is
// open at a time, however deep.
bool walkBelow(const std::string& dir, int depth, int maxDepth, const Visit& visit) {
    std::vector<SDirEntry> entries;
    // True here means carry on; walkEntries would take false as a stop.
    if (!listDirEntries(dir, entries)) return true;  // passed over
    return walkEntries(dir, entries, depth, maxDepth, visit);
}

}  // namespace

bool listDirEntries(const std::string& dir, std::vector<SDirEntry>& entries) {
    entries.clear();
    const std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) return false;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each turn because the lstat in typeOfEntry may have left a value.
        errno = 0;
        const dirent* entry = ::readdir(d.get());
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back(SDirEntry{std::string(name), typeOfEntry(dir, *entry)});
    }
    if (errno != 0) {
        const int error = errno;
        entries.clear();
        errno = error;
        return false;
    }
    return true;
}

std::vector<SDirEntry> dirEntries(const std::string& dir) {
    std::vector<SDirEntry> entries;
    listDirEntries(dir, entries);
    return entries;
}

EDirEntryType followedType(const std::string& path, const SDirEntry& entry) {
    if (entry.type != EDirEntryType::Link) return entry.type;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return EDirEntryType::Other;
    return typeOfMode(st.st_mode);
}

bool walkDirTree(const std::string& root, const Visit& visit, int maxDepth) {
    std::vector<SDirEntry> entries;
    // Root is listed here and not through walkBelow, because an unreadable root must be reported.
    if (!listDirEntries(root, entries)) return false;
    return walkEntries(root, entries, 0, maxDepth, visit);
}
