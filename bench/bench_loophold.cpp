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
// A third run drives the doors where the loop once waited for another
// thread: a web-upgrade package import (0x001C01 type 0, a package that
// fails its CRC, read whole) followed by a chip-upgrade start (0x00A102)
// while it is parsed; working-mode changes (0x006801, into mode 2 and back)
// while the receiving-card capture runs over a described set of cards; and a
// log flood (each mode change writes the device's parameters again) with
// standard output a pipe nobody drains once the service is ready. Its loop
// holds, read from the log file, are given as ratios to the idle loop's; a
// run that did not stop cleanly (the watchdog ended it: the loop was stuck)
// says so with its exit status.
//
// A fourth run makes the device-health readings slow: the thermal zone, the
// CPU clock, the HDMI status, /proc/stat, /proc/meminfo and the fan
// counters are FIFOs under the data root that the bench feeds one value
// every 200 ms, so a read that waits for its value waits up to 200 ms. The
// readings are taken on threads of their own: its longest hold is given as
// a ratio to the idle loop's, as the others are.
//
// BENCH_LOOPHOLD_SECONDS sets each run's time after ready (default 30, 3 in
// the test command's short run, BENCH_SHORT=1).

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/GoldenSession.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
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

// ---- the doors run ----

namespace fs = std::filesystem;

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeWhole(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A receiving-card description (platform/ReceiverCardLibrary.h) with many
// cards, so that each capture pass makes many library calls.
std::string manyReceivingCards() {
    std::string ports;
    for (int port = 0; port < 8; ++port) {
        std::string cards;
        for (int card = 0; card < 64; ++card) {
            cards += (cards.empty() ? "" : ",") + std::string("{\"recvIndex\":") + std::to_string(card) + "}";
        }
        ports += (ports.empty() ? "" : ",") + ("[" + cards + "]");
    }
    return "{\"devices\": 1, \"ports\": [" + ports + "]}";
}

// An upgrade package that fails its CRC only after it was read whole.
void writeFailingPackage(const std::string& path, size_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (size_t written = 0; written < bytes; written += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// The service binary behind a wrapper that makes its standard output a pipe:
// the pipe's reader copies it to the console file until `<dir>/undrain`
// exists, then stops reading (holding the pipe open) until `<dir>/release`
// exists; a filler then writes a pipe's worth into it, so that the pipe is
// full from the start of the flood, short run or not. Returns the wrapper's
// path.
std::string undrainedStdoutWrapper(const std::string& dir, const std::string& service) {
    const std::string path = dir + "/undrained-stdout.sh";
    writeWhole(path, "#!/bin/bash\n"
                     "exec 3>&1\n"
                     "exec > >(while IFS= read -r line; do printf '%s\\n' \"$line\" >&3;"
                     " [ -e '" + dir + "/undrain' ] && break; done;"
                     " while [ -d '" + dir + "' ] && [ ! -e '" + dir + "/release' ]; do sleep 0.2; done)\n"
                     "(while [ -d '" + dir + "' ] && [ ! -e '" + dir + "/undrain' ]; do sleep 0.05; done;"
                     " head -c 65536 /dev/zero) &\n"
                     "exec '" + service + "' \"$@\" 3>&-\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

struct SDoorsRun {
    SHoldLine holds;
    int exitStatus = -1;
    unsigned long modeChanges = 0;
    unsigned long heartbeatsAnswered = 0;
    unsigned long upgradeStarts = 0;
    std::string seen;  // what the log file shows of the doors
};

// One host frame of this device (target 0).
std::vector<uint8_t> command(uint16_t mainType, uint8_t sub, const std::vector<uint8_t>& payload) {
    return testsupport::buildCommandFrame(mainType, sub, payload, 0);
}

SDoorsRun runDoors(int seconds, size_t packageBytes) {
    SDoorsRun run;
    const char* real = std::getenv("TAMRIK_SERVICE_BIN");
    if (real == nullptr) return run;
    const std::string service = real;
    testsupport::ServiceFixture fixture;
    const std::string dir = fixture.root().at("/bench-doors");
    fs::create_directories(dir);
    const std::string wrapper = undrainedStdoutWrapper(dir, service);
    writeWhole(fixture.root().at("/receiving-cards.json"), manyReceivingCards());
    writeFailingPackage(fixture.root().at("/data/local/web/upgrade/upgrade.fw"), packageBytes);

    setenv("TAMRIK_SERVICE_BIN", wrapper.c_str(), 1);
    fixture.setWaitPercent(100);
    const bool started = fixture.start();
    setenv("TAMRIK_SERVICE_BIN", service.c_str(), 1);
    if (!started) {
        std::fprintf(stderr, "the doors run's service did not start\n");
        return run;
    }
    fixture.waitForLog("setDeviceParamReady ready", 120000);
    const int tcp = fixture.tcpPort();
    // From here on nobody reads the service's standard output.
    writeWhole(dir + "/undrain", "");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    // A bystander's heartbeats, counted while the doors are driven.
    std::atomic<bool> over{false};
    std::atomic<unsigned long> answered{0};
    std::thread bystander([&] {
        testsupport::HostClient host;
        if (!host.connectTcp(tcp)) return;
        while (!over.load()) {
            if (!host.send(testsupport::kHeartbeat)) return;
            if (!host.readOnce(1000).empty()) answered.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // The package's import, then the chip upgrade's start while it parses.
    // The package's import, then the chip upgrade's start, three times 50 ms
    // apart, while it is copied and parsed.
    std::thread upgrade([&] {
        testsupport::HostClient upgrader;
        if (!upgrader.connectTcp(tcp) || !upgrader.send(command(0x001C, 0x01, {0, 0, 0}))) return;
        for (int i = 0; i < 3 && std::chrono::steady_clock::now() < end; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!upgrader.send(command(0x00A1, 0x02, {0, 1, 0, 0x11, 0x00, 0x11, 0, 1, 0}))) return;
            ++run.upgradeStarts;
        }
        while (std::chrono::steady_clock::now() < end) upgrader.readOnce(100);
    });
    // Working-mode changes while the capture runs, until the run's end: into
    // mode 2 and out, into bypass (1) and out; each stops or starts the
    // capture, and bypass writes every parameter block again (the log's
    // flood).
    testsupport::HostClient modes;
    if (modes.connectTcp(tcp)) {
        static constexpr uint8_t kModeCycle[] = {2, 0, 1, 0};
        for (size_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
            if (!modes.send(command(0x0068, 0x01, {kModeCycle[i % std::size(kModeCycle)]}))) break;
            ++run.modeChanges;
            for (int reads = 0; reads < 20 && !modes.readOnce(50).empty(); ++reads) {
            }
        }
    }
    upgrade.join();
    over = true;
    bystander.join();
    run.heartbeatsAnswered = answered.load();
    modes.close();
    // Past the watchdog's bound on a stop (60 s), so that a stuck stop ends
    // by the service's own hand.
    run.exitStatus = fixture.stop(90000, SIGTERM);
    writeWhole(dir + "/release", "");
    const std::string log = readWhole(fixture.logPath());
    run.holds = holdLineOf(log);
    const size_t console = readWhole(fixture.root().at("/service-stdout.log")).size();
    run.seen = "package parses " + std::to_string(testsupport::occurrences(log, "CFwFileUnpack::unpackFw")) +
               ", parses ended " + std::to_string(testsupport::occurrences(log, "bCrcCheck = ")) +
               ", chip-upgrade starts sent " + std::to_string(run.upgradeStarts) + ", mode changes logged " +
               std::to_string(testsupport::occurrences(log, "setDeviceWorkingMode")) + ", capture stops " +
               std::to_string(testsupport::occurrences(log, "stopThread!!!")) + ", log file " +
               std::to_string(log.size()) + " bytes, console copy " + std::to_string(console) +
               " bytes (the rest went to the undrained pipe or was not written)";
    return run;
}

// ---- the slow readings run ----

SHoldLine runSlowReadings(int seconds) {
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"/sys/devices/virtual/thermal/thermal_zone0/temp", "45000\n"},
        {"/sys/devices/system/cpu/cpufreq/policy0/cpuinfo_cur_freq", "1800000\n"},
        {"/sys/class/drm/card0-HDMI-A-1/status", "connected\n"},
        {"/proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n"},
        {"/proc/meminfo", "MemTotal: 4194304 kB\nMemFree: 1048576 kB\n"},
        {"/dev/pg_fan1_device", "100\n"},
        {"/dev/pg_fan3_device", "100\n"},
        {"/dev/pg_fan4_device", "100\n"},
    };
    testsupport::ServiceFixture service;
    service.setWaitPercent(100);
    // Each FIFO is held open for writing by the bench, so a read of it waits
    // for the next value instead of finding the end.
    std::vector<int> feeds;
    for (const auto& [path, value] : sources) {
        const std::string at = service.root().at(path);
        fs::create_directories(fs::path(at).parent_path());
        fs::remove(at);
        if (::mkfifo(at.c_str(), 0600) != 0) continue;
        const int fd = ::open(at.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) feeds.push_back(fd);
    }
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding.load()) {
            for (size_t i = 0; i < feeds.size(); ++i) {
                int waiting = 0;
                // One value at a time: the next only once the last was read.
                if (::ioctl(feeds[i], FIONREAD, &waiting) == 0 && waiting == 0) {
                    const std::string& value = sources[i].second;
                    (void)!::write(feeds[i], value.data(), value.size());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    SHoldLine line;
    if (service.start()) {
        service.waitForLog("setDeviceParamReady ready", 120000);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        service.stop(60000);
        line = holdLineOf(service.logText());
    } else {
        std::fprintf(stderr, "the slow readings run's service did not start\n");
    }
    feeding.store(false);
    feeder.join();
    for (int fd : feeds) ::close(fd);
    return line;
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

    const SDoorsRun doors = runDoors(seconds, benchfig::shortRun() ? (size_t{32} << 20) : (size_t{512} << 20));

    const SHoldLine slowReadings = runSlowReadings(seconds);

    std::printf("idle:  %s\nmixed: %s\ndoors: %s\ndoors driven: %s\nslow readings: %s\n", idle.text.c_str(),
                mixed.text.c_str(), doors.holds.text.c_str(), doors.seen.c_str(), slowReadings.text.c_str());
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
    figures.value("doors run's exit status (0: a clean stop; 70: the watchdog ended a stuck loop)",
                  static_cast<double>(doors.exitStatus), "status", "SIGTERM at the run's end");
    figures.value("doors run's working-mode changes sent", static_cast<double>(doors.modeChanges), "frames", window);
    figures.value("doors run's bystander heartbeats answered", static_cast<double>(doors.heartbeatsAnswered),
                  "heartbeats", window + ", one sent every 100 ms after the last answer");
    if (doors.holds.found) {
        figures.value("doors run's longest hold (" + doors.holds.longestWhat + ")", doors.holds.longestMs, "ms", window);
        figures.ratio("loop hold with the doors driven", doors.holds.longestMs / idle.longestMs,
                      "of the idle loop's longest hold (same start-up in both)");
        figures.ratio("host callbacks' hold with the doors driven", doors.holds.hostWorkMs / idle.longestMs,
                      "of the idle loop's longest hold");
        figures.value("callbacks over 50 ms, doors less idle",
                      static_cast<double>(doors.holds.overVeryLong) - static_cast<double>(idle.overVeryLong),
                      "callbacks", "idle run " + std::to_string(idle.overVeryLong));
    } else {
        std::printf("doors run: no loop-hold line in the log file (the loop did not end cleanly)\n");
    }
    if (slowReadings.found) {
        figures.value("slow readings run's longest hold (" + slowReadings.longestWhat + ")", slowReadings.longestMs,
                      "ms", window + ", each health reading waits up to 200 ms");
        figures.ratio("loop hold with the health readings slow", slowReadings.longestMs / idle.longestMs,
                      "of the idle loop's longest hold (same start-up in both)");
    } else {
        std::printf("slow readings run: no loop-hold line (the loop did not end cleanly)\n");
    }
    return 0;
}
