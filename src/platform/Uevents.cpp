/*
 * Turns device events into header strings from one of two sources. open() picks the source and
 * records it in m_fifo, which read() follows: a netlink datagram is one whole event, while the
 * FIFO is a byte stream whose unfinished line waits in m_pending for the next read.
 */
#include "platform/Uevents.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/KernelFiles.h"
#include "platform/Log.h"
#include "platform/Platform.h"

namespace platform {

namespace {

constexpr size_t kUeventBufferSize = 4096;
// Asked for with SO_RCVBUFFORCE, which may pass the system's maximum but needs CAP_NET_ADMIN; when
// it is refused, the socket keeps its default size and open() still succeeds.
constexpr int kUeventReceiveBuffer = 16 * 1024 * 1024;
// A FIFO line longer than this is no event header: it is dropped.
constexpr size_t kUeventLineLimit = 64 * 1024;
// A device's mount table is a few kilobytes; past this the rest is dropped.
constexpr size_t kMountTableLimit = 256 * 1024;

}  // namespace

CUeventSource::~CUeventSource() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string CUeventSource::injectPath() { return dataRoot() + "/uevent-inject"; }

bool CUeventSource::open() {
    if (m_fd >= 0) return true;
    if (isDevelopmentMode()) {
        // A FIFO left by an earlier run would make mkfifo fail with EEXIST, so the path is cleared
        // first.
        const std::string path = injectPath();
        ::unlink(path.c_str());
        if (::mkfifo(path.c_str(), 0600) != 0) {
            logging::error("error getting socket: {}", std::strerror(errno));
            return false;
        }
        // Read and write, so that writers coming and going never leave it at
        // end of file.
        m_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            logging::error("error getting socket: {}", std::strerror(errno));
            return false;
        }
        m_fifo = true;
        return true;
    }
    m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (m_fd < 0) {
        logging::error("error getting socket: {}", std::strerror(errno));
        return false;
    }
    // Events queue here while a mount scan keeps the reader busy.
    const int size = kUeventReceiveBuffer;
    (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // The netlink port id must be unique: a second socket bound with this process's id makes bind
    // fail.
    address.nl_pid = static_cast<uint32_t>(::getpid());
    address.nl_groups = 1;
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        logging::error("bind failed:{}", std::strerror(errno));
        ::close(m_fd);
        // Back to -1, so that a later open() tries again and the destructor does not close the
        // number twice.
        m_fd = -1;
        return false;
    }
    return true;
}

bool CUeventSource::read(std::vector<std::string>& headers) {
    char buffer[kUeventBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    // The socket is blocking, so read it only once poll reports it ready; an empty FIFO returns
    // EAGAIN instead.
    const ssize_t n = m_fifo ? ::read(m_fd, buffer, sizeof(buffer)) : ::recv(m_fd, buffer, sizeof(buffer), 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return true;
        // A receive queue that overflowed arrives here as ENOBUFS: events were lost, but the
        // socket still works.
        logging::error("that shouldn't have happened!");
        return false;
    }
    if (!m_fifo) {
        headers.emplace_back(buffer, ::strnlen(buffer, static_cast<size_t>(n)));
        return true;
    }
    m_pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // "add@/a\nadd@/b" yields one header and keeps "add@/b" until its newline arrives.
    while ((end = m_pending.find('\n')) != std::string::npos) {
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) headers.push_back(std::move(line));
    }
    // Checked after the whole lines are taken out, so the limit measures the unfinished line
    // alone.
    if (m_pending.size() > kUeventLineLimit) m_pending.clear();
    return true;
}

bool readMountTable(std::string& text) {
    KernelText table = readKernelFileWaiting("/proc/mounts", kMountTableLimit);
    // On failure the caller's text is left as it was.
    if (table.status != EKernelRead::ok) return false;
    text = std::move(table.text);
    return true;
}

}  // namespace platform
