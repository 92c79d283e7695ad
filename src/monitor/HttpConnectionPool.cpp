#include "monitor/HttpConnectionPool.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <system_error>

#include "core/threads/ThreadName.h"
#include "core/threads/WorkBoundary.h"
#include "monitor/MonitorLog.h"

namespace {

// The held connection that gives way to a newcomer from `source`: the
// longest held of the address holding the most (the newcomer counted; on
// a tie the address whose connection is held the longest).
size_t httpEvictionVictim(const std::deque<SHttpConnection>& idle, uint32_t source) {
    std::map<uint32_t, size_t> held;
    ++held[source];
    for (const SHttpConnection& connection : idle) ++held[connection.source];
    size_t victim = 0;
    for (size_t i = 0; i < idle.size(); ++i) {
        if (held[idle[i].source] > held[idle[victim].source]) victim = i;
    }
    return victim;
}

}  // namespace

CHttpConnectionPool::CHttpConnectionPool(CBoundedHttpServer& server) : m_server(server) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        monitorlog::write(logging::Level::error, "http poller: no wake event (%s); connections served in turn",
                          std::strerror(errno));
        return;
    }
    {
        // One entry per connection being served at most, one per worker:
        // taken here, so that a worker's turn never allocates outside
        // the boundary of the request it serves.
        platform::LockGuard lock(m_mutex);
        m_serving.reserve(server.m_limits.workers);
    }
    for (size_t i = 0; i < server.m_limits.workers; ++i) {
        try {
            m_workers.emplace_back([this] { runWorker(); });
        } catch (const std::system_error& error) {
            monitorlog::write(logging::Level::error, "http worker %zu not started: %s", i, error.what());
            break;
        }
    }
    if (m_workers.empty()) return;
    try {
        m_poller = platform::Thread([this] { runPoller(); });
    } catch (const std::system_error& error) {
        monitorlog::write(logging::Level::error, "http poller not started: %s", error.what());
    }
}

CHttpConnectionPool::~CHttpConnectionPool() {
    shutdown();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    // The listening loop is over (it deletes its queue last).
    if (m_server.m_pool == this) m_server.m_pool = nullptr;
}

void CHttpConnectionPool::shutdown() {
    {
        platform::LockGuard lock(m_mutex);
        m_shutdown = true;
    }
    wakePoller();
    m_workAvailable.notify_all();
    if (m_poller.joinable()) m_poller.awaitEnd();
    for (platform::Thread& thread : m_workers) {
        if (thread.joinable()) thread.awaitEnd();
    }
    m_workers.clear();
}

void CHttpConnectionPool::adopt(SHttpConnection connection) {
    {
        platform::LockGuard lock(m_mutex);
        m_incoming.push_back(std::move(connection));
    }
    wakePoller();
}

void CHttpConnectionPool::wakePoller() {
    if (m_wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void CHttpConnectionPool::takeArrivals(std::deque<SHttpConnection>& idle, bool stopped) {
    std::deque<SHttpConnection> incoming;
    std::deque<SHttpConnection> returned;
    {
        platform::LockGuard lock(m_mutex);
        incoming.swap(m_incoming);
        returned.swap(m_returned);
    }
    for (SHttpConnection& connection : returned) {
        if (httpUnsent(connection) == 0) {
            httpIdleAgain(connection, m_server.m_limits);
        } else if (!admitsUnsent(idle, connection)) {
            m_server.m_answersOverBound.fetch_add(1);
            m_server.closeHeld(connection.sock);
            continue;
        }
        idle.push_back(std::move(connection));
    }
    const size_t bound = m_server.connectionBound();
    for (SHttpConnection& connection : incoming) {
        if (stopped) {
            ::close(connection.sock);
            continue;
        }
        m_server.m_held.fetch_add(1);
        while (m_server.m_held.load() > bound && !idle.empty()) {
            // The address holding the most connections (the newcomer's
            // counted) gives up its longest held one.
            noteEvicted();
            const auto victim = idle.begin() + static_cast<std::ptrdiff_t>(httpEvictionVictim(idle, connection.source));
            m_server.closeHeld(victim->sock);
            idle.erase(victim);
        }
        if (m_server.m_held.load() > bound) {
            // Every other connection is being served or about to be.
            noteEvicted();
            m_server.closeHeld(connection.sock);
            continue;
        }
        idle.push_back(std::move(connection));
    }
    if (stopped) {
        for (SHttpConnection& connection : idle) m_server.closeHeld(connection.sock);
        idle.clear();
    }
}

// The answers held unsent are bounded in all as the bodies are: past the
// bound, an address holding less than an even share of it among the
// addresses holding answers is still held (its first answer always), one
// holding its share or more has the connection closed.
bool CHttpConnectionPool::admitsUnsent(const std::deque<SHttpConnection>& idle, const SHttpConnection& newcomer) const {
    const size_t pool = m_server.m_limits.workers * m_server.m_limits.maxBodyBytes;
    // Counted in place (no table: nothing here allocates).
    size_t inAll = httpUnsent(newcomer);
    size_t mine = 0;
    size_t addresses = 1;  // the newcomer's
    for (size_t i = 0; i < idle.size(); ++i) {
        const size_t unsent = httpUnsent(idle[i]);
        if (unsent == 0) continue;
        inAll += unsent;
        if (idle[i].source == newcomer.source) {
            mine += unsent;
            continue;
        }
        bool counted = false;
        for (size_t j = 0; j < i && !counted; ++j) {
            counted = httpUnsent(idle[j]) > 0 && idle[j].source == idle[i].source;
        }
        addresses += counted ? 0 : 1;
    }
    return inAll <= pool || mine < pool / addresses;
}

void CHttpConnectionPool::noteEvicted() {
    m_server.m_evicted.fetch_add(1);
    const CLogBudget::SGrant grant = m_server.m_evictionLog.take();
    if (grant.log) {
        monitorlog::write(logging::Level::warn,
                          "http server: %zu connections held: the longest held of the address holding the most closed (%llu since the last line)",
                          m_server.connectionBound(), static_cast<unsigned long long>(grant.unlogged + 1));
    }
}

void CHttpConnectionPool::runPoller() {
    setThreadName("httpPoller");
    std::deque<SHttpConnection> idle;
    std::vector<pollfd> fds;
    bool stopped = false;
    for (;;) {
        {
            platform::LockGuard lock(m_mutex);
            if (m_shutdown) break;
        }
        // A turn that fails (memory short) fails alone: the connections
        // held stay held and a later turn polls them again.
        if (workboundary::run("http poller", [&] { pollOnce(idle, fds, stopped); }) != workboundary::EOutcome::Done)
            platform::sleepUnscaled(std::chrono::milliseconds(100));
    }
    // The pool ends: nothing is served any more.
    platform::LockGuard lock(m_mutex);
    m_pollerDone = true;
    for (SHttpConnection& connection : idle) m_server.closeHeld(connection.sock);
    for (SHttpConnection& connection : m_incoming) ::close(connection.sock);  // never held
    for (SHttpConnection& connection : m_returned) m_server.closeHeld(connection.sock);
    m_incoming.clear();
    m_returned.clear();
}

void CHttpConnectionPool::pollOnce(std::deque<SHttpConnection>& idle, std::vector<pollfd>& fds, bool& stopped) {
    takeArrivals(idle, stopped);
    fds.clear();
    fds.push_back({m_wakeFd, POLLIN, 0});
    fds.push_back({stopped ? -1 : m_server.m_stopFd, POLLIN, 0});
    HttpClock::time_point next = HttpClock::now() + std::chrono::minutes(1);
    // The bodies held here are bounded in all, as the workers bound them
    // when they read them: past it, no connection's body is read further
    // (its time runs on) until some are served or closed.
    size_t bodyBytes = 0;
    for (const SHttpConnection& connection : idle) {
        if (httpTakesBody(connection)) bodyBytes += connection.pending.size();
    }
    m_server.m_heldBodyBytes.store(bodyBytes);
    const size_t bodyPool = m_server.m_limits.workers * m_server.m_limits.maxBodyBytes;
    const bool bodiesFull = bodyBytes >= bodyPool;
    // Full, an address holding less than an even share of the pool among
    // the addresses holding bodies is still read: one address's slow bodies
    // cannot stop another's (the pool passes its bound by at most the shares
    // still open).
    std::map<uint32_t, size_t> bodiesOf;
    if (bodiesFull) {
        for (const SHttpConnection& connection : idle) {
            if (httpTakesBody(connection)) bodiesOf[connection.source] += connection.pending.size();
        }
    }
    const size_t bodyShare = bodiesOf.empty() ? bodyPool : bodyPool / bodiesOf.size();
    size_t answerBytes = 0;
    for (const SHttpConnection& connection : idle) {
        const bool waits = bodiesFull && httpTakesBody(connection) && bodiesOf[connection.source] >= bodyShare;
        // A waiting connection is still watched for its client leaving;
        // one whose answer is unsent waits to write.
        const size_t unsent = httpUnsent(connection);
        answerBytes += unsent;
        const short events = unsent > 0 ? POLLOUT : waits ? POLLRDHUP : POLLIN;
        fds.push_back({connection.sock, events, 0});
        next = std::min(next, httpHeldUntil(connection));
    }
    m_server.m_heldAnswerBytes.store(answerBytes);
    const int ready = ::poll(fds.data(), fds.size(), httpPollTimeout(next));
    if (ready < 0 && errno != EINTR) {
        monitorlog::write(logging::Level::error, "http poller: poll failed (%s)", std::strerror(errno));
        platform::sleepUnscaled(std::chrono::milliseconds(100));
        return;
    }
    if (fds[0].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    }
    if (fds[1].revents != 0) stopped = true;
    handOver(idle, fds, ready > 0);
}

void CHttpConnectionPool::handOver(std::deque<SHttpConnection>& idle, const std::vector<pollfd>& fds, bool polled) {
    std::deque<SHttpConnection> stillIdle;
    std::vector<SHttpConnection> whole;
    for (size_t i = 0; i < idle.size(); ++i) {
        SHttpConnection& connection = idle[i];
        if (polled && fds[i + 2].revents != 0) {
            // Memory short while its bytes are taken in: that request
            // fails (503), the others are read on.
            const CBoundedHttpServer::EHeld step = httpUnsent(connection) > 0 ? m_server.sendUnsent(connection)
                                                                                : m_server.takeArrivedOrFail(connection);
            if (step == CBoundedHttpServer::EHeld::Closed) continue;
            if (step == CBoundedHttpServer::EHeld::Serve) {
                whole.push_back(std::move(connection));
                continue;
            }
        }
        if (HttpClock::now() >= httpHeldUntil(connection)) {
            m_server.closeExpired(connection);
        } else {
            stillIdle.push_back(std::move(connection));
        }
    }
    idle.swap(stillIdle);
    if (whole.empty()) return;
    {
        platform::LockGuard lock(m_mutex);
        for (SHttpConnection& connection : whole) m_ready.push_back(std::move(connection));
    }
    m_workAvailable.notify_all();
}

size_t CHttpConnectionPool::servingLocked(uint32_t source) const {
    for (const auto& [served, count] : m_serving) {
        if (served == source) return count;
    }
    return 0;
}

void CHttpConnectionPool::startServingLocked(uint32_t source) {
    for (auto& [served, count] : m_serving) {
        if (served == source) {
            ++count;
            return;
        }
    }
    m_serving.emplace_back(source, 1);  // within the capacity taken at the start
}

void CHttpConnectionPool::endServingLocked(uint32_t source) {
    for (auto it = m_serving.begin(); it != m_serving.end(); ++it) {
        if (it->first != source) continue;
        if (--it->second == 0) {
            *it = m_serving.back();
            m_serving.pop_back();
        }
        return;
    }
}

std::deque<SHttpConnection>::iterator CHttpConnectionPool::nextReadyLocked() {
    const size_t share = std::max<size_t>(1, m_server.m_limits.workers / 2);
    auto next = m_ready.end();
    size_t fewest = share;
    for (auto it = m_ready.begin(); it != m_ready.end(); ++it) {
        const size_t serving = servingLocked(it->source);
        if (serving < fewest) {
            fewest = serving;
            next = it;
        }
    }
    return next;
}

void CHttpConnectionPool::runWorker() {
    setThreadName("httpWorker");
    for (;;) {
        SHttpConnection connection;
        {
            platform::UniqueLock lock(m_mutex);
            m_workAvailable.wait(lock, [this]() REQUIRES(m_mutex) { return m_shutdown || nextReadyLocked() != m_ready.end(); });
            if (m_shutdown) {
                // Not served: the server stops.
                for (SHttpConnection& waiting : m_ready) m_server.closeHeld(waiting.sock);
                m_ready.clear();
                return;
            }
            const auto next = nextReadyLocked();
            connection = std::move(*next);
            m_ready.erase(next);
            startServingLocked(connection.source);
        }
        m_server.m_busy.fetch_add(1);
        const bool open = m_server.serveReadyOrFail(connection);
        m_server.m_busy.fetch_sub(1);
        {
            platform::LockGuard lock(m_mutex);
            endServingLocked(connection.source);
        }
        // The address may be under its share again: a worker waiting for
        // one of its requests takes it.
        m_workAvailable.notify_one();
        if (!open) continue;
        bool closeNow = false;
        {
            platform::LockGuard lock(m_mutex);
            closeNow = m_pollerDone;
            if (!closeNow) m_returned.push_back(std::move(connection));
        }
        if (closeNow) {
            m_server.closeHeld(connection.sock);
        } else {
            wakePoller();
        }
    }
}
