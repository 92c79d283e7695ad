#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/HostClient.h"
#include "support/HttpClient.h"
#include "support/ServiceFixture.h"

using testsupport::httpRequest;
using testsupport::HttpReply;
using testsupport::ServiceFixture;
using testsupport::trickleHttpHead;

namespace {

const std::vector<std::string> kMonitorStartLines = {
    "addHttpApiInterface Get:/monitor/device/cpu",
    "addHttpApiInterface Get:/monitor/device/disk",
    "addHttpApiInterface Get:/monitor/device/memory",
    "addHttpApiInterface Get:/monitor/device/temperature",
    "addHttpApiInterface Post:/monitor/check/device/cpu",
    "addHttpApiInterface Post:/monitor/check/device/disk",
    "addHttpApiInterface Post:/monitor/check/device/memory",
    "addHttpApiInterface Post:/monitor/check/device/temperature",
    "addHttpApiInterface Post:/monitor/receiver/infos",
    "addHttpApiInterface Post:/monitor/receiver/model",
    "monitorSwitchFun switch flag: 1 enableCaptureRecv: 1 enableCaptureDevice: 0 enableCaputreBoard: 0",
};

// Polls until the service's HTTP API answers.
bool monitorHttpAnswers(int port) {
    return testsupport::waitUntil([port] { return httpRequest("GET", port, "/monitor/device/cpu", "", 1000).sent; });
}

}  // namespace

// The start-up registers the device routes in byte order, starts the HTTP
// server and switches monitoring on; clients then read and check, and an
// interrupt amid requests ends the service cleanly.
TEST(MonitorService, StartUpServesTheDeviceApiAndExitsCleanlyAmidRequests) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("monitorSwitchFun switch flag")) << service.logText();
    const std::string log = service.logText();
    size_t at = log.find("setDeviceParamReady ready");
    ASSERT_NE(at, std::string::npos);
    for (const std::string& line : kMonitorStartLines) {
        const size_t next = log.find(line, at);
        ASSERT_NE(next, std::string::npos) << line;
        at = next;
    }
    EXPECT_EQ(testsupport::occurrences(log, "addHttpApiInterface"), 30u);

    const int port = service.httpPort();
    ASSERT_TRUE(monitorHttpAnswers(port));
    HttpReply cpu = httpRequest("GET", port, "/monitor/device/cpu");
    EXPECT_EQ(cpu.status, 200);
    EXPECT_EQ(cpu.header("content-type"), "appliation/json;charset=UTF-8");
    EXPECT_EQ(cpu.body, R"({"ret":0,"message":"success","data":{"cpuRate":0.0}})");
    HttpReply check = httpRequest("POST", port, "/monitor/check/device/disk", R"({"isCheck":true,"threshold":85,"warningInterval":60})");
    EXPECT_EQ(check.status, 200);
    EXPECT_EQ(check.body, R"({"ret":0,"message":"success"})");
    HttpReply deep = httpRequest("POST", port, "/monitor/check/device/cpu", std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(deep.status, 405);
    HttpReply preflight = httpRequest("OPTIONS", port, "/monitor/check/device/cpu");
    EXPECT_EQ(preflight.status, 204);
    // No card description in this root: a device without output ports.
    HttpReply cards = httpRequest("POST", port, "/monitor/receiver/infos", R"({"detectMode":0})");
    EXPECT_EQ(cards.status, 200);
    EXPECT_EQ(cards.body, R"({"code":20000,"message":"success","data":{"rcvData":[]}})");
    EXPECT_TRUE(service.waitForLog("RecvDataCaptureThread getDeviceAllOutPort portcount:0")) << service.logText();
    EXPECT_EQ(preflight.header("access-control-max-age"), "86400");

    std::atomic<bool> run{true};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            while (run) {
                httpRequest("GET", port, "/monitor/device/disk", "", 2000);
                httpRequest("POST", port, "/monitor/check/device/memory", R"({"isCheck":false})", 2000);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(service.stop(), 0);
    run = false;
    for (std::thread& t : clients) t.join();
}

// With the port taken the start-up logs the failure and goes on: the hosts
// are still answered.
TEST(MonitorService, ATakenHttpPortIsLoggedAndTheServiceRunsOn) {
    int port = 0;
    const int fd = testsupport::listenOnFreeTcpPort(port);
    ASSERT_GE(fd, 0);

    ServiceFixture service;
    service.setHttpPort(port);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("startHttpServer: listen on 0.0.0.0:" + std::to_string(port) + " failed"))
        << service.logText();
    ASSERT_TRUE(service.waitForLog("monitorSwitchFun switch flag: 1"));
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
    testsupport::HostClient udp;
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    ASSERT_TRUE(udp.send({0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0}));
    EXPECT_EQ(udp.readOnce(5000), (std::vector<uint8_t>{0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0}));
    EXPECT_EQ(service.stop(), 0);
    ::close(fd);
}

// Health settings posted over HTTP are saved with the parameter package and
// served again after a restart.
TEST(MonitorService, HealthSettingsSurviveARestart) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("monitorSwitchFun switch flag")) << service.logText();
    ASSERT_TRUE(monitorHttpAnswers(service.httpPort()));
    HttpReply set = httpRequest("POST", service.httpPort(), "/monitor/health/setSettings",
                                R"({"userID":"u1","data":{"is_fan_alert":true,"rcv_mails":["a@x"]}})");
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.body, R"({"code":20000,"message":"success","data":{"is_fan_alert":true,"rcv_mails":["a@x"]}})");
    EXPECT_EQ(testsupport::occurrences(service.logText(), "addHttpApiInterface Post:"), 26u);
    const std::string log = service.logText();
    const size_t firstPost = log.find("addHttpApiInterface Post:");
    ASSERT_NE(firstPost, std::string::npos);
    const std::string senderMail = "addHttpApiInterface Post:/monior/health/setSenderMail";
    EXPECT_EQ(log.compare(firstPost, senderMail.size(), senderMail), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(service.stop(), 0);

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("monitorSwitchFun switch flag")) << service.logText();
    ASSERT_TRUE(monitorHttpAnswers(service.httpPort()));
    HttpReply get = httpRequest("POST", service.httpPort(), "/monitor/health/settings", R"({"userID":"u1"})");
    EXPECT_EQ(get.body, R"({"code":20000,"message":"success","data":{"is_fan_alert":true,"rcv_mails":["a@x"]}})");
}

// What a careless or hostile client on the network can send: a body nested
// far deeper than any settings document, and slow clients that send a
// request a byte at a time. The service answers the others meanwhile and an
// interrupt ends it at once, however the slow clients go on.
TEST(MonitorService, DeepBodiesAndSlowClientsNeitherCrashNorHoldTheService) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("monitorSwitchFun switch flag")) << service.logText();
    const int port = service.httpPort();
    ASSERT_TRUE(monitorHttpAnswers(port));
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    for (const char* path : {"/monitor/health/setSettings", "/monitor/health/setReceiverMails"}) {
        const HttpReply reply = httpRequest("POST", port, path, R"({"userID":"d","data":{"a":)" + deep + R"(},"rcv_mails":[)" + deep + "]}");
        EXPECT_EQ(reply.status, 405) << path;
    }

    const int slowClients = static_cast<int>(std::max(8u, std::thread::hardware_concurrency())) + 4;
    std::atomic<int> sent{0};
    std::atomic<int> endedFirst{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < slowClients; ++i) {
        slow.emplace_back([&] { endedFirst += trickleHttpHead(port, 150, 100, &sent) ? 1 : 0; });
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return sent >= 3 * slowClients; }));
    const HttpReply answered = httpRequest("POST", port, "/monitor/health/settings", R"({"userID":"d"})");
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.body, R"({"code":20000,"message":"success","data":{}})");
    EXPECT_EQ(service.stop(), 0);
    for (std::thread& t : slow) t.join();
    EXPECT_EQ(endedFirst.load(), slowClients);
}
