/*
 * Receives UDP datagrams on a thread of its own, hands them as frames to the main loop, and sends
 * the answers back through the same socket. A datagram passes the source check, the ledger, the
 * in-flight limit and the ticket check before it is queued under its source address; one task is
 * then posted for it, and the main loop routes one frame per task, sources taking turns. The
 * waiting queues, the turn list and the per-source counts change together under m_turnMutex, while
 * m_inFlight holds the total. Answers go out only through the socket still held in m_socket, and
 * only if the address can be answered and the ledger admits their size. Starting does not wait for
 * the port; waitUntilBound does.
 */
#include "core/links/UdpServer.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/links/Admission.h"
#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"

#include "core/loop/EventThreads.h"
#include "core/FrameInput.h"
#include "core/loop/LoopDoor.h"
#include "core/threads/ThreadLaunch.h"
#include "core/threads/ThreadName.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

namespace {
std::string dotted(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof(text));
    return text;
}
}  // namespace

// The loop and the input are not deleted by this class, so both must outlive it. They are used
// only while m_post and m_route, which take precedence, are unset.
CUdpServer::CUdpServer(int port, ILoopDoor* loop, IFrameInput* input)
    : m_port(port), m_name("CUdpServer"), m_loop(loop), m_input(input) {
    std::memset(m_buffer, 0, sizeof(m_buffer));
}

// The thread runs on this object's members, so it has to end before they are destroyed. On a
// server that was not started, stop returns at once.
CUdpServer::~CUdpServer() { stop(); }

// Returns true once the thread is launched, or if there already is one; the port is bound later,
// on that thread. Each failure frees what was made before it and sets the pointers back to null,
// so a later call begins afresh.
bool CUdpServer::start() {
    platform::ScopedClaim lifecycle(m_lifecycle);
    if (m_thread.joinable()) return true;
    m_stopping.store(false);
    if (m_eventBase == nullptr) {
        m_eventBase = newNotifiableEventBase();
        if (m_eventBase == nullptr) {
            logging::error("{} event_base_new error", m_name);
            return false;
        }
    }
    // Stop goes through an event, so a stop that comes before the loop runs is not lost.
    m_stopEvent = event_new(m_eventBase, -1, 0, &CUdpServer::stopCallback, this);
    if (m_stopEvent == nullptr) {
        logging::error("{} event_new error", m_name);
        event_base_free(m_eventBase);
        m_eventBase = nullptr;
        return false;
    }
    try {
        m_thread = threadlaunch::launch([this] { run(); });
    } catch (const std::system_error& e) {
        logging::error("{} thread not started: {}", m_name, e.what());
        // The event goes before its base, here and in stop, because libevent's event_free still
        // reaches into the base the event belongs to.
        event_free(m_stopEvent);
        m_stopEvent = nullptr;
        event_base_free(m_eventBase);
        m_eventBase = nullptr;
        return false;
    }
    return true;
}

// Tells whether there is a thread not yet stopped, not whether it got a port: that is
// waitUntilBound's answer.
bool CUdpServer::started() {
    platform::ScopedClaim lifecycle(m_lifecycle);
    return m_thread.joinable();
}

void CUdpServer::stop() {
    platform::ScopedClaim lifecycle(m_lifecycle);
    if (!m_thread.joinable()) return;
    // Two signals, because the thread can be in two places: the flag ends the search for a port in
    // createUdpSocket, the event ends the loop.
    m_stopping.store(true);
    event_active(m_stopEvent, EV_READ, 0);
    // The loop uses both the event and the base until the thread ends, so nothing may be freed
    // before this wait is over.
    m_thread.awaitEnd();
    event_free(m_stopEvent);
    m_stopEvent = nullptr;
    event_base_free(m_eventBase);
    m_eventBase = nullptr;
}

// Runs on the loop's own thread; event_base_loopbreak lets the current callback finish and then
// makes dispatch return in run.
void CUdpServer::stopCallback(int, short, void* arg) {
    event_base_loopbreak(static_cast<CUdpServer*>(arg)->m_eventBase);
}

// Polls each millisecond until run has made its attempt. False means either that the time ran out
// or that no socket could be bound; a timeout of 0 gives a single look.
bool CUdpServer::waitUntilBound(int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_bindDone.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        platform::sleepUnscaled(std::chrono::milliseconds(1));
    }
    return m_socket.get() >= 0;
}

void CUdpServer::run() {
    setThreadName(m_name);
    logging::debug("{}/{} enter loop", m_name, "run");
    int bound = 0;
    const int sock = createUdpSocket(m_port, &bound, &m_stopping);
    m_socket.reset(sock);
    m_boundPort.store(bound);
    if (sock >= 0) logging::info("{}/{} bound udp port {}", m_name, "run", bound);
    // Set after the socket and the port are stored, and on failure too: a waiter that sees it can
    // read both, and does not sit out its timeout when binding failed.
    m_bindDone.store(true);
    if (sock >= 0) {
        m_readEvent = event_new(m_eventBase, sock, EV_READ | EV_PERSIST, &CUdpServer::udpReadCallback, this);
        if (m_readEvent != nullptr) event_add(m_readEvent, nullptr);
    }
    // Without a socket no read event is added, and the stop event is only ever activated, not
    // added, so it does not keep the loop waiting.
    event_base_dispatch(m_eventBase);
    // Freed while the descriptor is still open, so that libevent takes it out of its polling
    // before the number is closed.
    if (m_readEvent != nullptr) event_free(m_readEvent);
    m_readEvent = nullptr;
    // Cleared before it closes: a sender never sees a number that is closed
    // (or already reused); one sending now keeps it open until it returns.
    m_socket.reset();
    logging::debug("{}/{} exit loop", m_name, "run");
}

// Tries the given port and then each one above it: with 5000 taken it goes on to 5001, up to
// 65535. Any bind error moves it on, but a failing socket call ends the search. Port 0, or a
// negative one, lets the system choose. On failure it returns -1 and leaves boundPort as it was.
int CUdpServer::createUdpSocket(int port, int* boundPort, const std::atomic<bool>* stopping) {
    if (port < 0) port = 0;
    for (; port <= 65535; ++port) {
        if (stopping != nullptr && stopping->load()) {
            logging::info("createUdpSocket stopped before a port was bound");
            return -1;
        }
        const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            logging::error("udp bind error:{}, {}", std::strerror(errno), errno);
            return -1;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // The arriving interface of each datagram comes with it (IP_PKTINFO).
        const int on = 1;
        ::setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
        if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            socklen_t len = sizeof(addr);
            // Needed for port 0, where only the socket knows which number the system gave;
            // otherwise it reads back the port just asked for.
            if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
            logging::info("createUdpSocket with port: {}", port);
            if (boundPort != nullptr) *boundPort = port;
            return sock;
        }
        logging::error("udp bind error:{}, {}", std::strerror(errno), errno);
        ::close(sock);
    }
    logging::error("createUdpSocket no free port up to 65535");
    return -1;
}

void CUdpServer::udpReadCallback(int fd, short, void* arg) {
    // libevent calls this from C code, which a C++ exception must not unwind through, so the work
    // runs inside a boundary.
    workboundary::run("UDP receive", [arg, fd] { static_cast<CUdpServer*>(arg)->receiveDatagram(fd); });
}

// Takes one datagram per wake-up. The read event is persistent, so if more are queued the loop
// calls again.
void CUdpServer::receiveDatagram(int fd) {
    std::memset(m_buffer, 0, sizeof(m_buffer));
    sockaddr_in from{};
    iovec io{m_buffer, sizeof(m_buffer)};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // Never blocks: a wake-up with nothing to read must not hold the thread
    // (and its stop) until the next datagram.
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (n < 0) {
        // Copied at once, since later calls may overwrite errno. The three codes left out mean
        // only that there was nothing to read or that a signal came in between.
        const int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) receiveFailed(error);
        return;
    }
    // An empty datagram carries no frame; errno means nothing here.
    if (n == 0) return;
    // The interface it came in on decides whether a loopback source is real.
    unsigned ifindex = 0;
    // If the system attached no IP_PKTINFO, ifindex stays 0 and the source is judged with that.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            // Copied out instead of read through a cast pointer, as CMSG_DATA is not guaranteed to
            // be aligned for the structure.
            std::memcpy(&info, CMSG_DATA(c), sizeof(info));
            ifindex = static_cast<unsigned>(info.ipi_ifindex);
        }
    }
    takeDatagram(m_buffer, static_cast<int>(n), fd, from, ifindex);
}

void CUdpServer::takeDatagram(const uint8_t* data, int length, int fd, const sockaddr_in& from, unsigned ifindex) {
    // Per datagram: debug only, so that a flood cannot roll the log over.
    if (logging::shouldLog(logging::Level::debug)) {
        logging::debug("CUdpServer udpReadCallback  rcv: len={}, ip={}", length, dotted(from.sin_addr));
    }
    const ESourceKind kind = m_localAddresses.judge(from.sin_addr.s_addr, ifindex);
    if (kind != ESourceKind::Real) {
        // Never routed, so never answered: an answer would go to the device
        // itself or to every host, not to whoever sent it.
        m_unrealSources.fetch_add(1);
        logBudgeted(m_unrealLog, logging::Level::warn, "{}/{} datagram from {}:{} dropped: source is {}", m_name,
                    "udpMessageReceived", dotted(from.sin_addr), ntohs(from.sin_port), sourceKindName(kind));
        return;
    }
    udpMessageReceived(data, length, fd, &from);
}

void CUdpServer::receiveFailed(int error) {
    m_receiveErrors.fetch_add(1);
    const CLogBudget::SGrant grant = m_receiveErrorLog.take();
    if (grant.unlogged > 0) logging::error("CUdpServer udpReadCallback: {} more receive errors not logged", grant.unlogged);
    if (grant.log) logging::error("CUdpServer udpReadCallback error:{},{}", std::strerror(error), error);
}

// Address and port stay in network byte order inside the route, and addressOf puts them back
// unchanged; convert them only for display.
SFrameRoute CUdpServer::datagramRoute(int sock, const sockaddr_in& from) {
    SFrameRoute route;
    route.fd = sock;
    route.udpAddress = from.sin_addr.s_addr;
    route.udpPort = from.sin_port;
    return route;
}

sockaddr_in CUdpServer::addressOf(const SFrameRoute& route) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = route.udpAddress;
    to.sin_port = route.udpPort;
    return to;
}

std::shared_ptr<_stFrameWrapper> CUdpServer::makeFrameWrapper(const uint8_t* data, int length, int sock,
                                                              const sockaddr_in& from) {
    auto frame = std::make_shared<_stFrameWrapper>(true);
    frame->route = datagramRoute(sock, from);
    // What its answers may take, whatever other sources send meanwhile.
    frame->route.answerCredit = CAmplificationLedger::creditFor(static_cast<size_t>(length));
    frame->sourceAddress = from.sin_addr.s_addr;
    frame->channelType = FrameChannelType_HTA_LAN;
    frame->setData(data, length);
    return frame;
}

// Takes a datagram from arrival to a posted task. The order matters: bytes are credited to the
// source first, then room and tickets are checked, and only a frame that passes is wrapped,
// counted and queued.
void CUdpServer::udpMessageReceived(const uint8_t* data, int length, int sock, const sockaddr_in* from) {
    if (!isOwnSocket(sock) || from == nullptr || data == nullptr || length < 1) return;
    // Every byte that came in, dropped or not, is what the source may get back a few times.
    m_ledger.received(from->sin_addr.s_addr, static_cast<size_t>(length));
    logging::debug("{}/{} {}", m_name, "udpMessageReceived", length);
    if (m_inFlight.load() >= kFramesInFlightLimit && !makeRoomFor(from->sin_addr.s_addr)) {
        dropFrame();
        return;
    }
    if (!admitJobs(from->sin_addr.s_addr)) return;
    auto frame = makeFrameWrapper(data, length, sock, *from);
    // Frames are processed on the main loop, the one thread that owns the
    // model, in turn by source: the task routes whichever frame's turn it is.
    m_inFlight.fetch_add(1);
    // Queued before the task is posted, because the main loop may run the task at once and must
    // find the frame there.
    queueInTurn(frame);
    auto work = [this] { routeNextInTurn(); };
    const bool posted = m_post ? m_post(std::move(work)) : handedLoopDoor(m_loop).post(std::move(work), "UDP frame");
    if (!posted) {
        // Undoes the queueing: a frame without a task of its own would stay behind and keep its
        // place in the counts.
        unqueueLast(frame->route.udpAddress);
        m_inFlight.fetch_sub(1);
        logging::warn("{}/{} main loop not running, frame dropped", m_name, "udpMessageReceived");
    }
}

// A refusal counts twice, in m_ticketDrops and, through dropFrame, in the total of dropped frames.
bool CUdpServer::admitJobs(uint32_t source) {
    if (m_tickets.admits(source)) return true;
    m_ticketDrops.fetch_add(1);
    dropFrame();
    return false;
}

// Keeps the rule the turn list rests on: a source stands in m_turns exactly once while it has
// frames waiting, and not at all otherwise. Hence it is added only when its queue was empty.
void CUdpServer::queueInTurn(const std::shared_ptr<_stFrameWrapper>& frame) {
    const uint32_t source = frame->route.udpAddress;
    platform::LockGuard lock(m_turnMutex);
    auto& waiting = m_waiting[source];
    if (waiting.empty()) m_turns.push_back(source);
    waiting.push_back({frame, ++m_arrivals});
    ++m_inFlightOf[source];
}

// Called when the limit is reached. True means the newcomer may come in, either in place of an
// evicted frame or on top of the limit.
bool CUdpServer::makeRoomFor(uint32_t source) {
    platform::LockGuard lock(m_turnMutex);
    // One entry per source, weighing its frames waiting, as idle as its
    // oldest (arrivals counted, so no two are alike); the table is full.
    std::vector<CAdmission::SEntry> held;
    std::vector<std::map<uint32_t, std::deque<SWaiting>>::iterator> at;
    size_t waitingInAll = 0;
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->second.empty()) continue;
        CAdmission::SEntry entry;
        entry.source = it->first;
        entry.weight = it->second.size();
        entry.since = entry.lastUse = CAdmission::Clock::time_point(CAdmission::Clock::duration(it->second.front().arrival));
        held.push_back(entry);
        // Kept in step with held, so that the index of the victim leads straight to its queue.
        at.push_back(it);
        waitingInAll += entry.weight;
    }
    const CAdmission::SDecision decision =
        CAdmission(waitingInAll, static_cast<size_t>(kFramesInFlightLimit)).decide(held, source);
    // Nothing to evict, yet a source below its even share may still enter, up to twice the limit
    // in all. With a limit of 100 and three other sources in flight, a new source makes four, so
    // each one's share is 25: it has 0 and gets in while the total is under 200. Counting the
    // newcomer also keeps the divisor from being 0.
    if (decision.verdict != CAdmission::EVerdict::Evict) {
        const auto flying = m_inFlightOf.find(source);
        const int64_t mine = flying == m_inFlightOf.end() ? 0 : flying->second;
        const auto sources = static_cast<int64_t>(m_inFlightOf.size()) + (mine == 0 ? 1 : 0);
        return m_inFlight.load() < 2 * kFramesInFlightLimit && mine < kFramesInFlightLimit / sources;
    }
    const auto largest = at[decision.victim];
    // The source with the most frames waiting loses its oldest: the
    // newcomer takes its place (and its posted task routes whichever frame
    // is next; a task that finds none does nothing).
    leftInFlightLocked(largest->first);
    largest->second.pop_front();
    if (largest->second.empty()) {
        const uint32_t gone = largest->first;
        m_waiting.erase(largest);
        m_turns.erase(std::find(m_turns.begin(), m_turns.end(), gone));
    }
    m_inFlight.fetch_sub(1);
    m_evictedFrames.fetch_add(1);
    return true;
}

// The caller holds m_turnMutex. An entry is removed when it reaches zero, because makeRoomFor
// takes the size of this map as the number of sources with frames in flight.
void CUdpServer::leftInFlightLocked(uint32_t source) {
    const auto it = m_inFlightOf.find(source);
    if (it == m_inFlightOf.end()) return;
    if (--it->second <= 0) m_inFlightOf.erase(it);
}

// Takes from the back, where queueInTurn has just put the frame; the source leaves the turn list
// if that was its last one. The caller lowers m_inFlight itself.
void CUdpServer::unqueueLast(uint32_t source) {
    platform::LockGuard lock(m_turnMutex);
    auto it = m_waiting.find(source);
    if (it == m_waiting.end() || it->second.empty()) return;
    leftInFlightLocked(source);
    it->second.pop_back();
    if (!it->second.empty()) return;
    m_waiting.erase(it);
    for (auto turn = m_turns.begin(); turn != m_turns.end(); ++turn) {
        if (*turn == source) {
            m_turns.erase(turn);
            break;
        }
    }
}

// Runs one frame per task, round robin by source. If A has three frames waiting and B then adds
// one, the order is A, B, A, A. The lock covers only the choice, so new datagrams can be queued
// while a frame is being routed.
void CUdpServer::routeNextInTurn() {
    std::shared_ptr<_stFrameWrapper> frame;
    {
        platform::LockGuard lock(m_turnMutex);
        if (m_turns.empty()) return;
        const uint32_t source = m_turns.front();
        m_turns.pop_front();
        auto it = m_waiting.find(source);
        if (it == m_waiting.end() || it->second.empty()) return;
        frame = std::move(it->second.front().frame);
        it->second.pop_front();
        if (it->second.empty()) {
            m_waiting.erase(it);
        } else {
            m_turns.push_back(source);  // its next frame waits behind the other sources'
        }
    }
    // A frame whose handling fails (memory short) is dropped alone.
    workboundary::run("UDP frame", [this, &frame] { routeWithTickets(frame); });
    // Lowered only after routing, so a frame counts as in flight, in the total and for its source,
    // while it is being handled and not just while it waits.
    m_inFlight.fetch_sub(1);
    platform::LockGuard lock(m_turnMutex);
    leftInFlightLocked(frame->route.udpAddress);
}

void CUdpServer::routeWithTickets(const std::shared_ptr<_stFrameWrapper>& frame) {
    // Asked again here: frames of the source posted before its jobs were
    // queued were taken while it still had room.
    const uint32_t source = frame->route.udpAddress;
    if (!admitJobs(source)) return;
    // Binds the tickets issued during routing to this frame's source. The scope holds a pointer to
    // the issuer, so the issuer is declared first and destroyed last.
    const joborigin::Issuer issuer = [this, source](unsigned weight) { return m_tickets.issue(source, weight); };
    const joborigin::CScope scope(&issuer);
    if (m_route) {
        m_route(frame);
    } else {
        handedFrameInput(m_input).routeFrame(frame);
    }
}

void CUdpServer::dropFrame() {
    m_dropped.fetch_add(1);
    const CLogBudget::SGrant grant = m_dropLog.take();
    // Drops without a grant are only counted. The next line adds them to its own: 4 unlogged ones
    // are reported as 5.
    if (!grant.log) return;
    logging::warn("{}/{} busy: {} frames waiting, {} dropped ({} in all)", m_name, "udpMessageReceived",
                 m_inFlight.load(), grant.unlogged + 1, m_dropped.load());
}

// Each check that fails ends the answer for good; nothing is queued or retried.
void CUdpServer::sendDataToHost(std::shared_ptr<_stFrameWrapper> frame) {
    if (!frame) return;
    // One answer less waiting (never below zero: not every answer was counted).
    noteAnswerReleased(frame->route.udpAddress);
    if (frame->data == nullptr || frame->bufferSize <= 0) return;
    // The route names the socket its datagram came in on, which may have been closed since. The
    // pin is held to the end of the method, so the descriptor stays open through sendto.
    const platform::CSharedDescriptor::Pin sock = m_socket.pin(static_cast<int>(frame->route.fd));
    if (!sock) {
        logging::warn("{}/{} not this server's socket (closed?): {}, dropped", m_name, "sendDataToHost",
                      frame->route.fd);
        return;
    }
    const sockaddr_in to = addressOf(frame->route);
    if (!answerableAddress(to.sin_addr.s_addr, to.sin_port)) {
        m_unanswerable.fetch_add(1);
        logBudgeted(m_unanswerableLog, logging::Level::warn, "{}/{} answer to {}:{} not sent: no host has that address",
                    m_name, "sendDataToHost", dotted(to.sin_addr), ntohs(to.sin_port));
        return;
    }
    if (!m_ledger.admitSend(to.sin_addr.s_addr, static_cast<size_t>(frame->bufferSize), frame->route.answerCredit)) {
        // A datagram's source may be forged: what an address that holds no
        // connection gets back stays a few times what it sent.
        const CLogBudget::SGrant grant = m_unprovenLog.take();
        if (grant.log) {
            logging::warn("{}/{} {} has not proven it receives: {} bytes not sent ({} answers since the last line)",
                          m_name, "sendDataToHost", dotted(to.sin_addr), frame->bufferSize, grant.unlogged + 1);
        }
        return;
    }
    const ssize_t res = ::sendto(*sock, frame->data, static_cast<size_t>(frame->bufferSize), 0,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    // A datagram is sent whole or not at all, so any other result is a failure, which is logged
    // and not repeated.
    if (res != static_cast<ssize_t>(frame->bufferSize)) {
        logging::warn("{}/{} sendto res {}", m_name, "sendDataToHost", res);
    } else {
        logging::debug("{}/{} sendto res {}", m_name, "sendDataToHost", res);
    }
    if (logging::shouldLog(logging::Level::debug)) {
        logging::debug("{}/{} sendto res addr={}, family={}, port={}", m_name, "sendDataToHost", dotted(to.sin_addr),
                      to.sin_family, to.sin_port);
    }
}
