// Wake-ups of the preset-cycling thread: paused, and cycling two presets of
// 1 s each, for BENCH_CYCLING_SECONDS (default 10) each. The reference,
// measured in the same windows, is a thread waiting on a condition variable
// with a 1 s timeout (the least a thread with a one-second duty can cost).
// Wake-ups are the thread's voluntary context switches. The model's side of
// each step is a stand-in that answers at once.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "jobs/LoadPresetSceneCyclicallyThread.h"
#include "jobs/PresetCyclingStep.h"

#include "BenchFigures.h"

namespace {

// Count of times the thread gave up the CPU of its own accord since it started, read from the
// kernel's status file. The total only grows, so callers take the difference of two readings.
// Returns 0 when the file or the line is absent.
uint64_t voluntarySwitches(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    std::string line;
    while (std::getline(in, line)) {
        // Matching at position 0 matters: the file also has a "nonvoluntary_ctxt_switches:" line,
        // which contains this key further in. stoull skips the tab before the number.
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

// A snapshot of the kernel ids of this process's threads; main compares two of them to find a
// thread that doesn't report its own id.
std::set<long> taskIds() {
    std::set<long> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stol(entry.path().filename().string()));
    return ids;
}

// One group cycling presets 1 and 2, one second each; no pictures.
class CStandInStep : public IPresetCyclingStep {
public:
    std::vector<SCyclingGroupInfo> groups() override {
        return {{0, {{1, {{1, 1, true}, {2, 1, true}}}}}};
    }
    SCyclingStepResult load(const SCyclingStepRequest& request) override {
        SCyclingStepResult r;
        r.found = true;
        r.position = presetcycling::nextPosition({true, true}, request.position);
        // Positions count from 0 and preset ids from 1: position 0 is preset 1, position 1 is
        // preset 2.
        r.presetId = static_cast<uint16_t>(r.position + 1);
        r.interval = 1;
        r.loaded = true;
        return r;
    }
    void finish(const SCyclingStepRequest&, const SCyclingStepResult&) override { ++steps; }

    // Atomic because main reads it while the cycling thread is still running.
    std::atomic<uint64_t> steps{0};
};

// A thread that waits on a condition variable with a 1 s timeout, forever.
class CReferenceThread {
public:
    // Returns only once run() has stored its id, so tid() can read m_tid without the lock: it
    // isn't written again.
    CReferenceThread() : m_thread([this] { run(); }) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_tid != 0; });
    }
    ~CReferenceThread() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the mutex so the change can't fall between run()'s test of m_stop and its
            // wait, which would miss the notify and delay the join by up to a second.
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    long tid() const { return m_tid; }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The kernel's id, which names the entry under /proc/self/task; std::thread::id would not
        // serve there.
        m_tid = static_cast<long>(::syscall(SYS_gettid));
        m_cv.notify_all();
        while (!m_stop) m_cv.wait_for(lock, std::chrono::seconds(1));
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    long m_tid = 0;
    // Declared last so that the mutex, condition variable and flags exist before the thread starts
    // using them.
    std::thread m_thread;
};

struct Window {
    double seconds;
    double cyclingWakes;
    double referenceWakes;
};

// Samples both threads over one shared window, so machine load touches both alike. Rates divide by
// the time measured, not the time asked for: 10 switches in 10.0 s give 1.0 a second.
Window measure(long cyclingTid, long referenceTid, int seconds) {
    const uint64_t c0 = voluntarySwitches(cyclingTid);
    const uint64_t r0 = voluntarySwitches(referenceTid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {elapsed, static_cast<double>(voluntarySwitches(cyclingTid) - c0) / elapsed,
            static_cast<double>(voluntarySwitches(referenceTid) - r0) / elapsed};
}

}  // namespace

int main() {
    const char* env = std::getenv("BENCH_CYCLING_SECONDS");
    // Unset, non-numeric, zero or negative text gives 10; "2.5" gives 2. Two windows of this
    // length are run.
    const int seconds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 10;

    CStandInStep step;
    CReferenceThread reference;

    // Taken after the reference thread exists, so its id is excluded, and before the cycling
    // thread starts. No other thread may be started until the search below ends, or it could be
    // mistaken for the cycling one.
    const std::set<long> before = taskIds();
    CLoadPresetSceneCyclicallyThread thread(SteadyClock(), &step);
    thread.start();
    long cyclingTid = 0;
    while (cyclingTid == 0) {
        for (long id : taskIds())
            if (before.count(id) == 0) cyclingTid = id;
    }

    // Must come before resume(), as this window is the paused case.
    const Window paused = measure(cyclingTid, reference.tid(), seconds);
    thread.resume();
    // Read after resume(), so the step rate leaves out steps finished earlier.
    const uint64_t steps0 = step.steps.load();
    const Window cycling = measure(cyclingTid, reference.tid(), seconds);
    const double stepRate = static_cast<double>(step.steps.load() - steps0) / cycling.seconds;
    thread.stop();

    std::printf("table: wake-ups per second as measured; the reference is a thread in this process waiting on a "
                "condition variable with a 1 s timeout\n");
    std::printf("%-40s %12s %16s\n", "window", "cycling/s", "cv 1 s timeout/s");
    std::printf("%-40s %12.2f %16.2f\n", "paused", paused.cyclingWakes, paused.referenceWakes);
    std::printf("%-40s %12.2f %16.2f\n", "cycling two presets of 1 s", cycling.cyclingWakes, cycling.referenceWakes);
    std::printf("turns of the cycling thread's body in all: %llu\n", static_cast<unsigned long long>(thread.turnCount()));
    // No figure below passes a target, so each prints as [info]. The closing count comes from the
    // destructor when main returns.
    benchfig::Figures figures("bench_cycling");
    // A reference rate of 0 would divide by zero, so the ratio is left out.
    if (paused.referenceWakes > 0)
        figures.ratio("cycling thread wake-ups while paused", paused.cyclingWakes / paused.referenceWakes,
                      "the wake-ups of a thread waiting with a 1 s timeout (reference)");
    if (cycling.referenceWakes > 0)
        figures.ratio("cycling thread wake-ups while cycling two presets of 1 s",
                      cycling.cyclingWakes / cycling.referenceWakes,
                      "the wake-ups of a thread waiting with a 1 s timeout (reference)");
    figures.value("preset steps while cycling two presets of 1 s", stepRate, "steps/s",
                  "absolute (presets of 1 s: one step a second)");
    return 0;
}
