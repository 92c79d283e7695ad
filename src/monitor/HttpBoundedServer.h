#pragma once
// The monitoring API's HTTP server: the library's server, with every
// connection served through a stream of our own so that no wait lasts
// longer than the limits say, whatever a client does:
//  - a whole request must arrive within its time-out and its bytes, and a
//    whole answer leave within its own (a client sending a byte every few
//    seconds holds a worker for that long at most);
//  - a declared body over the bound is refused (405, the routes' refusal)
//    before it is read;
//  - a kept-alive connection serves a bounded number of requests and waits
//    a bounded time between them;
//  - a stop ends every connection at once;
//  - the listening socket is bound with SO_REUSEADDR alone, so no second
//    process can share the port and a restart binds it at once.
// The library's header is included here: include this header only from the
// .cpp files that build or serve the server.
//
// Thread-safe as the library's server is: configured on one thread before
// it listens; endConnections() from any thread.

#include <httplib.h>

#include "monitor/HttpServerLimits.h"

class CBoundedHttpServer : public httplib::Server {
public:
    explicit CBoundedHttpServer(const SHttpServerLimits& limits);
    ~CBoundedHttpServer() override;
    CBoundedHttpServer(const CBoundedHttpServer&) = delete;
    CBoundedHttpServer& operator=(const CBoundedHttpServer&) = delete;

    // Runs the handler before routing, then checks the body bound: a
    // request declaring a longer body gets 405 without a body before any of
    // it is read (the handler's headers kept), and its connection closes.
    void setPreRouting(HandlerWithResponse handler);
    // Ends every open connection: waits under way end at once and no
    // further request is read. Any thread, any time. Listening is ended by
    // the library's stop(), once the listening socket exists.
    void endConnections();

private:
    bool process_and_close_socket(socket_t sock) override;

    const SHttpServerLimits m_limits;
    // Readable once endConnections() ran; every connection's wait watches it.
    int m_stopFd = -1;
};
