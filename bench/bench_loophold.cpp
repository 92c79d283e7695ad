// How long the main loop is held: the real binary in development mode with
// the simulated chassis and its device waits at 100 % (as on the device),
// run twice for the same time after it is ready: once idle (the reference)
// and once under a mixed session, the commands of the golden sessions
// replayed in turn over TCP and UDP. Each run's loop-hold line, written when
// the loop ends ("loop holds since start"), gives its longest callback, its
// callbacks over 5 ms and over 50 ms, by what ran. Both runs hold the same
// start-up, so the longest holds compare like with like; the counts of the
// mixed run less the idle run's are the session's own.
//
// BENCH_LOOPHOLD_SECONDS sets each run's time after ready (default 30, 3 in
// the test command's short run, BENCH_SHORT=1).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/GoldenSession.h"
#include "support/HostClient.h"
#include "support/ServiceFixture.h"

#include "BenchFigures.h"

namespace {

struct SHoldLine {
    bool found = false;
    double longestMs = 0;
    std::string longestWhat;
    unsigned long callbacks = 0;
    unsigned long overLong = 0;
    unsigned long overVeryLong = 0;
    double hostWorkMs = 0;  // the longest of the kinds a host's frames start (TCP, UDP)
    std::string hostWorkWhat;
    std::string text;
};

unsigned long sumOfCounts(const std::string& list) {
    unsigned long sum = 0;
    std::regex count(R"( (\d+)(?:,|$))");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), count); it != std::sregex_iterator(); ++it) {
        sum += std::stoul((*it)[1]);
    }
    return sum;
}

SHoldLine holdLineOf(const std::string& log) {
    SHoldLine line;
    const size_t at = log.rfind("loop holds since start: ");
    if (at == std::string::npos) return line;
    line.text = log.substr(at, log.find('\n', at) - at);
    std::smatch m;
    if (!std::regex_search(line.text, m,
                           std::regex(R"(: (\d+) callbacks, longest ([0-9.]+) ms(?: \(([^)]*)\))?; over 5 ms: ([^;]*); over 50 ms: ([^;]*);)"))) {
        return line;
    }
    line.found = true;
    line.callbacks = std::stoul(m[1]);
    line.longestMs = std::stod(m[2]);
    line.longestWhat = m[3];
    line.overLong = sumOfCounts(m[4]);
    line.overVeryLong = sumOfCounts(m[5]);
    const size_t kinds = line.text.find("; by kind: ");
    const std::string list = kinds == std::string::npos ? "" : line.text.substr(kinds);
    std::regex kind(R"(([A-Za-z][A-Za-z0-9 -]*?) \d+ \(longest ([0-9.]+) ms\))");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), kind); it != std::sregex_iterator(); ++it) {
        const std::string what = (*it)[1];
        const double ms = std::stod((*it)[2]);
        const bool hostWork = what.rfind("TCP ", 0) == 0 || what == "UDP frame";
        if (hostWork && ms >= line.hostWorkMs) {
            line.hostWorkMs = ms;
            line.hostWorkWhat = what;
        }
    }
    return line;
}

std::vector<testsupport::GoldenSession> mixedSessions() {
    std::vector<testsupport::GoldenSession> all;
    for (const char* family : {"hostlink", "reads", "files_service", "picture_settings_service", "video_ports_service",
                               "canvas_settings_service"}) {
        std::ifstream in(testsupport::goldenFilePath(family));
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        auto sessions = testsupport::parseGoldenSessions(text.str(), &error);
        if (!error.empty()) std::fprintf(stderr, "%s: %s\n", family, error.c_str());
        all.insert(all.end(), sessions.begin(), sessions.end());
    }
    return all;
}

// Sends one session's frames as its host would, and reads what comes back
// until the service is quiet for a moment.
void replaySends(const testsupport::GoldenSession& session, int tcpPort, int udpPort) {
    testsupport::HostClient host;
    if (!(session.tcp ? host.connectTcp(tcpPort) : host.openUdp(udpPort))) return;
    for (const testsupport::GoldenStep& step : session.steps) {
        if (step.kind != testsupport::GoldenStep::Kind::Send) continue;
        if (!host.send(step.bytes)) return;
        for (int reads = 0; reads < 200 && !host.readOnce(30).empty(); ++reads) {
        }
    }
}

// Starts the service at full device waits, waits until it is ready, runs
// `during` for the given time, stops it and reads its loop-hold line.
template <class F>
SHoldLine runService(int seconds, const F& during) {
    testsupport::ServiceFixture service;
    service.setWaitPercent(100);
    if (!service.start()) {
        std::fprintf(stderr, "the service did not start (TAMRIK_SERVICE_BIN)\n");
        return {};
    }
    service.waitForLog("setDeviceParamReady ready", 120000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    during(service, end);
    service.stop(60000);
    return holdLineOf(service.logText());
}

}  // namespace

int main() {
#ifdef TAMRIK_SERVICE_BIN_PATH
    setenv("TAMRIK_SERVICE_BIN", TAMRIK_SERVICE_BIN_PATH, 0);
#endif
#ifdef TAMRIK_SOURCE_DIR_PATH
    setenv("TAMRIK_SOURCE_DIR", TAMRIK_SOURCE_DIR_PATH, 0);
#endif
    const char* secondsText = std::getenv("BENCH_LOOPHOLD_SECONDS");
    const int seconds = secondsText != nullptr ? std::max(1, std::atoi(secondsText)) : (benchfig::shortRun() ? 3 : 30);
    const std::vector<testsupport::GoldenSession> sessions = mixedSessions();

    const SHoldLine idle = runService(seconds, [](testsupport::ServiceFixture&, std::chrono::steady_clock::time_point end) {
        std::this_thread::sleep_until(end);
    });
    size_t replayed = 0;
    const SHoldLine mixed =
        runService(seconds, [&](testsupport::ServiceFixture& service, std::chrono::steady_clock::time_point end) {
            const int tcp = service.tcpPort(), udp = service.udpPort();
            while (std::chrono::steady_clock::now() < end && !sessions.empty()) {
                replaySends(sessions[replayed % sessions.size()], tcp, udp);
                ++replayed;
            }
        });

    std::printf("idle:  %s\nmixed: %s\n", idle.text.c_str(), mixed.text.c_str());
    benchfig::Figures figures("bench_loophold");
    if (!idle.found || !mixed.found || idle.longestMs <= 0) {
        std::fprintf(stderr, "a run wrote no loop-hold line\n");
        return 1;
    }
    const std::string window = std::to_string(seconds) + " s after ready, device waits 100 %";
    figures.value("sessions replayed (" + std::to_string(sessions.size()) + " golden sessions)",
                  static_cast<double>(replayed), "sessions", "absolute");
    figures.value("idle loop's longest hold (" + idle.longestWhat + ")", idle.longestMs, "ms", window);
    figures.value("mixed session's longest hold (" + mixed.longestWhat + ")", mixed.longestMs, "ms", window);
    figures.ratio("loop hold under the mixed session", mixed.longestMs / idle.longestMs,
                  "of the idle loop's longest hold (same start-up in both)");
    figures.value("mixed session's longest host callback (" + mixed.hostWorkWhat + ")", mixed.hostWorkMs, "ms",
                  window, benchfig::atMost(5));
    figures.ratio("host callbacks' hold under the mixed session", mixed.hostWorkMs / idle.longestMs,
                  "of the idle loop's longest hold");
    figures.value("callbacks over 5 ms, mixed less idle",
                  static_cast<double>(mixed.overLong) - static_cast<double>(idle.overLong), "callbacks",
                  "idle run " + std::to_string(idle.overLong));
    figures.value("callbacks over 50 ms, mixed less idle",
                  static_cast<double>(mixed.overVeryLong) - static_cast<double>(idle.overVeryLong), "callbacks",
                  "idle run " + std::to_string(idle.overVeryLong));
    return 0;
}
