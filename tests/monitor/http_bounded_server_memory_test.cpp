// An allocation that fails while the HTTP server takes in or serves a
// request fails that request alone: its client gets 503, the thread that
// held it (the poller, a worker) goes on, and the next request is served.
// The failure is injected where the thread allocates: the poller's intake
// of a request's bytes (the server's arrival hook) and a route's work.

#include <gtest/gtest.h>

#include "support/Waits.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/WorkBoundary.h"
#include "support/FailingAlloc.h"
#include "support/HostClient.h"
#include "util/JsonOrderedMap.h"
#include "util/JsonTeardown.h"
#include "monitor/HttpBoundedServer.h"
#include "support/HttpClient.h"
#include "support/LogCapture.h"

namespace httpmemory {

// The server on a free loopback port, listening on a thread of its own.
class ListeningServer {
public:
    explicit ListeningServer(CBoundedHttpServer& server) : m_server(server) {
        for (int attempt = 0; attempt < 5 && !m_bound; ++attempt) {
            port = testsupport::freeTcpPort();
            m_bound = server.bindTo("127.0.0.1", port);
        }
        if (!m_bound) return;
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        (void)testsupport::waitUntil([&] { return m_server.is_running(); });
    }
    ~ListeningServer() {
        m_server.endConnections();
        if (m_bound) m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    bool listening() const { return m_bound && m_server.is_running(); }

    int port = 0;

private:
    CBoundedHttpServer& m_server;
    bool m_bound = false;
    std::thread m_thread;
};

TEST(HttpMemory, AFailedAllocationFailsThatRequestWith503AndTheNextIsServed) {
    struct Case {
        const char* name;
        const char* path;
        const char* line;
    };
    // The poller reads the body in, then a worker serves it; the route runs
    // on the worker inside the library, which hands its exception over.
    const Case cases[] = {
        {"the poller takes in the request", "/echo", "http request's arrival failed: out of memory"},
        {"the route serves it", "/alloc", "http route failed: out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        CBoundedHttpServer server{SHttpServerLimits()};
        server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.body, "text/plain");
        });
        server.Post("/alloc", [](const httplib::Request& request, httplib::Response& response) {
            if (request.body == "fail") workboundary::failAllocation();
            response.set_content(request.body, "text/plain");
        });
        ListeningServer listening(server);
        ASSERT_TRUE(listening.listening());
        const workboundary::SCounts before = workboundary::counts();

        // The poller's intake fails through the boundary's own test arming.
        if (c.path == std::string("/echo")) workboundary::failNextRuns("http request's arrival", 1);
        const testsupport::HttpReply failed = testsupport::httpRequest("POST", listening.port, c.path, "fail");
        EXPECT_TRUE(failed.sent);
        EXPECT_EQ(failed.status, 503);
        EXPECT_EQ(workboundary::counts().outOfMemory, before.outOfMemory + 1);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(server.counts().failedForMemory, 1u);

        for (int i = 0; i < 3; ++i) {
            const testsupport::HttpReply served = testsupport::httpRequest("POST", listening.port, c.path, "fine");
            EXPECT_EQ(served.status, 200);
            EXPECT_EQ(served.body, "fine");
        }
        EXPECT_EQ(workboundary::counts().outOfMemory, before.outOfMemory + 1);
    }
}

// Every allocation of the whole process fails in turn while a JSON body is
// posted to a real server (its poller takes the request in, a worker parses
// and answers it; the client's own allocations are libcurl's, not counted):
// each request fails (a 503, or closed unanswered) or is served whole, and
// the next one is served.
TEST(HttpMemory, EachAllocationOfAJsonPostFailingFailsThatPostAlone) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    CBoundedHttpServer server{SHttpServerLimits()};
    server.Post("/json", [](const httplib::Request& request, httplib::Response& response) {
        jsonteardown::ordered_json body;
        const CJsonRelease bodyGoes(body);
        if (!jsonteardown::parse(request.body, body)) {
            response.status = 400;
            return;
        }
        response.set_content(body.dump(), "application/json");
    });
    ListeningServer listening(server);
    ASSERT_TRUE(listening.listening());
    const std::string posted = R"({"userID":"u","data":{"list":[1,2,[3,{"k":"a text long enough"}]],"o":{"x":[]}}})";
    // Served once before the sweep: the listener has built its workers.
    ASSERT_EQ(testsupport::httpRequest("POST", listening.port, "/json", posted).status, 200);
    uint64_t failedAnswers = 0;
    std::string wrong;
    const testalloc::CNotCountedHere client;  // the server's allocations are the work's
    const testalloc::SSweep sweep = testalloc::sweep(
        testalloc::EScope::Process,
        [&] {
            const testsupport::HttpReply reply = testsupport::httpRequest("POST", listening.port, "/json", posted);
            // Failed: a 503, or the connection closed unanswered when the
            // accepted connection could not be handed over.
            if (reply.status == 503 || !reply.sent) {
                ++failedAnswers;
            } else if (reply.status != 200 || reply.body != posted) {
                wrong += std::to_string(reply.status) + " " + reply.body.substr(0, 80) + "\n";
            }
        },
        [&](const testalloc::SStep& step) {
            const testsupport::HttpReply next = testsupport::httpRequest("POST", listening.port, "/json", "[1]");
            ASSERT_EQ(next.status, 200) << step.n;
            ASSERT_EQ(next.body, "[1]") << step.n;
        },
        5000);
    RecordProperty("runs", static_cast<int>(sweep.runs));
    testalloc::print("http post", sweep);
    EXPECT_TRUE(sweep.completed);
    EXPECT_GT(failedAnswers, 0u);
    EXPECT_EQ(wrong, "");
}

// Every allocation of the whole process fails in turn while clients that
// hold connections leave as another client's request comes whole (one
// poller turn may close the ones and hand the other over): whatever
// allocation fails, the server's count of held connections is what is
// really open, none once every client has gone and one for a client that
// stays, and that client is served.
TEST(HttpMemory, EachAllocationFailingAsClientsLeaveKeepsTheHeldCountTrue) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    // A silent client is held as long as the case needs, however loaded.
    SHttpServerLimits limits;
    limits.firstByteTimeoutMs = 60000;
    CBoundedHttpServer server{limits};
    server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.body, "text/plain");
    });
    ListeningServer listening(server);
    ASSERT_TRUE(listening.listening());
    const std::string request = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nfine";
    const std::vector<uint8_t> requestBytes(request.begin(), request.end());
    const auto served = [&](testsupport::HostClient& client) {
        const std::vector<uint8_t> reply = client.readOnce();
        return std::string(reply.begin(), reply.end()).rfind("HTTP/1.1 200", 0) == 0;
    };
    // Served once before the sweep: the listener has built its workers.
    ASSERT_EQ(testsupport::httpRequest("POST", listening.port, "/echo", "fine").status, 200);
    std::string wrong;
    const testalloc::CNotCountedHere client;  // the server's allocations are the work's
    const testalloc::SSweep sweep = testalloc::sweep(
        testalloc::EScope::Process,
        [&] {
            // Accepted before the request's connection, so held ahead of it.
            const unsigned long long accepted = server.counts().accepted;
            std::vector<testsupport::HostClient> leaving(3);
            for (testsupport::HostClient& c : leaving) c.connectTcp(listening.port);
            testsupport::HostClient asking;
            asking.connectTcp(listening.port);
            (void)testsupport::waitUntil([&] { return server.counts().accepted == accepted + 4; });
            for (testsupport::HostClient& c : leaving) c.close();
            asking.send(requestBytes);
            (void)asking.readOnce();
        },
        [&](const testalloc::SStep& step) {
            if (!wrong.empty()) return;  // the first is enough
            const std::string at = "N " + std::to_string(step.n) + ": ";
            if (!testsupport::waitUntil([&] { return server.counts().held == 0; })) {
                wrong += at + std::to_string(server.counts().held) + " held with every client gone\n";
                return;
            }
            testsupport::HostClient staying;
            staying.connectTcp(listening.port);
            if (!testsupport::waitUntil([&] { return server.counts().held == 1; }))
                wrong += at + std::to_string(server.counts().held) + " held for one client\n";
            staying.send(requestBytes);
            if (!served(staying)) wrong += at + "the staying client not served\n";
        },
        5000);
    testalloc::print("http clients leaving", sweep);
    EXPECT_TRUE(sweep.completed);
    EXPECT_EQ(wrong, "");
}

// Every allocation of the whole process fails in turn while a request
// arrives beside one still being served from the same address (the
// workers' admission then counts what that address holds, and allocates
// for it): whatever allocation fails, the server lives, the request is
// served or fails alone, and the next one is served.
TEST(HttpMemory, EachAllocationFailingBesideARequestBeingServedFailsThatRequestAlone) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    CBoundedHttpServer server{SHttpServerLimits()};
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    server.Get("/held", [&](const httplib::Request&, httplib::Response& response) {
        entered = true;
        (void)testsupport::waitUntil([&] { return release.load(); });
        response.set_content("held", "text/plain");
    });
    server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.body, "text/plain");
    });
    ListeningServer listening(server);
    ASSERT_TRUE(listening.listening());
    // Served once before the sweep: the listener has built its workers.
    ASSERT_EQ(testsupport::httpRequest("POST", listening.port, "/echo", "fine").status, 200);
    // Released and joined however the case ends.
    struct SHolder {
        std::atomic<bool>& release;
        std::thread thread;
        ~SHolder() {
            release = true;
            if (thread.joinable()) thread.join();
        }
    } holder{release, std::thread([&] {
                 const testalloc::CNotCountedHere own;  // a client's allocations are not the server's
                 (void)testsupport::httpRequest("GET", listening.port, "/held", "", 120000);
             })};
    const testalloc::CNotCountedHere client;
    // The held request is in a worker's hands before the sweep.
    ASSERT_TRUE(testsupport::waitUntil([&] { return entered.load(); }));
    std::string wrong;
    const testalloc::SSweep sweep = testalloc::sweep(
        testalloc::EScope::Process,
        [&] { (void)testsupport::httpRequest("POST", listening.port, "/echo", "fine", 3000); },
        [&](const testalloc::SStep& step) {
            const testsupport::HttpReply next = testsupport::httpRequest("POST", listening.port, "/echo", "next");
            if (next.status != 200 || next.body != "next") wrong += "N " + std::to_string(step.n) + ": next not served\n";
        },
        5000);
    testalloc::print("http request beside a served one", sweep);
    EXPECT_TRUE(sweep.completed);
    EXPECT_EQ(wrong, "");
}

}  // namespace httpmemory
