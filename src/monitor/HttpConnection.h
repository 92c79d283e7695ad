#pragma once
// One connection the monitoring HTTP server holds, between its accept and
// its close, and the times it is held by: what the poller's table holds
// (HttpConnectionPool.h) and what a worker serves (HttpBoundedServer.h).
// A connection is held by one thread at a time: the poller, a worker or the
// listening thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "monitor/HttpServerLimits.h"

using HttpClock = std::chrono::steady_clock;

// A connection's socket, owned: closed once, by its last holder (a move
// leaves nothing behind to close). Once held it counts among the server's
// held connections, and it leaves that count as it closes, here alone:
// the count is what is really open, whichever path or failure closes it,
// and a connection a failed turn left behind in a table owns nothing.
class CHttpSocket {
public:
    using Count = std::atomic<unsigned long long>;

    CHttpSocket() = default;
    explicit CHttpSocket(int fd) : m_fd(fd) {}
    ~CHttpSocket() { close(); }
    CHttpSocket(CHttpSocket&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_count(std::exchange(other.m_count, nullptr)) {}
    CHttpSocket& operator=(CHttpSocket&& other) noexcept;
    CHttpSocket(const CHttpSocket&) = delete;
    CHttpSocket& operator=(const CHttpSocket&) = delete;

    int fd() const { return m_fd; }
    bool open() const { return m_fd >= 0; }
    // Counts it among the connections held, once.
    void holdIn(Count& held) noexcept;
    // Closes it (a held one shut down both ways first, and uncounted);
    // nothing when it is closed already.
    void close() noexcept;

private:
    int m_fd = -1;
    Count* m_count = nullptr;
};

// An open connection between its accept and its close.
struct SHttpConnection {
    CHttpSocket sock;
    // The client's IPv4 address (network byte order; 0 when not IPv4): its
    // share of the held connections, the bodies and the workers.
    uint32_t source = 0;
    // When it was accepted, and when its client last sent a request's byte
    // or took some of its answer: what the admission of connections and of
    // unsent answers weighs (the longest held in use keep their place).
    HttpClock::time_point acceptedAt;
    HttpClock::time_point lastUse;
    // Idle (no byte of a request yet) until then at most: closed unless
    // bytes arrive.
    HttpClock::time_point idleUntil;
    // The request under way must have arrived by then.
    HttpClock::time_point requestDeadline;
    // Its head must be whole by then (counted from its first byte).
    HttpClock::time_point headDeadline;
    // The length of the head at the front of `pending` once it is whole (0
    // before), and the time its body must have come by.
    size_t headLength = 0;
    HttpClock::time_point bodyDeadline;
    // Received, not yet served: the start of the next request. While its
    // head is not whole the poller holds the connection and adds to it, up
    // to the head bound.
    std::string pending;
    // Refused and our end shut: what the client still sends is read and
    // dropped until then, when the connection closes.
    std::optional<HttpClock::time_point> drainUntil;
    size_t served = 0;
    // An answer the client has not read yet: the poller writes it from
    // unsentFrom on as the socket takes it, by writeDeadline at the latest,
    // then does what follows it.
    std::string unsent;
    size_t unsentFrom = 0;
    HttpClock::time_point writeDeadline;
    enum class EAfterAnswer { KeepAlive, Drain, Close } afterAnswer = EAfterAnswer::KeepAlive;
};

HttpClock::time_point httpDeadlineIn(int ms);

// Milliseconds from now to the deadline for poll(), at least 0 and at most
// a minute (a longer wait is taken in turns).
int httpPollTimeout(HttpClock::time_point deadline);

// The bytes of the answer a held connection has not sent yet.
size_t httpUnsent(const SHttpConnection& connection);

// Whether the body of a held connection's request is being taken in (its
// head is whole, and it is not draining a refusal).
bool httpTakesBody(const SHttpConnection& connection);

// Whether its client has used it within the last seconds (a request's
// byte, or some of its answer taken): silent connections never are.
bool httpInUse(const SHttpConnection& connection, HttpClock::time_point now);

// Until when a held connection waits for its next bytes (or for its client
// to read the rest of its answer).
HttpClock::time_point httpHeldUntil(const SHttpConnection& connection);

// A request's first byte arrived: its head has its own short time, and a
// kept-alive request's whole time counts from now (the first one's from the
// accept).
void httpHeadBegins(SHttpConnection& connection, const SHttpServerLimits& limits);

// Idle again after an answer: waiting kept alive for the next request,
// or for the rest of a head that has begun.
void httpIdleAgain(SHttpConnection& connection, const SHttpServerLimits& limits);
