/*
 * Opens a packet socket for each added interface and registers its read event on one libevent base
 * shared by them all. Received frames go from onRead() to the callback given for that interface,
 * on the thread that runs the loop; frames to send bypass the loop and go straight to the socket.
 * Interfaces belong in place before run(), since a libevent loop with no event registered returns
 * at once.
 */
#include "monitor/RawSocketManager.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include "platform/Thread.h"
#include "platform/WorkBoundary.h"

#include "core/loop/EventThreads.h"
#include "monitor/MonitorLog.h"

CRawSocket::CRawSocket(const std::string& ifname, RawPacketCallback callback, event_base* base)
    : m_base(base), m_callback(std::move(callback)), m_ifname(ifname) {
    m_fd = openSocket(ifname);
    if (m_fd >= 0 && m_base != nullptr) {
        // EV_PERSIST keeps the event registered after each callback; without it only one packet
        // would be read. libevent holds the raw this pointer, so the object must stay at its
        // address while the event exists.
        m_readEvent = event_new(m_base, m_fd, EV_READ | EV_PERSIST, &CRawSocket::onRead, this);
        if (m_readEvent != nullptr) event_add(m_readEvent, nullptr);
    }
}

CRawSocket::~CRawSocket() {
    // The event goes before the descriptor is closed, so that libevent never watches a number the
    // system may already have given to another file.
    if (m_readEvent != nullptr) {
        event_del(m_readEvent);
        event_free(m_readEvent);
    }
    if (m_fd >= 0) ::close(m_fd);
}

// Returns a descriptor bound to the interface, or -1; each failure after socket() closes the
// descriptor first. It does not set m_fd, which the constructor does with the result, but it does
// fill m_address for send().
int CRawSocket::openSocket(const std::string& ifname) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        monitorlog::write(logging::Level::error, "create raw socket error\n");
        return -1;
    }
    ifreq request{};
    // The request is zeroed and at most IFNAMSIZ - 1 characters are copied, so the name always
    // ends in a null byte.
    std::strncpy(request.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    // The current flags are read first so that only IFF_PROMISC is added and the interface's other
    // flags survive. A failure here does not stop the opening.
    if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_PROMISC);
        ::ioctl(fd, SIOCSIFFLAGS, &request);
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
    static_assert(sizeof(address) == sizeof(m_address));
    // if_nametoindex() returns 0 for an unknown name, and binding with index 0 would listen on
    // every interface instead of one.
    if (address.sll_ifindex == 0) {
        monitorlog::write(logging::Level::info, "if_nametoindex() failed to obtain interface index");
        ::close(fd);
        return -1;
    }
    std::memcpy(m_address, &address, sizeof address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved before the log call, which could overwrite it.
        const int error = errno;
        monitorlog::write(logging::Level::error, "Raw bind error:%s, %d\n", std::strerror(error), error);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool CRawSocket::send(const uint8_t* data, int length) {
    if (m_fd < 0 || data == nullptr || length <= 0) return false;
    // The stored address supplies the interface index; the destination hardware address is the one
    // in the frame's own header.
    const ssize_t sent = ::sendto(m_fd, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(m_address), sizeof m_address);
    if (sent < 0) {
        monitorlog::write(logging::Level::error, "rawsocket sendto failed: %s", std::strerror(errno));
        return false;
    }
    // A partial send counts as a failure too: 60 bytes accepted of 64 gives false.
    return sent == length;
}

void CRawSocket::onRead(int fd, short, void* socket) {
    auto* self = static_cast<CRawSocket*>(socket);
    uint8_t from[16] = {};
    socklen_t fromLength = sizeof from;
    const ssize_t got =
        ::recvfrom(fd, self->m_buffer, kRawBufferBytes, 0, reinterpret_cast<sockaddr*>(from), &fromLength);
    // A failed read only logs; the persistent event stays registered, so the loop calls again for
    // the next packet.
    if (got < 1) {
        const int error = errno;
        monitorlog::write(logging::Level::error, "rawReadCallback error:%s,%d\n", std::strerror(error), error);
        return;
    }
    if (!self->m_callback) return;
    // One packet is one turn of the raw-socket thread, through the work
    // boundary: a packet whose handling fails is dropped with its line, and
    // the thread reads the next (nothing may unwind through libevent).
    workboundary::run("raw socket packet", [&] {
        SRawPacket packet;
        packet.ifname = self->m_ifname;
        // Points into the socket's one receive buffer, which the next read overwrites; a callback
        // that needs the bytes later must copy them.
        packet.data = self->m_buffer;
        packet.length = static_cast<int>(got);
        packet.fd = fd;
        std::memcpy(packet.from, from, sizeof from);
        self->m_callback(packet);
    });
}

CRawSocketManager::CRawSocketManager() {
    // Never libevent's own base: it ends the process when descriptors run out.
    m_base = newNotifiableEventBase();
    if (m_base == nullptr) {
        monitorlog::write(logging::Level::error, "Could not initialize libevent!");
        return;
    }
}

CRawSocketManager::~CRawSocketManager() {
    // The sockets go before the base, because their destructors still remove events from it.
    for (auto& [name, socket] : m_sockets) delete socket;
    m_sockets.clear();
    if (m_base != nullptr) event_base_free(m_base);
}

bool CRawSocketManager::addInterface(const std::string& ifname, RawPacketCallback callback) {
    // A second add for the same name is refused and the first callback stays in force.
    if (m_sockets.count(ifname) != 0 || m_base == nullptr) return false;
    // The entry is made whether or not the socket opened. With a failed open, send() on this name
    // returns false and no callback comes.
    m_sockets[ifname] = new CRawSocket(ifname, std::move(callback), m_base);
    return true;
}

bool CRawSocketManager::send(const std::string& ifname, const uint8_t* data, int length) {
    auto it = m_sockets.find(ifname);
    if (it == m_sockets.end() || it->second == nullptr) return false;
    return it->second->send(data, length);
}

void CRawSocketManager::run(bool inlineLoop) {
    if (m_base == nullptr) return;
    if (inlineLoop) {
        // Blocks the caller until the loop ends.
        event_base_dispatch(m_base);
        return;
    }
    try {
        // The lambda takes the base pointer by value and not the manager. A thread that cannot be
        // started throws std::system_error, which is logged below instead of reaching the caller.
        platform::Thread([base = m_base] { event_base_dispatch(base); }).detach();
    } catch (const std::system_error& e) {
        monitorlog::write(logging::Level::error, "raw socket loop not started: %s", e.what());
    }
}

void CRawSocketManager::stop() {
    // The loop ends after the callback now running, without serving the other events that are
    // already active.
    if (m_base != nullptr) event_base_loopbreak(m_base);
}
