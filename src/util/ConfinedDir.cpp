/*
 * Confines file access to a storage root in two stages. First the canonical texts of directory and
 * root are compared; then the directory is opened component by component from the root, refusing
 * links, and its descriptor is kept in m_fd. Later operations take a plain name relative to that
 * descriptor, so renaming or replacing a parent directory afterwards does not redirect them.
 * openRegularInside strings these steps together for a single file.
 */
#include "util/ConfinedDir.h"
#include "platform/LoopThreadMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The canonical form of path; parts that do not exist are kept as written
// (normalised). Empty when it cannot be had.
std::string canonicalText(const std::string& path) {
    // Relative paths are refused, since their meaning would depend on the working directory.
    if (path.empty() || path[0] != '/') return {};
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return {};
    std::string text = canonical.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The part of dir below root ("" for root itself), through canonical paths;
// false when dir is not inside root.
bool relativeInside(const std::string& dir, const std::string& root, std::string& relative) {
    const std::string d = canonicalText(dir);
    const std::string r = canonicalText(root);
    if (d.empty() || r.empty()) return false;
    if (d == r) {
        relative.clear();
        return true;
    }
    // The slash at the end keeps siblings out: with root /data/web, /data/website does not match
    // "/data/web/", while /data/web/a/b leaves "a/b". For root "/" a second slash would match
    // nothing.
    const std::string prefix = r == "/" ? r : r + "/";
    if (d.size() <= prefix.size() || d.compare(0, prefix.size(), prefix) != 0) return false;
    relative = d.substr(prefix.size());
    return true;
}

bool readAll(int fd, char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, data + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before n bytes, which counts as failure just as an error does.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool isInsideDirectory(const std::string& dir, const std::string& root) {
    std::string relative;
    return relativeInside(dir, root, relative);
}

// A zero byte is refused because c_str() would end there, and a different, shorter name would
// reach the system call.
bool isPlainEntryName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

CConfinedDir::~CConfinedDir() {
    if (m_fd >= 0) ::close(m_fd);
}

bool CConfinedDir::open(const std::string& root, const std::string& dir) {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Reset before the checks, so that a failed reopen leaves the object closed and not
        // holding a stale descriptor.
        m_fd = -1;
    }
    std::string relative;
    if (!relativeInside(dir, root, relative)) return false;
    // The root is the device's own choice and may itself be a link; below it
    // no component may be one.
    int fd = ::open(canonicalText(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t at = 0;
    // For "a/b" this opens "a" from the root, then "b" from "a". An empty relative skips the loop
    // and keeps the root itself.
    while (fd >= 0 && at < relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(at, end - at);
        at = end + 1;
        // The components come from the canonical path, so links present at that time are already
        // resolved; O_NOFOLLOW refuses one put in since.
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    m_fd = fd;
    return m_fd >= 0;
}

int CConfinedDir::openFile(const std::string& name, int flags, mode_t mode) const {
    if (m_fd < 0 || !isPlainEntryName(name)) {
        errno = m_fd < 0 ? EBADF : EINVAL;
        return -1;
    }
    int fd = -1;
    do {
        fd = ::openat(m_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int CConfinedDir::openRegular(const std::string& name, uint64_t maxSize, ERead& result, int64_t* size) const {
    if (size != nullptr) *size = -1;
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; its type is refused below.
    const int fd = openFile(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        result = errno == ENOENT ? ERead::Missing : ERead::Failed;
        return -1;
    }
    struct stat st {};
    // The checks use the descriptor, not the name, so they hold for the very file that is read
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        result = ERead::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        result = ERead::NotRegular;
    } else if (st.st_nlink != 1) {
        result = ERead::Linked;
    } else {
        if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
        // The limit is inclusive: a file of exactly maxSize bytes is Ok. A file that is too large
        // still reports its size, while a linked or non-regular one leaves -1.
        result = static_cast<uint64_t>(st.st_size) > maxSize ? ERead::TooLarge : ERead::Ok;
    }
    if (result == ERead::Ok) return fd;
    ::close(fd);
    return -1;
}

CConfinedDir::ERead CConfinedDir::readFile(const std::string& name, std::string& out, uint64_t maxSize,
                                           int64_t* size) const {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("CConfinedDir::readFile");
    out.clear();
    int64_t length = -1;
    ERead result = ERead::Failed;
    const int fd = openRegular(name, maxSize, result, &length);
    if (size != nullptr) *size = length;
    if (fd < 0) return result;
    // The size taken at opening fixes how much is read: a file that shrinks since then gives
    // Failed, and bytes appended later are left out.
    out.resize(static_cast<size_t>(length));
    if (!readAll(fd, out.data(), out.size())) {
        out.clear();
        result = ERead::Failed;
    }
    ::close(fd);
    return result;
}

bool CConfinedDir::rename(const std::string& from, const std::string& to) const {
    // renameat replaces the entry itself; a link at `to` is replaced, never followed.
    return m_fd >= 0 && isPlainEntryName(from) && isPlainEntryName(to) &&
           ::renameat(m_fd, from.c_str(), m_fd, to.c_str()) == 0;
}

bool CConfinedDir::remove(const std::string& name) const {
    // Flag 0 removes files and links themselves, but not directories.
    return m_fd >= 0 && isPlainEntryName(name) && ::unlinkat(m_fd, name.c_str(), 0) == 0;
}

bool CConfinedDir::sync() const {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("CConfinedDir::sync");
    return m_fd >= 0 && ::fsync(m_fd) == 0;
}

int openRegularInside(const std::string& root, const std::string& path, uint64_t maxSize, CConfinedDir::ERead& result,
                      int64_t* size) {
    if (size != nullptr) *size = -1;
    // Set first, so that each early return below reports Failed.
    result = CConfinedDir::ERead::Failed;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return -1;
    const std::string name = path.substr(slash + 1);
    CConfinedDir dir;
    // Keeping the slash makes the directory of "/name" come out as "/" and not as an empty path,
    // which would be refused.
    if (!isPlainEntryName(name) || !dir.open(root, path.substr(0, slash + 1))) return -1;
    // The directory closes on return; the file's descriptor does not depend on it and stays valid
    // for the caller.
    return dir.openRegular(name, maxSize, result, size);
}
