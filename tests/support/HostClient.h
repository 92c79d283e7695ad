#pragma once
// A blocking host client for tests: connects over TCP or UDP on loopback,
// sends bytes and reads answers. A read waits for the service as long as the
// event wait (support/Waits.h) unless told otherwise: a shorter wait is only
// for a read that expects nothing (silence).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/Waits.h"

namespace testsupport {

// A plain heartbeat; the service answers it with the same 8 bytes.
inline const std::vector<uint8_t> kHeartbeat = {0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0};

// The n-th of the loopback addresses kept for spreading many connections or
// datagrams over sources (127.0.1.1 on; 127.0.0.x stays for single hosts).
inline std::string loopbackSource(unsigned n) {
    return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
}

class HostClient {
public:
    HostClient() = default;
    // Sends from this loopback address (dotted, 127.0.0.0/8): the service
    // counts its shares per source address, and every loopback address is
    // a source of its own.
    explicit HostClient(std::string sourceAddress) : m_source(std::move(sourceAddress)) {}
    ~HostClient() { close(); }
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // receiveBuffer > 0: the socket's receive buffer, set before it connects
    // (a host that reads nothing with a small buffer holds little in the kernel).
    bool connectTcp(int port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) return false;
        if (receiveBuffer > 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (!bindSource()) return false;
        sockaddr_in sin = loopback(port);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
    }
    bool openUdp(int port) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (m_fd < 0) return false;
        if (!bindSource()) return false;
        sockaddr_in sin = loopback(port);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
    }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int fd() const { return m_fd; }
    // The local port (the sender's port as the service sees it).
    int localPort() const {
        sockaddr_in sin{};
        socklen_t len = sizeof(sin);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sin), &len);
        return ntohs(sin.sin_port);
    }

    bool send(const std::vector<uint8_t>& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until `count` bytes arrived or the wait ends; returns what came.
    std::vector<uint8_t> read(size_t count, int timeoutMs = kEventWaitMs) {
        std::vector<uint8_t> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buf[65536];
            const ssize_t n = ::recv(m_fd, buf, std::min(sizeof(buf), count - out.size()), 0);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    // One datagram (UDP) or one read (TCP).
    std::vector<uint8_t> readOnce(int timeoutMs = kEventWaitMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return {};
        uint8_t buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
        if (n <= 0) return {};
        return std::vector<uint8_t>(buf, buf + n);
    }
    // True once the peer closed the connection (within the wait).
    bool waitClosed(int timeoutMs = kEventWaitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                uint8_t buf[4096];
                const ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
                if (n <= 0) return true;
            }
        }
        return false;
    }

private:
    bool bindSource() {
        if (m_source.empty()) return true;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, m_source.c_str(), &from.sin_addr) != 1) return false;
        return ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0;
    }
    static sockaddr_in loopback(int port) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sin;
    }

    std::string m_source;
    int m_fd = -1;
};

}  // namespace testsupport
