#include "monitor/HttpConnectionPool.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "core/links/Admission.h"
#include "core/threads/ThreadName.h"
#include "core/threads/WorkBoundary.h"
#include "monitor/MonitorLog.h"

namespace {

// The answer to a request whose connection gave way to a newcomer before it
// was whole: what it sent is refused, never dropped unseen.
constexpr std::string_view kHttpEvictedAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// The bound of a pool whose holders have no fixed share of their own: the
// even share below applies once it is full.
constexpr size_t kHttpNoShareOfItsOwn = std::numeric_limits<size_t>::max() / 2;

// Whether `source` holds less than an even share of a full pool among the
// sources holding some (its own counted): what cannot be taken back (an
// answer under way, a body being read) lets the total give way to it, so
// one address's slow clients cannot stop another's. Counted in place (no
// table: nothing here allocates).
bool httpUnderEvenShare(const std::vector<CAdmission::SEntry>& held, uint32_t source, size_t pool) {
    size_t mine = 0;
    size_t sources = 1;  // its own
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].source == source) {
            mine += held[i].weight;
            continue;
        }
        bool counted = false;
        for (size_t j = 0; j < i && !counted; ++j) counted = held[j].source == held[i].source;
        sources += counted ? 0 : 1;
    }
    return mine < pool / sources;
}

// A connection of the table as the admission weighs it.
CAdmission::SEntry httpEntry(const SHttpConnection& connection, size_t weight, HttpClock::time_point now) {
    CAdmission::SEntry entry;
    entry.source = connection.source;
    entry.weight = weight;
    entry.since = connection.acceptedAt;
    entry.lastUse = connection.lastUse;
    entry.inUse = httpInUse(connection, now);
    return entry;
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
        m_servingEntries.reserve(server.m_limits.workers);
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
        // The connections held out of the table (waiting for a worker or
        // being served) count for their addresses but never give way.
        m_elsewhere.clear();
        for (const SHttpConnection& connection : m_ready) m_elsewhere.push_back(connection.source);
        for (const auto& [source, count] : m_serving) m_elsewhere.insert(m_elsewhere.end(), count, source);
        incoming.swap(m_incoming);
        returned.swap(m_returned);
    }
    // Each connection is taken in at a boundary of its own: memory short
    // while it is weighed closes it alone.
    for (SHttpConnection& connection : returned) {
        bool held = false;
        workboundary::run("http admission", [&] {
            if (httpUnsent(connection) == 0) {
                httpIdleAgain(connection, m_server.m_limits);
            } else if (!admitsUnsent(idle, connection)) {
                m_server.m_answersOverBound.fetch_add(1);
                return;
            }
            idle.push_back(std::move(connection));
            held = true;
        });
        if (!held) connection.sock.close();
    }
    for (SHttpConnection& connection : incoming) {
        bool held = false;
        if (!stopped) workboundary::run("http admission", [&] { held = admitsConnection(idle, connection); });
        if (!held) connection.sock.close();  // never held
    }
    if (stopped) {
        for (SHttpConnection& connection : idle) connection.sock.close();
        idle.clear();
    }
}

bool CHttpConnectionPool::admitsConnection(std::deque<SHttpConnection>& idle, SHttpConnection& newcomer) {
    // One address may hold the whole table while no other asks.
    const size_t bound = m_server.connectionBound();
    const CAdmission admission(bound, bound);
    for (;;) {
        const HttpClock::time_point now = HttpClock::now();
        m_entries.clear();
        for (const SHttpConnection& connection : idle) m_entries.push_back(httpEntry(connection, 1, now));
        for (const uint32_t source : m_elsewhere) {
            CAdmission::SEntry entry;
            entry.source = source;
            entry.since = entry.lastUse = now;
            entry.evictable = false;
            m_entries.push_back(entry);
        }
        // Held and not seen above (on their way between a worker and the
        // table): counted, never given way.
        for (const size_t held = std::min<size_t>(m_server.m_held.load(), bound); held > m_entries.size();) {
            CAdmission::SEntry entry;
            entry.since = entry.lastUse = now;
            entry.evictable = false;
            m_entries.push_back(entry);
        }
        const CAdmission::SDecision decision = admission.decide(m_entries, newcomer.source);
        if (decision.verdict == CAdmission::EVerdict::Admit) {
            idle.push_back(std::move(newcomer));
            idle.back().sock.holdIn(m_server.m_held);
            return true;
        }
        if (decision.victim == CAdmission::kNone) {
            // Nothing may give way to it: its address holds as many as any
            // other, or every other connection is kept or being served.
            noteRefused();
            return false;
        }
        // Only connections of the table give way (the others are not evictable).
        const auto victim = idle.begin() + static_cast<std::ptrdiff_t>(decision.victim);
        noteEvicted();
        closeEvicted(*victim);
        idle.erase(victim);
    }
}

void CHttpConnectionPool::closeEvicted(SHttpConnection& connection) {
    if (!connection.pending.empty() && !connection.drainUntil && httpUnsent(connection) == 0) {
        [[maybe_unused]] const ssize_t sent = ::send(connection.sock.fd(), kHttpEvictedAnswer.data(),
                                                     kHttpEvictedAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    connection.sock.close();
}

// The answers held unsent are bounded in all as the bodies are. Past the
// bound the admission lets the address holding the most give way (its
// idlest answer not kept, its connection closed); when none may, an
// address holding less than an even share of the bound among the
// addresses holding answers is still held (its first answer always: an
// answer cannot be taken back in part, so the total gives way), one
// holding its share or more has the connection closed.
bool CHttpConnectionPool::admitsUnsent(std::deque<SHttpConnection>& idle, const SHttpConnection& newcomer) {
    const size_t pool = m_server.m_limits.workers * m_server.m_limits.maxBodyBytes;
    const CAdmission admission(pool, kHttpNoShareOfItsOwn);
    for (;;) {
        const HttpClock::time_point now = HttpClock::now();
        m_entries.clear();
        m_entryAt.clear();
        for (size_t i = 0; i < idle.size(); ++i) {
            const size_t unsent = httpUnsent(idle[i]);
            if (unsent == 0) continue;
            m_entries.push_back(httpEntry(idle[i], unsent, now));
            m_entryAt.push_back(i);
        }
        const CAdmission::SDecision decision = admission.decide(m_entries, newcomer.source, httpUnsent(newcomer));
        if (decision.verdict == CAdmission::EVerdict::Admit) return true;
        if (decision.verdict != CAdmission::EVerdict::Evict) break;
        const auto victim = idle.begin() + static_cast<std::ptrdiff_t>(m_entryAt[decision.victim]);
        m_server.m_answersOverBound.fetch_add(1);
        victim->sock.close();
        idle.erase(victim);
    }
    return httpUnderEvenShare(m_entries, newcomer.source, pool);
}

void CHttpConnectionPool::noteEvicted() {
    m_server.m_evicted.fetch_add(1);
    const CLogBudget::SGrant grant = m_server.m_evictionLog.take();
    if (grant.log) {
        monitorlog::write(logging::Level::warn,
                          "http server: %zu connections held: the idlest of the address holding the most closed (%llu since the last line)",
                          m_server.connectionBound(), static_cast<unsigned long long>(grant.unlogged + 1));
    }
}

void CHttpConnectionPool::noteRefused() {
    m_server.m_connectionsRefused.fetch_add(1);
    const CLogBudget::SGrant grant = m_server.m_evictionLog.take();
    if (grant.log) {
        monitorlog::write(logging::Level::warn,
                          "http server: %zu connections held: a new one from an address holding as many as any other closed (%llu since the last line)",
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
    for (SHttpConnection& connection : idle) connection.sock.close();
    for (SHttpConnection& connection : m_incoming) connection.sock.close();  // never held
    for (SHttpConnection& connection : m_returned) connection.sock.close();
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
    // (its time runs on) until some are served or closed. A body being read
    // is never taken back: full, nothing gives way, and an address holding
    // less than an even share of the pool among the addresses holding
    // bodies is still read: one address's slow bodies cannot stop another's
    // (the pool passes its bound by at most the shares still open).
    const size_t bodyPool = m_server.m_limits.workers * m_server.m_limits.maxBodyBytes;
    m_entries.clear();
    size_t bodyBytes = 0;
    for (const SHttpConnection& connection : idle) {
        if (!httpTakesBody(connection)) continue;
        CAdmission::SEntry entry;
        entry.source = connection.source;
        entry.weight = connection.pending.size();
        entry.evictable = false;
        m_entries.push_back(entry);
        bodyBytes += entry.weight;
    }
    m_server.m_heldBodyBytes.store(bodyBytes);
    // Whether one byte more is admitted: alike for every source, since no
    // body gives way and none has a share of its own.
    const CAdmission bodies(bodyPool, kHttpNoShareOfItsOwn);
    const bool bodiesFull =
        !m_entries.empty() && bodies.decide(m_entries, m_entries.front().source).verdict != CAdmission::EVerdict::Admit;
    size_t answerBytes = 0;
    for (const SHttpConnection& connection : idle) {
        const bool waits =
            bodiesFull && httpTakesBody(connection) && !httpUnderEvenShare(m_entries, connection.source, bodyPool);
        // A waiting connection is still watched for its client leaving;
        // one whose answer is unsent waits to write.
        const size_t unsent = httpUnsent(connection);
        answerBytes += unsent;
        const short events = unsent > 0 ? POLLOUT : waits ? POLLRDHUP : POLLIN;
        fds.push_back({connection.sock.fd(), events, 0});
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
    // The room for every connection handed over is taken first: past it
    // nothing here allocates, so a turn that fails (memory short) fails
    // before any connection was closed or moved, and the table stays as it
    // was (a table left with connections closed or moved out of it in a
    // failed turn would be polled, and closed, again). The table keeps its
    // order: the ones still held move up in place.
    std::vector<SHttpConnection>& whole = m_whole;
    whole.clear();
    whole.reserve(idle.size());
    size_t kept = 0;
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
            continue;
        }
        if (kept != i) idle[kept] = std::move(connection);
        ++kept;
    }
    idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(kept), idle.end());
    if (whole.empty()) return;
    {
        platform::LockGuard lock(m_mutex);
        for (SHttpConnection& connection : whole) {
            // Memory short, it stays here (a move that failed moved nothing).
            (void)workboundary::attempt([&] { m_ready.push_back(std::move(connection)); });
        }
    }
    m_workAvailable.notify_all();
    // Not handed over: that request fails (503), as one whose bytes could
    // not be taken in.
    for (SHttpConnection& connection : whole) {
        if (connection.sock.open()) m_server.failRequest(connection, workboundary::EOutcome::OutOfMemory);
    }
    whole.clear();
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

bool CHttpConnectionPool::mayServeLocked(uint32_t source) {
    // The workers are a table like the others: one address takes half of
    // them at most. Nothing is allocated here beyond the entries taken at
    // the start but the admission's own count; memory short, the address
    // waits for the next turn (a worker ending one wakes the others).
    const CAdmission admission(m_server.m_limits.workers, std::max<size_t>(1, m_server.m_limits.workers / 2));
    m_servingEntries.clear();
    for (const auto& [served, count] : m_serving) {
        CAdmission::SEntry entry;
        entry.source = served;
        entry.weight = count;
        entry.inUse = true;
        entry.evictable = false;  // a request being served is never taken back
        m_servingEntries.push_back(entry);
    }
    bool may = false;
    workboundary::attempt([&] { may = admission.decide(m_servingEntries, source).verdict == CAdmission::EVerdict::Admit; });
    return may;
}

std::deque<SHttpConnection>::iterator CHttpConnectionPool::nextReadyLocked() {
    auto next = m_ready.end();
    size_t fewest = 0;
    for (auto it = m_ready.begin(); it != m_ready.end(); ++it) {
        const size_t serving = servingLocked(it->source);
        if (next != m_ready.end() && serving >= fewest) continue;
        if (!mayServeLocked(it->source)) continue;
        fewest = serving;
        next = it;
    }
    return next;
}

void CHttpConnectionPool::runWorker() {
    setThreadName("httpWorker");
    for (;;) {
        SHttpConnection connection;
        {
            platform::UniqueLock lock(m_mutex);
            // The connection the wait found is the one taken, under the same
            // hold of the lock: asked a second time, memory short in the
            // admission could answer none.
            auto next = m_ready.end();
            m_workAvailable.wait(lock, [this, &next]() REQUIRES(m_mutex) {
                if (m_shutdown) return true;
                next = nextReadyLocked();
                return next != m_ready.end();
            });
            if (m_shutdown) {
                // Not served: the server stops.
                for (SHttpConnection& waiting : m_ready) waiting.sock.close();
                m_ready.clear();
                return;
            }
            connection = std::move(*next);
            m_ready.erase(next);
            startServingLocked(connection.source);
        }
        m_server.m_busy.fetch_add(1);
        const bool open = m_server.serveReadyOrFail(connection);
        {
            // Given back in the same turn as the serving ends, so that the
            // poller's count of the connections held by address sees it.
            // Memory short, it stays here (a move that failed moved
            // nothing) and the worker goes on.
            platform::LockGuard lock(m_mutex);
            endServingLocked(connection.source);
            if (open && !m_pollerDone) {
                (void)workboundary::attempt([&] { m_returned.push_back(std::move(connection)); });
            }
        }
        // Busy until given back: with none busy, every answered connection
        // is on its way to the table, where it may give way again.
        m_server.m_busy.fetch_sub(1);
        // The address may be under its share again: a worker waiting for
        // one of its requests takes it.
        m_workAvailable.notify_one();
        if (!open) continue;
        if (connection.sock.open()) {
            // Not given back: the poller is done, or memory was short.
            connection.sock.close();
        } else {
            wakePoller();
        }
    }
}
