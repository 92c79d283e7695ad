#pragma once
// The monitoring HTTP server's connection pool: the task queue of the
// library's listening loop, which hands it every accepted connection at
// once (enqueue runs on the listening thread). A poller thread holds the
// connections not being served in one table: it takes in their requests'
// bytes, writes what their clients have not read of their answers, bounds
// the connections, the bodies and the unsent answers held, and gives a
// connection to the workers once its request is whole; a worker serves it
// (CBoundedHttpServer::serveReadyOrFail) and gives a kept-alive connection
// back. Ready connections are taken by address, within each address's share
// of the workers. Without a poller or any worker, the listening thread
// serves each connection itself.
// Includes the library's header (through HttpBoundedServer.h): include it
// from the server's .cpp files only.

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include <poll.h>

#include "core/links/Admission.h"
#include "monitor/HttpBoundedServer.h"
#include "monitor/HttpConnection.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

class CHttpConnectionPool final : public httplib::TaskQueue {
public:
    explicit CHttpConnectionPool(CBoundedHttpServer& server);
    ~CHttpConnectionPool() override;
    CHttpConnectionPool(const CHttpConnectionPool&) = delete;
    CHttpConnectionPool& operator=(const CHttpConnectionPool&) = delete;

    // The listening loop's accept: run at once (it only hands the
    // connection over).
    void enqueue(std::function<void()> fn) override { fn(); }

    // Closes every connection not being served, lets the served ones end
    // (the server has stopped) and joins the threads.
    void shutdown() override;

    // Whether a poller holds the connections (otherwise the listening
    // thread serves each itself). Fixed once the pool is made.
    bool polls() const { return m_poller.joinable(); }

    // Listening thread: a connection just accepted. It is held (counted)
    // once the poller takes it in, in the order accepted: the bound and the
    // choice of the connection that gives way see every connection accepted
    // before it, whenever the poller runs.
    void adopt(SHttpConnection connection);

private:
    void wakePoller();

    // Poller thread: takes in what was accepted or given back, each as the
    // admission (core/links/Admission.h) decides.
    void takeArrivals(std::deque<SHttpConnection>& idle, bool stopped);
    // Poller thread: whether a connection just accepted is held (taken into
    // the table). Past the bound a connection of the table gives way as
    // the admission picks it: the idlest of the address holding the most,
    // when that is more than the newcomer's, the longest held in use (up
    // to half the table) kept; else the newcomer is refused.
    bool admitsConnection(std::deque<SHttpConnection>& idle, SHttpConnection& newcomer);
    // Poller thread: whether an answer its client has not read is held for
    // it; a held one may give way to it (its connection closed).
    bool admitsUnsent(std::deque<SHttpConnection>& idle, const SHttpConnection& newcomer);
    // Closes a connection of the table that gave way: a request it had begun
    // is answered 503 first (without waiting), never dropped unseen.
    void closeEvicted(SHttpConnection& connection);
    void noteEvicted();
    void noteRefused();

    void runPoller();
    void pollOnce(std::deque<SHttpConnection>& idle, std::vector<pollfd>& fds, bool& stopped);
    // Poller thread: the readable connections' bytes are taken in, a
    // connection whose request is whole goes to the workers, those past
    // their time are closed. fds[i + 2] is idle[i].
    void handOver(std::deque<SHttpConnection>& idle, const std::vector<pollfd>& fds, bool polled);

    size_t servingLocked(uint32_t source) const REQUIRES(m_mutex);
    void startServingLocked(uint32_t source) REQUIRES(m_mutex);
    void endServingLocked(uint32_t source) REQUIRES(m_mutex);
    // Whether a worker may serve a request of the address now: the
    // admission's share of the workers (half of them).
    bool mayServeLocked(uint32_t source) REQUIRES(m_mutex);
    // Turns by address: the first ready connection of the address with the
    // fewest being served now, among the addresses the workers' share
    // admits (end() when none is).
    std::deque<SHttpConnection>::iterator nextReadyLocked() REQUIRES(m_mutex);
    void runWorker();

    CBoundedHttpServer& m_server;
    int m_wakeFd = -1;
    platform::Mutex m_mutex;
    platform::Condition m_workAvailable;
    // Accepted, not yet taken in by the poller.
    std::deque<SHttpConnection> m_incoming;
    // Kept alive after an answer, for the poller to hold.
    std::deque<SHttpConnection> m_returned;
    // Readable, waiting for a worker.
    std::deque<SHttpConnection> m_ready;
    // Connections being served now, by address (address, count), and as
    // the admission weighs them (both of the workers' size, taken at start).
    std::vector<std::pair<uint32_t, size_t>> m_serving;
    std::vector<CAdmission::SEntry> m_servingEntries;
    // The poller's: the addresses of the connections held out of its table
    // as it last took arrivals in, and the entries the admission weighs
    // (m_entryAt: their connection's place in the table).
    std::vector<uint32_t> m_elsewhere;
    std::vector<CAdmission::SEntry> m_entries;
    std::vector<size_t> m_entryAt;
    // The poller's: the connections a turn hands to the workers (its room
    // kept from turn to turn).
    std::vector<SHttpConnection> m_whole;
    bool m_shutdown = false;
    bool m_pollerDone = false;
    std::vector<platform::Thread> m_workers;
    platform::Thread m_poller;
};
