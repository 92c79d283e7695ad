#pragma once
// The monitoring API's HTTP server: the library's server, with every
// connection held and served by a pool of our own (HttpConnectionPool.h:
// the poller's table of connections and the workers) so that no wait lasts
// longer than the limits say, whatever a client does:
//  - the library's listening loop only accepts: each accepted connection is
//    handed at once to a poller thread, which holds every idle connection
//    (before its first byte, and kept-alive between requests), reads its
//    request head and then its body as they come (within the request's
//    bytes) and gives the connection to a worker only once the request is
//    whole, so a connection that sends nothing, or its head or body slowly,
//    holds no worker; it is closed once its first-byte (or keep-alive) time
//    is over, its head's time from its first byte, or its body's from the
//    head's end; the bodies it holds are bounded in all (a body's bound per
//    worker): past that it reads no body further until some are served;
//  - a request the library would read a body for that declares neither a
//    length nor chunks (a POST without Content-Length) has no body: it is
//    refused (400) at once and the connection closed;
//  - a head over its bound is answered 400 once and the connection closed;
//    a head the library refuses (400, 414) closes the connection after the
//    answer too, since what follows it is no request;
//  - Range header lines are taken out of the head before the library reads
//    it: every answer is whole, as without them;
//  - the connections held at once are bounded, admitted as every table
//    hosts share (core/links/Admission.h): a new one beyond the bound closes
//    the idlest of the address holding the most (a request it had begun is
//    answered 503), the longest held in use kept, or is itself closed; a
//    connection accepted without twice the descriptor headroom every server
//    of the service keeps is closed at once (the host server's own edge
//    stays free for hosts);
//  - a whole request must arrive within its time-out and its bytes (the
//    first from the accept), and a whole answer leave within its own;
//  - a worker never waits on a client: what the socket does not take of an
//    answer at once the poller writes as the client reads, and the answers
//    it holds unsent are bounded in all (past the bound, the address holding
//    the most gives way, or an address holding its share of them has its
//    connection closed); one address is served by half the workers at most;
//  - a declared body over the bound is refused (405, the routes' refusal)
//    before it is read, and so is any request carrying Content-Encoding
//    (415): the library would inflate it into memory before any bound; a
//    refused connection's further bytes are drained by its holder (the
//    poller) for a short while before the close, holding no worker;
//  - a kept-alive connection serves a bounded number of requests;
//  - a stop ends every connection at once;
//  - the listening socket is bound with SO_REUSEADDR alone, so no second
//    process can share the port and a restart binds it at once.
// The library's header is included here: include this header only from the
// .cpp files that build or serve the server.
//
// Thread-safe as the library's server is: configured on one thread before
// it listens; endConnections() and counts() from any thread.

#include <httplib.h>

#include <atomic>

#include "core/logging/LogBudget.h"
#include "core/threads/WorkBoundary.h"
#include "monitor/HttpServerLimits.h"

class CHttpConnectionPool;
struct SHttpConnection;

class CBoundedHttpServer : public httplib::Server {
public:
    explicit CBoundedHttpServer(const SHttpServerLimits& limits);
    ~CBoundedHttpServer() override;
    CBoundedHttpServer(const CBoundedHttpServer&) = delete;
    CBoundedHttpServer& operator=(const CBoundedHttpServer&) = delete;

    // Binds the listening socket (the library's bind) and gives it a
    // backlog deep enough for a burst of connections: the library's own
    // holds five, and the connections past it wait for the client's SYN
    // retransmission (a second and more).
    bool bindTo(const std::string& host, int port);
    // Runs the handler before routing, then checks the request: one
    // carrying Content-Encoding gets 415 and one declaring a longer body
    // 405, without a body, before any of it is read (the handler's headers
    // kept), and its connection closes.
    void setPreRouting(HandlerWithResponse handler);
    // Ends every open connection: waits under way end at once and no
    // further request is read. Any thread, any time. Listening is ended by
    // the library's stop(), once the listening socket exists.
    void endConnections();
    // Serves a connected socket on the calling thread, with the same bounds,
    // until its client is done, then closes it (the fuzz target's way in).
    void serveNow(int sock);
    SHttpConnectionCounts counts() const;

private:
    friend class CHttpConnectionPool;

    // What a held connection does after its bytes were taken in.
    enum class EHeld {
        Serve,   // its request is whole: a worker serves it
        Hold,    // held on: waiting for more, or draining a refusal
        Closed,  // the client left; closed
    };

    // The listening thread: hands the accepted connection to the pool.
    bool process_and_close_socket(socket_t sock) override;
    // Serves the requests whose heads have arrived whole on the connection;
    // true when it stays open for its holder (idle for its next request,
    // part of the next head read, or draining after a refusal), otherwise
    // it was closed.
    bool serveReady(SHttpConnection& connection);
    // Serves a connection on the calling thread, waiting for its bytes
    // there too (no pool).
    void serveInline(SHttpConnection connection);
    // Takes in what arrived on a readable held connection, without waiting:
    // more of its request head (a head over the bound is answered 400 and
    // drained) or body, or bytes dropped while it drains.
    EHeld takeArrived(SHttpConnection& connection);
    // takeArrived and serveReady at the request's boundary: what they throw
    // (memory short) fails that request alone with failRequest.
    EHeld takeArrivedOrFail(SHttpConnection& connection);
    bool serveReadyOrFail(SHttpConnection& connection);
    // Answers 503 (memory short) or 500 as far as the socket takes it
    // without waiting, and closes the connection.
    void failRequest(SHttpConnection& connection, workboundary::EOutcome outcome);
    // Writes what the socket takes of a held connection's unsent answer,
    // without waiting; once it has all left, does what follows the answer
    // (Serve: the next request has come whole).
    EHeld sendUnsent(SHttpConnection& connection);
    // Closes a held connection whose time is over, counting why.
    void closeExpired(SHttpConnection& connection);
    // The open-file limit and the connections held at most under it.
    int descriptorLimit() const;
    size_t connectionBound() const;

    const SHttpServerLimits m_limits;
    HandlerWithResponse m_preRouting;
    // Readable once endConnections() ran; every connection's wait watches it.
    int m_stopFd = -1;
    // The pool of the listening loop under way (the listening thread only).
    CHttpConnectionPool* m_pool = nullptr;
    std::atomic<unsigned long long> m_accepted{0};
    // Counted in and out by the connections' sockets alone (CHttpSocket).
    std::atomic<unsigned long long> m_held{0};
    std::atomic<unsigned long long> m_evicted{0};
    std::atomic<unsigned long long> m_connectionsRefused{0};
    std::atomic<unsigned long long> m_silentClosed{0};
    std::atomic<unsigned long long> m_slowHeadClosed{0};
    std::atomic<unsigned long long> m_longHeadRefused{0};
    std::atomic<unsigned long long> m_refusedForDescriptors{0};
    std::atomic<unsigned long long> m_slowBodyClosed{0};
    std::atomic<unsigned long long> m_busy{0};
    std::atomic<unsigned long long> m_heldBodyBytes{0};
    std::atomic<unsigned long long> m_failedForMemory{0};
    std::atomic<unsigned long long> m_slowReaderClosed{0};
    std::atomic<unsigned long long> m_answersOverBound{0};
    std::atomic<unsigned long long> m_heldAnswerBytes{0};
    CLogBudget m_evictionLog{2};
    CLogBudget m_refusalLog{2};
};
