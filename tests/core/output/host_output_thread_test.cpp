// The host output thread's queue by route: an answer for a route with
// nothing queued waits at most one element per busy route, a gone route's
// answers are dropped in one step, and the answers over all routes are
// bounded.

#include <gtest/gtest.h>

#include "support/Waits.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/output/HostOutputThread.h"
#include "core/workers/ThreadPool.h"
#include "core/workers/WorkerManager.h"
#include "support/FakeCoreServices.h"

namespace {

constexpr uint8_t kGateTag = 0xEE;

FrameWrapperPtr answerOn(uint8_t route, uint8_t tag) {
    auto w = std::make_shared<_stFrameWrapper>(true);
    w->setData(&tag, 1);
    w->channelType = FrameChannelType_ATH_LAN;
    w->route.serial = route;
    return w;
}

OutputFramePtr rawOn(uint8_t route, uint8_t tag) { return std::make_shared<COutputRawFrame>(answerOn(route, tag)); }

// Records the routes and tags sent; the gate answer holds the sender until
// opened, so that a test can fill the queue first.
class RouteRecorder {
public:
    explicit RouteRecorder(CHostOutputThread& thread) {
        thread.setSender([this](const FrameWrapperPtr& w) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (w->data[0] == kGateTag) {
                m_atGate = true;
                m_cv.notify_all();
                m_cv.wait(lock, [this] { return m_open; });
            }
            m_sent.emplace_back(static_cast<uint8_t>(w->route.serial), w->data[0]);
            if (onSent) onSent(m_sent.size());
            m_cv.notify_all();
        });
    }
    // Sends the gate from a thread of its own (the idle thread lets its
    // producer send it) and returns once the sender holds it.
    void closeGate(CHostOutputThread& thread) {
        m_gateThread = std::thread([&thread] { thread.setOutputFrame(rawOn(0xFF, kGateTag)); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_atGate; });
    }
    void openGate() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
        m_gateThread.join();
    }
    // Waited for while the sends keep coming (a loaded machine sends
    // slowly): false once none has come within the event wait.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const size_t before = m_sent.size();
            if (before >= n) return true;
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(testsupport::kEventWaitMs),
                               [&] { return m_sent.size() != before; })) {
                return false;
            }
        }
    }
    std::vector<std::pair<uint8_t, uint8_t>> sent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    // Called on the output thread with the count sent, the lock held.
    std::function<void(size_t)> onSent;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_atGate = false;
    bool m_open = false;
    std::thread m_gateThread;
    std::vector<std::pair<uint8_t, uint8_t>> m_sent;
};

struct HostThreadStop {
    CHostOutputThread& thread;
    ~HostThreadStop() { thread.stop(); }
};

}  // namespace

TEST(HostOutputThread, AnAnswerForAnIdleRouteWaitsAtMostOneElementPerBusyRoute) {
    testsupport::FakeCoreServices core;
    for (uint8_t busy : {1, 3, 10, 30}) {
        SCOPED_TRACE(static_cast<int>(busy));
        CHostOutputThread thread;
        RouteRecorder recorder(thread);
        thread.start();
        HostThreadStop stop{thread};
        recorder.closeGate(thread);
        constexpr uint8_t kEach = 20;
        for (uint8_t i = 0; i < kEach; ++i) {
            for (uint8_t route = 1; route <= busy; ++route) thread.setOutputFrame(rawOn(route, i));
        }
        // Another host's answer, queued once the busy ones are under way.
        constexpr uint8_t kIdleRoute = 200;
        size_t queuedAt = 0;
        recorder.onSent = [&](size_t count) {
            if (count != 5) return;
            queuedAt = count;
            thread.setOutputFrame(rawOn(kIdleRoute, 0x77));
        };
        recorder.openGate();
        const size_t total = 1 + static_cast<size_t>(busy) * kEach + 1;
        ASSERT_TRUE(recorder.waitFor(total));
        const auto sent = recorder.sent();
        const auto at = std::find(sent.begin(), sent.end(), std::make_pair(kIdleRoute, uint8_t{0x77}));
        ASSERT_NE(at, sent.end());
        EXPECT_LE(static_cast<size_t>(at - sent.begin()) + 1 - queuedAt, static_cast<size_t>(busy) + 1);
        // Each route's own answers leave in the order they were queued.
        for (uint8_t route = 1; route <= busy; ++route) {
            uint8_t expected = 0;
            for (const auto& [r, tag] : sent) {
                if (r == route) {
                    EXPECT_EQ(tag, expected++);
                }
            }
            EXPECT_EQ(expected, kEach);
        }
    }
}

// Many connections from one address cost another host no more than one:
// answers take turns by source address first, then by route.
TEST(HostOutputThread, AnAnswerForAnotherSourceWaitsAtMostOneElementPerBusySource) {
    testsupport::FakeCoreServices core;
    CHostOutputThread thread;
    // Routes 1..28 are connections of one address (7 per source for 4
    // sources); route 200 is a host of its own.
    thread.setSourceOf([](const SFrameRoute& route) -> uint32_t {
        return route.serial == 200 ? 99u : static_cast<uint32_t>(1 + (route.serial - 1) / 7);
    });
    RouteRecorder recorder(thread);
    thread.start();
    HostThreadStop stop{thread};
    recorder.closeGate(thread);
    constexpr uint8_t kRoutes = 28;
    constexpr uint8_t kEach = 10;
    for (uint8_t i = 0; i < kEach; ++i) {
        for (uint8_t route = 1; route <= kRoutes; ++route) thread.setOutputFrame(rawOn(route, i));
    }
    constexpr uint8_t kOtherRoute = 200;
    size_t queuedAt = 0;
    recorder.onSent = [&](size_t count) {
        if (count != 5) return;
        queuedAt = count;
        thread.setOutputFrame(rawOn(kOtherRoute, 0x77));
    };
    recorder.openGate();
    const size_t total = 1 + static_cast<size_t>(kRoutes) * kEach + 1;
    ASSERT_TRUE(recorder.waitFor(total));
    const auto sent = recorder.sent();
    const auto at = std::find(sent.begin(), sent.end(), std::make_pair(kOtherRoute, uint8_t{0x77}));
    ASSERT_NE(at, sent.end());
    constexpr size_t kBusySources = 4;
    EXPECT_LE(static_cast<size_t>(at - sent.begin()) + 1 - queuedAt, kBusySources + 1);
    // The first round of the batch takes one element of each source, and
    // each source's connections take turns within it.
    ASSERT_GE(sent.size(), 1u + 2 * kBusySources);
    for (size_t i = 0; i < kBusySources; ++i) {
        EXPECT_EQ(sent[1 + i].first, 1 + 7 * i) << i;
        EXPECT_EQ(sent[1 + kBusySources + i].first, 2 + 7 * i) << i;
    }
    for (uint8_t route = 1; route <= kRoutes; ++route) {
        uint8_t expected = 0;
        for (const auto& [r, tag] : sent) {
            if (r == route) {
                EXPECT_EQ(tag, expected++);
            }
        }
        EXPECT_EQ(expected, kEach);
    }
}

TEST(HostOutputThread, AGoneRoutesAnswersAreDroppedInOneStep) {
    testsupport::FakeCoreServices core;
    CHostOutputThread thread;
    RouteRecorder recorder(thread);
    thread.start();
    HostThreadStop stop{thread};
    recorder.closeGate(thread);
    for (uint8_t i = 0; i < 100; ++i) thread.setOutputFrame(rawOn(1, i));
    for (uint8_t i = 0; i < 5; ++i) thread.setOutputFrame(rawOn(2, i));
    EXPECT_EQ(thread.dropRoute(answerOn(1, 0)->route), 100u);
    EXPECT_EQ(thread.queuedElements(), 5u);
    recorder.openGate();
    ASSERT_TRUE(recorder.waitFor(6));
    const auto sent = recorder.sent();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.first == 1; }), 0);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.first == 2; }), 5);
}

TEST(HostOutputThread, AnswersBeyondTheBoundOverAllRoutesAreRefused) {
    testsupport::FakeCoreServices core;
    CHostOutputThread thread;
    RouteRecorder recorder(thread);
    thread.start();
    HostThreadStop stop{thread};
    recorder.closeGate(thread);
    for (size_t i = 0; i < CHostOutputThread::kAnswersTotalLimit; ++i) {
        const OutputFramePtr answer = rawOn(static_cast<uint8_t>(i % 200), 1);
        ASSERT_TRUE(thread.admit(answer)) << i;
        thread.setOutputFrame(answer);
    }
    EXPECT_FALSE(thread.admit(rawOn(201, 1)));
    EXPECT_EQ(thread.refusedAnswers(), 1u);
    // The serial lines' frames are not host answers: never refused here.
    auto line = answerOn(0, 1);
    line->channelType = FrameChannelType_ATMMC_UART;
    EXPECT_TRUE(thread.admit(std::make_shared<COutputRawFrame>(line)));
    recorder.openGate();
    ASSERT_TRUE(recorder.waitFor(1 + CHostOutputThread::kAnswersTotalLimit));
    EXPECT_TRUE(thread.admit(rawOn(201, 1)));
}

TEST(WorkerPoolBound, JobsBeyondTheQueueBoundAreRefusedAndTheRestRun) {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<size_t> ran{0};
    std::atomic<size_t> started{0};
    CWorkerManager workers(
        [&](const std::shared_ptr<CBaseEvent>&) -> std::unique_ptr<CWorker> {
            struct SGatedWorker : CWorker {
                std::mutex& m;
                std::condition_variable& c;
                bool& o;
                std::atomic<size_t>& r;
                std::atomic<size_t>& s;
                SGatedWorker(std::mutex& m, std::condition_variable& c, bool& o, std::atomic<size_t>& r,
                             std::atomic<size_t>& s)
                    : m(m), c(c), o(o), r(r), s(s) {}
                void process(std::shared_ptr<CBaseEvent>) override {
                    ++s;
                    std::unique_lock<std::mutex> lock(m);
                    c.wait(lock, [this] { return o; });
                    ++r;
                }
            };
            return std::make_unique<SGatedWorker>(mutex, cv, open, ran, started);
        },
        1);
    // One job holds the only thread; the queue then takes its bound.
    ASSERT_TRUE(workers.run(std::make_shared<CBaseEvent>(0, nullptr)));
    (void)testsupport::waitUntil([&] { return started.load() != 0; });
    ASSERT_EQ(started.load(), 1u);
    size_t queued = 1;
    while (queued < 1 + ThreadPool::kQueueLimit + 10 && workers.run(std::make_shared<CBaseEvent>(0, nullptr))) ++queued;
    EXPECT_EQ(queued, 1 + ThreadPool::kQueueLimit);
    EXPECT_FALSE(workers.run(std::make_shared<CBaseEvent>(0, nullptr)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    cv.notify_all();
    workers.shutdown();
    EXPECT_EQ(ran.load(), queued);
}
