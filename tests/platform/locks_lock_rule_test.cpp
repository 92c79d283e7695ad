// No thread blocks while it holds a lock: every project lock is counted on
// its thread, and every blocking primitive (a sleep, a join, a condition wait with another lock held, a future's wait, a busy claim, the
// loop doors) asks that none is held. A debug build aborts naming the lock
// and the primitive; a release build (and a test that chooses counting)
// counts and writes one budgeted line per call site. Joins and thread starts
// are loop doors as well.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/Locks.h"
#include "platform/LoopThreadMark.h"
#include "platform/Sleep.h"
#include "platform/Thread.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;

namespace {

// A blocking primitive, called with whatever the caller holds.
struct SBlockingCall {
    const char* what;
    std::function<void()> call;
};

std::vector<SBlockingCall> blockingCalls() {
    return {
        {"sleep", [] { platform::sleepUnscaled(0ns); }},
        {"sleepFor", [] { platform::sleepFor(1ms); }},
        {"thread join",
         [] {
             platform::Thread t([] {});
             t.awaitEnd();
         }},
        {"condition wait",
         [] {
             platform::Mutex mutex;
             platform::Condition condition;
             platform::UniqueLock lock(mutex);
             condition.wait_for(lock, 0ms);
         }},
        {"future wait",
         [] {
             std::promise<int> promise;
             platform::Future<int> future(promise.get_future());
             promise.set_value(1);
             future.get();
         }},
        {"busy claim wait",
         [] {
             platform::BusyClaim claim;
             platform::ScopedClaim held(claim);
         }},
    };
}

}  // namespace

TEST(LockRuleTest, LocksAreCountedOnTheirThreadWhileHeld) {
    platform::Mutex a("a");
    platform::RecursiveMutex r;
    EXPECT_EQ(platform::heldLockCount(), 0);
    {
        platform::LockGuard ga(a);
        EXPECT_EQ(platform::heldLockCount(), 1);
        {
            platform::RecursiveLockGuard g1(r);
            // Taken again further down the same thread (a re-entering callback).
            [&r] {
                platform::RecursiveLockGuard g2(r);
                EXPECT_EQ(platform::heldLockCount(), 3);
            }();
        }
        int other = -1;
        std::thread([&] { other = platform::heldLockCount(); }).join();
        EXPECT_EQ(other, 0);
    }
    platform::Mutex b;
    platform::UniqueLock lock(b);
    EXPECT_EQ(platform::heldLockCount(), 1);
    lock.unlock();
    EXPECT_EQ(platform::heldLockCount(), 0);
    lock.lock();
    EXPECT_EQ(platform::heldLockCount(), 1);
}

TEST(LockRuleTest, EveryBlockingPrimitiveCountsOnceWhileALockIsHeldAndNeverWithout) {
    testsupport::LogCapture log;
    platform::ScopedWaitPercent noWait(0);
    platform::ScopedLockRuleCounting counting;
    platform::Mutex held("test");
    for (const SBlockingCall& c : blockingCalls()) {
        SCOPED_TRACE(c.what);
        const uint64_t before = platform::lockRuleBreaks(c.what);
        c.call();
        EXPECT_EQ(platform::lockRuleBreaks(c.what), before);
        {
            platform::LockGuard lock(held);
            c.call();
            c.call();
        }
        EXPECT_EQ(platform::lockRuleBreaks(c.what), before + 2);
        // One line for the two calls of one site, naming the primitive and the lock.
        EXPECT_EQ(log.count(std::string(c.what) + ": blocking call while holding the lock test taken at"),
                  1u);
    }
}

TEST(LockRuleTest, AConditionWaitMayHoldItsOwnLockOnly) {
    platform::ScopedLockRuleCounting counting;
    const uint64_t before = platform::lockRuleBreaks("condition wait");
    platform::Mutex mutex;
    platform::Condition condition;
    bool ready = false;
    platform::Thread setter([&] {
        platform::LockGuard lock(mutex);
        ready = true;
        condition.notify_all();
    });
    {
        platform::UniqueLock lock(mutex);
        condition.wait(lock, [&] { return ready; });
        // The wait gave the lock back and took it again: still one held.
        EXPECT_EQ(platform::heldLockCount(), 1);
    }
    setter.awaitEnd();
    EXPECT_EQ(platform::lockRuleBreaks("condition wait"), before);
    EXPECT_EQ(platform::heldLockCount(), 0);
}

TEST(LockRuleTest, AThreadMayBeStartedUnderItsOwnersLock) {
    platform::ScopedLockRuleCounting counting;
    const uint64_t before = platform::lockRuleBreaksTotal();
    platform::Mutex owner;
    platform::Thread t;
    {
        platform::LockGuard lock(owner);
        ASSERT_TRUE(t.start([] {}));
    }
    t.awaitEnd();
    EXPECT_EQ(platform::lockRuleBreaksTotal(), before);
}

TEST(LockRuleTest, AThreadThatCannotStartReportsIt) {
    platform::failThreadStarts(1);
    platform::Thread refused;
    EXPECT_FALSE(refused.start([] {}));
    EXPECT_FALSE(refused.joinable());
    bool ran = false;
    platform::Thread started;
    ASSERT_TRUE(started.start([&] { ran = true; }));
    started.awaitEnd();
    EXPECT_TRUE(ran);
    platform::failThreadStarts(1);
    EXPECT_THROW(platform::Thread([] {}), std::system_error);
}

TEST(LockRuleTest, ThreadStartsAndJoinsAreLoopDoors) {
    platform::ScopedLoopDoorCounting counting;
    const uint64_t starts = platform::loopDoorCalls("thread start");
    const uint64_t joins = platform::loopDoorCalls("thread join");
    platform::markLoopThread(platform::currentThreadId());
    platform::Thread t;
    const bool started = t.start([] {});
    if (started) t.awaitEnd();
    platform::markLoopThread(platform::ThreadId());
    ASSERT_TRUE(started);
    EXPECT_EQ(platform::loopDoorCalls("thread start"), starts + 1);
    EXPECT_EQ(platform::loopDoorCalls("thread join"), joins + 1);
}

#ifndef NDEBUG
TEST(LockRuleDeathTest, AWorkerThatBlocksHoldingALockAbortsNamingTheLockAndThePrimitive) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const SBlockingCall& c : blockingCalls()) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(
            {
                platform::Mutex mutex("worker");
                platform::Thread worker([&] {
                    platform::LockGuard lock(mutex);
                    c.call();
                });
                worker.awaitEnd();
            },
            std::string(c.what) + ": a thread blocks while it holds the lock worker taken at .*lock_rule_test");
    }
}
#endif
