#include "monitor/HttpBoundedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "core/threads/WorkBoundary.h"
#include "monitor/HttpConnection.h"
#include "monitor/HttpConnectionPool.h"
#include "monitor/HttpRequestHead.h"
#include "monitor/MonitorLog.h"
#include "platform/Allocator.h"
#include "platform/StdDescriptors.h"

namespace {

// Set by the request checks on the worker serving the request: the
// connection closes after the answer (its unread body must not be taken
// for the next request).
thread_local bool t_httpCloseAfterAnswer = false;

// Set once the library has read a request's head and goes on to route it.
// A head it refused (400, 414) was answered without being read whole:
// what follows it is no request, so the connection closes.
thread_local bool t_httpHeadTaken = false;

// Set by the worker for a request the library would read a body for that
// declares none (neither Content-Length nor chunked): it is refused (400) at
// once rather than read until the client closes.
thread_local bool t_httpUnframedBody = false;

// How long a refused request's unread bytes are drained before the close.
constexpr int kHttpLingerMs = 1000;

// What the poller reads of a head at a time.
constexpr size_t kHttpHeadChunk = 16384;

// The answer to a head over the bound: the library's own 400, closing.
constexpr std::string_view kHttpHeadTooLongAnswer = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// The answers to a request whose work failed at its boundary, made of
// nothing that needs memory: 503 when memory ran short, 500 otherwise.
constexpr std::string_view kHttpNoMemoryAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kHttpFailedAnswer =
    "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// Connections the kernel completes for us before we accept them.
constexpr int kHttpListenBacklog = 128;

void httpAddressText(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// Whether the socket is ready for the events before the deadline and the
// server does not stop (stopFd readable).
bool httpAwait(int sock, short events, int stopFd, HttpClock::time_point deadline) {
    for (;;) {
        if (HttpClock::now() >= deadline) return false;
        pollfd fds[2] = {{sock, events, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, httpPollTimeout(deadline));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

// One connection's bytes, every wait bounded by a deadline and cut short by
// the server's stop. Reads are buffered (the library reads a request head
// byte by byte) and counted against the request's byte budget; a request
// begins with the bytes the poller read (its whole head).
class CBoundedHttpStream final : public httplib::Stream {
public:
    CBoundedHttpStream(int sock, int stopFd, const SHttpServerLimits& limits)
        : m_sock(sock), m_stopFd(stopFd), m_limits(limits) {}

    // Opens the next request's budget, with the bytes already read ahead of
    // what the socket brings; it must have arrived by the deadline.
    void beginRequest(HttpClock::time_point deadline, std::string&& arrived) {
        m_buffer = std::move(arrived);
        m_begin = 0;
        m_budget = m_limits.maxHeadBytes + m_limits.maxBodyBytes;
        m_readDeadline = deadline;
        m_writeDeadline.reset();
    }
    // Bytes read from the socket and not taken (the start of the next
    // request); the buffer is left empty.
    std::string takeBuffered() {
        std::string rest = m_buffer.substr(m_begin);
        m_buffer.clear();
        m_begin = 0;
        return rest;
    }
    // A bound was hit, the peer left or the server stops: close after this answer.
    bool spent() const { return m_spent; }
    // Whether the socket refused the answer's bytes (the client left).
    bool writeFailed() const { return m_writeFailed; }
    // The answer's bytes the socket did not take at once, and the time they
    // must have left by; the buffer is left empty.
    std::string takeUnsent() { return std::exchange(m_unsent, std::string()); }
    HttpClock::time_point writeDeadline() const {
        return m_writeDeadline ? *m_writeDeadline : httpDeadlineIn(m_limits.writeTimeoutMs);
    }

    bool is_readable() const override {
        return m_begin < m_buffer.size() || httpAwait(m_sock, POLLIN, m_stopFd, m_readDeadline);
    }
    // Never waits: what the socket does not take is kept for the poller.
    bool is_writable() const override { return !m_writeFailed; }

    ssize_t read(char* ptr, size_t size) override {
        if (m_budget == 0) return spend();
        if (m_begin == m_buffer.size() && !fill()) return spend();
        const size_t n = std::min({size, m_buffer.size() - m_begin, m_budget});
        std::memcpy(ptr, m_buffer.data() + m_begin, n);
        m_begin += n;
        m_budget -= n;
        return static_cast<ssize_t>(n);
    }

    // Sends what the socket takes now, without waiting; the rest is kept
    // (unsent) for the poller to write as the client reads: a worker never
    // waits on a client.
    ssize_t write(const char* ptr, size_t size) override {
        if (m_writeFailed) return spend();
        if (!m_writeDeadline) m_writeDeadline = httpDeadlineIn(m_limits.writeTimeoutMs);
        size_t done = 0;
        while (m_unsent.empty() && done < size) {
            const ssize_t n = ::send(m_sock, ptr + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                m_writeFailed = true;
                return spend();
            }
        }
        m_unsent.append(ptr + done, size - done);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) httpAddressText(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) httpAddressText(address, ip, port);
    }
    socket_t socket() const override { return m_sock; }

private:
    ssize_t spend() {
        m_spent = true;
        return -1;
    }

    // Refills the empty buffer before the read deadline (bytes already
    // there are taken without a wait).
    bool fill() {
        char chunk[4096];
        for (;;) {
            if (HttpClock::now() >= m_readDeadline) return false;
            const ssize_t n = ::recv(m_sock, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                m_buffer.assign(chunk, static_cast<size_t>(n));
                m_begin = 0;
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
            if (errno != EINTR && !httpAwait(m_sock, POLLIN, m_stopFd, m_readDeadline)) return false;
        }
    }

    const int m_sock;
    const int m_stopFd;
    const SHttpServerLimits& m_limits;
    std::string m_buffer;
    size_t m_begin = 0;
    // Bytes the current request may still read.
    size_t m_budget = 0;
    HttpClock::time_point m_readDeadline;
    std::optional<HttpClock::time_point> m_writeDeadline;
    std::string m_unsent;
    bool m_spent = false;
    bool m_writeFailed = false;
};

// Ends a connection whose request was refused while more of it may still be
// coming: our end of the stream is shut after the answer, and what the
// client still sends is read and dropped for a short while by whoever holds
// the connection. Closing with unread bytes would reset the connection, and
// the client could lose the answer it was sent.
void httpStartDrain(SHttpConnection& connection) {
    ::shutdown(connection.sock.fd(), SHUT_WR);
    connection.pending = std::string();
    connection.headLength = 0;
    connection.drainUntil = httpDeadlineIn(kHttpLingerMs);
}

// The most a request's bytes may be (head and body): the stream's budget.
size_t httpRequestBound(const SHttpServerLimits& limits) { return limits.maxHeadBytes + limits.maxBodyBytes; }

// Whether the request at the front of what arrived is whole, head and body
// (or at its bound: the library refuses it from what is there), so that a
// worker serves it without waiting for a byte. The head found whole starts
// the body's own time. `from`: bytes before it were searched already.
bool httpRequestWhole(SHttpConnection& connection, const SHttpServerLimits& limits, size_t from = 0) {
    if (connection.headLength == 0) {
        const size_t end = httphead::headEnd(connection.pending, from);
        if (end == std::string::npos) return false;
        connection.headLength = end;
        connection.bodyDeadline = httpDeadlineIn(limits.bodyTimeoutMs);
    }
    return connection.pending.size() >= httpRequestBound(limits) ||
           httphead::requestEnd(connection.pending, connection.headLength, limits.maxBodyBytes) != std::string::npos;
}

}  // namespace

CBoundedHttpServer::CBoundedHttpServer(const SHttpServerLimits& limits) : m_limits(limits) {
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        monitorlog::write(logging::Level::error, "http server: no stop event (%s); connections end by their time-outs",
                          std::strerror(errno));
    }
    // The library's own bounds, for what it reads itself and the headers it
    // writes; the stream above enforces them.
    set_payload_max_length(limits.maxBodyBytes);
    set_keep_alive_max_count(std::max<size_t>(limits.keepAliveMaxCount, 1));
    set_keep_alive_timeout(std::max(1, limits.keepAliveTimeoutMs / 1000));
    set_read_timeout(std::chrono::milliseconds(limits.requestTimeoutMs));
    set_write_timeout(std::chrono::milliseconds(limits.writeTimeoutMs));
    // An answer leaves in two writes (head, body): without this the body
    // waits for the client's delayed acknowledgement, some 40 ms a request
    // on a kept-alive connection.
    set_tcp_nodelay(true);
    // The library's default on Linux is SO_REUSEPORT alone: a second
    // process could then bind the port too and take part of the requests,
    // and the connections the server closed would hold the port after it.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A route that throws (memory short above all) fails its request alone:
    // 503 when memory ran short, 500 otherwise.
    set_exception_handler([this](const httplib::Request&, httplib::Response& response, std::exception_ptr thrown) {
        const bool outOfMemory = workboundary::take("http route", thrown) == workboundary::EOutcome::OutOfMemory;
        m_failedForMemory.fetch_add(outOfMemory ? 1 : 0);
        response.status = outOfMemory ? 503 : 500;
    });
    new_task_queue = [this] {
        m_pool = new CHttpConnectionPool(*this);
        return m_pool;
    };
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const HandlerResponse handled = m_preRouting ? m_preRouting(request, response) : HandlerResponse::Unhandled;
        if (handled == HandlerResponse::Handled) return handled;
        // The library inflates a coded body whole before any handler or
        // bound sees it, and no client of this API codes its bodies.
        if (t_httpUnframedBody) {
            // Neither a length nor chunks: whatever follows is no request of ours.
            response.status = 400;
        } else if (request.has_header("Content-Encoding")) {
            response.status = 415;
        } else if (request.has_header("Content-Length") &&
                   request.get_header_value<uint64_t>("Content-Length") > m_limits.maxBodyBytes) {
            // The routes' own refusal, as for any body they cannot take.
            response.status = 405;
        } else {
            return HandlerResponse::Unhandled;
        }
        response.set_header("Connection", "close");
        t_httpCloseAfterAnswer = true;
        return HandlerResponse::Handled;
    });
}

CBoundedHttpServer::~CBoundedHttpServer() {
    if (m_stopFd >= 0) ::close(m_stopFd);
}

bool CBoundedHttpServer::bindTo(const std::string& host, int port) {
    if (!bind_to_port(host, port, 0)) return false;
    // Listening again on a listening socket only sets its backlog.
    ::listen(svr_sock_, kHttpListenBacklog);
    return true;
}

void CBoundedHttpServer::setPreRouting(HandlerWithResponse handler) { m_preRouting = std::move(handler); }


void CBoundedHttpServer::endConnections() {
    if (m_stopFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
    }
}

SHttpConnectionCounts CBoundedHttpServer::counts() const {
    SHttpConnectionCounts counts;
    counts.accepted = m_accepted.load();
    counts.held = m_held.load();
    counts.evicted = m_evicted.load();
    counts.connectionsRefused = m_connectionsRefused.load();
    counts.silentClosed = m_silentClosed.load();
    counts.slowHeadClosed = m_slowHeadClosed.load();
    counts.longHeadRefused = m_longHeadRefused.load();
    counts.refusedForDescriptors = m_refusedForDescriptors.load();
    counts.slowBodyClosed = m_slowBodyClosed.load();
    counts.busyWorkers = m_busy.load();
    counts.heldBodyBytes = m_heldBodyBytes.load();
    counts.failedForMemory = m_failedForMemory.load();
    counts.slowReaderClosed = m_slowReaderClosed.load();
    counts.answersOverBound = m_answersOverBound.load();
    counts.heldAnswerBytes = m_heldAnswerBytes.load();
    return counts;
}

int CBoundedHttpServer::descriptorLimit() const {
    return m_limits.openFileLimit > 0 ? m_limits.openFileLimit : platform::openDescriptorLimit();
}

size_t CBoundedHttpServer::connectionBound() const {
    return std::max<size_t>(1, std::min(m_limits.maxConnections, static_cast<size_t>(descriptorLimit() / 4)));
}

bool CBoundedHttpServer::process_and_close_socket(socket_t sock) {
    m_accepted.fetch_add(1);
    // Twice the headroom: the host server's own edge stays free for hosts
    // however many monitoring connections wait to be taken in or closed.
    if (!platform::leavesDescriptorHeadroom(sock, descriptorLimit(), 2)) {
        m_refusedForDescriptors.fetch_add(1);
        ::close(sock);
        const CLogBudget::SGrant grant = m_refusalLog.take();
        if (grant.log) {
            monitorlog::write(logging::Level::warn,
                              "http server: descriptors short: connection closed (%llu since the last line)",
                              static_cast<unsigned long long>(grant.unlogged + 1));
        }
        return false;
    }
    // Both the idle time and the first request's deadline count from now.
    SHttpConnection connection;
    connection.sock = CHttpSocket(sock);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 && peer.sin_family == AF_INET) {
        connection.source = peer.sin_addr.s_addr;
    }
    connection.acceptedAt = connection.lastUse = HttpClock::now();
    connection.idleUntil = httpDeadlineIn(m_limits.firstByteTimeoutMs);
    connection.requestDeadline = httpDeadlineIn(m_limits.requestTimeoutMs);
    if (m_pool != nullptr && m_pool->polls()) {
        // Memory short while it is handed over: that connection goes (never
        // held), the listening thread goes on.
        const workboundary::EOutcome outcome =
            workboundary::run("http accept", [this, &connection] { m_pool->adopt(std::move(connection)); });
        if (outcome != workboundary::EOutcome::Done) connection.sock.close();
    } else {
        serveInline(std::move(connection));
    }
    return true;
}

void CBoundedHttpServer::serveNow(int sock) {
    SHttpConnection connection;
    connection.sock = CHttpSocket(sock);
    connection.idleUntil = httpDeadlineIn(m_limits.firstByteTimeoutMs);
    connection.requestDeadline = httpDeadlineIn(m_limits.requestTimeoutMs);
    serveInline(std::move(connection));
}

void CBoundedHttpServer::serveInline(SHttpConnection connection) {
    connection.sock.holdIn(m_held);
    for (;;) {
        // Waits here for the rest of the head, or for the client to take the
        // rest of its answer, as the poller would.
        EHeld step = httpUnsent(connection) == 0 && httpRequestWhole(connection, m_limits) ? EHeld::Serve : EHeld::Hold;
        while (step == EHeld::Hold) {
            const bool writing = httpUnsent(connection) > 0;
            if (!httpAwait(connection.sock.fd(), writing ? POLLOUT : POLLIN, m_stopFd, httpHeldUntil(connection))) {
                if (HttpClock::now() < httpHeldUntil(connection)) return connection.sock.close();
                return closeExpired(connection);
            }
            step = writing ? sendUnsent(connection) : takeArrivedOrFail(connection);
        }
        if (step == EHeld::Closed || !serveReadyOrFail(connection)) return;
        if (httpUnsent(connection) == 0) httpIdleAgain(connection, m_limits);
    }
}

void CBoundedHttpServer::failRequest(SHttpConnection& connection, workboundary::EOutcome outcome) {
    m_failedForMemory.fetch_add(outcome == workboundary::EOutcome::OutOfMemory ? 1 : 0);
    const std::string_view answer =
        outcome == workboundary::EOutcome::OutOfMemory ? kHttpNoMemoryAnswer : kHttpFailedAnswer;
    [[maybe_unused]] const ssize_t sent =
        ::send(connection.sock.fd(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    connection.sock.close();
}

CBoundedHttpServer::EHeld CBoundedHttpServer::takeArrivedOrFail(SHttpConnection& connection) {
    EHeld step = EHeld::Hold;
    const workboundary::EOutcome outcome =
        workboundary::run("http request's arrival", [this, &connection, &step] { step = takeArrived(connection); });
    if (outcome == workboundary::EOutcome::Done) return step;
    failRequest(connection, outcome);
    return EHeld::Closed;
}

bool CBoundedHttpServer::serveReadyOrFail(SHttpConnection& connection) {
    bool open = false;
    const workboundary::EOutcome outcome =
        workboundary::run("http request", [this, &connection, &open] { open = serveReady(connection); });
    // What the request's body and documents took goes back to the system.
    platform::returnFreedMemory();
    if (outcome == workboundary::EOutcome::Done) return open;
    failRequest(connection, outcome);
    return false;
}

CBoundedHttpServer::EHeld CBoundedHttpServer::takeArrived(SHttpConnection& connection) {
    // One answer to a head over the bound, then the close: the rest of such
    // a head is no request.
    const auto refuseLongHead = [this, &connection] {
        m_longHeadRefused.fetch_add(1);
        [[maybe_unused]] const ssize_t sent = ::send(connection.sock.fd(), kHttpHeadTooLongAnswer.data(),
                                                     kHttpHeadTooLongAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        httpStartDrain(connection);
        return EHeld::Hold;
    };
    const size_t before = connection.pending.size();
    const bool headWhole = connection.headLength > 0;
    if (!connection.drainUntil && !headWhole && before >= m_limits.maxHeadBytes) return refuseLongHead();
    char chunk[kHttpHeadChunk];
    // A draining connection's bytes are dropped; a head is read up to its
    // bound, then its body up to the request's.
    const size_t bound = headWhole ? httpRequestBound(m_limits) : m_limits.maxHeadBytes;
    // A request at its bound is served as it stands (the library refuses it).
    if (!connection.drainUntil && headWhole && before >= bound) return EHeld::Serve;
    const size_t room = connection.drainUntil ? sizeof chunk : std::min(sizeof chunk, bound - before);
    const ssize_t n = ::recv(connection.sock.fd(), chunk, room, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return EHeld::Hold;
    if (n <= 0) {
        // The client left (or the socket failed): nothing is left to answer.
        connection.sock.close();
        return EHeld::Closed;
    }
    if (connection.drainUntil) return EHeld::Hold;
    connection.lastUse = HttpClock::now();
    if (before == 0) httpHeadBegins(connection, m_limits);
    connection.pending.append(chunk, static_cast<size_t>(n));
    if (httpRequestWhole(connection, m_limits, before)) return EHeld::Serve;
    if (connection.headLength > 0) return EHeld::Hold;
    return connection.pending.size() >= m_limits.maxHeadBytes ? refuseLongHead() : EHeld::Hold;
}

CBoundedHttpServer::EHeld CBoundedHttpServer::sendUnsent(SHttpConnection& connection) {
    while (httpUnsent(connection) > 0) {
        const ssize_t n = ::send(connection.sock.fd(), connection.unsent.data() + connection.unsentFrom,
                                 httpUnsent(connection), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            connection.unsentFrom += static_cast<size_t>(n);
            connection.lastUse = HttpClock::now();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return EHeld::Hold;
        } else {
            // The client left: nothing is left to answer.
            connection.sock.close();
            return EHeld::Closed;
        }
    }
    connection.unsent = std::string();
    connection.unsentFrom = 0;
    switch (connection.afterAnswer) {
        case SHttpConnection::EAfterAnswer::Close:
            connection.sock.close();
            return EHeld::Closed;
        case SHttpConnection::EAfterAnswer::Drain:
            httpStartDrain(connection);
            return EHeld::Hold;
        case SHttpConnection::EAfterAnswer::KeepAlive:
            break;
    }
    httpIdleAgain(connection, m_limits);
    // A request that came meanwhile (pipelined) is served now if whole.
    return !connection.pending.empty() && httpRequestWhole(connection, m_limits) ? EHeld::Serve : EHeld::Hold;
}

void CBoundedHttpServer::closeExpired(SHttpConnection& connection) {
    if (httpUnsent(connection) > 0) {
        m_slowReaderClosed.fetch_add(1);
    } else if (!connection.drainUntil) {
        if (connection.headLength > 0) {
            m_slowBodyClosed.fetch_add(1);
        } else if (!connection.pending.empty()) {
            m_slowHeadClosed.fetch_add(1);
        } else if (connection.served == 0) {
            m_silentClosed.fetch_add(1);
        }
    }
    connection.sock.close();
}

bool CBoundedHttpServer::serveReady(SHttpConnection& connection) {
    // What a client's requests make the routes log spends its address's budget.
    const logging::InputScope input(logging::InputSource::address(connection.source));
    CBoundedHttpStream stream(connection.sock.fd(), m_stopFd, m_limits);
    const size_t count = std::max<size_t>(m_limits.keepAliveMaxCount, 1);
    const auto headTaken = [](httplib::Request&) { t_httpHeadTaken = true; };
    for (;;) {
        // A whole request lies at the front of what arrived.
        httphead::dropRangeHeaders(connection.pending);
        const size_t headLength = httphead::headEnd(connection.pending);
        t_httpUnframedBody = headLength != std::string::npos &&
                             httphead::bodyFrame(std::string_view(connection.pending).substr(0, headLength)).kind ==
                                 httphead::SBodyFrame::EKind::Unframed;
        if (t_httpUnframedBody) httphead::declareNoBody(connection.pending, headLength);
        connection.headLength = 0;
        stream.beginRequest(connection.requestDeadline, std::move(connection.pending));
        bool closed = false;
        t_httpCloseAfterAnswer = false;
        t_httpHeadTaken = false;
        const bool ok = process_request(stream, connection.served + 1 >= count, closed, headTaken);
        ++connection.served;
        connection.lastUse = HttpClock::now();
        connection.pending = stream.takeBuffered();
        using EAfter = SHttpConnection::EAfterAnswer;
        EAfter after = EAfter::KeepAlive;
        if (!ok || stream.spent()) {
            if (stream.writeFailed()) break;
            after = EAfter::Close;
        } else if (t_httpCloseAfterAnswer || !t_httpHeadTaken) {
            // Refused: what the client still sends is no request.
            after = EAfter::Drain;
        } else if (closed || connection.served >= count) {
            after = EAfter::Close;
        }
        connection.unsent = stream.takeUnsent();
        if (!connection.unsent.empty()) {
            // The client has not read it all yet: the poller writes the
            // rest, and this worker is free.
            connection.unsentFrom = 0;
            connection.writeDeadline = stream.writeDeadline();
            connection.afterAnswer = after;
            return true;
        }
        if (after == EAfter::Close) break;
        if (after == EAfter::Drain) {
            httpStartDrain(connection);
            return true;
        }
        // Idle again, or the next request has not all come: the poller
        // holds the connection until it has.
        if (!httpRequestWhole(connection, m_limits)) return true;
        // A pipelined request: its time counts from now.
        connection.requestDeadline = httpDeadlineIn(m_limits.requestTimeoutMs);
    }
    connection.sock.close();
    return false;
}
