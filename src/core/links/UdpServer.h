#pragma once
// A UDP endpoint with its own libevent loop on its own thread: one host
// frame per datagram. The loop thread only receives; each frame is posted to
// the main loop (CLibevent), where it is routed and processed: each posted
// task routes the next frame in turn, one source address after another, so
// that one source's burst delays another host by at most one frame per busy
// source. Construct,
// then start(); the destructor (or stop()) breaks the loop and joins.
// sendDataToHost() runs on the output threads (a sendto on the socket); it
// sends only on the server's own socket, which stays open until the send
// returns even when the loop thread closes it meanwhile.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include "platform/Locks.h"
#include <string>
#include "platform/Thread.h"

#include "core/frames/FrameWrapper.h"
#include "core/links/RealSource.h"
#include "core/links/AmplificationLedger.h"
#include "core/logging/LogBudget.h"
#include "core/workers/SourceTickets.h"
#include "platform/SharedDescriptor.h"

class IFrameInput;
class ILoopDoor;
struct event;
struct event_base;

class CUdpServer {
public:
    static constexpr int kReceiveBufferSize = 16384;
    // Frames received and not yet processed, plus their answers not yet sent,
    // beyond which a datagram is dropped (counted, logged at most once a
    // second), as the kernel drops datagrams nobody reads: a flood cannot
    // grow the service's queues. At the bound a newcomer still gets in as
    // CAdmission decides (core/links/Admission.h): the source with the most
    // frames waiting, when it has more than the newcomer's, loses its oldest
    // one; among sources with as many, the one whose oldest came first.
    static constexpr int64_t kFramesInFlightLimit = 1024;
    // Jobs (weighted as joborigin tickets) queued for the datagrams of one
    // source address, and for all datagrams together, beyond which a datagram
    // is dropped as above: the link cannot stop reading one host as the TCP
    // server does, so it drops what that host sends until its jobs end, and
    // datagrams never fill the worker pool's queue for the TCP hosts.
    static constexpr unsigned kJobsPerSource = joborigin::kJobsPerHost;
    static constexpr unsigned kJobsInAll = 8 * joborigin::kJobsPerHost;

    // Where a received frame goes: posted (false when dropped) to the loop
    // that routes it. The service posts to CLibevent and routes through the
    // router it hands in; tests hold frames back or route them themselves.
    using PostFn = std::function<bool(std::function<void()>)>;
    using RouteFn = std::function<void(const std::shared_ptr<_stFrameWrapper>&)>;

    // loop: the door the datagrams' frames are posted through to be routed
    // (the main loop's, which makes the server); input: what routes them
    // there (the router). Null: the unwired defaults.
    explicit CUdpServer(int port, ILoopDoor* loop = nullptr, IFrameInput* input = nullptr);
    virtual ~CUdpServer();
    CUdpServer(const CUdpServer&) = delete;
    CUdpServer& operator=(const CUdpServer&) = delete;

    // Makes the event base and starts the loop thread; false when the base
    // or the thread cannot be made (logged; a later start tries again). Call
    // once the object is fully built.
    bool start();
    bool started();
    // Breaks the loop and joins the thread. Idempotent.
    void stop();
    // Any thread: a search for a free port still going gives up before its
    // next try, as the stop will come (stop() still ends the thread).
    void giveUpPortSearch() { m_stopping.store(true); }

    virtual void udpMessageReceived(const uint8_t* data, int length, int sock, const sockaddr_in* from);

    void sendDataToHost(std::shared_ptr<_stFrameWrapper> frame);
    // Before start().
    void setDelivery(PostFn post, RouteFn route) {
        m_post = std::move(post);
        m_route = std::move(route);
    }
    // Any thread: an answer to one of our datagrams (to that address,
    // network byte order) entered an output queue.
    void noteAnswerQueued(uint32_t source = 0) {
        m_inFlight.fetch_add(1);
        platform::LockGuard lock(m_turnMutex);
        ++m_inFlightOf[source];
    }
    // Any thread: one counted answer will never be sent (never below zero).
    void noteAnswerReleased(uint32_t source = 0) {
        int64_t waiting = m_inFlight.load();
        while (waiting > 0 && !m_inFlight.compare_exchange_weak(waiting, waiting - 1)) {
        }
        platform::LockGuard lock(m_turnMutex);
        leftInFlightLocked(source);
    }
    // Any thread: room for one more answer waiting.
    bool acceptsAnswer() const { return m_inFlight.load() < kFramesInFlightLimit; }
    int64_t framesInFlight() const { return m_inFlight.load(); }
    uint64_t droppedFrames() const { return m_dropped.load(); }
    // Of those, the datagrams dropped because their source (or all
    // datagrams) held every job ticket it may.
    uint64_t ticketDrops() const { return m_ticketDrops.load(); }
    // Frames waiting for the loop that gave way to a newcomer's at the bound.
    uint64_t evictedFrames() const { return m_evictedFrames.load(); }
    // Job tickets held per source address (network byte order).
    const CSourceTickets& jobTickets() const { return m_tickets; }
    // Datagrams dropped before routing because their source was not a real
    // host (RealSource.h), and answers not sent for want of a real address.
    uint64_t unrealSourceDrops() const { return m_unrealSources.load(); }
    uint64_t unanswerableAnswers() const { return m_unanswerable.load(); }
    // Failed receives (recvmsg errors), in all; an empty datagram is none.
    uint64_t receiveErrors() const { return m_receiveErrors.load(); }
    // Lines a second about failed receives, beyond which they are counted
    // into one summary line: a socket that keeps failing cannot roll the log.
    static constexpr size_t kReceiveErrorLinesPerSecond = 5;
    // Tests move the clock of the log budgets and of the amplification
    // ledger's forgetting by hand (before start()).
    void setLogClock(const SteadyClock& now) {
        m_ledger.setClock(now);
        m_dropLog.setClock(now);
        m_receiveErrorLog.setClock(now);
        m_unrealLog.setClock(now);
        m_unanswerableLog.setClock(now);
        m_unprovenLog.setClock(now);
    }
    // Before start(): whether an address has proven it receives (a TCP
    // connection it holds); what goes to an unproven one is bounded by what
    // it sent (CAmplificationLedger), the answer past it not sent.
    void setProof(CAmplificationLedger::ProofFn proof) { m_ledger.setProof(std::move(proof)); }
    const CAmplificationLedger& ledger() const { return m_ledger; }
    bool isOwnSocket(int fd) const { return fd >= 0 && fd == m_socket.get(); }
    // The port actually bound (0 until bound) and whether binding is over.
    int boundPort() const { return m_boundPort.load(); }
    bool waitUntilBound(int timeoutMs) const;

    // The route of a datagram's host on the socket it came in on, and the
    // address it names: the one place that makes and reads datagram routes.
    static SFrameRoute datagramRoute(int sock, const sockaddr_in& from);
    static sockaddr_in addressOf(const SFrameRoute& route);
    // The wrapper of one received datagram (a host frame on the network channel).
    static std::shared_ptr<_stFrameWrapper> makeFrameWrapper(const uint8_t* data, int length, int sock,
                                                             const sockaddr_in& from);
    // Binds an IPv4 datagram socket on the port or the next free one up; -1
    // when none up to 65535 binds, or once `stopping` is set (looked at before
    // each try: a stop must not wait for the rest of a long search).
    static int createUdpSocket(int port, int* boundPort, const std::atomic<bool>* stopping = nullptr);

protected:
    // Receive thread (the read event): takes one datagram from the socket and
    // hands it on. A zero-length datagram is a datagram like any other, with
    // nothing in it: ignored, never an error.
    void receiveDatagram(int fd);
    // Receive thread: one datagram that came in on interface ifindex (0:
    // unknown), dropped unless its source is real, else handed on.
    void takeDatagram(const uint8_t* data, int length, int fd, const sockaddr_in& from, unsigned ifindex);

    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

private:
    void run();
    static void udpReadCallback(int fd, short what, void* arg);
    static void stopCallback(int fd, short what, void* arg);
    // Receive thread: counts a dropped datagram and logs at most once a second.
    void dropFrame();
    // Whether a datagram from this source may be taken now (counted and
    // logged as a drop when not).
    bool admitJobs(uint32_t source);
    // Loop: routes a frame whose jobs take tickets of its source.
    void routeWithTickets(const std::shared_ptr<_stFrameWrapper>& frame);
    // Receive thread: queues the frame behind its source's; a frame queued
    // is counted in flight and has one posted task that will route a frame.
    void queueInTurn(const std::shared_ptr<_stFrameWrapper>& frame);
    // Receive thread, at the in-flight bound: drops the frame CAdmission
    // picks (the oldest of the sources with the most waiting, when they have
    // more than `source`);
    // else takes the datagram past the bound (within twice it) when its
    // source has less in flight than an even share of the bound among the
    // sources with frames or answers in flight (answers cannot be taken back).
    bool makeRoomFor(uint32_t source);
    // m_turnMutex held: one frame or answer of the source is no longer in flight.
    void leftInFlightLocked(uint32_t source);
    // Receive thread: takes back the frame just queued (its task was not posted).
    void unqueueLast(uint32_t source);
    // Loop thread (one posted task): routes the next frame in turn.
    void routeNextInTurn();
    // Receive thread: counts a failed receive and logs it within its budget.
    void receiveFailed(int error);

    // Start and stop one at a time; held across the thread's start and join,
    // so a claim and not a lock.
    mutable platform::BusyClaim m_lifecycle;
    platform::Thread m_thread;
    event_base* m_eventBase = nullptr;
    event* m_stopEvent = nullptr;
    int m_port;
    platform::CSharedDescriptor m_socket;  // -1 until bound and again once closing
    std::atomic<int> m_boundPort{0};
    std::atomic<bool> m_bindDone{false};
    // Set by stop() before it wakes the loop; the port search looks at it.
    std::atomic<bool> m_stopping{false};
    event* m_readEvent = nullptr;
    std::string m_name;
    ILoopDoor* m_loop = nullptr;
    IFrameInput* m_input = nullptr;
    PostFn m_post;
    RouteFn m_route;
    std::atomic<int64_t> m_inFlight{0};
    // Frames waiting for the loop by source address, and the sources with
    // frames waiting in the order of their turns (each listed once).
    mutable platform::Mutex m_turnMutex;  // guards the three below
    // A waiting frame with the number of its arrival (counted up).
    struct SWaiting {
        std::shared_ptr<_stFrameWrapper> frame;
        uint64_t arrival = 0;
    };
    std::map<uint32_t, std::deque<SWaiting>> m_waiting;
    uint64_t m_arrivals = 0;
    std::deque<uint32_t> m_turns;
    // Frames and answers in flight per source address (sources with any only).
    std::map<uint32_t, int64_t> m_inFlightOf;
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_ticketDrops{0};
    std::atomic<uint64_t> m_evictedFrames{0};
    CSourceTickets m_tickets{kJobsPerSource, kJobsInAll};
    // One line a second at most about drops, with their count.
    CLogBudget m_dropLog{1};
    std::atomic<uint64_t> m_receiveErrors{0};
    CLogBudget m_receiveErrorLog{kReceiveErrorLinesPerSecond};
    CLocalAddresses m_localAddresses;  // receive thread
    std::atomic<uint64_t> m_unrealSources{0};
    std::atomic<uint64_t> m_unanswerable{0};
    CLogBudget m_unrealLog{1};
    CLogBudget m_unanswerableLog{1};
    CAmplificationLedger m_ledger;
    // One line a second at most about answers not sent to an unproven address.
    CLogBudget m_unprovenLog{1};
    uint8_t m_buffer[kReceiveBufferSize];
};
