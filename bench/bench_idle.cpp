// Idle cost of the service: the real binary in development mode with the
// simulated chassis, ready, no hosts, for 30 s (BENCH_IDLE_SECONDS to
// change): CPU as a share of one core (from the process's clock ticks, and
// summed over its threads' own nanosecond counts), wake-ups and CPU per
// thread (voluntary context switches), resident memory. References measured in the
// same window: a thread asleep on a condition variable (the floor) and a
// thread in a 1 ms sleep loop (what one polling thread costs).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/syscall.h>

#include "support/ServiceFixture.h"

#include "BenchFigures.h"

namespace {

// One thread's counters at one moment. Both counts run from the thread's start, so a single sample
// says little: main takes two samples and subtracts.
struct ThreadSample {
    std::string name;
    uint64_t voluntary = 0;
    uint64_t cpuNs = 0;  // time on a CPU so far (schedstat)
};

// The key must open the line, so "voluntary_ctxt_switches:" does not match the
// "nonvoluntary_ctxt_switches:" line. stoull skips the blanks and stops at the unit: "VmRSS:
// 10240 kB" gives 10240. An unreadable file or an absent key gives 0, the same as a real zero.
uint64_t fieldOf(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

// user + system time of a process or thread, in clock ticks.
uint64_t cpuTicks(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the process name in parentheses, which may itself hold spaces or ')'.
    // Counting fields is only sound after the last ')'; close + 2 steps over it and the blank to
    // field 3.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    // i is the field's number in the stat line, counted from 1: 3 is the state, 14 the user time,
    // 15 the system time.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return utime + stime;
}

// Keyed by thread id, so that two samples can be matched thread by thread. With the error code, a
// process that cannot be listed gives an empty map instead of an exception.
std::map<int, ThreadSample> threadsOf(pid_t pid) {
    std::map<int, ThreadSample> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadSample s;
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, s.name);
        s.voluntary = fieldOf((entry.path() / "status").string(), "voluntary_ctxt_switches:");
        std::ifstream schedstat(entry.path() / "schedstat");
        // The first number in schedstat is the time on a CPU in nanoseconds; cpuNs stays 0 if the
        // file cannot be opened.
        schedstat >> s.cpuNs;
        out[std::stoi(entry.path().filename().string())] = s;
    }
    return out;
}

// Looks under /proc/self, so tid must be a thread of this bench; the service's threads go through
// threadsOf.
uint64_t voluntaryOf(pid_t tid) {
    return fieldOf("/proc/self/task/" + std::to_string(tid) + "/status", "voluntary_ctxt_switches:");
}

}  // namespace

int main() {
#ifdef TAMRIK_SERVICE_BIN_PATH
    // The last argument 0 keeps a value already in the environment, so a caller can point the
    // bench at another binary.
    setenv("TAMRIK_SERVICE_BIN", TAMRIK_SERVICE_BIN_PATH, 0);
#endif
    const char* secondsText = std::getenv("BENCH_IDLE_SECONDS");
    // atoi gives 0 for text that is no number; the lower bound of 1 keeps the window, a divisor
    // below, above zero.
    const int seconds = secondsText != nullptr ? std::max(1, std::atoi(secondsText)) : 30;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));

    testsupport::ServiceFixture service;
    if (!service.start()) {
        std::fprintf(stderr, "the service did not start (TAMRIK_SERVICE_BIN)\n");
        return 1;
    }
    // Ready: the start-up job ran to its end; then let the first package
    // save (3 s after ready) and its verification settle.
    service.waitForLog("setDeviceParamReady ready", 60000);
    std::this_thread::sleep_for(std::chrono::seconds(benchfig::shortRun() ? 1 : 8));

    // References in this process, over the same window.
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex. The wait tests it, so a spurious wake-up does not end the reference thread
    // early.
    bool done = false;
    // 0 means the thread has not stored its id yet; main waits for both, as the ids name the /proc
    // entries it reads.
    std::atomic<pid_t> cvTid{0}, pollTid{0};
    std::thread cvThread([&] {
        cvTid = static_cast<pid_t>(syscall(SYS_gettid));
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return done; });
    });
    std::atomic<bool> polling{true};
    std::thread pollThread([&] {
        pollTid = static_cast<pid_t>(syscall(SYS_gettid));
        while (polling.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (cvTid.load() == 0 || pollTid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives the first thread time to block in its wait, so that going to sleep is not counted in
    // the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const std::string stat = "/proc/" + std::to_string(service.pid()) + "/stat";
    // The counters are read in the same order at both ends of the window, so each covers nearly
    // the same span.
    const auto before = threadsOf(service.pid());
    const uint64_t cpuBefore = cpuTicks(stat);
    const uint64_t cvBefore = voluntaryOf(cvTid), pollBefore = voluntaryOf(pollTid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto after = threadsOf(service.pid());
    const uint64_t cpuAfter = cpuTicks(stat);
    // Taken before the notify below, so the wake-up that ends the reference thread is not counted.
    const uint64_t cvWakes = voluntaryOf(cvTid) - cvBefore, pollWakes = voluntaryOf(pollTid) - pollBefore;
    // Read while the service still runs: its /proc entry goes away with the process.
    const uint64_t rssKb = fieldOf("/proc/" + std::to_string(service.pid()) + "/status", "VmRSS:");
    {
        // Setting the flag under the mutex keeps the notify from falling between the thread's test
        // and its sleep, which would leave the join waiting forever.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    cv.notify_all();
    polling = false;
    cvThread.join();
    pollThread.join();
    const int status = service.stop();

    // With 100 ticks a second, 3 ticks over 30 s are 100 * 3 / 100 / 30 = 0.1 %. One tick is then
    // 0.033 %, a coarse step beside the 0.2 % bound; the nanosecond sum below is finer.
    const double cpuShare = 100.0 * static_cast<double>(cpuAfter - cpuBefore) / ticksPerSecond / elapsed;
    std::printf("service idle for %.1f s (development mode, simulated chassis, no hosts)\n", elapsed);
    std::printf("table: each thread of the service over the window, as measured\n");
    std::printf("%-28s %10s %12s\n", "thread", "wakes/s", "cpu % core");
    double totalWakes = 0;
    double threadsCpu = 0;
    std::vector<std::tuple<double, double, std::string>> rows;
    // A thread born within the window has no earlier sample and counts from 0. One that ended
    // within it is absent here, though its time remains in the process's ticks.
    for (const auto& [tid, s] : after) {
        auto it = before.find(tid);
        const uint64_t was = it == before.end() ? 0 : it->second.voluntary;
        const uint64_t cpuWas = it == before.end() ? 0 : it->second.cpuNs;
        const double rate = static_cast<double>(s.voluntary - was) / elapsed;
        const double cpu = 100.0 * static_cast<double>(s.cpuNs - cpuWas) / 1e9 / elapsed;
        totalWakes += rate;
        threadsCpu += cpu;
        rows.emplace_back(rate, cpu, s.name + " (" + std::to_string(tid) + ")");
    }
    // Sorting through reverse iterators puts the largest first: by wake-ups, then CPU, then name.
    std::sort(rows.rbegin(), rows.rend());
    for (const auto& [rate, cpu, name] : rows) std::printf("%-28s %10.2f %12.4f\n", name.c_str(), rate, cpu);
    const double cvRate = static_cast<double>(cvWakes) / elapsed;
    const double pollRate = static_cast<double>(pollWakes) / elapsed;
    std::printf("\nreferences in the same window: condition-variable thread %.2f wakes/s, 1 ms sleep loop %.1f wakes/s\n",
                cvRate, pollRate);
    {
        benchfig::Figures figures("bench_idle");
        figures.value("idle service CPU, share of one core (process ticks)", cpuShare, "%", "absolute",
                      benchfig::atMost(0.2));
        figures.value("idle service CPU, share of one core (its threads summed)", threadsCpu, "%", "absolute",
                      benchfig::atMost(0.2));
        figures.value("idle service wake-ups, all threads", totalWakes, "wake-ups/s", "absolute", benchfig::atMost(50));
        if (pollRate > 0)
            figures.ratio("idle service wake-ups, all threads", totalWakes / pollRate,
                          "the wake-ups of one thread polling every 1 ms in this process (reference)");
        figures.value("idle service resident memory", static_cast<double>(rssKb) / 1024.0, "MB", "absolute",
                      benchfig::atMost(48));
    }
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    std::printf("load average at end: %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
    std::printf("service exit status %d\n", status);
    return 0;
}
