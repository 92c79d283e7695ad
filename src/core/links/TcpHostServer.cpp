#include "core/links/TcpHostServer.h"

#include <atomic>

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/links/Admission.h"
#include "core/links/TcpHostClient.h"
#include "core/loop/LoopHoldMeter.h"
#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"
#include "platform/StdDescriptors.h"
#include "util/Network.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

namespace {

// A descriptor held only to be let go when the table is full.
int openReserveDescriptor() { return ::eventfd(0, EFD_CLOEXEC); }

timeval toTimeval(std::chrono::steady_clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

// Bytes the client sent that the server has not read yet: in its buffer
// event's input and in its socket.
size_t unreadBytes(bufferevent* bev) {
    size_t unread = evbuffer_get_length(bufferevent_get_input(bev));
    int queued = 0;
    if (::ioctl(bufferevent_getfd(bev), FIONREAD, &queued) == 0 && queued > 0) unread += static_cast<size_t>(queued);
    return unread;
}

// Tops a client's buffer up from what its event holds after a cut; false once
// nothing more came.
template <class Client>
bool topUp(Client& client, bufferevent* bev, evbuffer* input) {
    if (evbuffer_get_length(input) == 0) return false;
    const size_t room = client.rcvBuffer.size() - client.rcvEnd;
    if (room == 0) {
        client.rcvEnd = 0;  // cannot happen: a cut always frees room
        return true;
    }
    const size_t n = bufferevent_read(bev, client.rcvBuffer.data() + client.rcvEnd, room);
    client.rcvEnd += n;
    return n != 0;
}

}  // namespace

SFrameRoute tcpClientRoute(bufferevent* bev, uint64_t serial) {
    SFrameRoute route;
    route.connection = bev;
    route.serial = serial;
    return route;
}

SFrameRoute tcpRouteOf(const STcpClientContext& client) { return tcpClientRoute(client.bev, client.serial); }

CTcpHostServer::CTcpHostServer(event_base* base, CConnectionNumbers& numbers, RouteFn route, PostFn post,
                               ForgetFn forget)
    : m_base(base), m_numbers(numbers), m_route(std::move(route)), m_post(std::move(post)), m_forget(std::move(forget)) {}

CTcpHostServer::~CTcpHostServer() { shutdown(); }

bool CTcpHostServer::createTcpServer(int port) {
    for (int attempt = 0; attempt < 65536; ++attempt) {
        const uint16_t p = static_cast<uint16_t>(port + attempt);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_ANY);
        sin.sin_port = htons(p);
        m_listener = evconnlistener_new_bind(m_base, &CTcpHostServer::onAccept, this,
                                             LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_FREE, 20,
                                             reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        if (m_listener != nullptr) {
            evconnlistener_set_error_cb(m_listener, &CTcpHostServer::onAcceptError);
            m_pruneEvent = event_new(m_base, -1, 0, &CTcpHostServer::onPruneDue, this);
            m_acceptPauseEvent = evtimer_new(m_base, &CTcpHostServer::onAcceptPauseOver, this);
            if (m_reserveFd < 0) m_reserveFd = openReserveDescriptor();
            m_port.store(p);
            logging::info("createTcpServer with port: {}", p);
            return true;
        }
    }
    logging::error("createTcpServer: no port binds");
    return false;
}

void CTcpHostServer::shutdown() {
    if (m_listener != nullptr) evconnlistener_free(m_listener);
    m_listener = nullptr;
    for (event** e : {&m_pruneEvent, &m_acceptPauseEvent}) {
        if (*e != nullptr) event_free(*e);
        *e = nullptr;
    }
    freeAllClients();
    if (m_reserveFd >= 0) ::close(m_reserveFd);
    m_reserveFd = -1;
}

void CTcpHostServer::onAcceptError(evconnlistener*, void* arg) {
    static_cast<CTcpHostServer*>(arg)->acceptFailed(EVUTIL_SOCKET_ERROR());
}

void CTcpHostServer::acceptFailed(int error) {
    if (error != EMFILE && error != ENFILE) {
        logging::error("tcp-life accept failed: {}", std::strerror(error));
        return;
    }
    if (m_acceptPaused.exchange(true)) return;
    m_acceptPauses.fetch_add(1);
    // One line for a run of failures: a host that fills the table would
    // otherwise fill the log too.
    if (!m_descriptorsShortLogged) {
        logging::error("tcp-life accept failed: {}: listener paused for {} ms", std::strerror(error),
                      kAcceptPause.count());
        m_descriptorsShortLogged = true;
    }
    if (m_listener != nullptr) evconnlistener_disable(m_listener);
    // Dead clients hold descriptors: give them back now.
    pruneDeadClients();
    refusePendingWithReserve();
    if (m_acceptPauseEvent != nullptr) {
        const timeval tv = toTimeval(kAcceptPause);
        evtimer_add(m_acceptPauseEvent, &tv);
    } else if (m_listener != nullptr) {
        evconnlistener_enable(m_listener);
        m_acceptPaused.store(false);
    }
}

void CTcpHostServer::refusePendingWithReserve() {
    if (m_listener == nullptr) return;
    if (m_reserveFd >= 0) ::close(m_reserveFd);
    m_reserveFd = -1;
    const int listenFd = evconnlistener_get_fd(m_listener);
    for (int i = 0; i < kRefusalsPerTurn; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;  // none left waiting, or still no descriptor
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
        noteRefused(ip, ntohs(from.sin_port));
        ::close(fd);
    }
    m_reserveFd = openReserveDescriptor();
}

void CTcpHostServer::noteRefused(const char* ip, uint16_t port) {
    m_refused.fetch_add(1);
    const CLogBudget::SGrant grant = m_refusalLog.take();
    if (!grant.log) return;
    logging::error("tcp-life descriptors short: connection from {}:{} closed ({} since the last line)", ip, port,
                  grant.unlogged + 1);
}

bool CTcpHostServer::refuseWithoutHeadroom(int fd, const char* ip, uint16_t port) {
    int limit = 0;
    {
        platform::LockGuard lock(m_limitMutex);
        limit = m_limit ? m_limit() : platform::openDescriptorLimit();
    }
    // Descriptors are handed out lowest first: every one below fd is taken.
    // Under a very low limit a quarter of it is kept, so that hosts still come in.
    if (platform::leavesDescriptorHeadroom(fd, limit)) return false;
    noteRefused(ip, port);
    ::close(fd);
    return true;
}

void CTcpHostServer::setDescriptorLimit(LimitFn limit) {
    platform::LockGuard lock(m_limitMutex);
    m_limit = std::move(limit);
}

void CTcpHostServer::onAcceptPauseOver(int, short, void* arg) {
    auto* self = static_cast<CTcpHostServer*>(arg);
    if (self->m_listener != nullptr) evconnlistener_enable(self->m_listener);
    self->m_acceptPaused.store(false);
}

void CTcpHostServer::onPruneDue(int, short, void* arg) { static_cast<CTcpHostServer*>(arg)->pruneDeadClients(); }

void CTcpHostServer::pruneOnLoop() {
    if (m_pruneEvent != nullptr) event_active(m_pruneEvent, EV_TIMEOUT, 0);
}

// ---- accept ----

void CTcpHostServer::onAccept(evconnlistener*, int fd, sockaddr* address, int, void* arg) {
    loophold::CScope hold("TCP accept");
    workboundary::run("TCP accept", [arg, fd, address] { static_cast<CTcpHostServer*>(arg)->accept(fd, address); });
}

void CTcpHostServer::accept(int fd, const sockaddr* address) {
    m_loopThread.store(platform::currentThreadId());
    pruneDeadClients();
    char ip[32] = "";
    uint16_t port = 0;
    uint32_t source = 0;
    if (address != nullptr && address->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &sin->sin_addr, ip, sizeof(ip) - 1);
        port = ntohs(sin->sin_port);
        source = sin->sin_addr.s_addr;
    }
    logging::debug("tcp-lif {} ip {} port {}", "tcpServerListenerCallback", ip, port);
    if (refuseWithoutHeadroom(fd, ip, port)) return;
    if (clientsFrom(source) >= kClientsPerSource) {
        // Past its own share the address is refused, before the total: the
        // other hosts keep their room in the table.
        m_sourceRefusals.fetch_add(1);
        const CLogBudget::SGrant grant = m_shareRefusalLog.take();
        if (grant.log) {
            logging::error("tcp-life {}:{} closed: {} connections from that address held ({} since the last line)",
                           ip, port, kClientsPerSource, grant.unlogged + 1);
        }
        ::close(fd);
        return;
    }
    if (clientCount() >= kClientLimit && !makeRoomFor(source)) {
        // Refused at once, as the monitoring HTTP server does past its limit:
        // only a source that holds as many as any other meets it.
        m_limitRefusals.fetch_add(1);
        const CLogBudget::SGrant grant = m_refusalLog.take();
        if (grant.log) {
            logging::error("The connection has reached the upper limit: {}:{} closed ({} since the last line)", ip,
                           port, grant.unlogged + 1);
        }
        ::close(fd);
        return;
    }
    if (m_reserveFd < 0) m_reserveFd = openReserveDescriptor();
    int rcvBuf = 262144;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof(rcvBuf));
    int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));

    // Callbacks run deferred and without the buffer event's lock: a frame is
    // parsed under the parser's lock, and a command may write to any client,
    // so holding this client's lock into the parse would order the two locks
    // both ways (a deadlock with a UDP command writing to this client).
    bufferevent* bev = m_newBufferEvent ? m_newBufferEvent(m_base, fd)
                                        : newClientEvent(m_base, fd);
    if (bev == nullptr) {
        // This connection goes; the loop and every other host stay.
        logging::error("Error constructing bufferevent!");
        close(fd);
        return;
    }
    m_descriptorsShortLogged = false;
    auto client = std::make_shared<SClient>(this, m_heartbeatInterval, m_clock.now());
    client->ctx.bev = bev;
    client->serial = m_numbers.take();
    client->ctx.serial = client->serial;
    client->ctx.ip = ip;
    client->ctx.port = port;
    client->address = source;
    client->lastWork = m_clock.now();
    client->since = client->lastWork;
    logging::infoBudgeted("{}: now={}", "init", static_cast<long long>(std::time(nullptr)));
    client->heartbeat = evtimer_new(m_base, &CTcpHostServer::onHeartbeat, client.get());
    armHeartbeat(*client, m_heartbeatInterval);

    bufferevent_setcb(bev, &CTcpHostServer::onRead, &CTcpHostServer::onWrite, &CTcpHostServer::onEvent, client.get());
    // The write callback comes once the unsent bytes have drained to half
    // the read limit: the client is read again.
    bufferevent_setwatermark(bev, EV_WRITE, kUnsentReadLimit / 2, 0);
    bufferevent_setwatermark(bev, EV_READ, 0, kUnreadHeldLimit);
    bufferevent_set_max_single_read(bev, kTcpMaxFrame);
    bufferevent_enable(bev, EV_WRITE);
    bufferevent_enable(bev, EV_READ);
    addTcpClientContext(client);
}

bool CTcpHostServer::makeRoomFor(uint32_t source) {
    ClientPtr victim;
    {
        platform::LockGuard lock(m_mutex);
        // Who gives way is the admission policy's: the connections in use
        // (something came in the last seconds, or answers or jobs wait) held
        // longest are kept; of the rest, the idlest of the sources holding
        // the most, when they hold more than the newcomer's.
        const Clock::time_point now = m_clock.now();
        std::vector<CAdmission::SEntry> held;
        std::vector<ClientPtr> of;
        for (const auto& entry : m_clients) {
            const SClient& c = *entry.second;
            if (!c.ctx.alive) continue;
            CAdmission::SEntry e;
            e.source = c.address;
            e.since = c.since;
            e.lastUse = c.lastWork;
            e.inUse = c.lastHeard != Clock::time_point{} && CAdmission::usedWithin(c.lastHeard, now);
            e.inUse = e.inUse || c.answersWaiting > 0 || c.jobsPending > 0;
            held.push_back(e);
            of.push_back(entry.second);
        }
        const CAdmission::SDecision decision = CAdmission(kClientLimit, kClientsPerSource).decide(held, source);
        if (decision.verdict != CAdmission::EVerdict::Evict) return false;
        victim = of[decision.victim];
    }
    // What it sent before it goes is handled: frames the host wrote (and TCP
    // acknowledged) are applied, never dropped unseen.
    handleReceivedBeforeClose(*victim);
    {
        platform::LockGuard lock(m_mutex);
        victim->ctx.alive = false;  // senders and queries see it gone at once
        m_clients.erase(victim->ctx.bev);
    }
    m_evictions.fetch_add(1);
    const CLogBudget::SGrant grant = m_evictionLog.take();
    if (grant.log) {
        logging::warn("tcp-life {} closed to make room: its address held the most connections ({} since the last line)",
                      victim->ctx.toString(), grant.unlogged + 1);
    }
    freeClient(victim);
    return true;
}

void CTcpHostServer::handleReceivedBeforeClose(SClient& client) {
    bufferevent* bev = client.ctx.bev;
    bufferevent_disable(bev, EV_READ);
    evbuffer* input = bufferevent_get_input(bev);
    // What waits in the kernel for it now, and no more: a host that keeps
    // sending cannot hold the loop here.
    int queued = 0;
    const int fd = bufferevent_getfd(bev);
    if (fd >= 0 && ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) {
        // A socket buffer event keeps its input's end frozen but in its own
        // read: a read of ours into it fails, and what the host wrote after
        // its reading paused would be lost. Thawed for this read alone.
        bufferevent_lock(bev);
        evbuffer_unfreeze(input, 0);
        for (int left = queued; left > 0;) {
            const int n = evbuffer_read(input, fd, left);
            if (n <= 0) break;
            left -= n;
        }
        evbuffer_freeze(input, 0);
        bufferevent_unlock(bev);
    }
    const std::weak_ptr<SClient> weak = client.weak_from_this();
    const joborigin::Issuer issuer = [this, weak](unsigned weight) -> joborigin::Ticket {
        ClientPtr owner = weak.lock();
        return owner ? issueTicket(owner, weight) : nullptr;
    };
    const auto onStep = [this, &client, &issuer](ETcpCutKind kind, const uint8_t* bytes, size_t length) {
        if (kind == ETcpCutKind::Frame) routeReceived(client, bytes, length, issuer);
    };
    for (;;) {
        client.rcvEnd = cutTcpStream(client.rcvBuffer.data(), client.rcvEnd, onStep);
        if (!topUp(client, bev, input)) break;
    }
    client.rcvEnd = 0;
}

void CTcpHostServer::routeReceived(SClient& client, const uint8_t* bytes, size_t length,
                                   const joborigin::Issuer& issuer) {
    client.lastWork = m_clock.now();
    logging::debug("tcpPacking bufferSize: {}", length);
    // A frame whose handling fails (memory short) is dropped alone: the
    // next one is cut and handled as usual.
    workboundary::run("TCP frame", [&] {
        auto frame = std::make_shared<_stFrameWrapper>(true);
        frame->route = tcpClientRoute(client.ctx.bev, client.serial);
        frame->sourceAddress = client.address;
        frame->channelType = FrameChannelType_HTA_LAN;
        frame->setData(bytes, static_cast<int64_t>(length));
        const joborigin::CScope scope(&issuer);
        if (m_route) m_route(frame);
    });
}

size_t CTcpHostServer::clientsFrom(uint32_t address) {
    platform::LockGuard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_clients.begin(), m_clients.end(),
                                             [address](const auto& entry) { return entry.second->address == address; }));
}

bufferevent* CTcpHostServer::newClientEvent(event_base* base, int fd) {
    return bufferevent_socket_new(base, fd,
                                  BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE | BEV_OPT_DEFER_CALLBACKS | BEV_OPT_UNLOCK_CALLBACKS);
}

void CTcpHostServer::addTcpClientContext(const ClientPtr& client) {
    // The device's line, with the peer it is about.
    logging::infoBudgeted("CLibevent::addTcpClientContext bev addr:{} {}", static_cast<const void*>(client->ctx.bev),
                          client->ctx.toString());
    size_t count = 0;
    ClientPtr replaced;
    {
        platform::LockGuard lock(m_mutex);
        ClientPtr& slot = m_clients[client->ctx.bev];
        replaced = slot;
        slot = client;
        count = m_clients.size();
    }
    if (replaced && replaced != client) freeClient(replaced);
    if (count >= kClientLimit) pruneDeadClients();
}

// ---- reading ----

void CTcpHostServer::onRead(bufferevent*, void* arg) {
    loophold::CScope hold("TCP read");
    auto* client = static_cast<SClient*>(arg);
    client->server->m_loopThread.store(platform::currentThreadId());
    workboundary::run("TCP read", [client] { client->server->read(*client); });
}

void CTcpHostServer::read(SClient& client) {
    const Clock::time_point now = m_clock.now();
    // Only a frame the client left unfinished goes stale: frames held for
    // the next turn or through a pause are whole, however late that comes.
    if (!client.framesHeld && isPartialFrameStale(client.lastRcvTime, now, client.rcvEnd)) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - client.lastRcvTime).count();
        logging::warn("{} tcp rcv overtime: {}", "tcpReadCallBack", ms);
        client.rcvEnd = 0;
    }
    client.lastRcvTime = now;
    // Turns go by address first: the connections of one address share one
    // turn's frames (at least one each), so many connections from one
    // address cost another host no more than one would.
    size_t framesPerTurn = kFramesPerTurn;
    {
        platform::LockGuard lock(m_mutex);
        client.liveness.touch(now);
        const auto sameAddress = static_cast<size_t>(std::count_if(m_clients.begin(), m_clients.end(), [&](const auto& entry) {
            return entry.second->ctx.alive && entry.second->address == client.address;
        }));
        framesPerTurn = std::max<size_t>(1, kFramesPerTurn / std::max<size_t>(1, sameAddress));
    }
    bufferevent* bev = client.ctx.bev;
    evbuffer* input = bufferevent_get_input(bev);
    // Jobs queued while one of this client's frames is processed count
    // against it.
    const std::weak_ptr<SClient> weak = client.weak_from_this();
    const joborigin::Issuer issuer = [this, weak](unsigned weight) -> joborigin::Ticket {
        ClientPtr owner = weak.lock();
        return owner ? issueTicket(owner, weight) : nullptr;
    };
    // Frames are taken one at a time while the client keeps up: its answers,
    // jobs and unsent bytes are looked at again after each.
    bool closed = false;
    // A turn takes a few frames, then lets the loop serve the other hosts:
    // a busy host's frames cannot hold another's for long.
    size_t framesThisTurn = 0;
    bool turnOver = false;
    // The cut stopped because the client was behind: its held frames wait
    // for the pause and the resume, even when the output threads have caught
    // up meanwhile (no new bytes may come to read them).
    bool heldBack = false;
    const auto keepUp = [this, &client, &closed, &framesThisTurn, &turnOver, &heldBack, framesPerTurn] {
        if (closed) return false;
        if (framesThisTurn >= framesPerTurn) {
            turnOver = true;
            return false;
        }
        platform::LockGuard lock(m_mutex);
        heldBack = behindLocked(client);
        return !heldBack;
    };
    const auto onStep = [this, &client, &closed, &issuer, &framesThisTurn, now](ETcpCutKind kind, const uint8_t* bytes,
                                                                              size_t length) {
        // A client closed at the high-water mark gets nothing more.
        if (closed) return;
        ++framesThisTurn;
        client.lastHeard = now;
        if (kind == ETcpCutKind::Heartbeat) {
            closed = !writeChecked(client, kTcpHeartbeatAnswer, sizeof(kTcpHeartbeatAnswer), "tcpReadCallBack", true);
            return;
        }
        if (kind != ETcpCutKind::Frame) return;
        routeReceived(client, bytes, length, issuer);
    };
    for (;;) {
        if (pauseReadingIfBehind(client)) break;
        // What is held (left by a pause) first, then more from the socket.
        client.rcvEnd = cutTcpStream(client.rcvBuffer.data(), client.rcvEnd, onStep, keepUp);
        // Stopped short (a turn over, behind, closed): whole frames are held.
        client.framesHeld = closed || turnOver || heldBack;
        if (closed) break;
        if (turnOver) {
            // The rest at the loop's next turn, after the others' events.
            if (!client.turnPosted) {
                client.turnPosted = true;
                const bool posted = m_post && m_post([this, owner = client.shared_from_this()] {
                    owner->turnPosted = false;
                    if (!owner->closed) read(*owner);
                });
                if (!posted) client.turnPosted = false;
            }
            break;
        }
        if (heldBack || !keepUp()) continue;  // the check above pauses, or cuts again
        if (!topUp(client, bev, input)) break;
    }
}

bool CTcpHostServer::behindLocked(const SClient& client) {
    return !client.ctx.alive || client.answersWaiting > kAnswersWaitingLimit ||
           client.jobsPending >= kJobsPendingLimit || client.outputFull;
}

bool CTcpHostServer::resumableLocked(const SClient& client) {
    return client.ctx.alive && client.answersWaiting <= kAnswersWaitingLimit / 2 &&
           client.jobsPending < kJobsPendingLimit && !client.outputFull;
}

bool CTcpHostServer::roomLocked(const SClient& client) {
    return client.ctx.alive && client.answersWaiting <= kRoomAnswers && !client.outputFull;
}

bool CTcpHostServer::pauseReadingIfBehind(SClient& client) {
    {
        platform::LockGuard lock(m_mutex);
        if (!client.ctx.alive) {
            // Closed (for example at the high-water mark): nothing more is
            // read or answered; the prune frees it.
            client.readPaused = true;
        } else if (behindLocked(client)) {
            if (!client.readPaused) {
                const CLogBudget::SGrant grant = m_pauseLog.take();
                if (grant.log) {
                    logging::warn("tcp-life {} {} answers waiting, {} jobs, unsent {}: reading paused ({} since the last line)",
                                  client.ctx.toString(), client.answersWaiting, client.jobsPending,
                                  client.outputFull ? "full" : "low", grant.unlogged + 1);
                }
            }
            client.readPaused = true;
        } else {
            return false;
        }
    }
    bufferevent_disable(client.ctx.bev, EV_READ);
    return true;
}

void CTcpHostServer::afterDrain(const ClientPtr& client) {
    bool resume = false;
    std::vector<std::function<void()>> steps;
    {
        platform::LockGuard lock(m_mutex);
        if (client->readPaused && !client->resumePosted && resumableLocked(*client)) {
            // Posted once: the flag clears on the loop.
            resume = true;
            client->resumePosted = true;
        }
        if (!client->waitingForRoom.empty() && roomLocked(*client)) steps.swap(client->waitingForRoom);
    }
    if (resume) {
        const bool posted = m_post && m_post([this, client] {
            {
                platform::LockGuard lock(m_mutex);
                client->resumePosted = false;
            }
            resumeReading(client);
        });
        if (!posted) {
            platform::LockGuard lock(m_mutex);
            client->resumePosted = false;
        }
    }
    for (auto& step : steps) step();
}

void CTcpHostServer::onWrite(bufferevent*, void* arg) {
    loophold::CScope hold("TCP write");
    auto* client = static_cast<SClient*>(arg);
    workboundary::run("TCP write", [client] {
        CTcpHostServer* self = client->server;
        {
            platform::LockGuard lock(self->m_mutex);
            if (!client->outputFull) return;
            client->outputFull = false;
        }
        self->afterDrain(client->shared_from_this());
    });
}

joborigin::Ticket CTcpHostServer::issueTicket(const ClientPtr& client, unsigned weight) {
    {
        platform::LockGuard lock(m_mutex);
        client->jobsPending += weight;
    }
    // Released on any thread; counted back on the loop, where the client is
    // freed, so a ticket outliving its client (or the server) does nothing.
    struct STicket {
        std::weak_ptr<SClient> client;
        unsigned weight;
        PostFn post;
        ~STicket() {
            std::weak_ptr<SClient> owner = client;
            const unsigned w = weight;
            if (post) post([owner, w] {
                ClientPtr c = owner.lock();
                if (c && !c->closed) c->server->jobEnded(c, w);
            });
        }
    };
    auto ticket = std::make_shared<STicket>();
    ticket->client = client;
    ticket->weight = weight;
    ticket->post = m_post;
    return ticket;
}

void CTcpHostServer::jobEnded(const ClientPtr& client, unsigned weight) {
    {
        platform::LockGuard lock(m_mutex);
        client->jobsPending = client->jobsPending > weight ? client->jobsPending - weight : 0;
    }
    afterDrain(client);
}

bool CTcpHostServer::whenRouteHasRoom(const SFrameRoute& route, std::function<void()> then) {
    ClientPtr client = clientOf(route);
    if (!client) return false;
    {
        platform::LockGuard lock(m_mutex);
        if (!client->ctx.alive) return false;
        if (!roomLocked(*client)) {
            client->waitingForRoom.push_back(std::move(then));
            return true;
        }
    }
    if (then) then();
    return true;
}

unsigned CTcpHostServer::jobsPending(const SFrameRoute& route) {
    platform::LockGuard lock(m_mutex);
    auto it = m_clients.find(route.connection);
    return it == m_clients.end() ? 0 : it->second->jobsPending;
}

void CTcpHostServer::resumeReading(const ClientPtr& client) {
    if (client->closed) return;
    {
        platform::LockGuard lock(m_mutex);
        if (!client->ctx.alive || !client->readPaused) return;
        client->readPaused = false;
    }
    bufferevent_enable(client->ctx.bev, EV_READ);
    // The time spent paused is not the host's delay: a partial frame stays.
    client->lastRcvTime = Clock::now();
    // What arrived meanwhile already waits in the input buffer.
    read(*client);
}

void CTcpHostServer::onEvent(bufferevent*, short what, void* arg) {
    loophold::CScope hold("TCP event");
    auto* client = static_cast<SClient*>(arg);
    CTcpHostServer* self = client->server;
    const workboundary::EOutcome outcome =
        workboundary::run("TCP event", [client, self, what] { self->connectionEvent(*client, what); });
    if (outcome == workboundary::EOutcome::Done) return;
    // The lines could not be made (memory short): the connection still ends.
    {
        platform::LockGuard lock(self->m_mutex);
        self->markDead(*client);
    }
    self->pruneOnLoop();
}

void CTcpHostServer::connectionEvent(SClient& clientRef, short what) {
    SClient* client = &clientRef;
    CTcpHostServer* self = this;
    const std::string text = client->ctx.toString();
    const char* tag = "tcpEventCallBack";
    if (what & BEV_EVENT_EOF) logging::debug("tcp-lif {} {} Connection closed.\n", tag, text);
    if (what & BEV_EVENT_ERROR) {
        logging::error("tcp-life {} {} Got an error on the connection\n", tag, text);
        logging::error("BEV_EVENT_ERROR : {}", std::strerror(errno));
    }
    if (what & BEV_EVENT_CONNECTED) logging::infoBudgeted("tcp-lif {} {} Connected \n", tag, text);
    if (what & BEV_EVENT_READING) logging::error("tcp-life BEV_EVENT_READING");
    if (what & BEV_EVENT_WRITING) logging::error("tcp-life BEV_EVENT_WRITING");
    if (what & BEV_EVENT_TIMEOUT) logging::error("tcp-life BEV_EVENT_TIMEOUT");
    std::string flags;
    if (what & BEV_EVENT_EOF) flags += "BEV_EVENT_EOF | ";
    if (what & BEV_EVENT_ERROR) flags += "BEV_EVENT_ERROR | ";
    if (what & BEV_EVENT_READING) flags += "BEV_EVENT_READING | ";
    if (what & BEV_EVENT_WRITING) flags += "BEV_EVENT_WRITING | ";
    if (what & BEV_EVENT_TIMEOUT) flags += "BEV_EVENT_TIMEOUT | ";
    if (what & BEV_EVENT_CONNECTED) flags += "BEV_EVENT_CONNECTED | ";
    logging::warn("tcp-life {} {}: {} End connection \n", tag, flags, text);
    {
        platform::LockGuard lock(self->m_mutex);
        self->markDead(*client);
    }
    // Released at once, not at the next accept or send: a host that drops
    // its connections must not keep their descriptors.
    self->pruneOnLoop();
}

// ---- liveness ----

void CTcpHostServer::armHeartbeat(SClient& client, Clock::duration after) {
    if (client.heartbeat == nullptr) return;
    const timeval tv = toTimeval(after);
    evtimer_add(client.heartbeat, &tv);
}

void CTcpHostServer::onHeartbeat(int, short, void* arg) {
    loophold::CScope hold("TCP heartbeat");
    auto* client = static_cast<SClient*>(arg);
    workboundary::run("TCP heartbeat", [client] { client->server->heartbeatDue(*client); });
}

void CTcpHostServer::heartbeatDue(SClient& client) {
    const Clock::time_point now = m_clock.now();
    // What it sent and waits for our reading (held uncut or not yet read).
    const bool unread = client.rcvEnd > 0 || unreadBytes(client.ctx.bev) > 0;
    Clock::duration remaining{};
    bool expired = false;
    bool anyDead = false;
    {
        platform::LockGuard lock(m_mutex);
        expired = client.liveness.isExpired(now);
        if (expired && client.readPaused && unread) {
            // Not silent: we stopped reading it (its answers, jobs or unsent
            // bytes wait), and what it sent since waits unread. Its time
            // runs again from now; once read, its reads keep it.
            client.liveness.touch(now);
            expired = false;
        }
        if (expired) {
            logging::infoBudgeted("source:{}, info:{} heartbeat package callBack time_out...", client.ctx.object,
                         client.ctx.toString());
            markDead(client);
        } else {
            remaining = client.liveness.remaining(now);
        }
        anyDead = m_deadCount > 0;
    }
    // Dead clients, this one or others, are released on the tick itself.
    if (anyDead) pruneOnLoop();
    // Activity since the timer was armed: wait for the rest of the interval.
    if (!expired) armHeartbeat(client, remaining);
}

void CTcpHostServer::markDead(SClient& client) {
    if (!client.ctx.alive) return;
    client.ctx.alive = false;
    ++m_deadCount;
}

void CTcpHostServer::refreshHeartbeat(bufferevent* bev) {
    platform::LockGuard lock(m_mutex);
    auto it = m_clients.find(bev);
    if (it != m_clients.end()) it->second->liveness.touch(m_clock.now());
}

// ---- removal (loop thread) ----

void CTcpHostServer::freeClient(const ClientPtr& client) {
    if (client->heartbeat != nullptr) event_free(client->heartbeat);
    client->heartbeat = nullptr;
    std::vector<std::function<void()>> steps;
    {
        // Its producers stop: their steps go uncalled.
        platform::LockGuard lock(m_mutex);
        steps.swap(client->waitingForRoom);
    }
    steps.clear();
    {
        platform::LockGuard io(client->ioMutex);
        if (!client->closed && client->ctx.bev != nullptr) bufferevent_free(client->ctx.bev);
        client->closed = true;
    }
    if (m_forget) {
        m_forget(tcpClientRoute(client->ctx.bev, client->serial));
    }
}

void CTcpHostServer::pruneDeadClients() {
    std::vector<ClientPtr> dead;
    {
        platform::LockGuard lock(m_mutex);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            if (!it->second->ctx.alive) {
                dead.push_back(it->second);
                it = m_clients.erase(it);
            } else {
                ++it;
            }
        }
        m_deadCount = 0;
    }
    for (const ClientPtr& client : dead) freeClient(client);
}

void CTcpHostServer::freeAllClients() {
    std::map<bufferevent*, ClientPtr> all;
    {
        platform::LockGuard lock(m_mutex);
        all.swap(m_clients);
        m_deadCount = 0;
    }
    for (auto& entry : all) freeClient(entry.second);
}

void CTcpHostServer::schedulePrune() {
    if (m_prunePending.exchange(true)) return;
    const bool posted = m_post && m_post([this] {
        m_prunePending.store(false);
        pruneDeadClients();
    });
    if (!posted) m_prunePending.store(false);
}
