// Wake-ups of the idle upload thread beside a thread in the same run that
// waits on a condition variable with nothing to do: while the device is not
// ready (a block queued, the gate closed) and while it is ready without
// changes. Prints wake-ups per second of each.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "protocol/ActiveUploadDataThread.h"

namespace {

// The reference: a thread that waits on its condition variable until stopped.
class CConditionThread {
public:
    CConditionThread()
        : m_thread([this] {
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

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    uint64_t m_wakeUps = 0;
    std::thread m_thread;
};

void measure(const char* phase, bool ready, double seconds) {
    std::atomic<bool> readyFlag{ready};
    SUploadEnv env;
    env.isReady = [&] { return readyFlag.load(); };
    CActiveUploadDataThread uploads(env);
    uploads.start();
    if (!ready) uploads.uploadProtocolBlocks({0x0061});  // held at the gate
    CConditionThread reference;
    const uint64_t uploadStart = uploads.wakeUps();
    const uint64_t refStart = reference.wakeUps();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double up = static_cast<double>(uploads.wakeUps() - uploadStart) / seconds;
    const double ref = static_cast<double>(reference.wakeUps() - refStart) / seconds;
    std::printf("%-28s upload thread %.2f wake-ups/s, condition-variable thread %.2f wake-ups/s\n", phase, up, ref);
    uploads.stop();
}

void BM_IdleWakeUps(benchmark::State& state) {
    for (auto _ : state) {
        measure("not ready, block queued:", false, 2.0);
        measure("ready, no changes:", true, 2.0);
    }
}
BENCHMARK(BM_IdleWakeUps)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
