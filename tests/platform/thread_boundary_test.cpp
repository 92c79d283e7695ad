// Every thread the project starts runs its body through the work boundary:
// a body that throws (an allocation failure above all) ends that thread
// alone, counted, with its line; the process and the other threads go on,
// and the thread object is joined as any other.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/Thread.h"
#include "platform/WorkBoundary.h"
#include "support/LogCapture.h"

TEST(ThreadBoundaryTest, ABodyThatThrowsEndsItsThreadAloneCountedAndLogged) {
    struct SCase {
        const char* name;
        void (*body)(int& reached);
        uint64_t outOfMemory;
        uint64_t failed;
        const char* line;
    };
    const SCase cases[] = {
        {"allocation failure", [](int& reached) { ++reached; throw std::bad_alloc(); }, 1, 0,
         "thread failed: out of memory"},
        {"other exception", [](int& reached) { ++reached; throw std::runtime_error("the body gave up"); }, 0, 1,
         "thread failed: the body gave up"},
        {"no failure", [](int& reached) { ++reached; }, 0, 0, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        const workboundary::SCounts before = workboundary::counts();
        int reached = 0;
        // Both ways of starting one: the constructor and start().
        platform::Thread made(c.body, std::ref(reached));
        made.awaitEnd();
        platform::Thread started;
        ASSERT_TRUE(started.start([&] { c.body(reached); }));
        started.awaitEnd();
        EXPECT_EQ(reached, 2);
        EXPECT_EQ(workboundary::counts().outOfMemory - before.outOfMemory, 2 * c.outOfMemory);
        EXPECT_EQ(workboundary::counts().failed - before.failed, 2 * c.failed);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line));
        }
        EXPECT_FALSE(made.joinable());
    }
}

namespace {
std::atomic<pid_t> g_signalTakenOn{0};
void noteSignal(int) { g_signalTakenOn.store(static_cast<pid_t>(::syscall(SYS_gettid))); }
}  // namespace

// The signals the loop handles (the stop signals, and SIGIO, the FPGA's
// interrupt) belong to the loop's thread: a handler that ran on a started
// thread raced the loop's teardown closing the descriptor it writes.
TEST(ThreadBoundaryTest, AStartedThreadNeverTakesASignalOfTheLoopSentToIt) {
    for (const int taken : {SIGHUP, SIGIO}) {
        SCOPED_TRACE(taken);
        struct sigaction action {};
        struct sigaction old {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(taken, &action, &old), 0);
        g_signalTakenOn.store(0);
        sigset_t makersBefore;
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &makersBefore), 0);

        pid_t self = 0;
        bool pendingThere = false;
        bool takenBack = false;
        platform::Thread started([&] {
            self = static_cast<pid_t>(::syscall(SYS_gettid));
            // A signal sent to the thread itself runs its handler before the
            // call returns when the thread takes it.
            ::syscall(SYS_tgkill, ::getpid(), self, taken);
            sigset_t pending;
            sigpending(&pending);
            pendingThere = sigismember(&pending, taken) == 1;
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, taken);
            const struct timespec now {};
            takenBack = ::sigtimedwait(&one, nullptr, &now) == taken;
        });
        started.awaitEnd();
        sigset_t makersAfter;
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &makersAfter), 0);
        ::sigaction(taken, &old, nullptr);

        EXPECT_EQ(g_signalTakenOn.load(), 0) << "the handler ran on the started thread " << self;
        EXPECT_TRUE(pendingThere);
        EXPECT_TRUE(takenBack);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGIO}) {
            EXPECT_EQ(sigismember(&makersAfter, signal), sigismember(&makersBefore, signal))
                << "the maker's mask changed";
        }
    }
}
