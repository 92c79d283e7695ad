// The log never waits, for the service as a whole: with its standard output
// on a pipe that nobody reads (a supervisor that stopped reading) and a log
// queue of a few lines, the service starts and answers every heartbeat; the
// lines the full queue cost are counted and said in the log file, and what
// waited for the pipe comes out once it is read again.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support/HostClient.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"

namespace {

std::string drain(int fd) {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
}

}  // namespace

TEST(ConsoleService, StandardOutputNobodyReadsHoldsNoHostBack) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Full before the service writes its first line; its side stays blocking.
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (::write(fds[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);

    testsupport::ServiceFixture service;
    service.setConsoleDescriptor(fds[1]);
    // A queue the start-up alone fills many times over: before, the main
    // thread stopped in it for as long as the pipe was not read. The
    // smallest queue: whether a burst outruns the writer is the scheduler's
    // choice, and with two lines nearly every burst of the start does.
    service.setEnv("TAMRIK_LOG_QUEUE_LINES", "2");
    ASSERT_TRUE(service.start()) << "the loop never answered with its standard output blocked";
    ::close(fds[1]);

    testsupport::HostClient udp;
    ASSERT_TRUE(udp.openUdp(service.requestedUdpPort()));
    int answered = 0;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(udp.send(testsupport::kHeartbeat));
        if (udp.readOnce(testsupport::kEventWaitMs) == testsupport::kHeartbeat) ++answered;
    }
    EXPECT_EQ(answered, 50);

    // The start-up overflowed the queue: counted, and said in the file
    // once there was room.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return service.logText().find("log lines dropped: the writer is behind") != std::string::npos;
    })) << service.logText();
    // Read again: what waited for the reader comes out, whole lines.
    std::string console;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        console += drain(fds[0]);
        return console.find("TamrikService started! thread id") != std::string::npos;
    }));
    EXPECT_EQ(service.stop(), 0);
    ::close(fds[0]);
}
