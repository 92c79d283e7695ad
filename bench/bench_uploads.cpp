// Wake-ups of the idle upload thread beside a thread in the same run that
// waits on a condition variable with nothing to do: while the device is not
// ready (a block queued, the gate closed) and while it is ready without
// changes. Prints wake-ups per second of each.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/ActiveUploadDataThread.h"

#include "BenchFigures.h"
#include "support/ProcessModel.h"

namespace {

// Voluntary context switches of the thread whose name starts with `prefix`
// (or of the thread `tid`), from /proc: the kernel's count of its sleeps,
// independent of the thread's own counters.
uint64_t switchesOfTask(const std::string& task) {
    std::ifstream in("/proc/self/task/" + task + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(24));
    }
    return 0;
}

std::string taskNamed(const std::string& prefix) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0) return entry.path().filename().string();
    }
    return {};
}

// The reference: a thread that waits on its condition variable until stopped.
class CConditionThread {
public:
    CConditionThread()
        : m_thread([this] {
              m_tid = static_cast<long>(syscall(SYS_gettid));
              std::unique_lock<std::mutex> lock(m_mutex);
              while (!m_stop) {
                  m_cv.wait(lock);
                  ++m_wakeUps;
              }
          }) {}
    ~CConditionThread() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    uint64_t wakeUps() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wakeUps;
    }
    std::string task() const { return std::to_string(m_tid.load()); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    uint64_t m_wakeUps = 0;
    std::atomic<long> m_tid{0};
    std::thread m_thread;
};

struct SPhase {
    std::string phase;
    double uploadWakes;
    double uploadSleeps;
    double referenceWakes;
    double referenceSleeps;
};
std::vector<SPhase>& phases() {
    static std::vector<SPhase> all;
    return all;
}

void measure(const char* phase, bool ready, double seconds) {
    std::atomic<bool> readyFlag{ready};
    SUploadEnv env;
    env.model = &testsupport::processModel();
    env.isReady = [&] { return readyFlag.load(); };
    CActiveUploadDataThread uploads(env);
    uploads.start();
    if (!ready) uploads.requestUpload(SUploadRequest{EUploadKind::Blocks, {0x0061}});  // held at the gate
    CConditionThread reference;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both asleep
    const std::string uploadTask = taskNamed("CActiveUpload");
    const std::string refTask = reference.task();
    if (uploadTask.empty() || refTask == "0") std::printf("thread not found in /proc\n");
    const uint64_t uploadStart = uploads.wakeUps();
    const uint64_t refStart = reference.wakeUps();
    const uint64_t uploadSwitches = switchesOfTask(uploadTask);
    const uint64_t refSwitches = switchesOfTask(refTask);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double up = static_cast<double>(uploads.wakeUps() - uploadStart) / seconds;
    const double ref = static_cast<double>(reference.wakeUps() - refStart) / seconds;
    const double upK = static_cast<double>(switchesOfTask(uploadTask) - uploadSwitches) / seconds;
    const double refK = static_cast<double>(switchesOfTask(refTask) - refSwitches) / seconds;
    phases().push_back({phase, up, upK, ref, refK});
    uploads.stop();
}

void BM_IdleWakeUps(benchmark::State& state) {
    for (auto _ : state) {
        phases().clear();
        measure("not ready, a block queued", false, 2.0);
        measure("ready, no changes", true, 2.0);
    }
}
BENCHMARK(BM_IdleWakeUps)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // The process model the code measured still reads by its old names.
    testsupport::processModel();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The reference: a thread waiting on a condition variable that nothing
    // signals, in the same window; both should sleep through it.
    benchfig::Figures figures("bench_uploads");
    for (const SPhase& p : phases()) {
        char against[160];
        std::snprintf(against, sizeof against,
                      "absolute (kernel sleeps %.2f/s; a condition-variable thread alone, the reference: %.2f "
                      "wake-ups/s, %.2f sleeps/s)",
                      p.uploadSleeps, p.referenceWakes, p.referenceSleeps);
        figures.value("upload thread wake-ups, " + p.phase, p.uploadWakes, "wake-ups/s", against);
    }
    return 0;
}
