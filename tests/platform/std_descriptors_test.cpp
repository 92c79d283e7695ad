/*
 * Checks in a child process that, with descriptors 0 and 2 closed, a new socket still gets a
 * number above 2.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/StdDescriptors.h"

TEST(StandardDescriptors, ClosedStandardDescriptorsAreFilledSoNoSocketBecomesOne) {
    // Threadsafe style re-executes the test binary for the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::close(0);
            ::close(2);
            const bool ok = platform::ensureStandardDescriptors();
            const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
            std::_Exit(ok && sock > 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
