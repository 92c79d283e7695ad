#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "params/directory/ParamFileOps.h"
#include "support/CodedBodies.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"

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

// The parameter packages on disk (whole ones, by name).
std::set<std::string> storedPackages(const ServiceFixture& service) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(service.root().at(testsupport::kPackageDir), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".zip") && !COpProcessorParamFile::isTempName(name)) names.insert(name);
    }
    return names;
}

// Lets this process hold `count` more descriptors when its hard limit
// allows; the count it may hold.
int raiseOwnDescriptorLimit(int count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t wanted = static_cast<rlim_t>(count) + 256;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<int>(std::min<rlim_t>(count, limit.rlim_cur > 256 ? limit.rlim_cur - 256 : 0));
}

// A host's device-name frame (the basic settings are saved again).
std::vector<uint8_t> monitorServiceNameFrame(const std::string& name) {
    std::vector<uint8_t> field(64, 0);
    std::copy(name.begin(), name.end(), field.begin());
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0011;
    return testsupport::buildHostFrame(spec, field);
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

// What compressed and silent HTTP clients can do to one service running
// with 1024 descriptors: 2,000 connections that never send a byte, a gzip
// body that inflates to 1 GiB, and 64 silent connections beside an ordinary
// request. The HTTP side keeps the descriptors the host server keeps free
// (a new host connection gets its heartbeat, a device-name change lands in
// a new package), the request is answered at once and the process's peak
// memory hardly grows.
TEST(MonitorService, CompressedAndSilentClientsLeaveTheServiceItsDescriptorsWorkersAndMemory) {
    constexpr int kOpenFileLimit = 1024;
    constexpr long kPeakGrowthBoundKb = 64 * 1024;
    const int floodCount = raiseOwnDescriptorLimit(2000);
    ASSERT_GE(floodCount, 1200) << "this process cannot hold enough connections";
    ServiceFixture service;
    service.setOpenFileLimit(kOpenFileLimit);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("monitorSwitchFun switch flag")) << service.logText();
    const int httpPort = service.httpPort();
    const int hostPort = service.tcpPort();
    ASSERT_GT(hostPort, 0);
    ASSERT_TRUE(monitorHttpAnswers(httpPort));
    const long peakBeforeKb = testsupport::peakResidentKb(service.pid());

    // Silent connections: the service's descriptors stay below the host
    // server's headroom however many come.
    std::vector<int> flood = testsupport::holdConnections(httpPort, floodCount);
    ASSERT_EQ(flood.size(), static_cast<size_t>(floodCount));
    int mostDescriptors = 0;
    const bool allConnected = testsupport::awaitConnected(flood, 20000, [&] {
        mostDescriptors = std::max(mostDescriptors, testsupport::openDescriptorCount(service.pid()));
    });
    EXPECT_TRUE(allConnected) << "connections still waiting for the service";
    // The HTTP server stops at limit - 64 and the host server at limit - 32:
    // however slowly the flood is taken in and closed, the host server's
    // edge is never reached (the 32 between are the HTTP accept's moment
    // past its own edge and what other threads open for a moment).
    EXPECT_LT(mostDescriptors, kOpenFileLimit - 32) << "descriptors held by the service";
    std::printf("descriptors of the service amid %d silent connections: at most %d\n", floodCount, mostDescriptors);

    testsupport::HostClient host;
    const bool hostIn = host.connectTcp(hostPort) && host.send(testsupport::kHeartbeat);
    EXPECT_TRUE(hostIn) << "a new host connection was refused";
    if (hostIn) {
        EXPECT_EQ(host.read(8, testsupport::kEventWaitMs), testsupport::kHeartbeat);
        const std::set<std::string> packagesBefore = storedPackages(service);
        ASSERT_TRUE(host.send(monitorServiceNameFrame("Flooded")));
        EXPECT_TRUE(service.waitForLog("SSetDeviceName name=Flooded")) << service.logText();
        EXPECT_TRUE(testsupport::waitUntil([&] {
            for (const std::string& name : storedPackages(service)) {
                if (packagesBefore.count(name) == 0) return true;
            }
            return false;
        })) << service.logText();
        EXPECT_EQ(testsupport::occurrences(service.logText(), "save batch failed"), 0u) << service.logText();
    }
    for (int fd : flood) ::close(fd);

    // 1 GiB of zeros, gzip-coded to less than the 1 MiB a body may declare.
    const std::string bomb = testsupport::codedBody(testsupport::BodyCoding::Gzip, 64, std::string(16u << 20, '\0'));
    ASSERT_LT(bomb.size(), size_t{1} << 20);
    // The refusal closes the connection while the client may still be
    // sending; a reset can then take the answer with it (an empty reply),
    // which a client meets as a dropped connection and asks again.
    std::string refused;
    for (int attempt = 0; attempt < 3 && refused.empty(); ++attempt) {
        refused = testsupport::rawHttpExchange(
            httpPort, testsupport::codedPost("/monitor/health/setSettings", "gzip", bomb), 15000);
    }
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 415") << refused.substr(0, 100);

    // 64 silent connections from this address beside an ordinary request.
    std::vector<int> silent = testsupport::holdConnections(httpPort, 64);
    EXPECT_TRUE(testsupport::awaitConnected(silent, 20000));
    const auto sent = std::chrono::steady_clock::now();
    const HttpReply cpu = httpRequest("GET", httpPort, "/monitor/device/cpu", "", 30000);
    const auto answeredMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
    // Answered at all: that the silent ones hold no worker is shown on the
    // server itself (MonitorHttpApi.SilentAndIdleConnectionsHoldNoWorker);
    // the time is printed, not judged (some 10 ms when the machine is idle).
    EXPECT_EQ(cpu.status, 200);
    std::printf("GET beside 64 silent connections answered in %lld ms\n", static_cast<long long>(answeredMs));
    for (int fd : silent) ::close(fd);

    const long peakAfterKb = testsupport::peakResidentKb(service.pid());
    EXPECT_LT(peakAfterKb - peakBeforeKb, kPeakGrowthBoundKb) << "peak memory before " << peakBeforeKb << " KiB";
    std::printf("peak memory grew by %ld KiB\n", peakAfterKb - peakBeforeKb);
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

// A working-mode change into mode 2 switches monitoring off while the
// receiving-card capture is inside a library call (here a search held by a
// description that is a FIFO nobody has written yet; on the device a full
// card search takes seconds): the loop answers the heartbeat behind it and
// the change back, and the capture ends once the call does.
TEST(MonitorService, AWorkingModeChangeIsAnsweredWhileTheCaptureIsInsideALibraryCall) {
    ServiceFixture service;
    const std::string description = service.root().at("/receiving-cards.json");
    ASSERT_EQ(::mkfifo(description.c_str(), 0600), 0);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    const int port = service.numberAfter("createTcpServer with port: ");
    // A writer opens only once the capture's search is reading the FIFO.
    int writer = -1;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        writer = ::open(description.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    })) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));
    for (uint8_t mode : {uint8_t{2}, uint8_t{0}}) {
        std::vector<uint8_t> both = testsupport::buildCommandFrame(0x0068, 0x01, {mode}, 0);
        both.insert(both.end(), testsupport::kHeartbeat.begin(), testsupport::kHeartbeat.end());
        ASSERT_TRUE(host.send(both));
        EXPECT_EQ(host.read(8, testsupport::kEventWaitMs), testsupport::kHeartbeat)
            << "mode " << int(mode) << " while the capture's call lasts";
    }
    // The log writer is queued: a line may trail the answer sent after it.
    EXPECT_TRUE(service.waitForLog("setDeviceWorkingMode last=0, mode=2")) << service.logText();
    EXPECT_TRUE(service.waitForLog("setDeviceWorkingMode last=2, mode=0")) << service.logText();
    // The call ends; the next passes read a file.
    const std::string text = R"({"devices":1,"ports":[]})";
    service.root().writeFile("/receiving-cards.json.new", text);
    ASSERT_EQ(::rename(service.root().at("/receiving-cards.json.new").c_str(), description.c_str()), 0);
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(writer);
    EXPECT_TRUE(service.waitForLog("RecvDataCaptureThread getDeviceAllOutPort portcount:0")) << service.logText();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}
