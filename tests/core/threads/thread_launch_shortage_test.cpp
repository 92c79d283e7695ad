// Out of descriptors or threads, the piece of work that needed one is given
// up or tried again; the process goes on.

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/threads/BaseThread.h"
#include "core/loop/EventThreads.h"
#include "core/threads/ThreadLaunch.h"
#include "core/workers/ThreadPool.h"
#include "core/threads/TimerThread.h"
#include "core/links/UdpServer.h"

namespace {

// Lowers the descriptor limit, fills the table but for two and asks for a
// base: 0 when none is made.
int eventBaseWithTwoDescriptorsLeft() {
    const rlimit limit{128, 128};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    std::vector<int> held;
    for (int fd = ::eventfd(0, EFD_CLOEXEC); fd >= 0; fd = ::eventfd(0, EFD_CLOEXEC)) held.push_back(fd);
    // Room for the backend, not for the signal pair as well.
    for (int i = 0; i < 2 && !held.empty(); ++i) {
        ::close(held.back());
        held.pop_back();
    }
    return newNotifiableEventBase() == nullptr ? 0 : 2;
}

class ShortageTimer : public CTimerThread {
public:
    using CTimerThread::CTimerThread;
    ~ShortageTimer() override { stopThread(); }
    void timerEvent(int32_t) override {}
};

}  // namespace

// libevent ends the process when it runs out of descriptors half-way through
// a base (its signal pair); a base is not even tried without room for it.
TEST(Shortage, AnEventBaseWithoutRoomIsRefusedAndTheProcessGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(eventBaseWithTwoDescriptorsLeft()), ::testing::ExitedWithCode(0), "");
}

// Each piece started once with no thread to spare (it does not run, the
// process goes on), then again with one.
TEST(Shortage, ThreadsThatCannotStartCostTheirPieceOfWorkOnly) {
    struct ClearFailures {
        ~ClearFailures() { threadlaunch::failNext(0); }
    } clear;
    using Starts = std::pair<bool, bool>;
    const std::pair<const char*, std::function<Starts()>> pieces[] = {
        {"loop thread",
         [] {
             CBaseThread thread(nullptr, nullptr, "shortageThread");
             threadlaunch::failNext(1);
             thread.start();
             const bool first = thread.isRunning();
             thread.start();
             const bool second = thread.isRunning();
             thread.stop();
             return Starts{first, second};
         }},
        {"timer thread",
         [] {
             ShortageTimer timer("shortageTimer");
             threadlaunch::failNext(1);
             const bool first = timer.startThread();
             const bool second = timer.startThread();
             timer.stopThread();
             return Starts{first, second};
         }},
        {"UDP server",
         [] {
             CUdpServer udp(0);
             threadlaunch::failNext(1);
             const bool first = udp.start() || udp.started();
             const bool second = udp.start() && udp.started();
             udp.stop();
             return Starts{first, second};
         }},
        {"worker pool",
         [] {
             threadlaunch::failNext(1);
             ThreadPool pool(1);
             const bool first = pool.size() > 0;
             platform::Future<int> done = pool.enqueue([] { return 7; });
             return Starts{first, done.get() == 7};
         }},
    };
    for (const auto& [piece, startTwice] : pieces) EXPECT_EQ(startTwice(), Starts(false, true)) << piece;

    // A pool that still cannot start a thread refuses the task.
    threadlaunch::failNext(2);
    ThreadPool pool(1);
    EXPECT_THROW(pool.enqueue([] {}), std::runtime_error);
}
