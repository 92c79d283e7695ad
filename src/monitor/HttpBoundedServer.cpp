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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/ThreadName.h"
#include "monitor/MonitorLog.h"

namespace {

using HttpClock = std::chrono::steady_clock;

// Set by the body-bound check on the worker serving the request: the
// connection closes after the answer (its unread body must not be taken
// for the next request).
thread_local bool t_httpCloseAfterAnswer = false;

// How long a refused request's unread body is drained before the close.
constexpr int kHttpLingerMs = 1000;

HttpClock::time_point httpDeadlineIn(int ms) { return HttpClock::now() + std::chrono::milliseconds(ms); }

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

// One connection's bytes, every wait bounded by a deadline and cut short by
// the server's stop. Reads are buffered (the library reads a request head
// byte by byte) and counted against the request's byte budget.
class CBoundedHttpStream final : public httplib::Stream {
public:
    CBoundedHttpStream(int sock, int stopFd, const SHttpServerLimits& limits)
        : m_sock(sock), m_stopFd(stopFd), m_limits(limits), m_readDeadline(httpDeadlineIn(limits.requestTimeoutMs)) {}

    // Waits for the next request to begin and opens its budget and
    // deadlines: the first request counts from the accept, a kept-alive one
    // from its first byte. False: the connection is done.
    bool awaitRequest(bool first) {
        if (m_spent) return false;
        m_budget = m_limits.maxHeadBytes + m_limits.maxBodyBytes;
        m_writeDeadline.reset();
        if (first) return true;
        if (m_begin == m_end && !waitFor(POLLIN, httpDeadlineIn(m_limits.keepAliveTimeoutMs))) return false;
        m_readDeadline = httpDeadlineIn(m_limits.requestTimeoutMs);
        return true;
    }
    // A bound was hit, the peer left or the server stops: close after this answer.
    bool spent() const { return m_spent; }

    // Ends a connection whose request was refused while its body may still
    // be coming: the answer is followed by our end of the stream, and what
    // the client still sends is read and dropped for a short while. Closing
    // with unread bytes would reset the connection, and the client could
    // lose the answer it was sent. Nothing is kept; the stop cuts it short.
    void lingerAfterRefusal() {
        ::shutdown(m_sock, SHUT_WR);
        const HttpClock::time_point deadline = httpDeadlineIn(kHttpLingerMs);
        char discard[4096];
        while (waitFor(POLLIN, deadline)) {
            const ssize_t n = ::recv(m_sock, discard, sizeof discard, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
        }
    }

    bool is_readable() const override { return m_begin < m_end || waitFor(POLLIN, m_readDeadline); }
    bool is_writable() const override {
        return waitFor(POLLOUT, m_writeDeadline ? *m_writeDeadline : httpDeadlineIn(m_limits.writeTimeoutMs));
    }

    ssize_t read(char* ptr, size_t size) override {
        if (m_budget == 0) return spend();
        if (m_begin == m_end && !fill()) return spend();
        const size_t n = std::min({size, m_end - m_begin, m_budget});
        std::memcpy(ptr, m_buffer + m_begin, n);
        m_begin += n;
        m_budget -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!m_writeDeadline) m_writeDeadline = httpDeadlineIn(m_limits.writeTimeoutMs);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(m_sock, ptr + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(POLLOUT, *m_writeDeadline)) {
                return spend();
            }
        }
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
        for (;;) {
            if (HttpClock::now() >= m_readDeadline) return false;
            const ssize_t n = ::recv(m_sock, m_buffer, sizeof m_buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_begin = 0;
                m_end = static_cast<size_t>(n);
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
            if (errno != EINTR && !waitFor(POLLIN, m_readDeadline)) return false;
        }
    }

    // Whether the socket is ready for the events before the deadline and
    // the server does not stop.
    bool waitFor(short events, HttpClock::time_point deadline) const {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - HttpClock::now()).count();
            if (left <= 0) return false;
            pollfd fds[2] = {{m_sock, events, 0}, {m_stopFd, POLLIN, 0}};
            const int ready = ::poll(fds, m_stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 60000)));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            if (fds[1].revents != 0) return false;
            if (fds[0].revents != 0) return true;
        }
    }

    const int m_sock;
    const int m_stopFd;
    const SHttpServerLimits& m_limits;
    char m_buffer[4096];
    size_t m_begin = 0;
    size_t m_end = 0;
    // Bytes the current request may still read.
    size_t m_budget = 0;
    HttpClock::time_point m_readDeadline;
    std::optional<HttpClock::time_point> m_writeDeadline;
    bool m_spent = false;
};

// The workers that serve connections. A worker that cannot be started is
// logged and the pool runs with the others; with none, the listening
// thread serves each connection itself.
class CHttpWorkerPool final : public httplib::TaskQueue {
public:
    explicit CHttpWorkerPool(size_t workers) {
        for (size_t i = 0; i < workers; ++i) {
            try {
                m_threads.emplace_back([this] { run(); });
            } catch (const std::system_error& error) {
                monitorlog::write(logging::Level::error, "http worker %zu not started: %s", i, error.what());
                break;
            }
        }
    }
    ~CHttpWorkerPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        if (m_threads.empty()) return fn();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(fn));
        }
        m_wake.notify_one();
    }

    // Runs what is queued (each connection then ends at once: the server
    // has stopped) and joins the workers.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shutdown = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) thread.join();
        }
        m_threads.clear();
    }

private:
    void run() {
        setThreadName("httpWorker");
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_shutdown || !m_jobs.empty(); });
                if (m_jobs.empty()) return;
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            fn();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_shutdown = false;
    std::vector<std::thread> m_threads;
};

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
    const size_t workers = limits.workers;
    new_task_queue = [workers] { return new CHttpWorkerPool(workers); };
}

CBoundedHttpServer::~CBoundedHttpServer() {
    if (m_stopFd >= 0) ::close(m_stopFd);
}

void CBoundedHttpServer::setPreRouting(HandlerWithResponse handler) {
    const size_t maxBody = m_limits.maxBodyBytes;
    set_pre_routing_handler([maxBody, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        const HandlerResponse handled = handler ? handler(request, response) : HandlerResponse::Unhandled;
        if (handled == HandlerResponse::Handled) return handled;
        if (request.has_header("Content-Length") && request.get_header_value<uint64_t>("Content-Length") > maxBody) {
            // The routes' own refusal, as for any body they cannot take.
            response.status = 405;
            response.set_header("Connection", "close");
            t_httpCloseAfterAnswer = true;
            return HandlerResponse::Handled;
        }
        return HandlerResponse::Unhandled;
    });
}

void CBoundedHttpServer::endConnections() {
    if (m_stopFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
    }
}

bool CBoundedHttpServer::process_and_close_socket(socket_t sock) {
    CBoundedHttpStream stream(sock, m_stopFd, m_limits);
    bool ok = true;
    const size_t count = std::max<size_t>(m_limits.keepAliveMaxCount, 1);
    for (size_t served = 0; served < count && stream.awaitRequest(served == 0); ++served) {
        bool closed = false;
        t_httpCloseAfterAnswer = false;
        ok = process_request(stream, served + 1 == count, closed, nullptr);
        if (!ok || closed || stream.spent() || t_httpCloseAfterAnswer) break;
    }
    if (t_httpCloseAfterAnswer && !stream.spent()) stream.lingerAfterRefusal();
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}
