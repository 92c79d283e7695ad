/*
 * Appends text to files that are renamed along a numbered chain when they grow too large.
 * appendLineRotating opens, checks and closes the file for one line; CRotatingFile keeps a
 * descriptor and queues bytes in write() until flush() hands them to writeOut(). Both shift names
 * through rotateFileNames and then open the path anew, because an open descriptor follows its file
 * to the new name. In the class, m_size tracks the file behind m_fd, while m_nextOpen and
 * m_nextRotation space out attempts after a failure.
 */
#include "platform/RotatingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Bytes queued before a batch is written without waiting for a flush.
constexpr size_t kRotatingBatchBytes = 64 * 1024;

std::string rotatedName(const std::string& path, size_t place) {
    return place == 0 ? path : path + "." + std::to_string(place);
}

// lstat does not follow links, so a dangling link also counts as a taken place.
bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int openForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

uint64_t sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Writes everything or fails; errno tells why.
bool writeAll(int fd, const char* data, size_t size, size_t& done) {
    done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno; giving one here ends the loop with a
            // reason instead of spinning.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool rotateFileNames(const std::string& path, size_t files) {
    if (files == 0) {
        // With no place to move it to, the file could only be truncated.
        errno = EINVAL;
        return false;
    }
    size_t free = 1;
    while (free < files && pathExists(rotatedName(path, free))) ++free;
    // Works from the highest place down, so a rename lands on a free name or on the last place.
    // With files = 3 and only "a" and "a.1" present, free is 2: "a.1" becomes "a.2", then "a"
    // becomes "a.1".
    for (size_t place = free; place >= 1; --place) {
        const std::string from = rotatedName(path, place - 1);
        if (!pathExists(from)) continue;
        if (::rename(from.c_str(), rotatedName(path, place).c_str()) != 0) return false;
    }
    return true;
}

bool appendLineRotating(const std::string& path, std::string_view line, uint64_t maxBytes, size_t files) {
    std::string text(line);
    text.push_back('\n');
    int fd = openForAppend(path);
    if (fd < 0) return false;
    // An empty file takes even an oversized line, as rotating it would gain nothing. With maxBytes
    // 100, a file of 90 bytes and 11 bytes of text rotate, since 101 is over. When the renames
    // fail, the line goes into the file already open.
    if (sizeOf(fd) > 0 && sizeOf(fd) + text.size() > maxBytes && rotateFileNames(path, files)) {
        ::close(fd);
        fd = openForAppend(path);
        if (fd < 0) return false;
    }
    const uint64_t before = sizeOf(fd);
    size_t done = 0;
    bool ok = writeAll(fd, text.data(), text.size(), done);
    if (!ok && errno == EFBIG) {
        // The part of the line that fitted goes: the line is written whole
        // into the next file.
        const bool takenBack = done == 0 || ::ftruncate(fd, static_cast<off_t>(before)) == 0;
        if (takenBack && rotateFileNames(path, files)) {
            ::close(fd);
            fd = openForAppend(path);
            if (fd < 0) return false;
            ok = writeAll(fd, text.data(), text.size(), done);
        }
    }
    // close() may change errno, which callers read on failure.
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

CRotatingFile::CRotatingFile(std::string path, uint64_t maxBytes, size_t files, std::chrono::milliseconds retryAfter)
    : m_path(std::move(path)), m_maxBytes(maxBytes), m_files(files), m_retryAfter(retryAfter) {}

CRotatingFile::~CRotatingFile() {
    flush();
    if (m_fd >= 0) ::close(m_fd);
}

bool CRotatingFile::open() {
    if (m_fd >= 0) return true;
    int fd = openForAppend(m_path);
    if (fd < 0 && errno == ENOENT) {
        const size_t slash = m_path.rfind('/');
        // Makes only the last folder of the path; if its parent is missing too, the second open
        // fails and reports that.
        if (slash != std::string::npos && slash > 0) ::mkdir(m_path.substr(0, slash).c_str(), 0755);
        fd = openForAppend(m_path);
    }
    if (fd < 0) {
        m_lastError = errno;
        m_nextOpen = Clock::now() + m_retryAfter;
        if (!m_openFailing) notice(m_path + " cannot be opened: " + std::strerror(m_lastError));
        m_openFailing = true;
        return false;
    }
    if (m_openFailing) notice(m_path + " opened after failing");
    m_openFailing = false;
    m_fd = fd;
    // Bytes already in the file count towards the limit.
    m_size = sizeOf(fd);
    return true;
}

bool CRotatingFile::reopenWhenDue() {
    if (m_fd >= 0) return true;
    // m_nextOpen starts at the clock's epoch, so a first flush opens the file without a prior
    // open().
    if (Clock::now() < m_nextOpen) return false;
    return open();
}

void CRotatingFile::write(std::string_view bytes) {
    const uint64_t after = m_size + m_pending.size() + bytes.size();
    // Queued bytes count as written, and they go to the old file before it is renamed, which keeps
    // the order. While the file is closed or a refused rotation waits for its retry, the size may
    // pass m_maxBytes.
    if (after > m_maxBytes && m_size + m_pending.size() > 0 && m_fd >= 0 && Clock::now() >= m_nextRotation) {
        flush();
        rotate();
    }
    m_pending.append(bytes);
    if (m_pending.size() >= kRotatingBatchBytes) flush();
}

void CRotatingFile::flush() {
    if (m_pending.empty()) return;
    if (!reopenWhenDue()) {
        // Nowhere to write: the other sinks still have the lines.
        ++m_droppedBatches;
        m_pending.clear();
        return;
    }
    int error = 0;
    const uint64_t before = m_size;
    size_t done = writeOut(m_pending.data(), m_pending.size(), error);
    // The file refuses to grow: the limit is the size of a file from now on.
    // The lines that fitted are taken back (only what this batch added) and
    // written whole into the next file.
    if (done < m_pending.size() && error == EFBIG &&
        (done == 0 || ::ftruncate(m_fd, static_cast<off_t>(before)) == 0)) {
        // writeOut had already added the part just cut off.
        m_size = before;
        if (rotate()) done = writeOut(m_pending.data(), m_pending.size(), error);
        else done = 0;
    }
    if (done < m_pending.size()) {
        ++m_droppedBatches;
        m_lastError = error;
        if (!m_writeFailing) notice(m_path + " refuses writes: " + std::strerror(error));
        m_writeFailing = true;
    } else {
        m_writeFailing = false;
    }
    // The queue empties on failure too, so a file that refuses writes cannot make it grow without
    // bound.
    m_pending.clear();
}

size_t CRotatingFile::writeOut(const char* data, size_t size, int& error) {
    size_t done = 0;
    if (!writeAll(m_fd, data, size, done)) error = errno;
    m_size += done;
    return done;
}

bool CRotatingFile::rotate() {
    if (Clock::now() < m_nextRotation) return false;
    int fd = -1;
    if (rotateFileNames(m_path, m_files)) fd = openForAppend(m_path);
    if (fd < 0) {
        // The current file stays open (under its old name or as "<path>.1")
        // and takes the next lines.
        m_lastError = errno;
        m_nextRotation = Clock::now() + m_retryAfter;
        ++m_refusedRotations;
        if (!m_rotationFailing) {
            notice("rotation of " + m_path + " failed: " + std::strerror(m_lastError) +
                   "; appending to the current file, tried again later");
        }
        m_rotationFailing = true;
        return false;
    }
    // The old descriptor closes only once the new one is open, so a failed rotation leaves m_fd
    // usable.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_size = sizeOf(fd);
    m_rotationFailing = false;
    ++m_rotations;
    return true;
}

void CRotatingFile::notice(std::string text) { m_notice = std::move(text); }

std::string CRotatingFile::takeNotice() {
    std::string out;
    out.swap(m_notice);
    return out;
}

}  // namespace platform
