// The monitoring API's HTTP cost: requests per second and the 99th
// percentile latency of GET /monitor/device/cpu served by the service's own
// server and handler (CommManager, HttpApiDevice over the device store),
// against a bare server of the same HTTP library whose handler returns the
// same bytes, at 1 and 16 keep-alive clients. Both run in this process,
// one after the other, for BENCH_HTTP_SECONDS each (2 by default); the
// figures that matter are the ratios. Then the fairness table: a bystander's
// requests answered (of those sent, each given 2 s) with no flood, and
// while 32 connections from another address ask a 4 MB answer each and
// never read it.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/CommManager.h"
#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorManager.h"
#include "support/HostClient.h"
#include "support/HttpClient.h"

#include "BenchFigures.h"

namespace {

constexpr const char* kPath = "/monitor/device/cpu";

struct Result {
    double rps = 0;
    double p50Us = 0;
    double p99Us = 0;
    uint64_t failures = 0;
};

Result load(int port, int clients, double seconds, const std::string& expected) {
    std::vector<std::vector<double>> latencies(clients);
    std::vector<uint64_t> failures(clients, 0);
    std::atomic<bool> go{false};
    const auto duration = std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            while (!go) std::this_thread::yield();
            const auto end = std::chrono::steady_clock::now() + duration;
            while (std::chrono::steady_clock::now() < end) {
                const auto t0 = std::chrono::steady_clock::now();
                auto reply = client.Get(kPath);
                const auto t1 = std::chrono::steady_clock::now();
                if (!reply || reply->status != 200 || reply->body != expected) {
                    ++failures[c];
                    continue;
                }
                latencies[c].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    Result r;
    for (int c = 0; c < clients; ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        r.failures += failures[c];
    }
    std::sort(all.begin(), all.end());
    r.rps = static_cast<double>(all.size()) / elapsed;
    if (!all.empty()) {
        r.p50Us = all[all.size() / 2];
        r.p99Us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return r;
}

// Requests of a bystander (127.0.0.1), one after the other, each given 2 s:
// how many were answered whole.
int bystanderAnswered(int port, int requests, const std::string& expected) {
    int answered = 0;
    for (int i = 0; i < requests; ++i) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(2));
        auto reply = client.Get(kPath);
        answered += reply && reply->status == 200 && reply->body == expected ? 1 : 0;
    }
    return answered;
}

void waitListening(const std::function<bool()>& listening) {
    for (int i = 0; i < 5000 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main() {
    const char* text = std::getenv("BENCH_HTTP_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 2.0;

    // The service side: its routes on its server, a sample in the store.
    MonitorManager monitor;
    SDeviceCaptureInfo info;
    info.cpuUsage = 12.3f;
    monitor.getDataStorageManager()->setDeviceInfo(info);
    CommManager comm;
    HttpRouteMap gets;
    monitor.getHttpGetInterfaces(gets);
    for (auto& [path, handler] : gets) comm.addHttpRoute(0, path, handler);
    // The slow readers' answer: more than the kernel's buffers take on loopback.
    const std::string big(4u << 20, 'x');
    comm.addHttpRoute(0, "/bench/big", [&big](const httplib::Request&, httplib::Response& response) {
        response.set_content(big, "text/plain");
    });
    const int servicePort = testsupport::freeTcpPort();
    comm.startHttp(servicePort);
    waitListening([&] { return comm.httpServer()->isListening(); });
    const std::string expected = testsupport::httpRequest("GET", servicePort, kPath).body;

    // The reference: the same library with the service's socket option, the
    // same bytes, nothing else.
    httplib::Server bare;
    bare.set_tcp_nodelay(true);
    bare.Get(kPath, [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(expected, "appliation/json;charset=UTF-8");
    });
    const int barePort = testsupport::freeTcpPort();
    std::thread bareThread([&] { bare.listen("127.0.0.1", barePort); });
    waitListening([&] { return bare.is_running(); });

    std::printf("GET %s, %.1f s per run, answer %zu bytes\n", kPath, seconds, expected.size());
    std::printf("table: as measured; bare is the reference, the same HTTP library serving the same bytes alone\n");
    std::printf("%-8s %-8s %12s %10s %10s %9s\n", "clients", "server", "req/s", "p50 us", "p99 us", "failures");
    struct SPair {
        int clients;
        Result reference;
        Result service;
    };
    std::vector<SPair> pairs;
    // Warm both (worker pools, first connections) before measuring, then
    // measure in turns: bare, service, bare, service; the better run of each.
    load(barePort, 16, 0.5, expected);
    load(servicePort, 16, 0.5, expected);
    auto better = [](const Result& a, const Result& b) { return a.rps >= b.rps ? a : b; };
    for (int clients : {1, 16}) {
        Result reference = load(barePort, clients, seconds, expected);
        Result service = load(servicePort, clients, seconds, expected);
        reference = better(reference, load(barePort, clients, seconds, expected));
        service = better(service, load(servicePort, clients, seconds, expected));
        std::printf("%-8d %-8s %12.0f %10.1f %10.1f %9llu\n", clients, "bare", reference.rps, reference.p50Us, reference.p99Us,
                    static_cast<unsigned long long>(reference.failures));
        std::printf("%-8d %-8s %12.0f %10.1f %10.1f %9llu\n", clients, "service", service.rps, service.p50Us, service.p99Us,
                    static_cast<unsigned long long>(service.failures));
        pairs.push_back({clients, reference, service});
    }
    // ---- fairness: a bystander while another address never reads ----
    const int kBystander = benchfig::shortRun() ? 20 : 100;
    const int idleAnswered = bystanderAnswered(servicePort, kBystander, expected);
    int slowAnswered = 0;
    SHttpConnectionCounts slowCounts;
    {
        const std::string ask = "GET /bench/big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<std::unique_ptr<testsupport::HostClient>> readers;
        for (int i = 0; i < 32; ++i) {
            readers.push_back(std::make_unique<testsupport::HostClient>("127.0.0.2"));
            if (readers.back()->connectTcp(servicePort, 4096)) {
                (void)readers.back()->send(std::vector<uint8_t>(ask.begin(), ask.end()));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        slowAnswered = bystanderAnswered(servicePort, kBystander, expected);
        slowCounts = comm.httpServer()->connectionCounts();
    }
    std::printf("\nfairness: a bystander (127.0.0.1, one GET %s at a time, 2 s each), answered of %d\n", kPath,
                kBystander);
    std::printf("%-28s %10s %14s %14s\n", "flood", "answered", "over bound", "slow closed");
    std::printf("%-28s %10d %14s %14s\n", "none", idleAnswered, "-", "-");
    std::printf("%-28s %10d %14llu %14llu\n", "32 slow readers of 4 MB", slowAnswered,
                static_cast<unsigned long long>(slowCounts.answersOverBound),
                static_cast<unsigned long long>(slowCounts.slowReaderClosed));
    {
        benchfig::Figures figures("bench_http");
        figures.ratio("bystander requests answered under 32 slow HTTP readers from another address",
                      idleAnswered > 0 ? static_cast<double>(slowAnswered) / idleAnswered : 0,
                      "the same bystander's answered count with no flood (reference)", benchfig::atLeast(1));
        for (const SPair& p : pairs) {
            const std::string with = " with " + std::to_string(p.clients) + (p.clients == 1 ? " client" : " clients");
            if (p.reference.rps > 0)
                figures.ratio("monitoring API requests/s" + with, p.service.rps / p.reference.rps,
                              "the bare HTTP library's requests/s (reference)");
            if (p.reference.p99Us > 0)
                figures.ratio("monitoring API p99 latency" + with, p.service.p99Us / p.reference.p99Us,
                              "the bare HTTP library's p99 (reference)");
            figures.value("failed requests" + with, static_cast<double>(p.service.failures), "requests", "absolute",
                          benchfig::atMost(0));
        }
    }
    bare.stop();
    bareThread.join();
    comm.stopHttp();
    return 0;
}
