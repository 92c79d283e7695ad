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
#include "core/mainloop/LoopWatchdog.h"
#include "core/links/UdpServer.h"
#include "support/LogCapture.h"
#include "support/Waits.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LogCapture;

// An event base run on its own thread, with a task queue attached.
class LoopThread {
public:
    explicit LoopThread(SteadyClock clock = SteadyClock()) {
        queue.setClock(std::move(clock));
        ensureLibeventThreading();
        base = event_base_new();
        evthread_make_base_notifiable(base);
        // A far timer keeps the loop alive while nothing else is pending.
        keepAlive = event_new(base, -1, EV_PERSIST, [](int, short, void*) {}, nullptr);
        timeval hour{3600, 0};
        event_add(keepAlive, &hour);
        thread = std::thread([this] {
            queue.attach(base, std::this_thread::get_id());
            attached = true;
            event_base_dispatch(base);
            queue.detach();
        });
        while (!attached.load()) std::this_thread::sleep_for(1ms);
    }
    ~LoopThread() {
        queue.post([this] { event_base_loopbreak(base); });
        thread.join();
        event_free(keepAlive);
        event_base_free(base);
    }

    event_base* base = nullptr;
    event* keepAlive = nullptr;
    CLoopTaskQueue queue;
    std::atomic<bool> attached{false};
    std::thread thread;
};

// The address of a port on this machine's loopback.
sockaddr_in loopbackTo(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    return to;
}

int udpClient(sockaddr_in* local) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(*local);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(local), &len);
    timeval timeout{5, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return sock;
}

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

namespace {

// The watchdog's clock, moved by the test.
struct WatchdogClock {
    std::atomic<int64_t> seconds{0};
    CLoopWatchdog::Clock::time_point now() const {
        return CLoopWatchdog::Clock::time_point(std::chrono::seconds(seconds.load()));
    }
};

// Waits until the watchdog has looked twice more (it has seen what the loop
// does now).
void letTheWatchdogLook(const CLoopWatchdog& watchdog) {
    const uint64_t seen = watchdog.checks();
    ASSERT_TRUE(testsupport::waitUntil([&] { return watchdog.checks() >= seen + 2; }));
}

}  // namespace

// A loop held by a posted task that waits on the test's latch: the watchdog
// names the entry once for the hold, however long it lasts; a new hold is a
// new line.
TEST(LoopWatchdog, NamesTheEntryOfAHeldLoopOncePerHold) {
    LoopThread loop;
    CLoopHoldMeter meter;
    ASSERT_TRUE(loop.queue.postAndWait([&] { CLoopHoldMeter::bindToThisThread(&meter); }));
    LogCapture log;
    WatchdogClock clock;
    CLoopWatchdog::SEnv env;
    env.clock = SteadyClock([&clock] { return clock.now(); });
    env.pollEvery = 1ms;
    std::atomic<int> ended{0};
    env.endProcess = [&ended](const std::string&) { ended.fetch_add(1); };
    CLoopWatchdog watchdog(meter, env);
    ASSERT_TRUE(watchdog.start());

    for (const char* hold : {"first hold", "second hold"}) {
        SCOPED_TRACE(hold);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> entered{false};
        ASSERT_TRUE(loop.queue.post(
            [&entered, released] {
                entered = true;
                released.wait();
            },
            hold));
        ASSERT_TRUE(testsupport::waitUntil([&] { return entered.load(); }));
        letTheWatchdogLook(watchdog);
        const uint64_t reportsBefore = watchdog.stuckReports();
        clock.seconds += CLoopWatchdog::kStuckAfter.count() - 1;
        letTheWatchdogLook(watchdog);
        EXPECT_EQ(watchdog.stuckReports(), reportsBefore);  // not yet
        clock.seconds += 1;
        ASSERT_TRUE(testsupport::waitUntil([&] { return watchdog.stuckReports() == reportsBefore + 1; }));
        clock.seconds += 100;
        letTheWatchdogLook(watchdog);
        EXPECT_EQ(watchdog.stuckReports(), reportsBefore + 1);  // once for the hold
        const std::string line = std::string("loop watchdog: the loop has not turned for 5 s; it is running ") + hold;
        EXPECT_TRUE(testsupport::waitUntil([&] { return log.count(line) >= 1; }));
        letTheWatchdogLook(watchdog);
        EXPECT_EQ(log.count(line), 1u);
        release.set_value();
        ASSERT_TRUE(loop.queue.postAndWait([] {}));
    }
    ASSERT_TRUE(loop.queue.postAndWait([] { CLoopHoldMeter::bindToThisThread(nullptr); }));
    EXPECT_EQ(log.count("loop watchdog"), 2u);
    EXPECT_EQ(ended.load(), 0);  // no stop was asked
}

// A SIGTERM the stuck loop cannot take: the watchdog writes the line (what
// the loop runs, the saves left unwritten) and ends the process with a
// status that is not a clean stop's.
TEST(LoopWatchdogDeathTest, AStopWhileTheLoopIsStuckEndsTheProcessNamingTheUnwrittenSaves) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CLoopHoldMeter meter;
            CLoopHoldMeter::bindToThisThread(&meter);
            loophold::CScope hold("TCP read");
            loophold::noteDetail("host command 0x001C01");
            CLoopWatchdog::SEnv env;
            // Each look a second later: the product's bounds pass in a few looks.
            auto seconds = std::make_shared<std::atomic<int64_t>>(0);
            env.clock = SteadyClock([seconds] { return CLoopWatchdog::Clock::time_point(std::chrono::seconds(seconds->fetch_add(1))); });
            env.pollEvery = 1ms;
            env.pendingSaves = [] { return std::string("basic, input board slot 3"); };
            env.endProcess = [](const std::string& line) {
                std::fprintf(stderr, "%s\n", line.c_str());
                CLoopWatchdog::endStuckProcess(line);
            };
            loopstop::installStopSignals(-1);
            auto* watchdog = new CLoopWatchdog(meter, env);  // lives until the process ends
            if (!watchdog->start()) std::exit(1);
            std::raise(SIGTERM);
            for (;;) ::pause();  // the stuck loop
        },
        ::testing::ExitedWithCode(CLoopWatchdog::kStuckExitStatus),
        "SIGTERM not taken: the loop is stuck in TCP read: host command 0x001C01; ending the process \\(status 70\\) "
        "without the clean stop; saves not written: basic, input board slot 3");
}

TEST(UdpServer, DatagramBecomesAHostFrameWrapper) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(4000);
    ::inet_pton(AF_INET, "10.0.0.5", &from.sin_addr);
    std::vector<uint8_t> bytes(20, 0xAB);
    auto frame = CUdpServer::makeFrameWrapper(bytes.data(), 20, 17, from);
    EXPECT_EQ(frame->channelType, FrameChannelType_HTA_LAN);
    EXPECT_EQ(frame->route.fd, 17);
    EXPECT_EQ(frame->bufferSize, 20);
    EXPECT_EQ(std::memcmp(frame->data, bytes.data(), 20), 0);
    EXPECT_EQ(frame->info.size(), 36u);
    const sockaddr_in peer = CUdpServer::addressOf(frame->route);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(ntohs(peer.sin_port), 4000);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    EXPECT_STREQ(text, "10.0.0.5");
}

namespace {

class RecordingUdpServer : public CUdpServer {
public:
    using CUdpServer::CUdpServer;
    ~RecordingUdpServer() override { stop(); }

    void udpMessageReceived(const uint8_t* data, int length, int sock, const sockaddr_in* from) override {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(makeFrameWrapper(data, length, sock, *from));
    }
    std::vector<std::shared_ptr<_stFrameWrapper>> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<_stFrameWrapper>> frames;
};

}  // namespace

TEST(UdpServer, ReceivesAndAnswersTheSenderAndMovesUpWhenThePortIsTaken) {
    RecordingUdpServer first(0);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitUntilBound(10000));
    const int taken = first.boundPort();

    RecordingUdpServer second(taken);  // the port is taken: the next one up
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitUntilBound(10000));
    EXPECT_GT(second.boundPort(), taken);

    sockaddr_in local{};
    const int client = udpClient(&local);
    sockaddr_in to = loopbackTo(taken);
    const uint8_t request[] = {0x55, 0xAA, 1, 2, 3};
    ASSERT_EQ(::sendto(client, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 5);
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.received().size() == 1; }));
    auto frame = first.received()[0];
    EXPECT_TRUE(first.isOwnSocket(static_cast<int>(frame->route.fd)));
    EXPECT_FALSE(second.isOwnSocket(static_cast<int>(frame->route.fd)));

    // The answer goes back to the sender's address.
    auto answer = std::make_shared<_stFrameWrapper>(true);
    answer->route = frame->route;
    const uint8_t reply[] = {9, 8, 7};
    answer->setData(reply, sizeof(reply));
    first.sendDataToHost(answer);
    uint8_t got[16] = {};
    EXPECT_EQ(::recv(client, got, sizeof(got), 0), 3);
    EXPECT_EQ(got[0], 9);
    ::close(client);
    first.stop();
    EXPECT_FALSE(first.isOwnSocket(static_cast<int>(frame->route.fd)));
}

// Once the server has let its socket go, an answer still addressed to that
// descriptor goes nowhere, even when the number now belongs to another socket.
TEST(UdpServer, AnAnswerAfterStopNeverReachesTheSocketThatReusedTheNumber) {
    RecordingUdpServer server(0);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitUntilBound(10000));
    sockaddr_in hostAddr{};
    const int host = udpClient(&hostAddr);
    sockaddr_in to = loopbackTo(server.boundPort());
    const uint8_t request[] = {0x55, 0xAA, 1};
    ASSERT_EQ(::sendto(host, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 3);
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.received().size() == 1; }));
    const auto frame = server.received()[0];

    server.stop();
    EXPECT_FALSE(server.isOwnSocket(static_cast<int>(frame->route.fd)));
    // Another socket opens and gets the server's old number.
    sockaddr_in otherAddr{};
    int reused = udpClient(&otherAddr);
    if (reused != static_cast<int>(frame->route.fd)) {
        ASSERT_EQ(::dup2(reused, static_cast<int>(frame->route.fd)), static_cast<int>(frame->route.fd));
        ::close(reused);
        reused = static_cast<int>(frame->route.fd);
    }

    auto answer = std::make_shared<_stFrameWrapper>(true);
    answer->route = frame->route;
    const uint8_t reply[] = {9};
    answer->setData(reply, sizeof(reply));
    server.sendDataToHost(answer);
    // Loopback delivers before sendto returns, so a datagram would be here now.
    uint8_t got[4] = {};
    EXPECT_EQ(::recv(host, got, sizeof(got), MSG_DONTWAIT), -1);
    ::close(reused);
    ::close(host);
}

TEST(UdpServer, WithoutARunningMainLoopTheFrameIsDropped) {
    LogCapture log;
    CUdpServer server(0);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitUntilBound(10000));
    sockaddr_in local{};
    const int client = udpClient(&local);
    sockaddr_in to = loopbackTo(server.boundPort());
    const uint8_t request[20] = {};
    ASSERT_EQ(::sendto(client, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 20);
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("main loop not running, frame dropped"); }));
    EXPECT_TRUE(log.contains("CUdpServer udpReadCallback  rcv: len=20, ip=127.0.0.1"));
    EXPECT_TRUE(log.contains("CUdpServer/udpMessageReceived 20"));
    ::close(client);
}

TEST(UdpServer, DatagramsAndTheirAnswersLogAtDebugLevelOnly) {
    LogCapture log;
    std::mutex mutex;
    std::vector<std::shared_ptr<_stFrameWrapper>> routed;
    CUdpServer server(0);
    server.setDelivery(
        [](std::function<void()> work) {
            work();
            return true;
        },
        [&](const std::shared_ptr<_stFrameWrapper>& frame) {
            std::lock_guard<std::mutex> lock(mutex);
            routed.push_back(frame);
        });
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitUntilBound(10000));
    sockaddr_in local{};
    const int client = udpClient(&local);
    sockaddr_in to = loopbackTo(server.boundPort());
    constexpr size_t kDatagrams = 50;
    const uint8_t request[20] = {};
    for (size_t i = 0; i < kDatagrams; ++i) {
        ASSERT_EQ(::sendto(client, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 20);
        ASSERT_TRUE(testsupport::waitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return routed.size() == i + 1;
        }));
        std::lock_guard<std::mutex> lock(mutex);
        server.sendDataToHost(routed.back());
    }
    uint8_t got[32];
    for (size_t i = 0; i < kDatagrams; ++i) ASSERT_EQ(::recv(client, got, sizeof(got), 0), 20);
    // A flood leaves the log's history in place: nothing per datagram at info.
    for (const char* line : {"udpReadCallback", "udpMessageReceived", "sendto res"}) {
        EXPECT_GE(log.count(line), kDatagrams) << line;
        EXPECT_EQ(log.countAtInfoOrAbove(line), 0u) << line;
    }
    ::close(client);
}

TEST(UdpServer, StopBeforeTheLoopRunsDoesNotHang) {
    for (int i = 0; i < 20; ++i) {
        CUdpServer server(0);
        ASSERT_TRUE(server.start());
        server.stop();
    }
}
