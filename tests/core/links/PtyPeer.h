#pragma once
// A pseudo-terminal that plays a microcontroller: the service opens the
// slave through a symlink at a device path under the data root, the test
// reads and writes the master side.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace linkstest {

class PtyPeer {
public:
    explicit PtyPeer(const std::string& linkPath) {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
        termios raw{};
        ::tcgetattr(m_slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
        std::filesystem::create_directories(std::filesystem::path(linkPath).parent_path());
        std::filesystem::remove(linkPath);
        std::filesystem::create_symlink(name, linkPath);
    }
    ~PtyPeer() {
        if (m_master >= 0) ::close(m_master);
        if (m_slave >= 0) ::close(m_slave);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return m_master >= 0; }

    bool write(const std::vector<uint8_t>& bytes) {
        return ::write(m_master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // The next count bytes, fewer only when the time is up. Bytes that came
    // in the same read past count are kept for the next call: two frames the
    // service wrote back to back arrive together, and a caller reading a
    // frame's head then its rest must not lose the next frame with them.
    std::vector<uint8_t> read(size_t count, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_pending.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            uint8_t buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof(buffer));
            if (n > 0) m_pending.insert(m_pending.end(), buffer, buffer + n);
        }
        const size_t taken = std::min(count, m_pending.size());
        std::vector<uint8_t> out(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(taken));
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(taken));
        return out;
    }

    // Whatever has come (the bytes kept from the last read first), waiting
    // at most timeoutMs for a first byte; empty when nothing came.
    std::vector<uint8_t> readSome(int timeoutMs) {
        std::vector<uint8_t> out = read(1, timeoutMs);
        if (out.empty()) return out;
        out.insert(out.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
        return out;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::vector<uint8_t> m_pending;
};

// Waits until a descriptor is readable (bounded).
inline bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

}  // namespace linkstest
