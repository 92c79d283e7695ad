/*
 * Carries out file and tree operations over POSIX calls and std::filesystem, reporting by return
 * value. A copy runs from copyFile through copyFileContents and copyOpenFileContents to
 * copyFileExtents, is written to a temporary file, then renamed and made durable by syncDirectory;
 * moveFile falls back on the same path. Tree operations go through walkDirTree or filetree. The
 * only shared state is the step hook, which injectedFileFault asks before selected steps so that a
 * failure can be simulated.
 */
#include "util/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include "platform/Locks.h"
#include <regex>
#include <string_view>

#include "util/DirListing.h"
#include "util/Md5.h"
#include "util/TreeRemoval.h"
#include "platform/LoopThreadMark.h"

namespace fs = std::filesystem;

namespace {

// The path itself is followed if it is a link, but links below it are skipped, since chmod would
// change their targets, perhaps outside the tree. Masking with 07777 drops the file type and keeps
// the setuid, setgid and sticky bits.
void chmodTree(const std::string& path, mode_t add) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    ::chmod(path.c_str(), (st.st_mode & 07777) | add);
    // Bits are added to a folder before it is listed, here and in the walk, which visits a folder
    // before opening it. A folder closed to its owner can thus be entered once grantFullAccess has
    // opened it.
    if (!S_ISDIR(st.st_mode)) return;
    walkDirTree(path, [add](const std::string& entry, const SDirEntry&) {
        struct stat est {};
        if (::lstat(entry.c_str(), &est) == 0 && !S_ISLNK(est.st_mode)) ::chmod(entry.c_str(), (est.st_mode & 07777) | add);
        return true;
    });
}

// Copies [from, to) of in to the same place in out.
bool copyFileRange(int in, int out, off_t from, off_t to, std::vector<uint8_t>& buffer) {
    // writeAllToFd writes at the descriptor's own offset, so that is moved first. Jumping over a
    // gap without writing is what leaves a hole in the copy.
    if (::lseek(out, from, SEEK_SET) != from) return false;
    while (from < to) {
        const size_t want = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(buffer.size())));
        const ssize_t n = ::pread(in, buffer.data(), want, from);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;  // the file shrank meanwhile
        if (!writeAllToFd(out, buffer.data(), static_cast<size_t>(n))) return false;
        from += n;
    }
    return true;
}

// Copies a regular file by its data extents: holes stay holes, so a sparse
// file costs the copy no more room than it costs the source. Where the file
// system cannot tell holes, everything is data. What reports no size (files
// of /proc) is read to its end.
bool copyFileExtents(int in, int out, const struct stat& st, uint64_t maxBytes) {
    std::vector<uint8_t> buffer(1 << 20);
    const off_t size = st.st_size;
    if (!S_ISREG(st.st_mode) || size <= 0) {
        uint64_t copied = 0;
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n == 0;
            copied += static_cast<uint64_t>(n);
            // The limit is tested before the block is written, so out never receives more than
            // maxBytes.
            if (copied > maxBytes) return false;
            if (!writeAllToFd(out, buffer.data(), static_cast<size_t>(n))) return false;
        }
    }
    if (static_cast<uint64_t>(size) > maxBytes) return false;
    off_t at = 0;
    while (at < size) {
        // Example: size 12288 with data only in 4096 to 8192. The first turn finds data 4096 and
        // hole 8192 and copies that range; the second starts at 8192, gets ENXIO and stops.
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        // Any other error means holes cannot be told, so the range from here on is copied as data.
        if (data < 0) data = at;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        // The end of a file counts as a hole, so a file without holes gives its size. The cap
        // keeps bytes added since fstat out of the copy.
        if (hole < 0 || hole > size) hole = size;
        if (!copyFileRange(in, out, data, hole, buffer)) return false;
        at = hole;
    }
    // A trailing hole was never written, so the length has to be set. In the example above this
    // takes the copy from 8192 to 12288 bytes.
    return ::ftruncate(out, size) == 0;
}

// Guards g_hook. The shared_ptr lets a call in progress keep its hook alive while another thread
// replaces or clears it.
platform::Mutex g_hookMutex;
std::shared_ptr<const FileStepHook> g_hook;
// Asked before every read of an archive: no lock while no hook is set.
std::atomic<bool> g_hookSet{false};

}  // namespace

// An empty function clears the hook. The flag is stored last, under the lock, so it follows the
// pointer.
void setFileStepHook(FileStepHook hook) {
    platform::LockGuard lock(g_hookMutex);
    g_hook = hook ? std::make_shared<const FileStepHook>(std::move(hook)) : nullptr;
    g_hookSet = g_hook != nullptr;
}

int injectedFileFault(EFileStep step, const std::string& path) {
    if (!g_hookSet.load()) return 0;
    std::shared_ptr<const FileStepHook> hook;
    {
        // The lock is held only to copy the pointer. The hook runs without it, so a slow hook
        // blocks nobody and a hook may itself call setFileStepHook. The hook may also have been
        // cleared since the flag was read, hence the null test below.
        platform::LockGuard lock(g_hookMutex);
        hook = g_hook;
    }
    const int error = hook ? (*hook)(step, path) : 0;
    if (error != 0) errno = error;
    return error;
}

bool syncDirectory(const std::string& dir) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("syncDirectory");
    if (injectedFileFault(EFileStep::SyncDir, dir) != 0) return false;
    // O_DIRECTORY makes the call fail on anything but a folder.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool isDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && !ec;
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

bool hasMatchingFile(const std::string& dir, const std::string& pattern) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return false;
    std::regex expression;
    try {
        // std::regex throws on a bad expression, which is caught so that the caller sees false.
        // The later search accepts a match anywhere in the name: "log" finds "catalog.txt", and a
        // whole-name match needs ^ and $.
        expression = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return false;
    }
    for (const SDirEntry& entry : dirEntries(dir)) {
        if (followedType(dir + "/" + entry.name, entry) != EDirEntryType::File) continue;
        if (std::regex_search(entry.name, expression)) return true;
    }
    return false;
}

bool createDirectories(const std::string& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    fs::create_directories(path, ec);
    return !ec;
}

bool recreateDir(const std::string& path) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("recreateDir");
    if (injectedFileFault(EFileStep::CreateDir, path) != 0) return false;
    std::error_code ec;
    if (fs::is_directory(path, ec)) filetree::removeTree(path);
    // Whatever is still at the path ends the call, be it a plain file, which is not removed here,
    // or the rest of a tree whose removal failed. symlink_status also sees a dangling link, which
    // a followed check would miss.
    if (fs::exists(fs::symlink_status(path, ec))) return false;
    ec.clear();
    fs::create_directories(path, ec);
    return !ec;
}

bool removeDirTree(const std::string& path) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("removeDirTree");
    if (!isDirectory(path)) return false;
    return filetree::removeTree(path);
}

void removePath(const std::string& path) {
    std::error_code ec;
    // The link's own status is taken, so a link to a folder is removed as a link and the folder it
    // points to stays.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return;
    if (!fs::is_directory(status)) {
        fs::remove(path, ec);
        return;
    }
    // Trying rmdir first lets an empty folder go without reaching the thread assertion or the tree
    // removal.
    if (::rmdir(path.c_str()) == 0) return;  // it was empty
    TAMRIK_ASSERT_OFF_LOOP_THREAD("removePath");
    filetree::removeTree(path);
}

void removeRegularFile(const std::string& path) {
    std::error_code ec;
    // Links and folders are left alone, as symlink_status reports a link as a link even when it
    // points to a regular file.
    if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
}

bool removeFileChecked(const std::string& path) {
    if (injectedFileFault(EFileStep::Remove, path) != 0) return false;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    return false;
}

bool removeTreeChecked(const std::string& path) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("removeTreeChecked");
    if (injectedFileFault(EFileStep::Remove, path) != 0) return false;
    return filetree::removeTreeQuietly(path);
}

ECopyResult copyFileContents(const std::string& source, const std::string& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return ECopyResult_SourceOpenFailed;
    const ECopyResult result = copyOpenFileContents(in, target);
    ::close(in);
    return result;
}

ECopyResult copyOpenFileContents(int in, const std::string& target, uint64_t maxBytes) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("copyFileContents");
    if (injectedFileFault(EFileStep::Write, target) != 0) return ECopyResult_WriteFailed;
    struct stat st {};
    if (::fstat(in, &st) != 0) st = {};
    // The temporary file lies beside the target so that the rename stays within one file system,
    // where it replaces the target in a single step. mkostemp puts a unique suffix in place of the
    // six X's and creates the file.
    std::string tmp = target + ".tmpXXXXXX";
    const int out = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) return ECopyResult_TargetOpenFailed;
    // The temporary copy goes on every way out but its rename, a throw
    // (memory that ran out midway) too: nothing is left for the next start.
    struct STmpCopy {
        int fd;
        const std::string& path;
        bool placed = false;
        bool close() {
            const int fdNow = fd;
            // Cleared before closing, so the destructor cannot close the number a second time,
            // when another thread may already have been given it.
            fd = -1;
            return ::close(fdNow) == 0;
        }
        ~STmpCopy() {
            if (fd >= 0) ::close(fd);
            if (!placed) ::unlink(path.c_str());
        }
    } copy{out, tmp};
    bool ok = copyFileExtents(in, out, st, maxBytes);
    // mkostemp creates the file readable and writable by its owner only. The source's mode is set
    // before the rename, so the target appears with it at once.
    if (ok) ::fchmod(out, st.st_mode & 07777);
    // The data is flushed before the rename. Otherwise a power cut could leave the target's name
    // on a file whose bytes never reached the disk.
    if (::fsync(out) != 0) ok = false;
    if (!copy.close()) ok = false;
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) return ECopyResult_WriteFailed;
    // From here the file carries the target's name and is no longer the destructor's to remove.
    copy.placed = true;
    // The rename is durable only once its directory is synced.
    const std::string parent = fs::path(target).parent_path().string();
    // A bare "a.bin" has an empty parent, so "." is synced. WriteFailed from this line means that
    // the target has been replaced but may not survive a power cut.
    return syncDirectory(parent.empty() ? "." : parent) ? ECopyResult_Ok : ECopyResult_WriteFailed;
}

bool isCopyLeftoverName(const std::string& name) {
    constexpr std::string_view kMark = ".tmp";
    constexpr size_t kSuffix = 6;  // mkostemp's XXXXXX
    // At least one character must precede the mark, so ".tmpabcdef" with its 10 is refused. This
    // also keeps the unsigned subtraction below from wrapping. For "a.bin.tmpQ3x9Zk", 15
    // characters long, mark is 15 - 6 - 4 = 5, where ".tmp" begins.
    if (name.size() <= kMark.size() + kSuffix) return false;
    const size_t mark = name.size() - kSuffix - kMark.size();
    if (name.compare(mark, kMark.size(), kMark) != 0) return false;
    return std::all_of(name.end() - kSuffix, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Must not run while a copy into dir is under way: its temporary file has the same form of name
// and would be removed, and the copy's rename would then fail. Files that could not be removed are
// not counted.
size_t removeCopyLeftovers(const std::string& dir) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("removeCopyLeftovers");
    size_t removed = 0;
    for (const SDirEntry& entry : dirEntries(dir)) {
        const std::string path = dir + "/" + entry.name;
        if (!isCopyLeftoverName(entry.name) || followedType(path, entry) != EDirEntryType::File) continue;
        if (removeFileChecked(path)) ++removed;
    }
    return removed;
}

bool copyFile(const std::string& source, const std::string& target) {
    if (!isRegularFile(source)) return false;
    std::error_code ec;
    // A link to a folder is not taken for a folder here; the rename replaces the link itself.
    const auto targetStatus = fs::symlink_status(target, ec);
    // A directory in the way cannot be renamed over; anything else is
    // replaced by the rename itself, so the old target survives a failure.
    if (fs::is_directory(targetStatus)) removePath(target);
    const fs::path parent = fs::path(target).parent_path();
    // The temporary file is created in the target's folder, so that folder must exist before the
    // copy starts.
    if (!parent.empty() && !fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec) return false;
    }
    return copyFileContents(source, target) == ECopyResult_Ok;
}

bool moveFile(const std::string& source, const std::string& target) {
    if (!isRegularFile(source)) return false;
    // rename fails with EXDEV between file systems, which is where the copy is needed. The source
    // is removed only after the copy has been synced, so a failure on the way leaves it in place.
    if (::rename(source.c_str(), target.c_str()) == 0) return true;
    if (!copyFile(source, target)) return false;
    removeRegularFile(source);
    return true;
}

bool copyDirTree(const std::string& source, const std::string& target) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("copyDirTree");
    if (!isDirectory(source)) return false;
    std::error_code ec;
    // This must come before recreateDir, which would otherwise delete the source as the old
    // target. equivalent recognises one folder under two names, such as through a link; the
    // lexical test compares spellings, so "a/b/../c" equals "a/c".
    if (fs::equivalent(source, target, ec) || fs::path(source).lexically_normal() == fs::path(target).lexically_normal())
        return false;
    if (!recreateDir(target)) return false;
    // As a recursive std::filesystem::copy would (links followed), walked
    // here: its own walk ends the process when an allocation fails.
    const size_t base = source.size();
    bool ok = true;
    const bool walked = walkDirTree(source, [&](const std::string& path, const SDirEntry& entry) {
        const std::string to = target + path.substr(base);
        // Links are judged by what they point to. Dangling links, sockets, pipes and devices come
        // out as Other and are passed over without failing the copy.
        const EDirEntryType type = followedType(path, entry);
        std::error_code cec;
        if (type == EDirEntryType::Directory) {
            // A link to a folder is made a folder and not gone into.
            ok = ::mkdir(to.c_str(), 0777) == 0 && ok;
        } else if (type == EDirEntryType::File) {
            ok = fs::copy_file(path, to, cec) && ok;
        }
        // The first failure stops the walk, leaving what was copied so far in target.
        return ok;
    });
    return walked && ok;
}

bool renamePath(const std::string& source, const std::string& target) {
    // Equal names succeed without asking the hook or the file system, even when nothing is there.
    if (source == target) return true;
    if (injectedFileFault(EFileStep::Rename, source) != 0) return false;
    return ::rename(source.c_str(), target.c_str()) == 0;
}

bool linkThenUnlink(const std::string& source, const std::string& target) {
    // link() never replaces: an existing target fails with EEXIST.
    if (::link(source.c_str(), target.c_str()) != 0) return false;
    if (::unlink(source.c_str()) != 0) {
        // The new name is taken back so that a failure leaves only the source. That second unlink
        // may change errno, so the first error is kept for the caller. Between link and unlink
        // both names show the same file.
        const int error = errno;
        ::unlink(target.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool renameNoReplace(const std::string& source, const std::string& target) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only errors saying that the call or its flag is not supported lead to the fallback; EEXIST
    // and the rest are final. The fallback serves files, as Linux does not hard-link folders.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    return linkThenUnlink(source, target);
}

int64_t getFileSize(const std::string& path) {
    struct stat st {};
    // A missing file gives 0, as do an empty one and a folder, so 0 does not prove that a file
    // exists. Other errors give -1.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

uint64_t getDirectorySize(const std::string& path) {
    if (!isDirectory(path)) return 0;
    uint64_t total = 0;
    walkDirTree(path, [&total](const std::string& entry, const SDirEntry&) {
        struct stat st {};
        // stat follows links, so a link to a file adds its target's size, while linked folders are
        // not entered. Lengths are summed, not disk blocks: a sparse file counts in full.
        if (::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
        return true;
    });
    return total;
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    for (const SDirEntry& entry : dirEntries(path)) {
        // Links to regular files are listed too, under the link's own name and without the folder.
        if (followedType(path + "/" + entry.name, entry) == EDirEntryType::File) names.push_back(entry.name);
    }
    return names;
}

std::string getParentPath(const std::string& path) { return fs::path(path).parent_path().string(); }

// An absolute name replaces path: "/a" and "/b" give "/b".
std::string appendPath(const std::string& path, const std::string& name) { return (fs::path(path) / name).string(); }

std::string getFileStem(const std::string& path) { return fs::path(path).stem().string(); }

// Only the last dot splits: "x.tar.gz" has the stem "x.tar" and the extension ".gz". A leading dot
// does not count, so ".profile" has no extension.
std::string getFileExtension(const std::string& path) { return fs::path(path).extension().string(); }

bool syncFile(const std::string& path) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("syncFile");
    // Without O_CREAT a missing file fails. fsync covers the file and not just this descriptor, so
    // data written earlier through another one is flushed too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// These bits are 0055, so 0640 becomes 0655; no bit is taken away.
void grantReadExecute(const std::string& path) { chmodTree(path, S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH); }

void grantFullAccess(const std::string& path) { chmodTree(path, S_IRWXU | S_IRWXG | S_IRWXO); }

std::string getFileMd5(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string digest = getFileMd5(fd);
    ::close(fd);
    return digest;
}

std::string getFileMd5(int fd) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("getFileMd5");
    CMd5 md5;
    uint8_t buffer[16384];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof(buffer), at);
        if (n < 0 && errno == EINTR) continue;
        // An empty string means a read error; an empty file still yields a digest of 32 digits.
        if (n < 0) return {};
        if (n == 0) break;
        md5.update(buffer, static_cast<uint32_t>(n));
        at += n;
    }
    return md5.toHexString();
}

bool readFileBlock(const std::string& path, uint8_t* buffer, uint32_t length, uint32_t offset) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("readFileBlock");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < length) {
        // Bytes beyond the end of the file leave the rest of buffer as it was, so a caller that
        // minds a short block has to prepare the buffer or check the size.
        const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a short read is not reported
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

bool writeFileBlock(const std::string& path, const uint8_t* data, uint32_t length, uint32_t offset) {
    // An empty block returns before the file is opened, so even at offset 0 it neither creates nor
    // truncates anything.
    if (length == 0) return true;
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && !fs::exists(parent, ec)) fs::create_directories(parent, ec);
    // The block at offset 0 must come first: writing 0 and then 4096 builds the file up, while the
    // other order loses the later block to O_TRUNC.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return false;
    struct stat st {};
    // Noted so that the cleanup after a failure cannot unlink a device node or a pipe.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = true;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, data + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    // A new file that could not be written whole is not left behind.
    if (!ok && offset == 0 && regular) ::unlink(path.c_str());
    return ok;
}

bool writeAllToFd(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        // write may take only part: of 10000 bytes it may accept 4096, and the loop goes on with
        // 5904. A result of 0 counts as failure, as retrying it could loop forever.
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
