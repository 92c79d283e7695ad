#include "util/TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Log.h"
#include "util/FileUtils.h"

namespace filetree {

namespace {

// The folder open now, walked down from the tree's top by the names below.
class CTreeWalk {
public:
    explicit CTreeWalk(std::string top) : m_top(std::move(top)), m_here(m_top) {}
    ~CTreeWalk() {
        if (m_dir != nullptr) ::closedir(m_dir);
    }
    CTreeWalk(const CTreeWalk&) = delete;
    CTreeWalk& operator=(const CTreeWalk&) = delete;

    bool run() {
        if (!openAt(AT_FDCWD, m_top.c_str(), O_NOFOLLOW)) return fail("");
        for (;;) {
            std::string folder;
            if (!removeFilesFindFolder(folder)) return false;
            if (!folder.empty()) {
                if (!openAt(::dirfd(m_dir), folder.c_str(), O_NOFOLLOW)) return fail(folder);
                m_down.push_back(folder);
                m_here += "/" + folder;
                continue;
            }
            if (m_down.empty()) break;
            // Empty: up to its parent, which removes it.
            if (!openAt(::dirfd(m_dir), "..", 0)) return fail("..");
            const std::string emptied = m_down.back();
            m_down.pop_back();
            m_here.resize(m_here.size() - emptied.size() - 1);
            if (!removeEntry(emptied.c_str(), AT_REMOVEDIR)) return fail(emptied);
        }
        ::closedir(m_dir);
        m_dir = nullptr;
        if (injectedFileFault(EFileStep::Remove, m_top) != 0 || (::rmdir(m_top.c_str()) != 0 && errno != ENOENT))
            return fail("");
        return true;
    }

    // Where the walk failed.
    const std::string& failedAt() const { return m_failedAt; }

private:
    // Opens name (relative to at) as the folder of the walk, closing the
    // one before: one descriptor held, two for a moment.
    bool openAt(int at, const char* name, int flags) {
        const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
        if (fd < 0) return false;
        DIR* next = ::fdopendir(fd);
        if (next == nullptr) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        if (m_dir != nullptr) ::closedir(m_dir);
        m_dir = next;
        return true;
    }

    // One pass over the folder: its files and links go; the first folder
    // found is named (empty: none left).
    bool removeFilesFindFolder(std::string& folder) {
        ::rewinddir(m_dir);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(m_dir);
            if (entry == nullptr) return errno == 0 || fail("");
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(m_dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;
                    return fail(name);
                }
                isFolder = S_ISDIR(st.st_mode);
            }
            if (isFolder) {
                folder = name;
                return true;
            }
            if (!removeEntry(name, 0)) return fail(name);
        }
    }

    // Removes an entry of the open folder (gone already counts); a fault a
    // test injects for its path fails it.
    bool removeEntry(const char* name, int flags) {
        if (injectedFileFault(EFileStep::Remove, m_here + "/" + name) != 0) return false;
        return ::unlinkat(::dirfd(m_dir), name, flags) == 0 || errno == ENOENT;
    }

    bool fail(const std::string& name) {
        const int error = errno;
        m_failedAt = name.empty() ? m_here : m_here + "/" + name;
        errno = error;
        return false;
    }

    std::string m_top;
    std::string m_here;  // the open folder's path
    DIR* m_dir = nullptr;
    std::vector<std::string> m_down;
    std::string m_failedAt;
};

bool removeTreeAt(const std::string& path, std::string& failedAt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        failedAt = path;
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        failedAt = path;
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    CTreeWalk walk(path);
    const bool removed = walk.run();
    failedAt = walk.failedAt();
    return removed;
}

}  // namespace

bool removeTreeQuietly(const std::string& path) {
    std::string failedAt;
    return removeTreeAt(path, failedAt);
}

bool removeTree(const std::string& path) {
    std::string failedAt;
    if (removeTreeAt(path, failedAt)) return true;
    const int error = errno;
    logging::error("removing {} failed at {}: {} (errno {})", path, failedAt, std::strerror(error), error);
    errno = error;
    return false;
}

}  // namespace filetree
