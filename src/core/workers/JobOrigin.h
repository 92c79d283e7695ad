#pragma once
// Which host a job is queued for. While a host's frame is processed, its
// link opens a scope on that thread; a job queued meanwhile takes a ticket
// from it, held until the job has been applied. The link counts the tickets
// of each connection and stops reading a connection that has too many, so a
// host cannot queue jobs faster than they run. The UDP server opens a scope
// for each datagram's source address (core/workers/SourceTickets.h) and
// drops datagrams of a source that holds its share. A job queued outside
// any scope (by the service itself) takes no ticket.
//
// Threads: a scope belongs to the thread that opens it; tickets may be
// released on any thread.

#include <functional>
#include <memory>

namespace joborigin {

// Jobs one host may have queued before its link stops reading it; a job that
// keeps the link busy to its end weighs this much.
constexpr unsigned kJobsPerHost = 4;

using Ticket = std::shared_ptr<void>;
// Makes a ticket of a weight (a job that keeps its host's link busy until it
// ends weighs as much as the link allows).
using Issuer = std::function<Ticket(unsigned weight)>;

class CScope {
public:
    explicit CScope(const Issuer* issuer);
    ~CScope();
    CScope(const CScope&) = delete;
    CScope& operator=(const CScope&) = delete;

private:
    const Issuer* m_previous;
};

// A ticket of the host whose frame this thread processes; null outside a scope.
Ticket issue(unsigned weight);

}  // namespace joborigin
