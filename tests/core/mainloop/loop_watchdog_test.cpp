// The loop watchdog: a held loop is named once per hold, and a stop the
// stuck loop cannot take ends the process naming the saves not written.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "core/loop/LoopHoldMeter.h"
#include "core/mainloop/LoopWatchdog.h"
#include "support/EventLoopThread.h"
#include "support/LogCapture.h"
#include "support/Waits.h"

using namespace std::chrono_literals;
using testsupport::LogCapture;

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
    testsupport::EventLoopThread loop;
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
