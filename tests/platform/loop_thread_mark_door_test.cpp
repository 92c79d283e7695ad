// The blocking primitives refuse the main loop's thread: a debug build
// aborts at the first call there; a release build (and a test that chooses
// counting) counts the calls per primitive and writes one budgeted warning
// line per call site.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/FileSystemStats.h"
#include "platform/KernelFiles.h"
#include "platform/LoopThreadMark.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "platform/WorkStop.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

using namespace std::chrono_literals;

namespace {

// The calling thread plays the main loop for the guard's life.
struct ScopedLoopMark {
    ScopedLoopMark() { platform::markLoopThread(std::this_thread::get_id()); }
    ~ScopedLoopMark() { platform::markLoopThread(std::thread::id()); }
};

}  // namespace

TEST(LoopDoorTest, CountsEveryCallOnTheLoopAndWarnsOncePerCallSite) {
    testsupport::LogCapture log;
    platform::ScopedWaitPercent noWait(0);
    platform::ScopedLoopDoorCounting counting;
    const uint64_t sleepsBefore = platform::loopDoorCalls("sleepFor");
    const uint64_t totalBefore = platform::loopDoorCallsTotal();
    {
        ScopedLoopMark loop;
        for (int i = 0; i < 5; ++i) platform::sleepFor(5ms);
        platform::sleepUnlessStopped(0ms);
    }
    EXPECT_EQ(platform::loopDoorCalls("sleepFor"), sleepsBefore + 5);
    EXPECT_EQ(platform::loopDoorCallsTotal(), totalBefore + 6);
    // One line for the five calls of one site, naming the primitive.
    EXPECT_EQ(log.count("sleepFor: blocking call on the main loop's thread"), 1u);
    EXPECT_EQ(log.count("sleepUnlessStopped: blocking call on the main loop's thread"), 1u);
}

TEST(LoopDoorTest, CallsOffTheLoopAreNotCounted) {
    testsupport::TempDataRoot root;
    platform::ScopedLoopDoorCounting counting;
    const uint64_t before = platform::loopDoorCallsTotal();
    const uint64_t shellsBefore = platform::loopDoorCalls("runShellCommand");
    ScopedLoopMark loop;
    std::thread worker([] {
        platform::sleepFor(1ms);
        platform::runShellCommand("true");
        platform::runShellCapture("true");
    });
    worker.join();
    EXPECT_EQ(platform::loopDoorCallsTotal(), before);
    EXPECT_EQ(platform::loopDoorCalls("runShellCommand"), shellsBefore);
}

TEST(LoopDoorTest, ShellCommandsOnTheLoopAreCountedInDevelopmentModeToo) {
    testsupport::TempDataRoot root;
    platform::ScopedLoopDoorCounting counting;
    const uint64_t before = platform::loopDoorCalls("runShellCommand");
    {
        ScopedLoopMark loop;
        platform::runShellCommand("true");
    }
    EXPECT_EQ(platform::loopDoorCalls("runShellCommand"), before + 1);
}

#ifndef NDEBUG
TEST(LoopDoorDeathTest, ADebugBuildAbortsAtTheFirstBlockingCallOnTheLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            platform::markLoopThread(std::this_thread::get_id());
            platform::sleepFor(1ms);
        },
        "sleepFor: long work run on the main loop's thread");
}

// Device and kernel files and statvfs: the data root's stand-in of the
// thermal zone is a plain file that reads at once, and the door still
// refuses the loop, as a driver's file would hang it.
TEST(LoopDoorDeathTest, ADebugBuildAbortsAtAKernelFileReadOrStatvfsOnTheLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempDataRoot root;
    root.writeFile("/sys/devices/virtual/thermal/thermal_zone0/temp", "41000\n");
    EXPECT_DEATH(
        {
            platform::markLoopThread(std::this_thread::get_id());
            (void)platform::readKernelFile("/sys/devices/virtual/thermal/thermal_zone0/temp", 10);
        },
        "kernel file open: long work run on the main loop's thread");
    EXPECT_DEATH(
        {
            platform::markLoopThread(std::this_thread::get_id());
            platform::FileSystemStats stats;
            (void)platform::statFileSystem("/data/", stats);
        },
        "statvfs: long work run on the main loop's thread");
}
#endif
