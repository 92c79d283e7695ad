#pragma once
// What one client may make the monitoring HTTP server hold: the time a
// request may take to arrive and its answer to leave, how long and how
// often a connection is kept, the connections held at once, the bytes of a
// request, and the workers that serve connections side by side. Tests
// shorten the times.

#include <cstddef>

struct SHttpServerLimits {
    // A whole request (head and body) arrives within this, however slowly
    // its bytes come; the first request of a connection counts from the
    // accept, a kept-alive one from its first byte.
    int requestTimeoutMs = 10000;
    // A connection that has sent nothing this long after its accept is
    // closed.
    int firstByteTimeoutMs = 2000;
    // A request head (request line and headers) is whole within this of its
    // first byte, or its connection is closed: a real client sends its head
    // at once, and until it is whole the connection holds no worker.
    int headTimeoutMs = 3000;
    // A request's body is whole within this of its head's end, or its
    // connection is closed: until it is whole the connection holds no worker.
    int bodyTimeoutMs = 3000;
    // A whole answer leaves within this.
    int writeTimeoutMs = 10000;
    // A kept-alive connection waits this long for its next request.
    int keepAliveTimeoutMs = 5000;
    // Requests on one connection before it is closed.
    size_t keepAliveMaxCount = 5;
    // Connections served at once; readable ones wait for a free worker. One
    // address is served by half of them at most (at least one): its other
    // requests wait while another address's are served. A worker only
    // builds an answer: what its client does not read at once the poller
    // writes, and the answers it holds unsent are bounded in all as the
    // bodies are (a body's bound per worker), past which an address already
    // holding its even share of them has its connection closed.
    size_t workers = 16;
    // Connections held at once (at most a quarter of the open-file limit):
    // a new one beyond it closes the idlest of the address holding the most,
    // as every table hosts share admits (core/links/Admission.h).
    size_t maxConnections = 128;
    // The open-file limit the descriptor headroom is counted against (0:
    // the process's own; tests set a lower one).
    int openFileLimit = 0;
    // The largest body: a longer declared one is refused before it is read,
    // and a chunked one is cut off there (a request without either has none).
    size_t maxBodyBytes = 1u << 20;
    // The request line and headers together: a longer head is refused
    // (400) and its connection closed.
    size_t maxHeadBytes = 64u * 1024u;
};

// What the server did with the connections it accepted, since it was made.
struct SHttpConnectionCounts {
    unsigned long long accepted = 0;
    // Open now: waiting for bytes, waiting for a worker or being served
    // (counted once the poller takes it in, in the order accepted).
    unsigned long long held = 0;
    // Closed while idle to make room for a newer one.
    unsigned long long evicted = 0;
    // Closed at once when accepted: the bound was reached and no connection
    // might give way to it (its address held as many as any other, or the
    // others were kept or being served).
    unsigned long long connectionsRefused = 0;
    // Closed for sending nothing within the first-byte time-out.
    unsigned long long silentClosed = 0;
    // Closed for a request head not whole within the head time-out.
    unsigned long long slowHeadClosed = 0;
    // Refused (400) for a request head over the bound.
    unsigned long long longHeadRefused = 0;
    // Closed at once: the descriptor table had no headroom left.
    unsigned long long refusedForDescriptors = 0;
    // Closed for a body not whole within the body time-out.
    unsigned long long slowBodyClosed = 0;
    // Workers serving a request now, or not yet done giving its
    // connection back to the table.
    unsigned long long busyWorkers = 0;
    // The bytes of the requests whose bodies the poller is taking in, as it
    // last counted them (at most a body's bound per worker, and a read more).
    unsigned long long heldBodyBytes = 0;
    // Requests answered 503: memory ran short while they were taken in or served.
    unsigned long long failedForMemory = 0;
    // Closed for an answer its client did not take within the write time-out.
    unsigned long long slowReaderClosed = 0;
    // Closed for the bound of the answers held unsent: a new one's at once
    // when its address already held its share of them, or a held one given
    // way to an address holding fewer.
    unsigned long long answersOverBound = 0;
    // The bytes of the answers the poller holds unsent, as it last counted them.
    unsigned long long heldAnswerBytes = 0;
};
