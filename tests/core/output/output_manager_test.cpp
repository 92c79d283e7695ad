// The output manager: channel map, filtering, numbering, descriptor fill-in,
// and the router's dispatch of received frames and its receive slot.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/CoreServices.h"
#include "core/FrameInput.h"
#include "core/mainloop/Libevent.h"
#include "core/router/FrameRouter.h"
#include "core/output/OutputManager.h"
#include "support/FakeCoreServices.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"

namespace {

// The payload is all zero bytes and the route keeps its defaults. The size must not be negative,
// since it is cast to an unsigned length. Control -1 is what the serial lock test uses for a frame
// that is not part of an upgrade.
FrameWrapperPtr wrapperTo(int32_t channel, int32_t control = -1, int64_t size = 1) {
    auto w = std::make_shared<_stFrameWrapper>(true);
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    w->setData(bytes.data(), size);
    w->channelType = channel;
    w->controlType = control;
    return w;
}

// Runs a real manager with its sender replaced, so frames end up in m_sent instead of being
// written out. Whichever thread sends appends to that list, so it is touched only under m_mutex.
class OutputManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager.setSender([this](const FrameWrapperPtr& w) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back(w);
            m_cv.notify_all();
        });
    }
    // Returns false after five seconds. It is satisfied by n or more, so a test that needs an
    // exact count must check the list itself.
    bool waitSent(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_sent.size() >= n; });
    }
    // Returns a copy taken under the lock, so a test can walk it while a sender may still append.
    std::vector<FrameWrapperPtr> sent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

    testsupport::TempDataRoot m_root;
    CLibevent m_loop;
    std::atomic<bool> m_serialLocked{false};  // what the manager is told of an upgrade's hold
    // Takes m_loop by reference and reads m_serialLocked through its callback, so both are
    // declared above it: members are built in declaration order and destroyed in reverse.
    COutputManager m_manager{m_loop, [this] { return m_serialLocked.load(); }};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<FrameWrapperPtr> m_sent;
};

}  // namespace

TEST_F(OutputManagerTest, ChannelsWithoutThreadAreDroppedWithTheirLogLines) {
    testsupport::LogCapture log;
    for (int32_t channel : {6, 0, 2, -1, 255}) {
        m_manager.setOutputFrameWrapper(wrapperTo(channel));
        // Checked straight after the call without waiting, so the line has to be logged on the
        // calling thread.
        EXPECT_TRUE(log.contains("OutputThread not exist: " + std::to_string(channel))) << channel;
    }
    // Five channels were tried, so each refusal logs this line exactly once.
    EXPECT_EQ(log.count("COutputManager/setOutputBaseFrame isOutputFrameThrough false"), 5u);
    for (int32_t channel : {10, 11, 12, 1, 3, 17, 19}) EXPECT_NE(m_manager.getOutputThread(channel), nullptr);
}

TEST_F(OutputManagerTest, WrappersAreNumberedInArrivalOrderAcrossChannels) {
    auto a = wrapperTo(12);
    auto b = wrapperTo(10);
    auto c1 = wrapperTo(12);
    auto c2 = wrapperTo(12);
    m_manager.setOutputFrameWrapper(a);
    m_manager.setOutputFrameWrapper(b);
    // One handover with two wrappers: each takes its own number, so if a got n, then b is n+1, c1
    // is n+2 and c2 is n+3.
    m_manager.setOutputBaseFrame(std::make_shared<COutputSerialFrame>(FrameWrapperList{c1, c2}));
    // Compared with a's number, not a constant, so the counter may start anywhere. The numbers are
    // read before any wait, so they must be set by the time the handover returns.
    EXPECT_EQ(b->tm, a->tm + 1);
    EXPECT_EQ(c1->tm, a->tm + 2);
    EXPECT_EQ(c2->tm, a->tm + 3);
    ASSERT_TRUE(waitSent(4));
}

TEST_F(OutputManagerTest, SerialLineDescriptorsAreFilledInOnlyWhenZero) {
    auto zero = wrapperTo(FrameChannelType_ATMMC_UART);
    auto set = wrapperTo(FrameChannelType_ATMMC_UART);
    set->route.fd = 77;
    m_manager.updateOutputFrameFd(zero);
    m_manager.updateOutputFrameFd(set);
    EXPECT_NE(zero->route.fd, 0);  // the line's descriptor (-1 when the line did not open)
    EXPECT_EQ(set->route.fd, 77);
    // A host frame with a zero descriptor is left alone; only the serial line's is looked up.
    auto host = wrapperTo(FrameChannelType_ATH_LAN);
    m_manager.updateOutputFrameFd(host);
    EXPECT_EQ(host->route.fd, 0);
}

TEST_F(OutputManagerTest, ShortLanFrameIsLoggedAndStillQueued) {
    testsupport::LogCapture log;
    // 40 bytes is below the length expected for this channel, which costs a log line but not the
    // frame.
    m_manager.setOutputFrameWrapper(wrapperTo(FrameChannelType_ATF_LAN, -1, 40));
    EXPECT_TRUE(log.contains("updateOutputFrameControlType: sfw->bufferSize len = 40< channel len"));
    EXPECT_TRUE(waitSent(1));
}

TEST_F(OutputManagerTest, SerialLockLetsOnlyUpgradeFramesThrough) {
    m_serialLocked = true;
    // Under the lock channel 16 passes with control 0 and is refused with -1, while channel 12
    // passes even with -1. Three handovers therefore give two sends.
    m_manager.setOutputFrameWrapper(wrapperTo(16, 0));
    m_manager.setOutputFrameWrapper(wrapperTo(16, -1));
    m_manager.setOutputFrameWrapper(wrapperTo(12, -1));
    // Lifting the lock must not bring the refused frame back: it was dropped, not parked.
    m_serialLocked = false;
    ASSERT_TRUE(waitSent(2));
    // waitSent is content with two, so the manager is stopped first to make the count below final.
    m_manager.stop();
    const auto all = sent();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->channelType, 16);
    EXPECT_EQ(all[0]->controlType, 0);
    EXPECT_EQ(all[1]->channelType, 12);
}

TEST(FrameRouterTest, DropsUnroutedChannelsSilentlyAndClockNeverDecreases) {
    testsupport::LogCapture log;
    CLibevent loop;
    CFrameRouter router(loop);
    const int64_t first = router.getElapsedUs();
    EXPECT_GE(first, 0);
    // Under a second, so the clock counts from about the router's creation and not from a calendar
    // epoch.
    EXPECT_LT(first, 1000000);
    for (int32_t channel : {-1, 12, 255}) {
        auto w = wrapperTo(channel, -1, 20);
        router.routeFrame(w);
    }
    EXPECT_TRUE(log.lines().empty());
    int64_t last = first;
    for (int i = 0; i < 1000; ++i) {
        const int64_t now = router.getElapsedUs();
        // Equal readings are allowed, because two calls can fall within the same microsecond.
        EXPECT_GE(now, last);
        last = now;
    }
}

// A frame a link handed no router receives is counted where a lost frame is
// looked for; a link handed one gives it every frame.
TEST(FrameRouterTest, ALinkHandedNoRouterCountsItsFrames) {
    const FrameWrapperPtr frame = wrapperTo(FrameChannelType_HTA_LAN, -1, 20);
    // The counters are shared beyond this test, so it compares against their values at the start.
    const uint64_t routed = unwiredCoreServices().calls("routeFrame");
    const uint64_t forgotten = unwiredCoreServices().calls("forgetRoute");
    handedFrameInput(nullptr).routeFrame(frame);
    handedFrameInput(nullptr).forgetRoute(frame->route);
    EXPECT_EQ(unwiredCoreServices().calls("routeFrame"), routed + 1);
    EXPECT_EQ(unwiredCoreServices().calls("forgetRoute"), forgotten + 1);
    testsupport::FakeCoreServices core;
    handedFrameInput(&core).routeFrame(frame);
    handedFrameInput(&core).forgetRoute(frame->route);
    ASSERT_EQ(core.routed().size(), 1u);
    EXPECT_EQ(core.routed()[0], frame);
    EXPECT_EQ(core.forgottenRoutes.load(), 1);
    // Still one above the start: the frame given to the fake was not counted as lost too.
    EXPECT_EQ(unwiredCoreServices().calls("routeFrame"), routed + 1);
}

// An answer that goes out at once is written on its sender's thread; while
// that write blocks, other threads still hand frames over: the router holds
// its lock only to pick the output manager.
TEST(FrameRouterSends, AWriteThatBlocksOnItsSendersThreadHoldsNoOtherSender) {
    testsupport::TempDataRoot root;
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    // A default id matches no running thread, so it doubles as "no write has blocked yet".
    std::thread::id blockedOn;
    std::vector<FrameWrapperPtr> sent;
    CLibevent loop;
    COutputManager manager(loop, nullptr);
    CFrameRouter router(loop);
    auto first = wrapperTo(FrameChannelType_ATH_LAN);
    manager.setSender([&](const FrameWrapperPtr& w) {
        std::unique_lock<std::mutex> lock(mutex);
        if (w == first) {
            blockedOn = std::this_thread::get_id();
            cv.notify_all();
            // Waiting releases the mutex, so sends from other threads can still enter this sender
            // and be recorded.
            cv.wait(lock, [&] { return release; });  // the socket write that does not return
        }
        sent.push_back(w);
        cv.notify_all();
    });
    router.attachOutput(&manager);
    CBaseOutputThread* hostThread = manager.getOutputThread(FrameChannelType_ATH_LAN);
    ASSERT_NE(hostThread, nullptr);
    // Without this wait the frame could be queued and written by the output thread, and the check
    // on the writer's id would fail.
    ASSERT_TRUE(testsupport::waitUntil([&] { return hostThread->isIdle(); }));  // asleep on its empty queue
    std::thread writer([&] { router.sendRawFrame(first); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(testsupport::kEventWaitMs),
                                [&] { return blockedOn != std::thread::id(); }));
    }
    EXPECT_EQ(blockedOn, writer.get_id());  // the write runs on the sender's own thread

    // Another thread hands over an answer and an FPGA frame, and drops a
    // route, while that write still blocks.
    auto second = wrapperTo(FrameChannelType_ATH_LAN);
    auto fpga = wrapperTo(12);
    std::atomic<int> handedOver{0};
    // If the router kept its lock during the write, the first call here would block and handedOver
    // would stay 0.
    std::thread other([&] {
        router.sendRawFrame(second);
        router.sendRawFrame(fpga);
        SFrameRoute gone;
        gone.fd = 999;  // a client that closed
        router.forgetRoute(gone);
        handedOver = 3;
    });
    // Not an ASSERT: leaving the test here would skip the release and destroy threads that are
    // still joinable, which ends the process.
    EXPECT_TRUE(testsupport::waitUntil([&] { return handedOver.load() == 3; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    writer.join();
    other.join();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(testsupport::kEventWaitMs), [&] { return sent.size() >= 3; })) << sent.size();
        EXPECT_EQ(sent.front(), first);
        // Exactly one each: the frames handed over during the blocked write are neither lost nor
        // sent twice.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), second), 1);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), fpga), 1);
    }
    // Detached first, so the router no longer points at the manager when it stops.
    router.attachOutput(nullptr);
    manager.stop();
}
