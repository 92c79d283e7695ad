// Every thread the project starts runs its body through the work boundary:
// a body that throws (an allocation failure above all) ends that thread
// alone, counted, with its line; the process and the other threads go on,
// and the thread object is joined as any other.

#include <gtest/gtest.h>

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
        if (c.line != nullptr) EXPECT_TRUE(log.contains(c.line));
        EXPECT_FALSE(made.joinable());
    }
}
