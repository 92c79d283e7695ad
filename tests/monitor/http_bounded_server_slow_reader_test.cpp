// Clients that ask a big answer and never read it, and one address sending
// more requests than its share of the workers: a worker never waits on a
// client (the poller writes what a client does not read, within the
// answer's time and the bound of the answers it holds), and one address is
// served by its share of the workers at most, so another address's requests
// are answered meanwhile. What is asserted are counts and outcomes.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/CommManager.h"
#include "monitor/MonitorManager.h"
#include "support/HostClient.h"
#include "support/HttpClient.h"
#include "support/Waits.h"

namespace httpslowreader {

// The monitoring routes and the test's own, served on a free port.
class SlowReaderHttp {
public:
    SlowReaderHttp(const SHttpServerLimits& limits, const HttpRouteMap& extraGets) {
        comm.httpServer()->setLimits(limits);
        HttpRouteMap gets;
        monitor.getHttpGetInterfaces(gets);
        for (auto& [path, handler] : gets) comm.addHttpRoute(0, path, handler);
        for (auto& [path, handler] : extraGets) comm.addHttpRoute(0, path, handler);
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = testsupport::freeTcpPort();
            comm.startHttp(port);
            (void)testsupport::waitUntil([&] { return comm.httpServer()->isListening(); }, 5000);
            if (comm.httpServer()->isListening()) break;
        }
    }
    ~SlowReaderHttp() { comm.stopHttp(); }

    SHttpConnectionCounts counts() const { return comm.httpServer()->connectionCounts(); }

    MonitorManager monitor;
    CommManager comm;
    int port = 0;
};

constexpr const char* kCpuAnswer = R"({"ret":0,"message":"success","data":{"cpuRate":0.0}})";

// K requests of another address, one after the other: how many were answered whole.
int bystanderAnswers(int port, int requests, long timeoutMs = testsupport::kEventWaitMs) {
    int answered = 0;
    for (int i = 0; i < requests; ++i) {
        const testsupport::HttpReply reply = testsupport::httpRequest("GET", port, "/monitor/device/cpu", "", timeoutMs);
        answered += reply.status == 200 && reply.body == kCpuAnswer ? 1 : 0;
    }
    return answered;
}

}  // namespace httpslowreader

using namespace httpslowreader;

// Four connections from 127.0.0.2 each ask an 8 MB answer (more than the
// kernel takes in its buffers, some 3 MB on loopback) with a small receive
// buffer and never read. Before, each held a worker until the answer's
// time-out, and both workers were held: another address waited for those
// time-outs. Now the workers hand the answers to the
// poller: the bystander's requests are all answered while the readers
// still hold their connections, the poller closes each reader at its
// bound (the answer's time-out, or at once past its address's share of the
// answers held unsent), and no worker stays busy.
TEST(HttpSlowReaders, ReadersThatNeverReadHoldNoWorker) {
    struct Case {
        const char* name;
        size_t maxBodyBytes;  // the answers held unsent: a body's bound per worker
        unsigned long long closedAtOnce;
        // Past their bound the answers must all reach the poller while the
        // one held is still there (were it closed at its time-out first, the
        // next would be held in its place): the time-out is out of reach, and
        // the readers end the one held by leaving.
        bool heldEndsAtTimeout;
    };
    const Case cases[] = {
        {"answers within their bound: closed at their time-out", 16u << 20, 0, true},
        {"answers past their bound: closed at once past the address's share", 64u << 10, 3, false},
    };
    constexpr int kReaders = 4;
    constexpr int kBystanderRequests = 10;
    const std::string big(8u << 20, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SHttpServerLimits limits;
        limits.workers = 2;
        limits.maxBodyBytes = c.maxBodyBytes;
        // Past the bystander's requests under a sanitizer's load on a busy
        // machine (20 s was reached there), within the wait for the
        // time-outs that follows.
        limits.writeTimeoutMs = c.heldEndsAtTimeout ? 45000 : 3600 * 1000;
        std::atomic<int> built{0};
        HttpRouteMap routes;
        routes["/big"] = [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(big, "text/plain");
            ++built;
        };
        SlowReaderHttp http(limits, routes);
        ASSERT_TRUE(http.comm.httpServer()->isListening());
        const std::string ask = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<std::unique_ptr<testsupport::HostClient>> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.push_back(std::make_unique<testsupport::HostClient>("127.0.0.2"));
            ASSERT_TRUE(readers.back()->connectTcp(http.port, 4096));
            ASSERT_TRUE(readers.back()->send(std::vector<uint8_t>(ask.begin(), ask.end())));
        }
        // Every answer was built (before, the second two waited for the
        // first two's time-out).
        EXPECT_TRUE(testsupport::waitUntil([&] { return built.load() == kReaders; }));
        const unsigned long long stillHeld = kReaders - c.closedAtOnce;
        EXPECT_TRUE(testsupport::waitUntil([&] { return http.counts().answersOverBound == c.closedAtOnce; }));

        EXPECT_EQ(bystanderAnswers(http.port, kBystanderRequests), kBystanderRequests);
        const SHttpConnectionCounts during = http.counts();
        EXPECT_EQ(during.slowReaderClosed, 0u) << "the bystander waited for a reader's time-out";
        EXPECT_GE(during.held, stillHeld) << "answered once the readers were gone";
        EXPECT_GT(during.heldAnswerBytes, 0u);

        const unsigned long long closedAtTimeout = c.heldEndsAtTimeout ? stillHeld : 0;
        if (c.heldEndsAtTimeout) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return http.counts().slowReaderClosed == stillHeld; }));
            for (auto& reader : readers) EXPECT_TRUE(reader->waitClosed(testsupport::kEventWaitMs));
        } else {
            readers.clear();
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return http.counts().held == 0; }));
        const SHttpConnectionCounts after = http.counts();
        EXPECT_EQ(after.busyWorkers, 0u);
        EXPECT_EQ(after.answersOverBound, c.closedAtOnce);
        EXPECT_EQ(after.slowReaderClosed, closedAtTimeout);
    }
}

// One address sends more requests than its share of the workers (half of
// them) to a route that takes as long as the test says: the requests past
// the share wait, and another address's requests are answered meanwhile;
// then every request of the first address is answered. Before, the first
// address took every worker and the bystander waited for its requests.
TEST(HttpSlowReaders, OneAddressPastItsShareOfWorkersWaitsForItsTurn) {
    SHttpServerLimits limits;
    limits.workers = 4;
    // Held by the route's calls too: opened however the test ends, before
    // the server stops (which waits for them).
    struct SGate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<int> entered{0};
        void openNow() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    const auto gate = std::make_shared<SGate>();
    HttpRouteMap routes;
    routes["/hold"] = [gate](const httplib::Request&, httplib::Response& response) {
        ++gate->entered;
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        response.set_content("held", "text/plain");
    };
    SlowReaderHttp http(limits, routes);
    const std::unique_ptr<SGate, void (*)(SGate*)> openAtEnd(gate.get(), [](SGate* g) { g->openNow(); });
    ASSERT_TRUE(http.comm.httpServer()->isListening());
    const std::string ask = "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::vector<std::unique_ptr<testsupport::HostClient>> heavy;
    for (size_t i = 0; i < limits.workers; ++i) {
        heavy.push_back(std::make_unique<testsupport::HostClient>("127.0.0.2"));
        ASSERT_TRUE(heavy.back()->connectTcp(http.port));
        ASSERT_TRUE(heavy.back()->send(std::vector<uint8_t>(ask.begin(), ask.end())));
    }
    const int share = static_cast<int>(limits.workers / 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate->entered.load() >= share; }));

    // Before, every worker was held: each of these waited until its bound.
    EXPECT_EQ(bystanderAnswers(http.port, 3, 20000), 3);
    EXPECT_EQ(gate->entered.load(), share) << "one address took more than its share of the workers";
    // The bystander's worker counts itself free once its request's memory
    // went back, after its client had the answer.
    EXPECT_TRUE(testsupport::waitUntil([&] { return http.counts().busyWorkers == static_cast<unsigned long long>(share); }));

    gate->openNow();
    for (auto& client : heavy) {
        const std::vector<uint8_t> answer = client->read(4096, testsupport::kEventWaitMs);
        const std::string text(answer.begin(), answer.end());
        EXPECT_EQ(text.substr(0, 12), "HTTP/1.1 200") << text.substr(0, 200);
    }
    EXPECT_EQ(gate->entered.load(), static_cast<int>(limits.workers));
    EXPECT_TRUE(testsupport::waitUntil([&] { return http.counts().busyWorkers == 0; }));
}
