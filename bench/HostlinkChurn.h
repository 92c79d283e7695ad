#pragma once
// bench_hostlink's drivers for the table at its bound: a host that holds
// its connection and sends a steady run of requests, the table filled
// behind it from addresses of their own, and addresses churning
// connections against it (each newcomer makes room by closing another's).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/links/TcpHostServer.h"

namespace hostlinkchurn {

using Clock = std::chrono::steady_clock;

// 127.<base>.x.y, the n-th address of a range of its own.
inline in_addr rangeAddress(uint8_t base, size_t n) {
    in_addr a{};
    a.s_addr = htonl(0x7F000000u | (static_cast<uint32_t>(base) << 16) | static_cast<uint32_t>((1 + n / 250) << 8) |
                     static_cast<uint32_t>(1 + n % 250));
    return a;
}

// A connection from `from` to the loopback port; -1 when refused.
inline int connectFrom(in_addr from, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr = from;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof(own)) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` and reads `answerLen` bytes back within `waitMs`.
inline bool roundTrip(int fd, const std::vector<uint8_t>& bytes, size_t answerLen, int waitMs) {
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return false;
    uint8_t buf[4096];
    size_t got = 0;
    while (got < answerLen) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return false;
        const ssize_t n = recv(fd, buf, std::min(sizeof(buf), answerLen - got), 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// `count` connections from addresses of their own (127.<base>.x.y), each
// with a heartbeat answered: the table's places taken and in use.
inline std::vector<int> fill(int port, size_t count, uint8_t base, const std::vector<uint8_t>& heartbeat) {
    std::vector<int> fds;
    for (size_t i = 0; i < count; ++i) {
        const int fd = connectFrom(rangeAddress(base, i), port);
        if (fd < 0) continue;
        if (!roundTrip(fd, heartbeat, heartbeat.size(), 1000)) {
            close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    return fds;
}

// Round `addresses` addresses (127.<base>.x.y) as fast as connections are
// taken: each address in turn closes the connection it holds, if any, and
// opens a new one with a heartbeat, so that every newcomer is an address
// holding nothing. Counts the connections opened.
inline void churn(int port, size_t addresses, uint8_t base, const std::vector<uint8_t>& heartbeat,
                  const std::atomic<bool>& running, std::atomic<uint64_t>& opened) {
    std::vector<int> held(addresses, -1);
    for (size_t i = 0; running; i = (i + 1) % addresses) {
        if (held[i] >= 0) close(held[i]);
        held[i] = connectFrom(rangeAddress(base, i), port);
        if (held[i] < 0) continue;
        ++opened;
        (void)!send(held[i], heartbeat.data(), heartbeat.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    for (int fd : held) {
        if (fd >= 0) close(fd);
    }
}

// The established host's run: one request at a time on the connection it
// holds, 2 ms apart; a request not answered within a second ends the run
// (its connection closed or its answers lost). Round trips in µs.
inline std::vector<double> steadyRun(int fd, const std::vector<uint8_t>& request, size_t answerLen, int samples) {
    std::vector<double> rtts;
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = Clock::now();
        if (!roundTrip(fd, request, answerLen, 1000)) break;
        rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return rtts;
}

// One row: the host connects (127.60.1.1) and is answered once; with
// addresses > 0 the table is filled behind it to its bound and the churn
// runs on a thread of its own while the host sends its run. The table is
// empty again when it returns.
struct SChurnRun {
    size_t addresses = 0;  // 0: the reference, neither fill nor churn
    size_t answered = 0;
    double p50Us = 0;
    double p99Us = 0;
    uint64_t opened = 0;   // connections the churn opened
    uint64_t evicted = 0;  // connections closed to make room
    uint64_t refused = 0;  // newcomers nothing gave way to
};
inline SChurnRun churnRun(CTcpHostServer& server, size_t addresses, const std::vector<uint8_t>& request,
                          size_t answerLen, const std::vector<uint8_t>& heartbeat, int samples) {
    SChurnRun row;
    row.addresses = addresses;
    const int port = server.boundPort();
    const int host = connectFrom(rangeAddress(60, 0), port);
    if (host < 0) return row;
    if (!roundTrip(host, request, answerLen, 1000)) {
        close(host);
        return row;
    }
    const uint64_t evicted0 = server.evictions();
    const uint64_t refused0 = server.limitRefusals();
    std::vector<int> filled;
    std::atomic<bool> running{true};
    std::atomic<uint64_t> opened{0};
    std::thread churner;
    if (addresses > 0) {
        filled = fill(port, CTcpHostServer::kClientLimit - 1, 61, heartbeat);
        churner = std::thread([&] { churn(port, addresses, 62, heartbeat, running, opened); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::vector<double> rtts = steadyRun(host, request, answerLen, samples);
    running = false;
    if (churner.joinable()) churner.join();
    row.opened = opened.load();
    row.evicted = server.evictions() - evicted0;
    row.refused = server.limitRefusals() - refused0;
    close(host);
    for (int fd : filled) close(fd);
    row.answered = rtts.size();
    if (!rtts.empty()) {
        std::sort(rtts.begin(), rtts.end());
        row.p50Us = rtts[rtts.size() / 2];
        row.p99Us = rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)];
    }
    for (int i = 0; i < 5000 && server.clientCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return row;
}

}  // namespace hostlinkchurn
