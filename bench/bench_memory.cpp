// What the service's memory does after each kind of load, and what its
// allocator costs the HTTP API: the real binary in development mode, started
// once per allocator, each run measured the same way:
//   - pictures: background loads of library pictures (noise PNGs, 4K and 8K
//     PNGs, progressive JPEGs) into a 1920 x 1080 canvas, one after another;
//   - HTTP JSON near the bounds: 16 keep-alive clients posting bodies of
//     90,000 string values (990 KB, within the 1 MiB bound) to a settings
//     route, as fast as it answers;
//   - pushes and saves: the golden sessions' commands replayed over TCP and
//     UDP (settings changed, saved, pushed to the hosts that registered);
//   - all at once: the three together.
// After each load the service idles for a few seconds, then its VmRSS is
// read. Printed: VmRSS after/before each load for every allocator, and the
// HTTP requests per second and picture loads per second as ratios against
// the reference run in the same process: the previous allocator settings
// (TAMRIK_ALLOCATOR=previous: a fixed 128 KiB mapping threshold, two arenas,
// a trim after picture jobs only) on the C library's allocator.
//
// The runs: "previous settings" (reference) and "glibc, trim at each
// boundary" use TamrikServiceGlibc, the same service linked without an
// allocator of its own; "jemalloc" is TamrikService as shipped; "mimalloc"
// preloads Debian's mimalloc into TamrikServiceGlibc.
//
// BENCH_MEMORY_SECONDS sets each load's time (default 10, 1 in the test
// command's short run, which runs the reference and jemalloc only),
// BENCH_MEMORY_IDLE_SECONDS the idle after each (default 4, 1 short).

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/imageLibPeer_TestSupport.h"
#include "support/GoldenSession.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/MixedPictures.h"
#include "support/ServiceFixture.h"

#include "BenchFigures.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SAllocator {
    std::string name;
    std::string binary;
    std::map<std::string, std::string> env;
};

struct SLoadFigures {
    long beforeKb = 0;
    long afterKb = 0;  // after the idle that follows the load
    long peakKb = 0;
};

struct SRun {
    bool ran = false;
    long startKb = 0;
    std::vector<std::pair<std::string, SLoadFigures>> loads;  // in the order they ran
    double httpRequestsPerSecond = 0;
    uint64_t httpFailures = 0;
    double pictureLoadsPerSecond = 0;
};

// A shared library the dynamic loader would find for a preload.
bool libraryInstalled(const std::string& name) {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib", "/lib"}) {
        if (std::filesystem::exists(std::string(dir) + "/" + name)) return true;
    }
    return false;
}

int secondsFrom(const char* name, int normal, int shortRun) {
    const char* text = std::getenv(name);
    if (text != nullptr) return std::max(1, std::atoi(text));
    return benchfig::shortRun() ? shortRun : normal;
}

// A settings body of 90,000 string values, some 990 KB.
std::string jsonBody() {
    std::string body = R"({"userID":"bench","data":[)";
    for (int i = 0; i < 90000; ++i) {
        char value[24];
        std::snprintf(value, sizeof value, "%s\"v%07d\"", i == 0 ? "" : ",", i);
        body += value;
    }
    body += "]}";
    return body;
}

std::vector<testsupport::GoldenSession> pushAndSaveSessions() {
    std::vector<testsupport::GoldenSession> all;
    for (const char* family : {"picture_settings_service", "video_ports_service", "canvas_settings_service", "reads"}) {
        std::ifstream in(testsupport::goldenFilePath(family));
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        auto sessions = testsupport::parseGoldenSessions(text.str(), &error);
        all.insert(all.end(), sessions.begin(), sessions.end());
    }
    return all;
}

void replay(const testsupport::GoldenSession& session, int tcpPort, int udpPort) {
    testsupport::HostClient host;
    if (!(session.tcp ? host.connectTcp(tcpPort) : host.openUdp(udpPort))) return;
    for (const testsupport::GoldenStep& step : session.steps) {
        if (step.kind != testsupport::GoldenStep::Kind::Send) continue;
        if (!host.send(step.bytes)) return;
        for (int reads = 0; reads < 200 && !host.readOnce(30).empty(); ++reads) {
        }
    }
}

// 0x100c01: group 0 with a canvas of width x height.
std::vector<uint8_t> groupPayload(uint16_t width, uint16_t height) {
    std::vector<uint8_t> p(84, 0);
    p[0] = 1;
    p[4] = 'W';
    p[72] = static_cast<uint8_t>(width);
    p[73] = static_cast<uint8_t>(width >> 8);
    p[76] = static_cast<uint8_t>(height);
    p[77] = static_cast<uint8_t>(height >> 8);
    p[82] = 1;
    p[83] = 1;
    return p;
}

// 0x104010: group 0's background entry 0 from the library picture.
std::vector<uint8_t> pictureLoad(uint32_t citedId) {
    std::vector<uint8_t> p(12, 0);
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(citedId >> (8 * i));
    return p;
}

class CServiceRun {
public:
    CServiceRun(const SAllocator& allocator, const std::vector<std::string>& pictures, const std::string& body)
        : m_allocator(allocator), m_pictures(pictures), m_body(body) {}

    SRun run(int seconds, int idleSeconds) {
        SRun run;
        for (const auto& [name, value] : m_allocator.env) ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("TAMRIK_SERVICE_BIN", m_allocator.binary.c_str(), 1);
        const bool started = m_service.start();
        // Only the service gets them.
        for (const auto& [name, value] : m_allocator.env) ::unsetenv(name.c_str());
        if (!started || !m_service.waitForLog("setDeviceParamReady ready", 120000) || !preparePictures()) {
            std::fprintf(stderr, "%s: the service did not start or take the picture library\n",
                         m_allocator.name.c_str());
            return run;
        }
        idle(idleSeconds);
        run.startKb = rss();
        run.loads.emplace_back("pictures", measure(seconds, idleSeconds, [&](Clock::time_point end) {
                                   pictureLoads(end, run);
                               }));
        run.loads.emplace_back("HTTP JSON bodies",
                               measure(seconds, idleSeconds, [&](Clock::time_point end) { http(end, run); }));
        run.loads.emplace_back("pushes and saves",
                               measure(seconds, idleSeconds, [&](Clock::time_point end) { pushes(end); }));
        run.loads.emplace_back("all at once", measure(seconds, idleSeconds, [&](Clock::time_point end) {
            SRun ignored;
            std::thread a([&] { pictureLoads(end, ignored); });
            std::thread b([&] { http(end, ignored); });
            pushes(end);
            a.join();
            b.join();
        }));
        m_service.stop(60000);
        run.ran = true;
        return run;
    }

private:
    long rss() const { return testsupport::residentKb(m_service.pid()); }
    void idle(int seconds) const { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

    template <class Load>
    SLoadFigures measure(int seconds, int idleSeconds, const Load& load) {
        SLoadFigures figures;
        figures.beforeKb = rss();
        std::atomic<bool> done{false};
        std::atomic<long> peak{figures.beforeKb};
        std::thread watch([&] {
            while (!done) {
                peak = std::max(peak.load(), rss());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        load(Clock::now() + std::chrono::seconds(seconds));
        done = true;
        watch.join();
        figures.peakKb = peak;
        idle(idleSeconds);
        figures.afterKb = rss();
        return figures;
    }

    bool preparePictures() {
        const std::string library = m_service.root().at("/data/local/imageLibrary/bench-library");
        std::filesystem::create_directories(library);
        std::vector<imagelibpeer::PeerImage> images;
        for (size_t i = 0; i < m_pictures.size(); ++i) {
            const std::string name = std::filesystem::path(m_pictures[i]).filename().string();
            std::filesystem::copy_file(m_pictures[i], library + "/" + name);
            images.push_back({static_cast<int>(i + 1), name});
        }
        if (!imagelibpeer::connectAsPeer(m_peer, m_service.tcpPort()) ||
            !imagelibpeer::serveRefresh(m_peer, library, images) ||
            !m_service.waitForLog("CImageLibOpHandle updateImageLib run!") || !m_host.connectTcp(m_service.tcpPort()))
            return false;
        m_host.send(testsupport::buildCommandFrame(0x100c, 0x02, {0}, 0));
        if (!m_service.waitForLog("SDeleteOg groupIdx=0")) return false;
        // The short run's canvas is small: its pictures leave in a fraction of the time.
        const bool small = benchfig::shortRun();
        m_host.send(testsupport::buildCommandFrame(0x100c, 0x01, groupPayload(small ? 480 : 1920, small ? 270 : 1080), 0x04));
        return m_host.read(36, 10000).size() == 36;
    }

    // One load after another, each waited for. A load refused (busy, or
    // the group gone: the pushes' sessions change the groups) is not
    // counted, and the next is sent a moment later.
    void pictureLoads(Clock::time_point end, SRun& run) {
        const std::string ended = "end process backgroundimage";
        size_t done = testsupport::occurrences(m_service.logText(), ended);
        size_t loaded = 0;
        const Clock::time_point start = Clock::now();
        for (uint32_t i = 0; Clock::now() < end; ++i) {
            m_host.send(testsupport::buildCommandFrame(0x1040, 0x10, pictureLoad(1 + i % m_pictures.size()), 0x04));
            const std::vector<uint8_t> answer = m_host.read(36, 10000);
            if (answer.size() != 36 || answer[20] != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            // Past the load's end a load still running is waited for briefly.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (!m_service.waitForLogCount(ended, done + 1, static_cast<int>(std::max<long>(left, 0) + 5000))) break;
            ++done;
            ++loaded;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        run.pictureLoadsPerSecond = static_cast<double>(loaded) / elapsed;
    }

    void http(Clock::time_point end, SRun& run) {
        constexpr int kClients = 16;
        std::atomic<uint64_t> answered{0};
        std::atomic<uint64_t> failed{0};
        std::vector<std::thread> clients;
        const Clock::time_point start = Clock::now();
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&] {
                httplib::Client client("127.0.0.1", m_service.httpPort());
                client.set_keep_alive(true);
                client.set_read_timeout(std::chrono::seconds(10));
                while (Clock::now() < end) {
                    const auto reply = client.Post("/monitor/health/settings", m_body, "application/json");
                    if (reply) ++answered;
                    else ++failed;
                }
            });
        }
        for (std::thread& t : clients) t.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        run.httpRequestsPerSecond = static_cast<double>(answered.load()) / elapsed;
        run.httpFailures = failed.load();
    }

    void pushes(Clock::time_point end) {
        if (m_sessions.empty()) m_sessions = pushAndSaveSessions();
        if (m_sessions.empty()) return;
        // A host that takes the pushed changes, read as they come.
        testsupport::HostClient listener;
        if (listener.connectTcp(m_service.tcpPort())) {
            listener.send(testsupport::buildCommandFrame(0x0082, 0x00, {1, 0, 0, 0, 3}, 0));
        }
        std::atomic<bool> over{false};
        std::thread reader([&] {
            while (!over) listener.readOnce(50);
        });
        for (size_t i = 0; Clock::now() < end; ++i) {
            replay(m_sessions[i % m_sessions.size()], m_service.tcpPort(), m_service.udpPort());
        }
        over = true;
        reader.join();
    }

    const SAllocator& m_allocator;
    const std::vector<std::string>& m_pictures;
    const std::string& m_body;
    testsupport::ServiceFixture m_service;
    testsupport::HostClient m_peer;
    testsupport::HostClient m_host;
    std::vector<testsupport::GoldenSession> m_sessions;
};

}  // namespace

int main() {
#ifdef TAMRIK_SOURCE_DIR_PATH
    setenv("TAMRIK_SOURCE_DIR", TAMRIK_SOURCE_DIR_PATH, 0);
#endif
    const int seconds = secondsFrom("BENCH_MEMORY_SECONDS", 10, 1);
    const int idleSeconds = secondsFrom("BENCH_MEMORY_IDLE_SECONDS", 4, 1);
    const std::string glibcBinary = TAMRIK_SERVICE_GLIBC_BIN_PATH;
    const std::vector<SAllocator> allocators = {
        {"previous settings (reference)", glibcBinary, {{"TAMRIK_ALLOCATOR", "previous"}}},
        {"glibc, trim at each boundary", glibcBinary, {}},
        {"jemalloc (as shipped)", TAMRIK_SERVICE_BIN_PATH, {}},
        {"mimalloc (preloaded)", glibcBinary, {{"LD_PRELOAD", "libmimalloc.so.2"}}},
    };

    const std::string dir = std::filesystem::temp_directory_path() / ("bench-memory-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<std::string> pictures = testsupport::writeMixedPictures(dir, !benchfig::shortRun());
    const std::string body = jsonBody();
    std::printf("loads of %d s, each followed by %d s idle; JSON body %zu bytes; %zu pictures\n", seconds, idleSeconds,
                body.size(), pictures.size());

    // Each line as soon as its run ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<SRun> runs;
    for (const SAllocator& allocator : allocators) {
        // The test command's short run: the shipped allocator and the reference.
        if (benchfig::shortRun() && allocator.binary == glibcBinary && &allocator != &allocators.front()) {
            runs.emplace_back();
            continue;
        }
        const auto preload = allocator.env.find("LD_PRELOAD");
        if (preload != allocator.env.end() && !libraryInstalled(preload->second)) {
            std::printf("%-32s not installed: left out\n", allocator.name.c_str());
            runs.emplace_back();
            continue;
        }
        CServiceRun service(allocator, pictures, body);
        runs.push_back(service.run(seconds, idleSeconds));
        const SRun& r = runs.back();
        std::printf("%-32s start %6.1f MB", allocator.name.c_str(), r.startKb / 1024.0);
        for (const auto& [load, f] : r.loads) {
            std::printf(" | %s: %.1f -> peak %.1f -> %.1f MB", load.c_str(), f.beforeKb / 1024.0, f.peakKb / 1024.0,
                        f.afterKb / 1024.0);
        }
        std::printf(" | HTTP %.0f req/s (%llu failed), pictures %.2f loads/s\n", r.httpRequestsPerSecond,
                    static_cast<unsigned long long>(r.httpFailures), r.pictureLoadsPerSecond);
    }
    std::filesystem::remove_all(dir);

    benchfig::Figures figures("bench_memory");
    const SRun& reference = runs.front();
    for (size_t i = 0; i < runs.size(); ++i) {
        const SRun& r = runs[i];
        if (!r.ran) continue;
        const std::string who = allocators[i].name;
        for (const auto& [load, f] : r.loads) {
            if (f.beforeKb > 0)
                figures.ratio(who + ": VmRSS after " + load + " and idle",
                              static_cast<double>(f.afterKb) / static_cast<double>(f.beforeKb),
                              "of VmRSS before that load (" + std::to_string(f.beforeKb / 1024) + " MB)");
        }
        if (r.startKb > 0 && !r.loads.empty())
            figures.ratio(who + ": VmRSS after every load and idle",
                          static_cast<double>(r.loads.back().second.afterKb) / static_cast<double>(r.startKb),
                          "of VmRSS before the first load (" + std::to_string(r.startKb / 1024) + " MB)");
        if (i == 0 || !reference.ran) continue;
        if (reference.httpRequestsPerSecond > 0)
            figures.ratio(who + ": HTTP requests/s, 16 clients, 990 KB JSON bodies",
                          r.httpRequestsPerSecond / reference.httpRequestsPerSecond,
                          "of the previous settings' requests/s (reference, " +
                              std::to_string(static_cast<int>(reference.httpRequestsPerSecond)) + ")");
        if (reference.pictureLoadsPerSecond > 0)
            figures.ratio(who + ": picture loads/s", r.pictureLoadsPerSecond / reference.pictureLoadsPerSecond,
                          "of the previous settings' loads/s (reference)");
    }
    return 0;
}
