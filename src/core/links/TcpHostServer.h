#pragma once
// The TCP server for hosts: listener, one client per connection, cutting of
// the byte stream into host frames, the heartbeat echo, liveness, the client
// table with its limit and pruning, the client queries and the writing of
// answers.
//
// Threads: the listener, read, event and heartbeat callbacks and every
// freeing of a client run on the loop thread of the server's event base.
// sendDataToHost runs on the output threads; the queries on any thread.
// Clients are shared-owned: a sender keeps its client (and, through the
// client's I/O lock, its buffer event) valid while it writes; a buffer event
// is freed only on the loop thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include "platform/Locks.h"
#include <string>
#include "platform/Thread.h"
#include <vector>

#include "core/frames/FrameRoute.h"
#include "core/links/ConnectionNumbers.h"
#include "core/frames/FrameWrapper.h"
#include "core/logging/LogBudget.h"
#include "core/links/TcpFraming.h"
#include "core/workers/JobOrigin.h"
#include "platform/Sleep.h"
#include "platform/StdDescriptors.h"
#include "platform/SteadyClock.h"

struct bufferevent;
struct event;
struct event_base;
struct evconnlistener;

// One host connection as other subsystems see it.
struct STcpClientContext {
    bufferevent* bev = nullptr;
    uint64_t serial = 0;  // connection number, carried in its routes beside bev
    int32_t object = 255;  // communication object; 255 until registered
    std::string ip;
    uint16_t port = 0;
    bool alive = true;
    bool activeUploadData = false;
    bool bUploadDataFromCurrentObject = false;

    std::string toString() const { return "ip: " + ip + " port: " + std::to_string(port); }
};

// The route of a TCP client: its buffer event and connection number. Only
// these two make TCP routes; the server below is what reads them.
SFrameRoute tcpClientRoute(bufferevent* bev, uint64_t serial);
SFrameRoute tcpRouteOf(const STcpClientContext& client);

class CTcpHostServer {
public:
    using Clock = std::chrono::steady_clock;
    // Routes one received frame (CFrameRouter::routeFrame on the loop thread).
    using RouteFn = std::function<void(const FrameWrapperPtr&)>;
    // Runs work on the loop thread (CLibevent::post); false when dropped.
    using PostFn = std::function<bool(std::function<void()>)>;
    // Told on the loop thread when a client goes (its route's slices).
    using ForgetFn = std::function<void(const SFrameRoute&)>;

    // Clients held at once. With the table full a newcomer still gets in as
    // CAdmission decides: the connections in use (a frame or heartbeat in the
    // last seconds, answers or jobs waiting) held longest, up to half the
    // table, are kept; of the rest, the idlest connection of the addresses
    // holding the most gives way, when they hold more than the newcomer's,
    // its received frames handled before it closes; else the newcomer is
    // closed at once.
    static constexpr size_t kClientLimit = 256;
    // Clients held at once from one source address (every address counts
    // alike, each loopback address too): one host cannot take the table from
    // the others. A connection beyond it is closed at once.
    static constexpr size_t kClientsPerSource = 32;
    // A client whose unsent bytes (answers and heartbeat answers alike) pass
    // this is closed: it stopped reading long ago (reading it stopped at
    // kUnsentReadLimit, so only answers already queued can get it here).
    static constexpr size_t kOutputHighWater = 8 * 1024 * 1024;
    // A client whose unsent bytes pass this is not read until they drain to
    // half of it: a host that does not read its answers (heartbeat answers
    // included) holds no more of our memory than this. Any one answer fits.
    static constexpr size_t kUnsentReadLimit = 256 * 1024;
    // Bytes read from a client's socket and not yet cut into frames: past
    // it the socket is not read until they are taken, so a client that sends
    // faster than its frames are served waits in its own socket instead of
    // in the service's memory.
    static constexpr size_t kUnreadHeldLimit = 4 * kTcpReceiveBuffer;
    // A client with more answers than this waiting in the output queue is not
    // read until they drain to half of it: a host that pipelines faster than
    // the paced output can answer waits in its own socket instead of in our
    // memory, and nothing it sent is lost.
    static constexpr size_t kAnswersWaitingLimit = 32;
    // Jobs queued for a client (JobOrigin.h) at which it is not read until
    // one ends: a host cannot queue work faster than it runs. A job that
    // keeps the link busy to its end (a quick-file read) weighs this much.
    static constexpr unsigned kJobsPendingLimit = joborigin::kJobsPerHost;
    // A producer of many frames to a client gets its next step once no more
    // answers than this wait and its unsent bytes are below kUnsentReadLimit.
    static constexpr size_t kRoomAnswers = 16;
    // Frames (heartbeats included) one address's read takes before the loop
    // serves the other hosts' events, shared among its connections (at
    // least one each); the rest follows at its next turn.
    static constexpr size_t kFramesPerTurn = 8;
    // Out of descriptors (EMFILE, ENFILE), the listener rests this long: the
    // pending connection would otherwise wake the loop at once, again and
    // again, while dead clients are released and descriptors come back.
    static constexpr std::chrono::milliseconds kAcceptPause{200};
    // Descriptors kept free for the rest of the service (threads' event
    // bases, files, the UDP server): a connection accepted with fewer left is
    // closed at once, so that no host can fill the table. At most a quarter
    // of the open-file limit; the monitoring HTTP server keeps the same.
    static constexpr int kDescriptorHeadroom = platform::kDescriptorHeadroom;
    // Connections taken off the backlog and closed per accept failure.
    static constexpr int kRefusalsPerTurn = 64;

    // Each accepted connection takes its number from `numbers`, which the
    // owner keeps for every server it makes and which outlives them.
    CTcpHostServer(event_base* base, CConnectionNumbers& numbers, RouteFn route, PostFn post,
                   ForgetFn forget = nullptr);
    ~CTcpHostServer();
    CTcpHostServer(const CTcpHostServer&) = delete;
    CTcpHostServer& operator=(const CTcpHostServer&) = delete;

    // Binds port, or the next one up that binds; false when none does.
    bool createTcpServer(int port);
    int boundPort() const { return m_port.load(); }
    // Loop thread: frees the listener and every client.
    void shutdown();

    // A route names a client while the client it was made for is in the
    // table: same buffer event and, when the route carries one (every route
    // the server makes does), the same connection number. A route to a closed
    // client names nobody, whoever holds its buffer event's address now.

    // Output threads: writes an answer to the client of its route.
    void sendDataToHost(const FrameWrapperPtr& frame);
    // Any thread: an answer for the client of this route entered an output
    // queue; sendDataToHost of it ends its wait.
    void noteAnswerQueued(const SFrameRoute& route);
    // Any thread: a counted answer that will not be sent to its client (a
    // forwarded copy its serial line took or dropped) ends its wait.
    void noteAnswerReleased(const SFrameRoute& route);
    // Any thread: the client of this route is there and alive, with fewer
    // answers waiting than the limit.
    bool acceptsAnswer(const SFrameRoute& route);
    // Any thread: the client of this route already has more than
    // kRoomAnswers answers waiting (forwarded copies counted), so a copy of
    // its frame for a serial line is dropped rather than queued: copies stuck
    // behind a line that does not drain never stop its own answers. False
    // for a route that is no client (the service's own frames).
    bool copiesAtLimit(const SFrameRoute& route);
    // Answers of the client of this route waiting (0 for an unknown route).
    size_t answersWaiting(const SFrameRoute& route);
    // Any thread: runs `then` once the client of the route has room for a
    // producer's next step (at once when it has); false, `then` dropped,
    // when the client has gone. Held steps are dropped with their client.
    bool whenRouteHasRoom(const SFrameRoute& route, std::function<void()> then);
    // Jobs queued for the client of this route and not yet ended (weighted).
    unsigned jobsPending(const SFrameRoute& route);
    // Connections closed at once because kClientLimit clients were held.
    uint64_t limitRefusals() const { return m_limitRefusals.load(); }
    // Connections closed to make room for a newcomer while the table was full.
    uint64_t evictions() const { return m_evictions.load(); }
    // Connections closed at once because their address held kClientsPerSource.
    uint64_t sourceRefusals() const { return m_sourceRefusals.load(); }
    // The IPv4 address (network byte order) of the client the route names,
    // or 0; any thread.
    uint32_t sourceOfRoute(const SFrameRoute& route);
    // Clients held from this IPv4 address (network byte order), any thread.
    size_t clientsFrom(uint32_t address);
    // Warnings about answers for a client that has gone, logged and not.
    uint64_t goneRouteAnswers() const { return m_goneAnswers.load(); }
    // Clients closed for passing the output high-water mark.
    uint64_t highWaterCloses() const { return m_highWaterCloses.load(); }

    // Queries, any thread.
    std::shared_ptr<STcpClientContext> findTcpClientContext(bufferevent* bev);
    // A copy of the client the route names as it is now, or null.
    std::shared_ptr<STcpClientContext> clientOfRoute(const SFrameRoute& route);
    bufferevent* findBevByCommunicationObject(int object);
    // The route of the first alive client registered as that object, or an
    // empty route.
    SFrameRoute routeOfCommunicationObject(int object);
    // The route of the first client registered as object 7, alive or not, or
    // an empty route.
    SFrameRoute uploadObjectRoute();
    std::shared_ptr<STcpClientContext> findUploadObjectContext();
    std::vector<STcpClientContext> getActiveUploadClients();
    // Registers the client the route names (nothing for another route).
    void setCommunicationObject(const SFrameRoute& route, int object, bool activeUploadData,
                                bool bUploadDataFromCurrentObject);
    // The route names a client registered as that object.
    bool isCommunicationObject(const SFrameRoute& route, int object);
    // The route names a client connected from this device (loopback): the
    // one connection trusted as the image-library peer.
    bool isLocalConnection(const SFrameRoute& route);
    size_t clientCount();
    void refreshHeartbeat(bufferevent* bev);

    // Loop thread: an accept that failed with this errno (the listener's
    // error callback; tests pass their own).
    void acceptFailed(int error);
    bool acceptPaused() const { return m_acceptPaused.load(); }
    // Times the listener rested for want of descriptors.
    uint64_t acceptPauses() const { return m_acceptPauses.load(); }
    // Connections closed at once for want of descriptors.
    uint64_t refusedConnections() const { return m_refused.load(); }
    // Tests: the open-descriptor limit the headroom is counted against
    // (null: the process's own).
    using LimitFn = std::function<int()>;
    void setDescriptorLimit(LimitFn limit);
    // Tests: makes the buffer event of each accepted socket (null: failed).
    using BufferEventFactory = std::function<bufferevent*(event_base*, int fd)>;
    void setBufferEventFactory(BufferEventFactory factory) { m_newBufferEvent = std::move(factory); }
    // The buffer event every client gets unless a factory is set.
    static bufferevent* newClientEvent(event_base* base, int fd);

    // Loop thread.
    void pruneDeadClients();
    void freeAllClients();

    // Tests shorten the liveness limit (10 s in the service).
    void setHeartbeatInterval(Clock::duration interval) { m_heartbeatInterval = interval; }
    // Tests move time by hand for the partial-frame limit and liveness; set
    // before the server runs. The heartbeat timer itself still waits on the
    // event loop's own clock.
    void setClock(SteadyClock clock) { m_clock = std::move(clock); }

private:
    struct SClient;
    using ClientPtr = std::shared_ptr<SClient>;

    static void onAccept(evconnlistener* listener, int fd, struct sockaddr* address, int length, void* arg);
    static void onRead(bufferevent* bev, void* arg);
    static void onEvent(bufferevent* bev, short what, void* arg);
    // onEvent's work: its lines, then the connection marked dead.
    void connectionEvent(SClient& client, short what);
    static void onWrite(bufferevent* bev, void* arg);
    static void onHeartbeat(int fd, short what, void* arg);
    static void onAcceptError(evconnlistener* listener, void* arg);
    static void onPruneDue(int fd, short what, void* arg);
    static void onAcceptPauseOver(int fd, short what, void* arg);

    void accept(int fd, const struct sockaddr* address);
    // Loop thread, the table full: closes the connection CAdmission picks
    // (core/links/Admission.h), its received frames handled first; false
    // when none may give way to `source`.
    bool makeRoomFor(uint32_t source);
    // Loop thread: routes every whole frame the client sent that waits in
    // its buffers and its socket now, whatever its pause or turn.
    void handleReceivedBeforeClose(SClient& client);
    // Loop thread: routes one frame received from the client.
    void routeReceived(SClient& client, const uint8_t* bytes, size_t length, const joborigin::Issuer& issuer);
    // Loop thread: closes a connection accepted without headroom; true when it did.
    bool refuseWithoutHeadroom(int fd, const char* ip, uint16_t port);
    // Loop thread, the table full: the reserve descriptor is let go, waiting
    // connections are accepted and closed (their hosts see the refusal
    // instead of waking the listener again and again), and the reserve is
    // taken back.
    void refusePendingWithReserve();
    void noteRefused(const char* ip, uint16_t port);
    void read(SClient& client);
    // Writes to the client; false when it was closed for passing the
    // high-water mark (logged with the operation's name).
    bool writeChecked(SClient& client, const uint8_t* data, size_t length, const char* operation,
                      bool fromReadCallback = false);
    // Loop thread: stops reading a client whose answers, jobs or unsent
    // bytes wait; resumes it.
    bool pauseReadingIfBehind(SClient& client);
    // One answer of the client less waiting; the caller then runs afterDrain,
    // which resumes its reading and its producers' steps when there is room.
    void answerLeft(const ClientPtr& client, bool& alive);
    void resumeReading(const ClientPtr& client);
    // Table mutex held: whether the client may not be read now, may be read
    // again, has room for a producer's step.
    static bool behindLocked(const SClient& client);
    static bool resumableLocked(const SClient& client);
    static bool roomLocked(const SClient& client);
    // Any thread, after the client's answers, jobs or unsent bytes fell:
    // posts its resumption and runs the steps waiting for room.
    void afterDrain(const ClientPtr& client);
    // Loop thread: a job of the client ended (its ticket released).
    void jobEnded(const ClientPtr& client, unsigned weight);
    joborigin::Ticket issueTicket(const ClientPtr& client, unsigned weight);
    void addTcpClientContext(const ClientPtr& client);
    void armHeartbeat(SClient& client, Clock::duration after);
    void heartbeatDue(SClient& client);
    void markDead(SClient& client);  // table mutex held
    void schedulePrune();
    // Loop thread: releases dead clients at the loop's next turn, outside
    // any client's callback (a callback holds its buffer event's lock).
    void pruneOnLoop();
    void freeClient(const ClientPtr& client);  // loop thread, outside the table mutex
    ClientPtr find(bufferevent* bev);
    ClientPtr clientOf(const SFrameRoute& route);
    // Table mutex held: the client the route names, or end.
    std::map<bufferevent*, ClientPtr>::iterator findLocked(const SFrameRoute& route);

    event_base* m_base;
    CConnectionNumbers& m_numbers;
    RouteFn m_route;
    PostFn m_post;
    ForgetFn m_forget;
    evconnlistener* m_listener = nullptr;
    event* m_pruneEvent = nullptr;
    event* m_acceptPauseEvent = nullptr;
    std::atomic<bool> m_acceptPaused{false};
    std::atomic<uint64_t> m_acceptPauses{0};
    bool m_descriptorsShortLogged = false;  // loop thread; until an accept succeeds again
    int m_reserveFd = -1;                   // loop thread; -1 while let go or not to be had
    std::atomic<uint64_t> m_refused{0};
    CLogBudget m_refusalLog{1, SteadyClock([this] { return m_clock.now(); })};  // on the server's clock
    platform::Mutex m_limitMutex;
    LimitFn m_limit;
    BufferEventFactory m_newBufferEvent;
    std::atomic<int> m_port{0};
    // The device's 10 s (a development run may lengthen it: platform/Sleep.h).
    Clock::duration m_heartbeatInterval = platform::hostLiveness(std::chrono::seconds(10));
    SteadyClock m_clock;

    platform::Mutex m_mutex;  // the table and every client's shared fields and liveness
    std::map<bufferevent*, ClientPtr> m_clients;
    size_t m_deadCount = 0;
    std::atomic<bool> m_prunePending{false};
    // The thread that runs the server's callbacks (the loop).
    std::atomic<platform::ThreadId> m_loopThread{};
    std::atomic<uint64_t> m_highWaterCloses{0};
    std::atomic<uint64_t> m_limitRefusals{0};
    std::atomic<uint64_t> m_sourceRefusals{0};
    std::atomic<uint64_t> m_evictions{0};
    CLogBudget m_evictionLog{1, SteadyClock([this] { return m_clock.now(); })};  // on the server's clock
    CLogBudget m_shareRefusalLog{1, SteadyClock([this] { return m_clock.now(); })};  // on the server's clock
    std::atomic<uint64_t> m_goneAnswers{0};
    CLogBudget m_goneAnswerLog{1};
    CLogBudget m_pauseLog{1};
};
