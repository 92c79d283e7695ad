// Queuing a job never waits for a worker: the loop posts jobs to the pool,
// and a worker the scheduler left standing (here: held in a signal handler)
// must not hold the poster.

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/ThreadName.h"
#include "core/workers/ThreadPool.h"
#include "support/Waits.h"

namespace {

std::atomic<bool> g_frozen{false};
std::atomic<bool> g_thaw{false};

// Stands for a descheduled thread: it stays wherever the signal found it.
void holdStill(int) {
    g_frozen.store(true);
    const timespec pause{0, 1000000};
    while (!g_thaw.load()) nanosleep(&pause, nullptr);
}

// The ids of this process's threads whose name is `name`.
std::vector<pid_t> threadsNamed(const std::string& name) {
    std::vector<pid_t> ids;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) ids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    ::closedir(dir);
    return ids;
}

// The scheduler state letter of one of this process's threads ('S': asleep).
char stateOf(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

}  // namespace

// One worker is woken for a job but stands still before it takes it; the
// other finishes its job and goes back to sleep. The next job is queued at
// once: a condition variable's signal waited here until the first worker
// ran again.
TEST(ThreadPoolWake, QueuingAJobNeverWaitsForAWorkerThatWasWokenButStandsStill) {
    struct sigaction hold{};
    hold.sa_handler = &holdStill;
    sigemptyset(&hold.sa_mask);
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGUSR2, &hold, &previous), 0);
    g_frozen = false;
    g_thaw = false;
    {
        ThreadPool pool(2);
        ASSERT_TRUE(testsupport::waitUntil([] { return threadsNamed("ThreadPool").size() == 2; }));
        // One worker is busy until the gate opens.
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        std::atomic<pid_t> busy{0};
        std::atomic<int> ran{0};
        ASSERT_TRUE(pool.tryEnqueue([&] {
            setThreadName("PoolBusy");
            busy = static_cast<pid_t>(::syscall(SYS_gettid));
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return open; });
            setThreadName("ThreadPool");
        }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return busy.load() != 0; }));
        // The idle one stands still where it sleeps.
        const std::vector<pid_t> idle = threadsNamed("ThreadPool");
        ASSERT_EQ(idle.size(), 1u);
        ASSERT_TRUE(testsupport::waitUntil([&] { return stateOf(idle[0]) == 'S'; }));
        ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), idle[0], SIGUSR2), 0);
        ASSERT_TRUE(testsupport::waitUntil([] { return g_frozen.load(); }));
        // A job wakes it (it does not run); the busy worker then takes that
        // job itself and goes back to sleep.
        ASSERT_TRUE(pool.tryEnqueue([&] { ran.fetch_add(1); }));
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
        ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load() == 1; }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return stateOf(busy.load()) == 'S'; }));

        // The next job is queued while the first worker still stands still.
        std::atomic<bool> queued{false};
        std::thread poster([&] {
            pool.tryEnqueue([&] { ran.fetch_add(1); });
            queued = true;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return queued.load(); }));
        g_thaw = true;
        poster.join();
        EXPECT_TRUE(testsupport::waitUntil([&] { return ran.load() == 2; }));
    }
    ::sigaction(SIGUSR2, &previous, nullptr);
}
