#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "model/DeviceModel.h"
#include "monitor/CommManager.h"
#include "monitor/HttpApiBase.h"
#include "monitor/HttpApiDevice.h"
#include "monitor/HttpRequestHead.h"
#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "params/save/SaveProcessorParamThread.h"
#include "support/BudgetClock.h"
#include "support/CodedBodies.h"
#include "support/FakeParamsServices.h"
#include "support/HostClient.h"
#include "support/HttpClient.h"
#include "support/OwnModel.h"
#include "support/RunnerLoopDoor.h"
#include "support/LogCapture.h"
#include "support/ServiceFixture.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"
#include "util/JsonOrderedMap.h"
#include "util/JsonTeardown.h"

using testsupport::freeTcpPort;
using testsupport::httpRequest;
using testsupport::rawHttpExchange;
using testsupport::trickleHttpHead;
using testsupport::HttpReply;
using testsupport::LogCapture;

namespace httpapitest {

// The monitoring service's routes served on a free port, as the start-up
// job registers them.
class MonitorHttp {
public:
    explicit MonitorHttp(const SHttpServerLimits& limits = SHttpServerLimits(),
                         MonitorManager::StoredSettingsHold held = nullptr)
        : monitor(std::move(held)), port(freeTcpPort()) {
        comm.httpServer()->setLimits(limits);
        HttpRouteMap gets;
        HttpRouteMap posts;
        monitor.getHttpGetInterfaces(gets);
        monitor.getHttpPostInterfaces(posts);
        for (auto& [path, handler] : gets) comm.addHttpRoute(0, path, handler);
        for (auto& [path, handler] : posts) comm.addHttpRoute(1, path, handler);
        // A free port may be taken before the server binds it (tests beside
        // this one open client connections from the same range): another.
        for (int attempt = 0; attempt < 5; ++attempt) {
            comm.startHttp(port);
            // A port taken meanwhile never listens: a short try, then another.
            (void)testsupport::waitUntil([&] { return comm.httpServer()->isListening(); }, 5000);
            if (comm.httpServer()->isListening()) break;
            port = freeTcpPort();
        }
    }
    // The server goes before the handlers' owner.
    ~MonitorHttp() { comm.stopHttp(); }

    HttpReply get(const std::string& path) { return httpRequest("GET", port, path); }
    HttpReply post(const std::string& path, const std::string& body) { return httpRequest("POST", port, path, body); }

    MonitorManager monitor;
    CommManager comm;
    int port;
};

// Records the "MonitorPipeline" messages.
class PipelineRecorder {
public:
    explicit PipelineRecorder(SelfMessager& bus) : m_bus(bus) {
        MessageSubscriber<MonitorMessage::tagMonitorPipelineSettings> s;
        s.orderMajor = 1;
        s.orderMinor = 1;
        s.owner = this;
        s.handler = [this](MonitorMessage::tagMonitorPipelineSettings& m) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(m);
        };
        m_bus.subscribe(monitorTopicName(kTopicMonitorPipeline), s);
    }
    ~PipelineRecorder() {
        MessageSubscriber<MonitorMessage::tagMonitorPipelineSettings> s;
        s.owner = this;
        m_bus.unsubscribe(monitorTopicName(kTopicMonitorPipeline), s);
    }
    // Everything published so far, once delivered (a marker message closes it).
    std::vector<MonitorMessage::tagMonitorPipelineSettings> settle() {
        MonitorMessage::tagMonitorPipelineSettings marker;
        marker.condition = "marker";
        m_bus.publish(monitorTopicName(kTopicMonitorPipeline), marker);
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_messages.empty() && m_messages.back().condition == "marker") {
                    auto result = m_messages;
                    result.pop_back();
                    m_messages.clear();
                    return result;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
    }

private:
    SelfMessager& m_bus;
    std::mutex m_mutex;
    std::vector<MonitorMessage::tagMonitorPipelineSettings> m_messages;
};

// Waits (bounded) until the server listens.
void awaitListening(CommManager& comm) {
    (void)testsupport::waitUntil([&] { return comm.httpServer()->isListening(); });
}

void expectCors(const HttpReply& reply) {
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("access-control-allow-methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(reply.header("access-control-allow-headers"), "*");
}

}  // namespace httpapitest

using namespace httpapitest;

TEST(MonitorHttpApi, TheMergedRoutesOfTheThreeApis) {
    MonitorManager monitor;
    HttpRouteMap gets;
    HttpRouteMap posts;
    monitor.getHttpGetInterfaces(gets);
    monitor.getHttpPostInterfaces(posts);
    std::vector<std::string> getPaths;
    std::vector<std::string> postPaths;
    for (auto& [path, handler] : gets) getPaths.push_back(path);
    for (auto& [path, handler] : posts) postPaths.push_back(path);
    EXPECT_EQ(getPaths, (std::vector<std::string>{"/monitor/device/cpu", "/monitor/device/disk", "/monitor/device/memory",
                                                  "/monitor/device/temperature"}));
    // Every POST route of the table: device checks, health, receiver.
    std::vector<std::string> expectedPosts;
    for (auto& [id, path] : IHttpApiBase::routeTable()) {
        if (path.find("/monitor/device/") != 0) expectedPosts.push_back(path);
    }
    std::sort(expectedPosts.begin(), expectedPosts.end());
    EXPECT_EQ(postPaths, expectedPosts);
    ASSERT_EQ(postPaths.size(), 26u);
    EXPECT_EQ(postPaths.front(), "/monior/health/setSenderMail");
    EXPECT_EQ(IHttpApiBase::routeTable().size(), 30u);
    EXPECT_EQ(IHttpApiBase::routeTable().at(0x80217), "/monior/health/setSenderMail");
    // A second call gives the same map afresh; the caller's content goes.
    HttpRouteMap again{{"/stale", nullptr}};
    monitor.getHttpGetInterfaces(again);
    EXPECT_EQ(again.size(), 4u);
    EXPECT_EQ(again.count("/stale"), 0u);
}

TEST(MonitorHttpApi, DeviceRoutesAnswerTheLatestSample) {
    MonitorHttp http;
    HttpReply cpu = http.get("/monitor/device/cpu");
    ASSERT_TRUE(cpu.sent);
    EXPECT_EQ(cpu.status, 200);
    EXPECT_EQ(cpu.header("content-type"), "appliation/json;charset=UTF-8");
    expectCors(cpu);
    EXPECT_EQ(cpu.body, R"({"ret":0,"message":"success","data":{"cpuRate":0.0}})");
    EXPECT_EQ(http.get("/monitor/device/disk").body, R"({"ret":0,"message":"success","data":[]})");

    SDeviceCaptureInfo info;
    info.temperature = 45;
    info.memoryTotal = 4000;
    info.memoryAvailable = 1000;
    info.cpuUsage = 12.3f;
    info.diskCapacity = {{"/data", 2048}, {"/", 1024}};
    http.monitor.getDataStorageManager()->setDeviceInfo(info);
    EXPECT_EQ(http.get("/monitor/device/cpu").body, R"({"ret":0,"message":"success","data":{"cpuRate":12.300000190734863}})");
    EXPECT_EQ(http.get("/monitor/device/temperature").body, R"({"ret":0,"message":"success","data":{"temperature":45}})");
    EXPECT_EQ(http.get("/monitor/device/memory").body,
              R"({"ret":0,"message":"success","data":{"memoryTotal":4000,"memoryAvailable":1000}})");
    EXPECT_EQ(http.get("/monitor/device/disk").body,
              R"({"ret":0,"message":"success","data":[{"path":"/","capacity":1024},{"path":"/data","capacity":2048}]})");
    info.cpuUsage = 25.5f;
    http.monitor.getDataStorageManager()->setDeviceInfo(info);
    EXPECT_EQ(http.get("/monitor/device/cpu").body, R"({"ret":0,"message":"success","data":{"cpuRate":25.5}})");
}

// The device capture on fixtures under the data root, read over HTTP.
TEST(MonitorHttpApi, DeviceRoutesAnswerTheCapturedFigures) {
    testsupport::TempDataRoot root;
    root.writeFile("/sys/devices/virtual/thermal/thermal_zone0/temp", "451\n");
    root.writeFile("/proc/meminfo", "MemTotal:  4000 kB\nMemFree: 10 kB\nMemAvailable:  1000 kB\n");
    root.writeFile("/proc/stat", "cpu  10 0 0 30 0 0 0 0 0 0\n");
    root.writeFile("/data/.keep", "");
    MonitorHttp http;
    http.monitor.monitorSwitchFun(0x10101);  // device capture on
    std::string disk;
    for (int i = 0; i < 500; ++i) {
        disk = http.get("/monitor/device/disk").body;
        if (disk.find("/data") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(http.get("/monitor/device/temperature").body, R"({"ret":0,"message":"success","data":{"temperature":45}})");
    EXPECT_EQ(http.get("/monitor/device/memory").body,
              R"({"ret":0,"message":"success","data":{"memoryTotal":4000,"memoryAvailable":1000}})");
    EXPECT_EQ(http.get("/monitor/device/cpu").body, R"({"ret":0,"message":"success","data":{"cpuRate":25.0}})");
    const size_t slash = disk.find(R"({"path":"/","capacity":)");
    const size_t data = disk.find(R"({"path":"/data","capacity":)");
    ASSERT_NE(slash, std::string::npos) << disk;
    ASSERT_NE(data, std::string::npos) << disk;
    EXPECT_LT(slash, data);
    http.monitor.monitorSwitchFun(0);
}

TEST(MonitorHttpApi, ChecksPublishTheirSettingOrAnswer405) {
    MonitorHttp http;
    PipelineRecorder recorder{http.monitor.bus()};
    const std::string on = R"({"isCheck":true,"threshold":85,"warningInterval":60})";
    HttpReply reply = http.post("/monitor/check/device/disk", on);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ret":0,"message":"success"})");
    EXPECT_EQ(reply.header("content-type"), "appliation/json;charset=UTF-8");
    auto messages = recorder.settle();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].checkFlag, 1);
    EXPECT_EQ(messages[0].pipelineType.group, 0x150010u);
    EXPECT_EQ(messages[0].pipelineType.item, 0x160004u);
    EXPECT_EQ(messages[0].condition, on);

    struct Flag {
        const char* path;
        const char* body;
        uint8_t flag;
        uint32_t item;
    };
    for (const Flag& f : {Flag{"/monitor/check/device/cpu", R"({"isCheck":1})", 0, 0x160002},
                          Flag{"/monitor/check/device/memory", R"({"threshold":1,"isCheck":false})", 0, 0x160003},
                          Flag{"/monitor/check/device/temperature", R"({"x":[1],"isCheck":true})", 1, 0x160001},
                          Flag{"/monitor/check/device/cpu", R"({"isCheck":"true"})", 0, 0x160002}}) {
        EXPECT_EQ(http.post(f.path, f.body).status, 200) << f.body;
        messages = recorder.settle();
        ASSERT_EQ(messages.size(), 1u) << f.body;
        EXPECT_EQ(messages[0].checkFlag, f.flag) << f.body;
        EXPECT_EQ(messages[0].pipelineType.item, f.item) << f.body;
    }

    std::vector<std::string> refused = {R"({"threshold":80})", "null", "[]", "5", "not json", "", "{\"isCheck\":true",
                                        std::string(100000, '[') + std::string(100000, ']'), std::string(100000, '['),
                                        "{\"isCheck\":true,\"pad\":\"" + std::string(IHttpApiBase::kMaxBodyBytes, 'x') + "\"}"};
    for (const std::string& body : refused) {
        HttpReply bad = http.post("/monitor/check/device/memory", body);
        EXPECT_EQ(bad.status, 405) << body.substr(0, 40);
        EXPECT_TRUE(bad.body.empty());
        EXPECT_FALSE(bad.hasHeader("content-type")) << body.substr(0, 40);
    }
    EXPECT_TRUE(recorder.settle().empty());
    EXPECT_EQ(http.get("/monitor/device/cpu").status, 200);  // still serving
}

// The analysis takes a check on the bus's thread; what it logs there spends
// the asking client's budget as the request's own lines do: a client
// repeating one check writes a burst of the line, not one per request.
TEST(MonitorHttpApi, WhatAChecksAnalysisLogsSpendsItsClientsBudget) {
    testsupport::BudgetClock budgets;
    MonitorHttp http;
    PipelineRecorder recorder{http.monitor.bus()};
    LogCapture log;
    const size_t requests = logging::kBurstLines + 5;
    for (size_t i = 0; i < requests; ++i) {
        ASSERT_EQ(http.post("/monitor/check/device/cpu", R"({"isCheck":true})").status, 200);
    }
    ASSERT_EQ(recorder.settle().size(), requests);
    EXPECT_EQ(log.count("MonitorDataAnlyzeManager PipelineType 0x150010 0x160002"), logging::kBurstLines);
}

TEST(MonitorHttpApi, PreflightAndUnknownRoutesCarryTheCrossOriginHeaders) {
    MonitorHttp http;
    for (const char* path : {"/monitor/device/cpu", "/anything/at/all"}) {
        HttpReply options = httpRequest("OPTIONS", http.port, path);
        EXPECT_EQ(options.status, 204) << path;
        EXPECT_TRUE(options.body.empty());
        expectCors(options);
        EXPECT_EQ(options.header("access-control-max-age"), "86400");
    }
    const HttpReply notFound[] = {http.get("/monitor/nothing"), http.get("/monitor/check/device/cpu"),
                                  http.post("/monitor/device/cpu", "{}"),
                                  http.post("/monitor/health/setSenderMail", R"({"userID":1})")};
    for (const HttpReply& reply : notFound) {
        EXPECT_EQ(reply.status, 404);
        expectCors(reply);
    }
}

TEST(MonitorHttpApi, RoutesAreReplacedAndOnlyGetAndPostAreServed) {
    CommManager comm;
    const int port = freeTcpPort();
    auto answer = [](const std::string& text) {
        return [text](const httplib::Request&, httplib::Response& response) { response.set_content(text, "text/plain"); };
    };
    comm.addHttpRoute(0, "/a", answer("first"));
    comm.addHttpRoute(0, "/a", answer("second"));
    comm.addHttpRoute(2, "/b", answer("never"));
    comm.startHttp(port);
    (void)testsupport::waitUntil([&] { return comm.httpServer()->isListening(); });
    EXPECT_EQ(httpRequest("GET", port, "/a").body, "second");
    EXPECT_EQ(httpRequest("GET", port, "/b").status, 404);
    EXPECT_EQ(httpRequest("POST", port, "/b", "{}").status, 404);

    // A restart on another port leaves the first one.
    const int second = freeTcpPort();
    comm.startHttp(second);
    (void)testsupport::waitUntil([&] { return comm.httpServer()->isListening(); });
    EXPECT_EQ(httpRequest("GET", second, "/a").body, "second");
    EXPECT_FALSE(httpRequest("GET", port, "/a", "", 2000).sent);
    destroyCommManager(nullptr);
}

TEST(MonitorHttpApi, ATakenPortIsLoggedAndNothingIsServed) {
    int port = 0;
    const int fd = testsupport::listenOnFreeTcpPort(port);
    ASSERT_GE(fd, 0);
    LogCapture log;
    {
        CommManager comm;
        comm.addHttpRoute(0, "/x", [](const httplib::Request&, httplib::Response&) {});
        comm.startHttp(port);
        (void)testsupport::waitUntil([&] { return log.count("startHttpServer") != 0; });
        EXPECT_FALSE(comm.httpServer()->isListening());
    }
    EXPECT_EQ(log.count("startHttpServer: listen on 0.0.0.0:" + std::to_string(port) + " failed"), 1u);
    ::close(fd);
}

// The server stops with requests under way: every handler has ended when the
// stop returns, so the monitoring service may go right after it.
TEST(MonitorHttpApi, StoppingAmidRequestsEndsEveryHandlerFirst) {
    auto http = std::make_unique<MonitorHttp>();
    std::atomic<bool> run{true};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&, port = http->port] {
            while (run) {
                httpRequest("GET", port, "/monitor/device/memory", "", 2000);
                httpRequest("POST", port, "/monitor/check/device/cpu", R"({"isCheck":false})", 2000);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    http.reset();  // stop, then the monitoring service goes
    run = false;
    for (std::thread& t : clients) t.join();
}

TEST(MonitorHttpApi, AnswerTextsTakeTheDataOver) {
    jsonteardown::ordered_json data;
    data["b"] = 1;
    data["a"] = 2.5;
    EXPECT_EQ(HttpApiDevice::makeDataAnswer(data), R"({"ret":0,"message":"success","data":{"b":1,"a":2.5}})");
    EXPECT_TRUE(data.is_null());
    EXPECT_EQ(HttpApiDevice::makeOkAnswer(), R"({"ret":0,"message":"success"})");
}

// Any body nested deeper than the bound is refused on every route that reads
// JSON, before it is parsed, copied or stored: once such a body was copied
// and written out recursively until the worker's stack ran out.
TEST(MonitorHttpApi, EveryJsonRouteRefusesADeepBody) {
    MonitorHttp http;
    ASSERT_EQ(http.post("/monitor/health/setSettings", R"({"userID":"d","data":{"rcv_mails":[]}})").status, 200);
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    const std::string body = R"({"userID":"d","data":{"a":)" + deep + R"(},"rcv_mails":[)" + deep + "]}";
    HttpRouteMap posts;
    http.monitor.getHttpPostInterfaces(posts);
    for (const auto& [path, handler] : posts) {
        const HttpReply reply = http.post(path, body);
        EXPECT_EQ(reply.status, 405) << path;
        EXPECT_TRUE(reply.body.empty()) << path;
    }
    // The bound itself: 64 levels are taken, 65 are not.
    auto nested = [](int levels) {
        return R"({"userID":"d","data":{"rcv_mails":[)" + std::string(levels - 3, '[') + std::string(levels - 3, ']') + "]}}";
    };
    EXPECT_EQ(http.post("/monitor/health/setSettings", nested(65)).status, 405);
    EXPECT_EQ(http.post("/monitor/health/settings", R"({"userID":"d"})").body,
              R"({"code":20000,"message":"success","data":{"rcv_mails":[]}})");
    EXPECT_EQ(http.post("/monitor/health/setSettings", nested(64)).status, 200);
    EXPECT_EQ(http.get("/monitor/device/cpu").status, 200);
}

// A declared body over the cap is refused before any of it is read; one
// without a declared length is cut off at the cap.
TEST(MonitorHttpApi, ABodyOverTheCapIsRefusedWithoutBeingRead) {
    MonitorHttp http;
    const std::string declared = rawHttpExchange(http.port,
                                                 "POST /monitor/health/setSettings HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                 "Content-Type: application/json\r\nContent-Length: 45000000\r\n\r\n");
    EXPECT_EQ(declared.substr(0, 12), "HTTP/1.1 405") << declared.substr(0, 200);
    EXPECT_NE(declared.find("Access-Control-Allow-Origin: *"), std::string::npos);
    EXPECT_NE(declared.find("Content-Length: 0\r\n"), std::string::npos);

    const size_t chunk = IHttpApiBase::kMaxBodyBytes + (IHttpApiBase::kMaxBodyBytes >> 1);
    std::ostringstream size;
    size << std::hex << chunk;
    const std::string chunked = rawHttpExchange(http.port, "POST /monitor/check/device/cpu HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                           "Transfer-Encoding: chunked\r\n\r\n" +
                                                               size.str() + "\r\n{\"isCheck\":true,\"x\":\"" +
                                                               std::string(chunk - 20, 'x') + "\"}\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.substr(0, 12), "HTTP/1.1 400") << chunked.substr(0, 200);
    EXPECT_EQ(http.post("/monitor/check/device/cpu", R"({"isCheck":false})").status, 200);
}

// Clients that send a request a byte at a time hold a worker only until the
// request's time-out, more of them than the workers cannot keep others
// waiting, and a stop ends such a connection at once.
TEST(MonitorHttpApi, SlowClientsNeitherStarveOthersNorHoldTheStop) {
    SHttpServerLimits limits;
    limits.requestTimeoutMs = 1000;
    auto http = std::make_unique<MonitorHttp>(limits);
    const int slowClients = static_cast<int>(std::max(8u, std::thread::hardware_concurrency())) + 4;
    std::atomic<int> cutOff{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < slowClients; ++i) {
        slow.emplace_back([&, port = http->port] { cutOff += trickleHttpHead(port, 60, 200) ? 1 : 0; });
    }
    const HttpReply reply = http->post("/monitor/health/settings", R"({"userID":"u"})");
    EXPECT_EQ(reply.status, 200);
    for (std::thread& t : slow) t.join();
    EXPECT_EQ(cutOff.load(), slowClients);
    http.reset();

    // The default time-outs, longer than this client sends: only the stop
    // ends it.
    http = std::make_unique<MonitorHttp>();
    std::atomic<int> sent{0};
    bool stoppedFirst = false;
    std::thread client([&, port = http->port] { stoppedFirst = trickleHttpHead(port, 100, 100, &sent); });
    (void)testsupport::waitUntil([&] { return sent >= 3; });
    http->comm.stopHttp();
    client.join();
    EXPECT_TRUE(stoppedFirst);
}

// One client per worker sends its request head a line at a time (the test
// sets the pace): while their heads come they hold no worker, so an
// ordinary request is answered at once, and each slow request is served
// once its head is whole.
TEST(MonitorHttpApi, HeadsSentSlowlyHoldNoWorker) {
    SHttpServerLimits limits;
    // The heads take as long as the test takes: no time runs out here.
    limits.headTimeoutMs = 60000;
    limits.requestTimeoutMs = 60000;
    MonitorHttp http(limits);
    const std::string body = R"({"userID":"u"})";
    const std::vector<std::string> lines = {"POST /monitor/health/settings HTTP/1.1\r\n", "Host: 127.0.0.1\r\n",
                                            "Content-Type: application/json\r\nConnection: close\r\n",
                                            "Content-Length: " + std::to_string(body.size()) + "\r\n", "\r\n" + body};
    const auto sendLine = [&lines](testsupport::HostClient& client, size_t line) {
        return client.send(std::vector<uint8_t>(lines[line].begin(), lines[line].end()));
    };
    std::vector<std::unique_ptr<testsupport::HostClient>> slow;
    for (size_t i = 0; i < limits.workers; ++i) {
        slow.push_back(std::make_unique<testsupport::HostClient>());
        ASSERT_TRUE(slow.back()->connectTcp(http.port));
        ASSERT_TRUE(sendLine(*slow.back(), 0));
    }
    for (auto& client : slow) ASSERT_TRUE(sendLine(*client, 1));

    // Before, every worker waited for one of these heads until its time-out.
    const HttpReply reply = httpRequest("GET", http.port, "/monitor/device/cpu", "", 5000);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ret":0,"message":"success","data":{"cpuRate":0.0}})");

    for (size_t line = 2; line < lines.size(); ++line) {
        for (auto& client : slow) ASSERT_TRUE(sendLine(*client, line));
    }
    for (auto& client : slow) {
        const std::vector<uint8_t> answer = client->read(4096, 5000);
        const std::string text(answer.begin(), answer.end());
        EXPECT_EQ(text.substr(0, 12), "HTTP/1.1 200") << text.substr(0, 200);
        EXPECT_NE(text.find(R"({"code":20000,"message":"success","data":{}})"), std::string::npos) << text;
    }
    EXPECT_EQ(http.comm.httpServer()->connectionCounts().slowHeadClosed, 0u);
}

// A head that is not whole within its time from its first byte closes its
// connection without an answer, however steadily its bytes come; the
// clients were held by the poller meanwhile, not by the workers.
TEST(MonitorHttpApi, AHeadNotWholeInTimeClosesItsConnection) {
    SHttpServerLimits limits;
    limits.headTimeoutMs = 300;
    MonitorHttp http(limits);
    const int clients = static_cast<int>(limits.workers);
    std::atomic<int> cutOff{0};
    std::vector<std::thread> slow;
    // A byte every 100 ms: 5 s for the whole head, within the request's time.
    for (int i = 0; i < clients; ++i) {
        slow.emplace_back([&, port = http.port] { cutOff += trickleHttpHead(port, 50, 100) ? 1 : 0; });
    }
    for (std::thread& t : slow) t.join();
    EXPECT_EQ(cutOff.load(), clients);
    const SHttpConnectionCounts counts = http.comm.httpServer()->connectionCounts();
    EXPECT_EQ(counts.slowHeadClosed, static_cast<unsigned long long>(clients));
    EXPECT_EQ(counts.held, 0u);
}

// Clients that send a whole head and then their body slowly (a declared
// length, or chunks) are held by the poller until the body is whole: an
// ordinary request is answered meanwhile and no worker is busy with them; a
// POST that declares neither a length nor chunks has no body and is refused
// at once. Before, each of them held a worker until its time-out.
TEST(MonitorHttpApi, BodiesSentSlowlyHoldNoWorker) {
    SHttpServerLimits limits;
    // The bodies take as long as the test takes: no time runs out here.
    limits.bodyTimeoutMs = 60000;
    limits.requestTimeoutMs = 60000;
    MonitorHttp http(limits);
    std::string body = R"({"userID":"u"})";
    body.resize(100, ' ');
    const std::string post = "POST /monitor/health/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    struct SSlow {
        std::string start;  // sent first: the whole head and part of the body
        std::string rest;   // sent once the ordinary request was answered
    };
    const SSlow byLength{post + "Content-Length: 100\r\n\r\n" + body.substr(0, 1), body.substr(1)};
    const SSlow byChunks{post + "Transfer-Encoding: chunked\r\n\r\n1\r\n" + body.substr(0, 1) + "\r\n",
                         "63\r\n" + body.substr(1) + "\r\n0\r\n\r\n"};
    const auto send = [](testsupport::HostClient& client, const std::string& text) {
        return client.send(std::vector<uint8_t>(text.begin(), text.end()));
    };
    std::vector<std::unique_ptr<testsupport::HostClient>> slow;
    for (size_t i = 0; i < limits.workers + 2; ++i) {
        slow.push_back(std::make_unique<testsupport::HostClient>());
        ASSERT_TRUE(slow.back()->connectTcp(http.port));
        ASSERT_TRUE(send(*slow.back(), (i % 2 == 0 ? byLength : byChunks).start));
    }
    std::vector<std::unique_ptr<testsupport::HostClient>> unframed;
    for (int i = 0; i < 4; ++i) {
        unframed.push_back(std::make_unique<testsupport::HostClient>());
        ASSERT_TRUE(unframed.back()->connectTcp(http.port));
        ASSERT_TRUE(send(*unframed.back(), post + "\r\n"));
    }
    for (auto& client : unframed) {
        const std::vector<uint8_t> answer = client->read(4096, 20000);
        const std::string text(answer.begin(), answer.end());
        EXPECT_EQ(text.substr(0, 12), "HTTP/1.1 400") << text.substr(0, 200);
        EXPECT_TRUE(client->waitClosed(20000));
    }

    const HttpReply reply = httpRequest("GET", http.port, "/monitor/device/cpu", "", 20000);
    EXPECT_EQ(reply.status, 200);
    // The worker that answered lets go once its answer left; the slow
    // requests, still coming, hold none.
    EXPECT_TRUE(testsupport::waitUntil([&http] { return http.comm.httpServer()->connectionCounts().busyWorkers == 0; }));

    for (size_t i = 0; i < slow.size(); ++i) ASSERT_TRUE(send(*slow[i], (i % 2 == 0 ? byLength : byChunks).rest));
    for (auto& client : slow) {
        const std::vector<uint8_t> answer = client->read(4096, 20000);
        const std::string text(answer.begin(), answer.end());
        EXPECT_EQ(text.substr(0, 12), "HTTP/1.1 200") << text.substr(0, 200);
        EXPECT_NE(text.find(R"({"code":20000,"message":"success","data":{}})"), std::string::npos) << text;
    }
    EXPECT_EQ(http.comm.httpServer()->connectionCounts().slowBodyClosed, 0u);
}

// A body of a million bytes can make hundreds of thousands of values (27 MB
// of document for "[{},{},...]"): one past the values' bound is refused
// (413, logged) before anything parses it, on every route that reads a
// body. Before, each such request was parsed whole, and 16 at once took
// hundreds of megabytes.
TEST(MonitorHttpApi, ABodyOfTooManyValuesIsRefusedBeforeItIsParsed) {
    MonitorHttp http;
    LogCapture log;
    std::string body = R"({"userID":"a","data":[)";
    while (body.size() < 1048480) body += "{},";
    body += "{}]}";
    ASSERT_LE(body.size(), IHttpApiBase::kMaxBodyBytes);
    EXPECT_GT(IHttpApiBase::jsonValueCount(body), IHttpApiBase::kMaxJsonValues);
    const unsigned long long parsedBefore = http.monitor.bodiesParsed();
    for (const char* path : {"/monitor/receiver/infos", "/monitor/health/settings", "/monitor/check/device/cpu"}) {
        const HttpReply reply = http.post(path, body);
        EXPECT_EQ(reply.status, 413) << path;
        EXPECT_TRUE(reply.body.empty()) << path;
        EXPECT_TRUE(log.contains(std::string("HttpApi ") + path + ": a body of " + std::to_string(body.size()) +
                                 " bytes makes over 100000 values: refused (413)"))
            << path;
    }
    EXPECT_EQ(http.monitor.bodiesParsed(), parsedBefore);

    // Within the bound: parsed and answered as ever.
    std::string many = R"({"userID":"a","data":[)";
    for (int i = 0; i < 1000; ++i) many += "{},";
    many += "{}]}";
    EXPECT_EQ(http.post("/monitor/health/settings", many).status, 200);
    EXPECT_EQ(http.monitor.bodiesParsed(), parsedBefore + 1);
}

// Where a request ends, read as the library reads its body: a declared
// length, chunks (with their extensions and trailers), none; a body the
// library refuses as it stands ends the request at once; bytes of the next
// request are not taken.
TEST(MonitorHttpApi, TheRequestEndsWhereItsBodyDoes) {
    constexpr size_t npos = std::string::npos;
    constexpr size_t kMax = 100;
    const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\n";
    const std::string chunked = post + "transfer-encoding:  Chunked \r\n\r\n";
    constexpr long kMore = -1;     // more must come
    constexpr long kRefused = -2;  // ends with its head: the library refuses it unread
    const struct {
        std::string bytes;
        long after;  // bytes after the request's end, or kMore, kRefused
    } cases[] = {
        {post + "Content-Length: 5\r\n\r\nabc", kMore},
        {post + "Content-Length: 5\r\n\r\nabcde", 0},
        {post + "Content-Length: 5\r\n\r\nabcdeGET / HTTP/1.1\r\n", 16},
        {post + "content-length:0\r\n\r\n", 0},
        {post + "Content-Length: 101\r\n\r\n", kRefused},
        {post + "Content-Length: 99999999999999999999999\r\n\r\n", kRefused},
        {post + "Content-Length: x\r\n\r\n", kRefused},
        {post + "\r\n", 0},  // unframed: no body
        {"GET / HTTP/1.1\r\n\r\n", 0},
        {chunked + "3\r\nabc\r\n", kMore},
        {chunked + "3;x=y\r\nabc\r\n0\r\n", kMore},
        {chunked + "3;x=y\r\nabc\r\n0\r\n\r\n", 0},
        {chunked + "3\r\nabc\r\n0\r\nTrailer: t\r\n\r\nnext", 4},
        {chunked + "3\r\nab", kMore},
        {chunked + "zz\r\n", kRefused},
        {chunked + "65\r\n", kRefused},  // 101 bytes: over the bound
        {chunked + "32\r\n" + std::string(50, 'a') + "\r\n33\r\n", kRefused},  // 101 in all
        {chunked + std::string(2000, '1'), kRefused},  // a size line without an end
    };
    for (const auto& c : cases) {
        const size_t head = httphead::headEnd(c.bytes);
        ASSERT_NE(head, npos) << c.bytes;
        const size_t end = httphead::requestEnd(c.bytes, head, kMax);
        if (c.after == kMore) {
            EXPECT_EQ(end, npos) << c.bytes;
        } else if (c.after == kRefused) {
            EXPECT_EQ(end, head) << c.bytes;
        } else {
            EXPECT_EQ(end, c.bytes.size() - static_cast<size_t>(c.after)) << c.bytes;
        }
    }
    EXPECT_EQ(httphead::bodyFrame(post + "\r\n").kind, httphead::SBodyFrame::EKind::Unframed);
    EXPECT_EQ(httphead::bodyFrame("DELETE / HTTP/1.1\r\n\r\n").kind, httphead::SBodyFrame::EKind::None);
    std::string unframed = post + "\r\n";
    const size_t length = httphead::declareNoBody(unframed, unframed.size());
    EXPECT_EQ(unframed, post + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(length, unframed.size());
}

// The bodies the poller holds are bounded in all (a worker's bound for each
// worker): past it no body is read further until some connection is served
// or gone, so slow bodies on many connections hold no more memory than the
// workers would.
TEST(MonitorHttpApi, TheBodiesHeldForWorkersAreBoundedInAll) {
    SHttpServerLimits limits;
    limits.maxBodyBytes = 1000;
    limits.workers = 2;
    limits.bodyTimeoutMs = 60000;
    limits.requestTimeoutMs = 60000;
    MonitorHttp http(limits);
    std::string body = R"({"userID":"u"})";
    body.resize(1000, ' ');
    const std::string start =
        "POST /monitor/health/settings HTTP/1.1\r\nConnection: close\r\nContent-Length: 1000\r\n\r\n" + body.substr(0, 900);
    const std::string rest = body.substr(900);
    const auto send = [](testsupport::HostClient& client, const std::string& text) {
        return client.send(std::vector<uint8_t>(text.begin(), text.end()));
    };
    std::vector<std::unique_ptr<testsupport::HostClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<testsupport::HostClient>());
        ASSERT_TRUE(clients.back()->connectTcp(http.port));
        ASSERT_TRUE(send(*clients.back(), start));
    }
    // Three bodies of 900 bytes and their heads: past the 2,000 bytes held.
    ASSERT_TRUE(testsupport::waitUntil([&http] { return http.comm.httpServer()->connectionCounts().heldBodyBytes >= 2000; }));
    ASSERT_TRUE(send(*clients[0], rest));
    EXPECT_TRUE(clients[0]->readOnce(300).empty()) << "its body's end was read past the bound";
    // The others leave: the first one's body is read and it is served.
    clients[1].reset();
    clients[2].reset();
    const std::vector<uint8_t> answer = clients[0]->read(4096, 20000);
    const std::string text(answer.begin(), answer.end());
    EXPECT_EQ(text.substr(0, 12), "HTTP/1.1 200") << text.substr(0, 200);
}

// One address's slow bodies fill the pool: another address below an even
// share of it is still read and served.
TEST(MonitorHttpApi, ABodyOfAnotherAddressIsReadWhileOneAddressFillsTheBodyPool) {
    SHttpServerLimits limits;
    limits.maxBodyBytes = 1000;
    limits.workers = 2;
    limits.bodyTimeoutMs = 60000;
    limits.requestTimeoutMs = 60000;
    MonitorHttp http(limits);
    std::string body = R"({"userID":"u"})";
    body.resize(1000, ' ');
    const std::string start =
        "POST /monitor/health/settings HTTP/1.1\r\nConnection: close\r\nContent-Length: 1000\r\n\r\n" + body.substr(0, 900);
    const std::string rest = body.substr(900);
    const auto send = [](testsupport::HostClient& client, const std::string& text) {
        return client.send(std::vector<uint8_t>(text.begin(), text.end()));
    };
    const auto heldBodies = [&http] { return http.comm.httpServer()->connectionCounts().heldBodyBytes; };
    std::vector<std::unique_ptr<testsupport::HostClient>> flood;
    for (int i = 0; i < 3; ++i) {
        flood.push_back(std::make_unique<testsupport::HostClient>("127.0.0.2"));
        ASSERT_TRUE(flood.back()->connectTcp(http.port));
        ASSERT_TRUE(send(*flood.back(), start));
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return heldBodies() >= 2700; }));
    testsupport::HostClient bystander("127.0.0.3");
    ASSERT_TRUE(bystander.connectTcp(http.port));
    ASSERT_TRUE(send(bystander, start));
    ASSERT_TRUE(testsupport::waitUntil([&] { return heldBodies() >= 3600; }));
    ASSERT_TRUE(send(bystander, rest));
    const std::vector<uint8_t> answer = bystander.read(4096, testsupport::kEventWaitMs);
    const std::string text(answer.begin(), answer.end());
    EXPECT_EQ(text.substr(0, 12), "HTTP/1.1 200") << text.substr(0, 200);
    // The flooder past its share is not read meanwhile.
    ASSERT_TRUE(send(*flood[0], rest));
    EXPECT_TRUE(flood[0]->readOnce(300).empty());
}

// A body not whole within its time from the head's end closes its
// connection without an answer.
TEST(MonitorHttpApi, ABodyNotWholeInTimeClosesItsConnection) {
    SHttpServerLimits limits;
    limits.bodyTimeoutMs = 200;
    MonitorHttp http(limits);
    testsupport::HostClient client;
    ASSERT_TRUE(client.connectTcp(http.port));
    const std::string start = "POST /monitor/health/settings HTTP/1.1\r\nContent-Length: 100\r\n\r\n{";
    ASSERT_TRUE(client.send(std::vector<uint8_t>(start.begin(), start.end())));
    EXPECT_TRUE(client.waitClosed(20000));
    EXPECT_TRUE(client.read(4096, 100).empty());
    const SHttpConnectionCounts counts = http.comm.httpServer()->connectionCounts();
    EXPECT_EQ(counts.slowBodyClosed, 1u);
    EXPECT_EQ(counts.busyWorkers, 0u);
}

namespace httpapitest {

// What the server answers to request bytes sent whole, read until it closes
// the connection (5 s at most); `closed` tells whether it did.
std::string answersUntilClosed(int port, const std::string& request, bool& closed) {
    testsupport::HostClient client;
    closed = false;
    if (!client.connectTcp(port) || !client.send(std::vector<uint8_t>(request.begin(), request.end()))) return {};
    const std::vector<uint8_t> reply = client.read(1 << 20, 5000);
    closed = client.waitClosed(100);
    return std::string(reply.begin(), reply.end());
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace httpapitest

// The routes answer whole whatever Range a request names: the answer is the
// one to the same request without it, byte for byte. Before, 1,000 ranges
// in a 3 KB request brought a multipart answer of 1,000 parts, and a range
// the library could not read or place was refused (416).
TEST(MonitorHttpApi, ARangeHeaderGetsTheWholeAnswer) {
    MonitorHttp http;
    std::string thousand = "bytes=0-0";
    for (int i = 1; i < 1000; ++i) thousand += "," + std::to_string(i % 50) + "-" + std::to_string(i % 50);
    struct Ranged {
        const char* what;
        std::string headers;
    };
    const Ranged cases[] = {
        {"one range", "Range: bytes=0-4\r\n"},
        {"1,000 ranges", "Range: " + thousand + "\r\n"},
        {"unreadable", "Range: bytes=abc\r\n"},
        {"past the end", "Range: bytes=5000-6000\r\n"},
        {"name in lower case, twice", "range: bytes=0-1\r\nRANGE: bytes=2-3,4-5\r\n"},
    };
    const std::string get = "GET /monitor/device/cpu HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    const std::string post = "POST /monitor/health/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    const std::string postRest = "Content-Length: 14\r\n\r\n{\"userID\":\"u\"}";
    bool closed = false;
    const std::string wholeGet = answersUntilClosed(http.port, get + "\r\n", closed);
    const std::string wholePost = answersUntilClosed(http.port, post + postRest, closed);
    ASSERT_EQ(wholeGet.substr(0, 12), "HTTP/1.1 200") << wholeGet;
    ASSERT_EQ(wholePost.substr(0, 12), "HTTP/1.1 200") << wholePost;
    for (const Ranged& c : cases) {
        EXPECT_EQ(answersUntilClosed(http.port, get + c.headers + "\r\n", closed), wholeGet) << c.what;
        EXPECT_EQ(answersUntilClosed(http.port, post + c.headers + postRest, closed), wholePost) << c.what;
    }
}

// A head the server cannot take gets one answer (400, no body), and its
// connection closes: what follows such a head is no request. Before, the
// rest of a head over the library's line bound was read as further
// requests (two or three 400 answers on one connection), and a head of many
// short lines over the bound was served.
TEST(MonitorHttpApi, AHeadOverTheBoundOrUnreadableGetsOneAnswerAndTheClose) {
    const SHttpServerLimits limits;
    MonitorHttp http(limits);
    std::string manyLines;
    while (manyLines.size() <= limits.maxHeadBytes) manyLines += "X-Line-" + std::to_string(manyLines.size()) + ": " + std::string(90, 'b') + "\r\n";
    struct Head {
        const char* what;
        std::string bytes;
        const char* answer;
    };
    const std::string get = "GET /monitor/device/cpu HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string overBound = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    const Head cases[] = {
        {"a 70 KiB header line", get + "X-Long: " + std::string(70 * 1024, 'a') + "\r\n\r\n", overBound.c_str()},
        {"70 KiB of short header lines", get + manyLines + "\r\n", overBound.c_str()},
        {"a 20 KiB header line", get + "X-Long: " + std::string(20 * 1024, 'a') + "\r\n\r\n", "HTTP/1.1 400 "},
        {"no request line", "GARBAGE\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "},
    };
    for (const Head& c : cases) {
        bool closed = false;
        const std::string reply = answersUntilClosed(http.port, c.bytes, closed);
        EXPECT_EQ(reply.substr(0, std::strlen(c.answer)), c.answer) << c.what << ": " << reply;
        EXPECT_EQ(countOf(reply, "HTTP/1.1 "), 1u) << c.what << ": " << reply;
        EXPECT_NE(reply.find("Content-Length: 0\r\n"), std::string::npos) << c.what;
        EXPECT_TRUE(closed) << c.what;
    }
    EXPECT_EQ(http.comm.httpServer()->connectionCounts().longHeadRefused, 2u);
    EXPECT_EQ(http.get("/monitor/device/cpu").status, 200);
}

// The port is held by one server alone (a second one fails to bind and logs
// it), and once the server stops it binds again at once, also after the
// server closed connections itself.
TEST(MonitorHttpApi, TheListeningPortIsHeldAloneAndFreedAtOnce) {
    LogCapture log;
    CommManager first;
    first.addHttpRoute(0, "/x", [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
    const int port = freeTcpPort();
    first.startHttp(port);
    awaitListening(first);
    ASSERT_TRUE(first.httpServer()->isListening());
    {
        CommManager second;
        second.startHttp(port);
        (void)testsupport::waitUntil([&] { return log.count("startHttpServer") != 0; });
        EXPECT_FALSE(second.httpServer()->isListening());
    }
    EXPECT_EQ(log.count("startHttpServer: listen on 0.0.0.0:" + std::to_string(port) + " failed"), 1u);

    // The server closes first, so its side of the connection lingers.
    const std::string reply = rawHttpExchange(port, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
    first.stopHttp();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
    first.startHttp(port);
    awaitListening(first);
    EXPECT_TRUE(first.httpServer()->isListening());
    EXPECT_EQ(httpRequest("GET", port, "/x").body, "x");
}

namespace httpapitest {

// The answer to request bytes sent whole, our end closed for writing after
// them, until the server closes the connection.
std::string sentWholeExchange(int port, const std::string& request) {
    testsupport::HostClient client;
    if (!client.connectTcp(port)) return {};
    client.send(std::vector<uint8_t>(request.begin(), request.end()));
    ::shutdown(client.fd(), SHUT_WR);
    const std::vector<uint8_t> reply = client.read(1 << 20, 10000);
    return std::string(reply.begin(), reply.end());
}

// 8 MiB of zeros in the library's own brotli coder.
std::string brotliZeros() {
    std::string out;
    httplib::detail::brotli_compressor coder;
    const std::string zeros(8u << 20, '\0');
    coder.compress(zeros.data(), zeros.size(), true, [&out](const char* data, size_t size) {
        out.append(data, size);
        return true;
    });
    return out;
}

}  // namespace httpapitest

// The library inflates a coded body whole before any handler or bound sees
// it: a request carrying Content-Encoding is refused (415) before its body
// is read, on every path, and no handler runs.
TEST(MonitorHttpApi, ACodedBodyIsRefusedBeforeItIsInflated) {
    std::atomic<int> calls{0};
    std::atomic<size_t> largest{0};
    CommManager comm;
    comm.addHttpRoute(1, "/monitor/health/setSettings", [&](const httplib::Request& request, httplib::Response& response) {
        ++calls;
        largest = std::max<size_t>(largest, request.body.size());
        response.set_content("{}", "application/json");
    });
    const int port = freeTcpPort();
    comm.startHttp(port);
    awaitListening(comm);
    using testsupport::BodyCoding;
    using testsupport::codedBody;
    using testsupport::codedPost;
    const std::string zeros = codedBody(BodyCoding::Gzip, 8);
    struct Coded {
        const char* path;
        const char* coding;
        std::string body;
    };
    const Coded cases[] = {
        {"/monitor/health/setSettings", "gzip", zeros},
        {"/monitor/health/setSettings", "deflate", codedBody(BodyCoding::Deflate, 8)},
        {"/monitor/health/setSettings", "br", brotliZeros()},
        {"/monitor/health/setSettings", "GZIP", codedBody(BodyCoding::Gzip, 1, R"({"userID":"z"})")},
        {"/monitor/health/setSettings", "identity", R"({"userID":"z"})"},
        {"/monitor/nothing", "gzip", zeros},
    };
    for (const Coded& c : cases) {
        const std::string reply = sentWholeExchange(port, codedPost(c.path, c.coding, c.body));
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 415") << c.path << " " << c.coding << ": " << reply.substr(0, 100);
        EXPECT_NE(reply.find("Access-Control-Allow-Origin: *"), std::string::npos) << c.coding;
        EXPECT_NE(reply.find("Content-Length: 0\r\n"), std::string::npos) << c.coding;
    }
    // The header's name in any case.
    const std::string lower = sentWholeExchange(port, "POST /monitor/health/setSettings HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                      "content-encoding: gzip\r\nContent-Length: " +
                                                          std::to_string(zeros.size()) + "\r\n\r\n" + zeros);
    EXPECT_EQ(lower.substr(0, 12), "HTTP/1.1 415") << lower.substr(0, 100);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(largest.load(), 0u);
    // A plain body is served as before.
    EXPECT_EQ(httpRequest("POST", port, "/monitor/health/setSettings", R"({"userID":"z"})").status, 200);
    EXPECT_EQ(calls.load(), 1);
}

// Connections are held up to the bound: each new one beyond it closes the
// one idle the longest, and a request is still served.
TEST(MonitorHttpApi, ConnectionsBeyondTheBoundCloseTheLongestIdleFirst) {
    SHttpServerLimits limits;
    limits.maxConnections = 8;
    limits.firstByteTimeoutMs = 60000;
    MonitorHttp http(limits);
    std::vector<std::unique_ptr<testsupport::HostClient>> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<testsupport::HostClient>());
        ASSERT_TRUE(silent.back()->connectTcp(http.port));
    }
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(silent[i]->waitClosed(testsupport::kEventWaitMs)) << "connection " << i;
    for (int i = 12; i < 20; ++i) EXPECT_FALSE(silent[i]->waitClosed(50)) << "connection " << i;
    const SHttpConnectionCounts counts = http.comm.httpServer()->connectionCounts();
    EXPECT_EQ(counts.evicted, 12u);
    EXPECT_EQ(counts.held, 8u);
    EXPECT_EQ(http.get("/monitor/device/cpu").status, 200);
}

// Past the bound the address holding the most connections gives way, its
// longest held first: another address's connection, held longer, stays.
TEST(MonitorHttpApi, ConnectionsBeyondTheBoundCloseTheLargestAddresssLongestHeld) {
    SHttpServerLimits limits;
    limits.maxConnections = 8;
    limits.firstByteTimeoutMs = 60000;
    MonitorHttp http(limits);
    const auto held = [&] { return http.comm.httpServer()->connectionCounts().held; };
    std::vector<std::unique_ptr<testsupport::HostClient>> clients;
    const auto connectFrom = [&](const char* source) {
        clients.push_back(std::make_unique<testsupport::HostClient>(source));
        const size_t before = held();
        ASSERT_TRUE(clients.back()->connectTcp(http.port));
        ASSERT_TRUE(testsupport::waitUntil([&] { return held() > before || http.comm.httpServer()->connectionCounts().evicted > 0; }));
    };
    connectFrom("127.0.0.3");  // held the longest
    for (int i = 0; i < 7; ++i) connectFrom("127.0.0.2");
    ASSERT_EQ(held(), 8u);
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<testsupport::HostClient>("127.0.0.4"));
        ASSERT_TRUE(clients.back()->connectTcp(http.port));
        const uint64_t evicted = static_cast<uint64_t>(i) + 1;
        ASSERT_TRUE(testsupport::waitUntil([&] { return http.comm.httpServer()->connectionCounts().evicted == evicted; }));
    }
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(clients[i]->waitClosed(testsupport::kEventWaitMs)) << "connection " << i;
    EXPECT_FALSE(clients[0]->waitClosed(50));
    for (size_t i = 5; i < clients.size(); ++i) EXPECT_FALSE(clients[i]->waitClosed(50)) << "connection " << i;
    EXPECT_EQ(http.comm.httpServer()->connectionCounts().evicted, 4u);
}

// A connection accepted without the descriptor headroom the host server
// keeps is closed at once.
TEST(MonitorHttpApi, AConnectionWithoutDescriptorHeadroomIsClosedAtOnce) {
    SHttpServerLimits limits;
    limits.openFileLimit = 4;  // one kept free: every socket lies past 3
    MonitorHttp http(limits);
    testsupport::HostClient client;
    ASSERT_TRUE(client.connectTcp(http.port));
    EXPECT_TRUE(client.waitClosed(testsupport::kEventWaitMs));
    EXPECT_GE(http.comm.httpServer()->connectionCounts().refusedForDescriptors, 1u);
    EXPECT_EQ(http.comm.httpServer()->connectionCounts().held, 0u);
}

// The host server refuses a connection past limit - 32; this server stops
// at limit - 64, so however many monitoring connections it has still to
// take in or close, a host finds a descriptor below the host server's edge.
TEST(MonitorHttpApi, AConnectionInsideTheHostServersHeadroomIsClosedAtOnce) {
    SHttpServerLimits limits;
    limits.openFileLimit = 128;  // the host server's edge 96, this server's 64
    // Every free descriptor below this server's edge taken, before the server
    // starts and again just before the connection: the server's own
    // descriptors (its socket, its poller, the pipes the sanitizer's
    // runtime opens and closes on a starting thread) then lie above the
    // edge, and one closed below it meanwhile leaves no hole for the
    // accepted socket, which lies between the edges.
    std::vector<int> taken;
    const auto takeBelowEdge = [&taken] {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            if (fd >= 64) {
                ::close(fd);
                return;
            }
            taken.push_back(fd);
        }
    };
    takeBelowEdge();
    MonitorHttp http(limits);
    takeBelowEdge();
    testsupport::HostClient client;
    ASSERT_TRUE(client.connectTcp(http.port));
    EXPECT_TRUE(client.waitClosed(testsupport::kEventWaitMs));
    EXPECT_GE(http.comm.httpServer()->connectionCounts().refusedForDescriptors, 1u);
    EXPECT_EQ(http.comm.httpServer()->connectionCounts().held, 0u);
    for (const int fd : taken) ::close(fd);
}

// A connection that has sent nothing, or waits kept alive between
// requests, holds no worker: with more of them than workers an ordinary
// request is answered while every one of them is still held (before, it
// waited for the workers' time-outs to free one), and the silent ones are
// closed for their silence without any request. What is asserted is that
// order and those counts; how soon the request is answered is a figure of
// the machine.
TEST(MonitorHttpApi, SilentAndIdleConnectionsHoldNoWorker) {
    {
        // No connection's time-out can pass before the request is answered
        // unless the request waits for one: every one of them is an event
        // wait long.
        SHttpServerLimits limits;
        limits.firstByteTimeoutMs = testsupport::kEventWaitMs;
        limits.keepAliveTimeoutMs = testsupport::kEventWaitMs;
        limits.requestTimeoutMs = testsupport::kEventWaitMs;
        MonitorHttp http(limits);
        std::vector<std::unique_ptr<testsupport::HostClient>> keptAlive;
        const std::string request = "GET /monitor/device/cpu HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        for (size_t i = 0; i < limits.workers; ++i) {
            keptAlive.push_back(std::make_unique<testsupport::HostClient>());
            ASSERT_TRUE(keptAlive.back()->connectTcp(http.port));
            ASSERT_TRUE(keptAlive.back()->send(std::vector<uint8_t>(request.begin(), request.end())));
            const std::vector<uint8_t> answer = keptAlive.back()->readOnce(testsupport::kEventWaitMs);
            ASSERT_EQ(std::string(answer.begin(), answer.end()).substr(0, 12), "HTTP/1.1 200");
        }
        std::vector<int> silent = testsupport::holdConnections(http.port, 64);
        ASSERT_EQ(silent.size(), 64u);
        EXPECT_TRUE(testsupport::awaitConnected(silent, testsupport::kEventWaitMs));
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return http.comm.httpServer()->connectionCounts().held >= limits.workers + 64; }));

        const HttpReply reply = httpRequest("GET", http.port, "/monitor/device/cpu", "", testsupport::kEventWaitMs);
        const SHttpConnectionCounts counts = http.comm.httpServer()->connectionCounts();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(counts.silentClosed, 0u) << "the request waited for a silent connection's time-out";
        EXPECT_EQ(counts.evicted, 0u);
        EXPECT_GE(counts.held, limits.workers + 64) << "answered while every other connection was held";
        for (int fd : silent) ::close(fd);
    }

    // With the first-byte time-out of the product, silent connections are
    // closed by the server, counted as silent.
    const SHttpServerLimits limits;
    MonitorHttp http(limits);
    std::vector<int> silent = testsupport::holdConnections(http.port, 64);
    ASSERT_EQ(silent.size(), 64u);
    EXPECT_TRUE(testsupport::awaitConnected(silent, testsupport::kEventWaitMs));
    for (int fd : silent) {
        char byte = 0;
        pollfd p{fd, POLLIN, 0};
        EXPECT_TRUE(::poll(&p, 1, testsupport::kEventWaitMs) == 1 && ::recv(fd, &byte, 1, 0) <= 0)
            << "a silent connection never closed";
        ::close(fd);
    }
    EXPECT_GE(http.comm.httpServer()->connectionCounts().silentClosed, 64u);
}

// The mail settings a LAN client posts are what a mail would be sent from:
// what the mail sender would refuse is refused here (405, empty body) and
// not stored, on the whole-settings route and on the mail routes alike.
TEST(MonitorHttpApi, MailSettingsTheSenderWouldRefuseAreRefused) {
    MonitorHttp http;
    const nlohmann::ordered_json stored = {{"email_address", "alerts@example"}, {"smtp_server", "mail.example"},
                                           {"email_password", "pw"}, {"send_port", 465}, {"is_ssl_on", true},
                                           {"rcv_mails", {"a@x", "b@y"}}};
    const std::string storedAnswer = nlohmann::ordered_json({{"code", 20000}, {"message", "success"}, {"data", stored}}).dump();
    ASSERT_EQ(http.post("/monitor/health/setSettings", nlohmann::ordered_json({{"userID", "m"}, {"data", stored}}).dump()).status, 200);
    nlohmann::ordered_json tooMany = nlohmann::ordered_json::array();
    for (int i = 0; i < 502; ++i) tooMany.push_back("r" + std::to_string(i) + "@x");
    const struct {
        const char* key;
        nlohmann::ordered_json value;
    } refused[] = {
        {"email_address", "alerts@example\r\nRCPT TO:<evil@x>"},
        {"email_address", "a@x> NOTIFY=SUCCESS ORCPT=rfc822;x"},
        {"email_address", std::string(5000, 'a')},
        {"smtp_server", "mail.example\r\n"},
        {"smtp_server", "host:2525/?"},
        {"email_password", "pw\nQUIT"},
        {"send_port", 70000},
        {"rcv_mails", {"a@x", "b@y\r\nDATA"}},
        {"rcv_mails", {"<a@x>"}},
        {"rcv_mails", tooMany},
    };
    const char* const senderPath = "/monior/health/setSenderMail";
    const char* const receiverPath = "/monitor/health/setReceiverMails";
    for (const auto& r : refused) {
        const std::string key = r.key;
        nlohmann::ordered_json data = stored;
        data[key] = r.value;
        const HttpReply whole = http.post("/monitor/health/setSettings", nlohmann::ordered_json({{"userID", "m"}, {"data", data}}).dump());
        EXPECT_EQ(whole.status, 405) << key << " " << r.value.dump().substr(0, 60);
        EXPECT_TRUE(whole.body.empty());
        const HttpReply one = http.post(key == "rcv_mails" ? receiverPath : senderPath,
                                        nlohmann::ordered_json({{"userID", "m"}, {key, r.value}}).dump());
        EXPECT_EQ(one.status, 405) << key << " " << r.value.dump().substr(0, 60);
        EXPECT_TRUE(one.body.empty());
    }
    EXPECT_EQ(http.post("/monitor/health/settings", R"({"userID":"m"})").body, storedAnswer);

    // What the sender takes is stored as before.
    const HttpReply changed = http.post(senderPath, R"({"userID":"m","smtp_server":"[::1]","email_address":"x@y"})");
    EXPECT_EQ(changed.status, 200);
    const nlohmann::json after = nlohmann::json::parse(changed.body);
    EXPECT_EQ(after["data"]["smtp_server"], "[::1]");
    EXPECT_EQ(after["data"]["email_address"], "x@y");
}

// While the stored settings are held back (the package on disk waits to be
// unpacked), that package brings its own monitoring settings when it loads:
// a change is refused (405, nothing taken) rather than undone later without
// a word; reads go on, and changes are taken again once the hold ends.
TEST(MonitorHttpApi, SettingsChangesAreRefusedWhileTheStoredSettingsAreHeldBack) {
    testsupport::OwnModel own;
    SSaveThreadEnv env;  // never started: only its hold is asked
    env.model = &own.state;
    env.nowMs = [] { return int64_t{0}; };
    env.isReady = [] { return true; };
    testsupport::RunnerLoopDoor stopped([](const std::function<void()>&) { return false; });
    env.loop = &stopped;
    CSaveProcessorParamThread saveThread(env);
    testsupport::FakeParamsServices params;
    params.save = &saveThread;
    // The hold as app hands it: asked of the save thread of its services.
    MonitorHttp http({}, [&params] { return storedSettingsHeld(params); });
    ASSERT_EQ(http.post("/monitor/health/setSettings", R"({"userID":"h","data":{"notes":"kept"}})").status, 200);

    saveThread.holdSavesUntilLoaded([] { return false; });
    EXPECT_EQ(http.post("/monitor/health/setSettings", R"({"userID":"h","data":{"notes":"lost"}})").status, 405);
    EXPECT_EQ(http.post("/monior/health/setSenderMail", R"({"userID":"h","smtp_server":"lost.example"})").status, 405);
    const HttpReply read = http.post("/monitor/health/settings", R"({"userID":"h"})");
    EXPECT_EQ(read.status, 200);
    EXPECT_NE(read.body.find("kept"), std::string::npos) << read.body;
    EXPECT_EQ(read.body.find("lost"), std::string::npos) << read.body;

    saveThread.endHold();
    EXPECT_EQ(http.post("/monitor/health/setSettings", R"({"userID":"h","data":{"notes":"taken"}})").status, 200);
    EXPECT_NE(http.post("/monitor/health/settings", R"({"userID":"h"})").body.find("taken"), std::string::npos);
}
