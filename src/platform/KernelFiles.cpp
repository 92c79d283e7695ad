/*
 * Reads a file by its resolved path, up to a byte limit, and returns the text with a status. The
 * one-shot readers open, read and close within the call, while KernelFile keeps its descriptor and
 * rewinds it before each read. Both go through readFrom, which leaves the closing to its caller.
 * The loop-thread check is made at opening and again at reading, except in readInterfaceStandIn,
 * which goes straight to openResolved.
 */
#include "platform/KernelFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LoopThreadMark.h"
#include "platform/Platform.h"

namespace platform {
namespace {

int openResolved(const std::string& devicePath, int blocking) {
    int fd = -1;
    do {
        fd = ::open(resolveKernelPath(devicePath).c_str(), O_RDONLY | blocking | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openKernelFile(const std::string& devicePath, int blocking = O_NONBLOCK) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("kernel file open");
    return openResolved(devicePath, blocking);
}

KernelText readFrom(int fd, size_t maxBytes) {
    KernelText out;
    out.text.resize(maxBytes);
    size_t got = 0;
    while (got < maxBytes) {
        // A read may give less than asked: with a limit of 64 and 5 bytes read, the next asks for
        // 59 at offset 5, and a 0 then ends the loop with 5 bytes kept.
        const ssize_t n = ::read(fd, out.text.data() + got, maxBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && got > 0) break;  // a device gave its value and nothing more
        if (n < 0) {
            // Nothing to give now (EAGAIN on a FIFO or device) fails like
            // any other error: a reading never waits for a peer.
            out.text.clear();
            out.status = EKernelRead::readFailed;
            return out;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.text.resize(got);
    out.status = EKernelRead::ok;
    return out;
}

}  // namespace

KernelText readKernelFile(const std::string& devicePath, size_t maxBytes) {
    const int fd = openKernelFile(devicePath);
    // The default status is openFailed, so an empty KernelText tells the caller which step failed.
    if (fd < 0) return {};
    TAMRIK_ASSERT_OFF_LOOP_THREAD("kernel file read");
    KernelText out = readFrom(fd, maxBytes);
    ::close(fd);
    return out;
}

KernelText readKernelFileWaiting(const std::string& devicePath, size_t maxBytes) {
    const int fd = openKernelFile(devicePath, 0);
    if (fd < 0) return {};
    TAMRIK_ASSERT_OFF_LOOP_THREAD("kernel file read");
    KernelText out = readFrom(fd, maxBytes);
    ::close(fd);
    return out;
}

KernelText readInterfaceStandIn(const std::string& devicePath, size_t maxBytes) {
    const int fd = openResolved(devicePath, O_NONBLOCK);
    if (fd < 0) return {};
    KernelText out = readFrom(fd, maxBytes);
    ::close(fd);
    return out;
}

KernelFile::~KernelFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool KernelFile::open(const std::string& devicePath) {
    if (m_fd >= 0) ::close(m_fd);
    // The old descriptor is already closed, so a failed reopening leaves m_fd negative and the
    // object closed.
    m_fd = openKernelFile(devicePath);
    return m_fd >= 0;
}

KernelText KernelFile::read(size_t maxBytes) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("kernel file read");
    if (m_fd < 0) return {};
    // Back to the start, so that a plain stand-in file reads as a device does.
    ::lseek(m_fd, 0, SEEK_SET);
    return readFrom(m_fd, maxBytes);
}

}  // namespace platform
