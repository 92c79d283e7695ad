#pragma once
// Where a frame came from and where its answers go back: the one value every
// layer keeps for "the host that asked" (a frame wrapper, an upload request,
// a job's target, a block request, the cascade's reply target). A plain
// value: copy it, compare it, keep it in a map. Any thread.
//
// Only the core reads or writes its fields: the TCP server
// (core/links/TcpHostServer.h) makes TCP routes and answers what a route's
// client is (alive, local, registered as an object); the UDP server
// (core/links/UdpServer.h) makes and applies datagram routes; the output side
// fills in a serial line's descriptor. Everyone else passes the value on
// unchanged; a frame another module sends on a serial line itself (a host
// frame forwarded to the cascade, a frame of the service's own for a
// microcontroller line) gets a changed copy from withDescriptor. The answer
// address as a whole (route, channel, request id) is SReplyTarget
// (core/frames/ReplyTarget.h). scripts/check_layers.py refuses writes to the
// fields outside src/core.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct bufferevent;

struct SFrameRoute {
    // The descriptor the frame leaves on: the UDP server's socket, a serial
    // line (filled in by the output side for 0), the FPGA's raw link; 0 for a
    // TCP client and for the service's own frames.
    int64_t fd = 0;
    // A TCP client: its buffer event and its connection number. The number
    // tells a client apart from a later one given the same buffer-event
    // address: a route to a closed client never reaches the next one.
    bufferevent* connection = nullptr;
    uint64_t serial = 0;
    // A datagram's host: IPv4 address and port, network byte order.
    uint32_t udpAddress = 0;
    uint16_t udpPort = 0;
    // A datagram's: the bytes its answers may still take (three times its
    // own), shared by every copy of the route its answers are sent on, so
    // that what answering it needs travels with it and no other source's
    // datagrams can take it away. Not part of the route's identity.
    std::shared_ptr<std::atomic<uint64_t>> answerCredit;

    // The same host: the answer credit is not compared.
    bool operator==(const SFrameRoute& other) const {
        return fd == other.fd && connection == other.connection && serial == other.serial &&
               udpAddress == other.udpAddress && udpPort == other.udpPort;
    }
    // A strict order, for maps keyed by route.
    bool operator<(const SFrameRoute& other) const;
    // No host: the service's own frames and changes.
    bool empty() const { return *this == SFrameRoute{}; }
    // Comes over a descriptor of its own (a datagram socket, a serial line)
    // rather than a TCP connection: nothing holds its answers back, so what
    // one request brings back must be bounded where it is produced.
    bool overDescriptor() const { return fd != 0; }
    // Uploads asked over the same descriptor are one upload (all TCP hosts
    // share descriptor 0).
    bool sameDescriptor(const SFrameRoute& other) const { return fd == other.fd; }
    // The same route leaving on another descriptor (0: the output side fills
    // in the line's own).
    SFrameRoute withDescriptor(int64_t descriptor) const {
        SFrameRoute changed = *this;
        changed.fd = descriptor;
        return changed;
    }
};

struct SFrameRouteHash {
    size_t operator()(const SFrameRoute& route) const;
};

// For log lines.
std::string frameRouteToString(const SFrameRoute& route);
