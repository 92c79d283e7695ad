#pragma once
// Frames injected into the running service as if its FPGA sent them,
// through the simulated FPGA's FIFO "fpga-inject" at the top of the data
// root (one line per frame: "lan <hex>" with the raw header, or "spi <hex>").

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ServiceFixture.h"

namespace testsupport {

inline std::string hexText(const std::vector<uint8_t>& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(d[b >> 4]);
        out.push_back(d[b & 15]);
    }
    return out;
}

// The injection line of an FPGA frame sent over the LAN link: the 32-byte
// raw header addressed to this station, then the frame.
inline std::string lanInjection(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> p = {0x40, 0x22, 0x33, 0x44, 0x55, 0x66, 0x30, 0x22, 0x33, 0x44, 0x55, 0x66, 0x0A, 0x00};
    p.resize(32, 0);
    p.insert(p.end(), frame.begin(), frame.end());
    return "lan " + hexText(p) + "\n";
}

// A receiving-card report (command 0xEE) of `size` bytes from a netport
// board, byte 23 its flags; the bytes after the fields count up from 24.
inline std::vector<uint8_t> rcvCardReport(size_t size, uint8_t flags) {
    std::vector<uint8_t> report(size, 0);
    report[0] = 0x02;
    report[1] = 0x19;
    report[6] = 0x84;
    report[14] = static_cast<uint8_t>(size - 16);
    report[16] = 0xEE;
    report[21] = 2;
    report[23] = flags;
    for (size_t i = 24; i < size; ++i) report[i] = static_cast<uint8_t>(i);
    return report;
}

// Writes injection lines to the FIFO (waiting up to 5 s for it to exist).
// A service slower than the writer (a loaded machine, a sanitizer) leaves
// the FIFO full: the rest is written as it reads, as the FPGA's frames
// wait for a busy reader, within a bound that only ends a stuck service.
inline bool injectFpgaLines(const ServiceFixture& service, const std::string& lines) {
    const std::string path = service.root().at("/fpga-inject");
    const auto openEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int fd = -1;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < openEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t written = 0;
    while (written < lines.size() && std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::write(fd, lines.data() + written, lines.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, 100);
        } else {
            break;
        }
    }
    ::close(fd);
    return written == lines.size();
}

// How many all-boards detection requests the capture holds (SPI, command
// 0x09 at byte 16): one a second, each answered with a status report.
inline size_t detectionRequests(const ServiceFixture& service) {
    std::ifstream capture(service.root().at("/fpga-capture.log"));
    size_t count = 0;
    std::string line;
    while (std::getline(capture, line)) {
        const size_t bytes = line.rfind(' ');
        if (line.find(" spi slot=00f0 board=f0 chip=0 len=25 ") != std::string::npos && bytes != std::string::npos &&
            line.compare(bytes + 1 + 32, 2, "09") == 0) {
            ++count;
        }
    }
    return count;
}

// Waits until `more` detection requests follow the `seen` ones. The service
// has taken the report answering a request by the time it asks the next:
// two more requests show that a report sent after `seen` was taken.
inline bool waitForDetectionRequests(const ServiceFixture& service, size_t seen, size_t more = 2) {
    return waitUntil([&] { return detectionRequests(service) >= seen + more; });
}

}  // namespace testsupport
