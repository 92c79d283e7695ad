#pragma once
// What one client may make the monitoring HTTP server hold: the time a
// request may take to arrive and its answer to leave, how long and how
// often a connection is kept, the bytes of a request, and the workers that
// serve connections side by side. Tests shorten the times.

#include <cstddef>

struct SHttpServerLimits {
    // A whole request (head and body) arrives within this, however slowly
    // its bytes come.
    int requestTimeoutMs = 10000;
    // A whole answer leaves within this.
    int writeTimeoutMs = 10000;
    // A kept-alive connection waits this long for its next request.
    int keepAliveTimeoutMs = 5000;
    // Requests on one connection before it is closed.
    size_t keepAliveMaxCount = 5;
    // Connections served at once; more wait for a free worker.
    size_t workers = 16;
    // The largest body: a longer declared one is refused before it is read,
    // and a body without a declared length is cut off there.
    size_t maxBodyBytes = 1u << 20;
    // The request line and headers together.
    size_t maxHeadBytes = 64u * 1024u;
};
