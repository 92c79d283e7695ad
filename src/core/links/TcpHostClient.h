#pragma once
// One TCP host connection as the server keeps it; shared by the server's
// own files only (its reading and liveness on the loop, its sending on the
// output threads). The comment on each member says who may touch it.

#include <cstdint>
#include <functional>
#include <memory>
#include "platform/Locks.h"
#include <vector>

#include "core/links/TcpHostServer.h"

struct event;

struct CTcpHostServer::SClient : std::enable_shared_from_this<CTcpHostServer::SClient> {
    SClient(CTcpHostServer* owner, Clock::duration interval, Clock::time_point now)
        : server(owner), liveness(interval, now), rcvBuffer(kTcpReceiveBuffer) {}

    STcpClientContext ctx;  // bev never changes; the rest under the table mutex
    // Numbers the connection: a route carries it beside the buffer event, so
    // an answer for a client that has gone cannot reach a later client that
    // got the same buffer-event address.
    uint64_t serial = 0;
    // The source's IPv4 address, network byte order (never changes): its
    // share of the table is counted by it.
    uint32_t address = 0;
    // When its last frame (not a heartbeat) came, or its accept: the idlest
    // of the largest holder gives way to a newcomer (loop thread; read under
    // the table mutex on the loop too).
    Clock::time_point lastWork{};
    // When it was accepted, and when anything (a frame or a heartbeat) last
    // came from it: the admission keeps connections in use held longest
    // (loop thread; read under the table mutex on the loop too).
    Clock::time_point since{};
    Clock::time_point lastHeard{};
    CTcpHostServer* server;
    CTcpLiveness liveness;  // under the table mutex
    // Under the table mutex: answers queued and not yet written, and whether
    // reading waits for them to drain.
    size_t answersWaiting = 0;
    bool readPaused = false;
    bool resumePosted = false;
    // Under the table mutex: jobs queued for it and not ended (weighted),
    // whether its unsent bytes passed kUnsentReadLimit, and the producers'
    // steps waiting for room.
    unsigned jobsPending = 0;
    bool outputFull = false;
    std::vector<std::function<void()>> waitingForRoom;
    // Held by a sender while it writes and by the loop while it frees.
    platform::Mutex ioMutex;
    bool closed = false;
    // Loop thread only.
    bool turnPosted = false;
    std::vector<uint8_t> rcvBuffer;
    size_t rcvEnd = 0;
    // The last cut stopped short: rcvBuffer starts with whole frames.
    bool framesHeld = false;
    Clock::time_point lastRcvTime{};
    event* heartbeat = nullptr;
};
