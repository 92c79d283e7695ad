#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/loop/EventThreads.h"
#include "core/loop/LoopHoldMeter.h"
#include "core/loop/LoopTaskQueue.h"
#include "support/EventLoopThread.h"
#include "support/LogCapture.h"
#include "support/Waits.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LogCapture;
using LoopThread = testsupport::EventLoopThread;


}  // namespace

TEST(LoopTaskQueue, PostedWorkRunsOnTheLoopThreadInOrder) {
    LoopThread loop;
    std::mutex mutex;
    std::vector<int> order;
    std::thread::id ranOn;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(loop.queue.post([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            ranOn = std::this_thread::get_id();
        }));
    }
    ASSERT_TRUE(loop.queue.postAndWait([] {}));  // everything before it has run
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(ranOn, loop.thread.get_id());
}

TEST(LoopTaskQueue, PostAndWaitFromManyThreadsAndFromTheLoopItself) {
    LoopThread loop;
    std::atomic<int> count{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 50; ++i) EXPECT_TRUE(loop.queue.postAndWait([&] { count.fetch_add(1); }));
        });
    }
    for (auto& p : posters) p.join();
    EXPECT_EQ(count.load(), 400);

    // On the loop thread the blocking form runs at once instead of deadlocking.
    bool inner = false;
    EXPECT_TRUE(loop.queue.postAndWait([&] { loop.queue.postAndWait([&] { inner = true; }); }));
    EXPECT_TRUE(inner);
}

TEST(LoopTaskQueue, WorkIsDroppedWhenNoLoopIsAttached) {
    CLoopTaskQueue queue;
    bool ran = false;
    EXPECT_FALSE(queue.post([&] { ran = true; }));
    EXPECT_FALSE(queue.postAndWait([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.droppedCount(), 2u);
}

TEST(LoopTaskQueue, DetachReleasesAWaiterWhoseWorkNeverRan) {
    ensureLibeventThreading();
    event_base* base = event_base_new();
    evthread_make_base_notifiable(base);
    CLoopTaskQueue queue;
    ASSERT_TRUE(queue.attach(base, std::thread::id()));  // its loop never runs
    bool ran = false;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = queue.postAndWait([&] { ran = true; }) ? 1 : 0; });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (queue.pendingCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    queue.detach();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.droppedCount(), 1u);
    event_base_free(base);
}

// A wake-up runs a slice of the queue, ended by its count or by its time,
// and the loop polls its sockets between slices: a socket event that comes
// while a thousand tasks wait is handled after the first slice.
TEST(LoopTaskQueue, ALargeBatchRunsInSlicesWithSocketEventsBetween) {
    struct Case {
        int stepUs;             // what each task moves the slice's clock
        size_t tasksPerSlice;   // what a slice then holds at most
    };
    for (const Case c : {Case{0, CLoopTaskQueue::kSliceTasks}, Case{500, 4}}) {
        SCOPED_TRACE(c.stepUs);
        std::atomic<int64_t> nowUs{0};
        LoopThread loop(SteadyClock([&] { return CLoopTaskQueue::Clock::time_point(std::chrono::microseconds(nowUs.load())); }));
        int pair[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        struct Seen {
            std::vector<int> order;  // task numbers; -1 the socket event
            std::vector<uint64_t> slice;
        } seen;  // written on the loop thread only
        std::atomic<bool> done{false};
        event* readable = event_new(
            loop.base, pair[0], EV_READ,
            [](int, short, void* arg) {
                auto* s = static_cast<Seen*>(arg);
                s->order.push_back(-1);
                s->slice.push_back(0);
            },
            &seen);
        ASSERT_EQ(event_add(readable, nullptr), 0);
        constexpr int kTasks = 1000;
        ASSERT_TRUE(loop.queue.post([&] {
            ASSERT_EQ(::write(pair[1], "x", 1), 1);  // the socket is readable from now on
            for (int i = 0; i < kTasks; ++i) {
                loop.queue.post([&, i] {
                    seen.order.push_back(i);
                    seen.slice.push_back(loop.queue.slicesRun());
                    nowUs += c.stepUs;
                    if (i == kTasks - 1) done = true;
                });
            }
        }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
        event_free(readable);
        ::close(pair[0]);
        ::close(pair[1]);

        ASSERT_EQ(seen.order.size(), static_cast<size_t>(kTasks + 1));
        size_t socketAt = 0;
        while (seen.order[socketAt] != -1) ++socketAt;
        // Only the first slice's tasks came before the socket event.
        ASSERT_GT(socketAt, 0u);
        ASSERT_LT(socketAt, static_cast<size_t>(kTasks));
        EXPECT_EQ(seen.slice[0], seen.slice[socketAt - 1]);
        EXPECT_GT(seen.slice[socketAt + 1], seen.slice[0]);
        // Every task in order, no slice beyond its bound, several wake-ups.
        std::map<uint64_t, size_t> perSlice;
        int expected = 0;
        for (size_t i = 0; i < seen.order.size(); ++i) {
            if (i == socketAt) continue;
            EXPECT_EQ(seen.order[i], expected++);
            ++perSlice[seen.slice[i]];
        }
        for (const auto& [slice, tasks] : perSlice) EXPECT_LE(tasks, c.tasksPerSlice) << slice;
        EXPECT_GE(perSlice.size(), kTasks / c.tasksPerSlice);
    }
}

// Work that posts more work than a slice runs (as the sockets' callbacks
// may while hosts flood the service): the slices grow while the backlog
// grows, so the queue drains instead of growing without bound, and they are
// small again once it has drained.
TEST(LoopTaskQueue, SlicesGrowWhilePostsOutrunThemAndShrinkOnceTheQueueDrains) {
    LoopThread loop(SteadyClock([] { return CLoopTaskQueue::Clock::time_point{}; }));  // the slices' clock stands still
    constexpr size_t kTotal = 8192;
    std::atomic<size_t> posted{0};
    std::atomic<size_t> ran{0};
    std::atomic<size_t> largestBound{0};
    std::function<void()> task = [&] {
        ran.fetch_add(1);
        largestBound = std::max(largestBound.load(), loop.queue.sliceTasks());
        // Each task posts two more until the total is reached.
        for (int i = 0; i < 2; ++i) {
            if (posted.fetch_add(1) < kTotal) {
                loop.queue.post(task);
            } else {
                posted.fetch_sub(1);
            }
        }
    };
    posted = 1;
    ASSERT_TRUE(loop.queue.post(task));
    ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load() == kTotal; }));
    // Fixed slices would have taken kTotal / kSliceTasks wake-ups.
    EXPECT_GT(largestBound.load(), CLoopTaskQueue::kSliceTasks);
    EXPECT_LT(loop.queue.slicesRun(), kTotal / CLoopTaskQueue::kSliceTasks / 2);

    // Drained: the bound is small again, and a batch posted now runs in
    // slices of it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return loop.queue.sliceTasks() == CLoopTaskQueue::kSliceTasks; }));
    const uint64_t before = loop.queue.slicesRun();
    std::atomic<size_t> batch{0};
    ASSERT_TRUE(loop.queue.post([&] {
        for (size_t i = 0; i < 4 * CLoopTaskQueue::kSliceTasks; ++i) loop.queue.post([&] { batch.fetch_add(1); });
    }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return batch.load() == 4 * CLoopTaskQueue::kSliceTasks; }));
    EXPECT_GE(loop.queue.slicesRun() - before, 4u);
}

TEST(LoopHoldMeter, CountsLongHoldsByWhatRanAndWritesAPeriodLineOnlyWhenOneWasLong) {
    CLoopHoldMeter meter;
    meter.record("TCP read", 1ms);
    EXPECT_EQ(meter.takePeriodLine().text, "");
    meter.record("TCP read", 6ms);
    meter.record("UDP frame", 60ms);
    meter.record("UDP frame", 7ms);
    const CLoopHoldMeter::SPeriodLine line = meter.takePeriodLine();
    EXPECT_EQ(line.text,
              "loop holds in the last minute: 3 callbacks, longest 60.0 ms (UDP frame); over 5 ms: TCP read 1, "
              "UDP frame 2; over 50 ms: UDP frame 1; longest CPU 60.0 ms (UDP frame); over 50 ms of CPU: UDP frame 1");
    EXPECT_TRUE(line.warning);  // 60 ms of CPU
    EXPECT_EQ(meter.takePeriodLine().text, "");  // a new period
    const CLoopHoldMeter::SFigures total = meter.total();
    EXPECT_EQ(total.callbacks, 4u);
    EXPECT_EQ(total.overLong, 3u);
    EXPECT_EQ(total.overVeryLong, 1u);
    EXPECT_EQ(total.longest, 60ms);
    EXPECT_EQ(total.longestWhat, "UDP frame");
}

// Posted work is timed under the name it was posted with; a scope inside
// another (work run inline) counts once, as its outer callback.
TEST(LoopHoldMeter, TheBoundThreadTimesEachPostedTaskByItsName) {
    ensureLibeventThreading();
    event_base* base = event_base_new();
    CLoopTaskQueue queue;
    ASSERT_TRUE(queue.attach(base, std::this_thread::get_id()));
    CLoopHoldMeter meter;
    CLoopHoldMeter::bindToThisThread(&meter);
    ASSERT_TRUE(queue.post([] {}, "UDP frame"));
    ASSERT_TRUE(queue.post([] { loophold::CScope inner("inner"); }));
    event_base_loop(base, EVLOOP_NONBLOCK);
    {
        loophold::CScope outer("TCP read");
        loophold::CScope inner("inner");
    }
    CLoopHoldMeter::bindToThisThread(nullptr);
    { loophold::CScope unbound("TCP read"); }
    queue.detach();
    event_base_free(base);
    const CLoopHoldMeter::SFigures total = meter.total();
    EXPECT_EQ(total.callbacks, 3u);
    ASSERT_EQ(total.kinds.size(), 3u);
    EXPECT_EQ(total.kinds[0].what, "UDP frame");
    EXPECT_EQ(total.kinds[1].what, CLoopTaskQueue::kPostedWork);
    EXPECT_EQ(total.kinds[2].what, "TCP read");
    EXPECT_EQ(total.kinds[2].callbacks, 1u);
}

// Wall time and the loop thread's CPU time are kept apart: an entry that
// waits (a descheduled thread looks the same) is long in wall time only, and
// only CPU time makes the minute's line a warning.
TEST(LoopHoldMeter, AnEntryThatWaitsCountsWallTimeNotCpuTime) {
    LoopThread loop;
    CLoopHoldMeter meter;
    ASSERT_TRUE(loop.queue.postAndWait([&] { CLoopHoldMeter::bindToThisThread(&meter); }));
    ASSERT_TRUE(loop.queue.post(
        [] {
            // Off the CPU for 100 ms: the thread's own sleep, never scaled.
            timespec left{0, 100'000'000};
            while (::nanosleep(&left, &left) != 0) {
            }
        },
        "sleeping task"));
    ASSERT_TRUE(loop.queue.postAndWait([] {}));
    const CLoopHoldMeter::SPeriodLine waited = meter.takePeriodLine();
    EXPECT_FALSE(waited.warning);
    EXPECT_NE(waited.text.find("over 50 ms: sleeping task 1; longest CPU"), std::string::npos) << waited.text;
    EXPECT_NE(waited.text.find("over 50 ms of CPU: none"), std::string::npos) << waited.text;

    ASSERT_TRUE(loop.queue.post(
        [] {
            const auto start = loophold::threadCpuTime();
            while (loophold::threadCpuTime() - start <= 2 * CLoopHoldMeter::kVeryLongHold) {
            }
        },
        "spinning task"));
    ASSERT_TRUE(loop.queue.postAndWait([] { CLoopHoldMeter::bindToThisThread(nullptr); }));
    const CLoopHoldMeter::SPeriodLine spun = meter.takePeriodLine();
    EXPECT_TRUE(spun.warning);
    EXPECT_NE(spun.text.find("over 50 ms of CPU: spinning task 1"), std::string::npos) << spun.text;

    const CLoopHoldMeter::SFigures total = meter.total();
    ASSERT_GE(total.kinds.size(), 2u);
    EXPECT_EQ(total.kinds[0].what, "sleeping task");
    EXPECT_EQ(total.kinds[0].overVeryLong, 1u);
    EXPECT_EQ(total.kinds[0].overVeryLongCpu, 0u);
    EXPECT_EQ(total.overVeryLongCpu, 1u);  // the spinning task's alone
    EXPECT_EQ(total.longestCpuWhat, "spinning task");
}
