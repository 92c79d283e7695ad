/*
 * Opens a link that carries whole Ethernet frames, either over an AF_PACKET socket bound to one
 * interface or, in development mode, over the simulated FPGA. The socket link does all its setup
 * in the constructor and closes the descriptor in the destructor. Setup failures are not thrown:
 * they show as fd() being -1, which callers check before use.
 */
#include "platform/RawEthernet.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Log.h"

#include "platform/Platform.h"
#include "platform/SimulatedFpga.h"

namespace platform {
namespace {

class CPacketSocketLink : public IRawEthernetLink {
public:
    // create also fills m_address, so it must run in the body. As the initializer of m_fd it would
    // run before m_address{}, which would then wipe the address.
    explicit CPacketSocketLink(const std::string& interfaceName) { m_fd = create(interfaceName); }
    ~CPacketSocketLink() override {
        if (m_fd >= 0) ::close(m_fd);
    }

    int fd() const override { return m_fd; }

    ssize_t receive(uint8_t* buffer, size_t capacity, uint8_t peer[16]) override {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = ::recvfrom(m_fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // from starts zeroed, so after a failed receive peer holds zeros instead of stale bytes.
        std::memcpy(peer, &from, 16);
        return n;
    }

    ssize_t send(const uint8_t* data, size_t size) override {
        return ::sendto(m_fd, data, size, 0, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address));
    }

private:
    int create(const std::string& interfaceName) {
        int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        // Setup goes on with -1: the ioctl and the bind both fail on it, and the function returns
        // -1 from there.
        if (fd < 0) logging::error("create raw socket error\n");
        ifreq request{};
        std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
        if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
            // The flags were read first so that only this bit changes. It belongs to the interface
            // and outlasts the socket.
            request.ifr_flags |= IFF_PROMISC;
            ::ioctl(fd, SIOCSIFFLAGS, &request);
        }
        m_address.sll_family = AF_PACKET;
        m_address.sll_protocol = htons(ETH_P_ALL);
        m_address.sll_ifindex = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
        if (m_address.sll_ifindex == 0) {
            logging::info("if_nametoindex() failed to obtain interface index");
            if (fd >= 0) ::close(fd);
            return -1;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)) < 0) {
            // Logging may itself change errno, so it is saved first.
            const int error = errno;
            logging::error("Raw bind error:{}, {}\n", std::strerror(error), error);
            if (fd >= 0) ::close(fd);
            return -1;
        }
        return fd;
    }

    int m_fd = -1;
    sockaddr_ll m_address{};
};

}  // namespace

std::unique_ptr<IRawEthernetLink> openRawEthernetLink(const std::string& interfaceName, SimulatedFpga& standIn) {
    if (isDevelopmentMode()) return std::make_unique<CSimulatedRawLink>(standIn);
    return std::make_unique<CPacketSocketLink>(interfaceName);
}

}  // namespace platform
