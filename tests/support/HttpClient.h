#pragma once
// A small HTTP/1.1 client over libcurl for the tests of the monitoring API:
// one request, one connection, the whole answer. Thread-safe.

#include <atomic>
#include <map>
#include <string>

namespace testsupport {

struct HttpReply {
    bool sent = false;   // a response arrived
    long status = 0;
    std::string error;   // why no response arrived (the client's words), else empty
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// method "GET", "POST", "OPTIONS"...; a POST sends the body as it stands.
HttpReply httpRequest(const std::string& method, int port, const std::string& path, const std::string& body = "",
                      long timeoutMs = 10000);

// The raw reply to raw request bytes over one connection: what arrives
// until the server closes it (or the wait ends).
std::string rawHttpExchange(int port, const std::string& request, int timeoutMs = 5000);

// A client that sends a request head one byte per gap (waiting for the
// server between bytes); true when the server ended the connection before
// `bytes` were sent. `sent`, when given, counts the bytes as they go.
bool trickleHttpHead(int port, int bytes, int gapMs, std::atomic<int>* sent = nullptr);

// A port that was free a moment ago, of a socket type (SOCK_STREAM,
// SOCK_DGRAM): below the kernel's ephemeral range, so that no client socket
// of a test running beside this one takes it before a service binds it
// (a service binds its ports seconds after its start); random, so that
// services started at once rarely try the same one. -1 when none was found.
int freePort(int socketType);
int freeTcpPort();

// A socket bound to such a port, not listening: a connection there is
// refused and a datagram goes unanswered, and no service of a test running
// beside this one takes the port while the caller holds it. -1 when none was
// found. The caller closes it.
int bindFreePort(int socketType, int& port);

// A socket listening on a port of all interfaces that was free, so that a
// server meant for that port finds it taken; -1 when none could be made. The
// caller closes it.
int listenOnFreeTcpPort(int& port);

}  // namespace testsupport
