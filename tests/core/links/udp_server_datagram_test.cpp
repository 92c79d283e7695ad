// The UDP host server over a real socket: a datagram becomes a host frame,
// the answer goes back to its sender, the port moves up when taken, and
// nothing reaches a socket after the server stopped.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/links/UdpServer.h"
#include "support/LogCapture.h"
#include "support/Waits.h"

namespace udpdatagramtest {

// The address of a port on this machine's loopback.
sockaddr_in loopbackTo(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    return to;
}

// Leaves sin_port at zero, so the kernel picks a free port, and writes the address it really bound
// into *local, which must not be null. The caller owns the returned descriptor and closes it.
int udpClient(sockaddr_in* local) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(*local);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(local), &len);
    // Five seconds at most for a blocking recv: a lost answer then makes it return -1 and fails an
    // expectation instead of hanging the run.
    timeval timeout{5, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return sock;
}

}  // namespace udpdatagramtest

using udpdatagramtest::loopbackTo;
using udpdatagramtest::udpClient;
using testsupport::LogCapture;

TEST(UdpServer, DatagramBecomesAHostFrameWrapper) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(4000);
    ::inet_pton(AF_INET, "10.0.0.5", &from.sin_addr);
    std::vector<uint8_t> bytes(20, 0xAB);
    // No server is started and no socket opened here: 17 is just a number that has to come back in
    // the route.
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

// Replaces the handling of a datagram with keeping its frame, so a test can look at the route and
// answer it by hand. Frames arrive on another thread than the test's, so the mutex guards the list
// on both sides.
class RecordingUdpServer : public CUdpServer {
public:
    using CUdpServer::CUdpServer;
    // Must stop here and not leave it to the base destructor: the mutex and the list are destroyed
    // before that one runs, and a datagram arriving in between would reach an override that is
    // already gone.
    ~RecordingUdpServer() override { stop(); }

    void udpMessageReceived(const uint8_t* data, int length, int sock, const sockaddr_in* from) override {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(makeFrameWrapper(data, length, sock, *from));
    }
    // Returns a copy of the list, so the caller reads it without the lock while more frames may be
    // added; the shared pointers keep the frames alive.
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
    // With port 0 the system chooses a free port, so the number is only known through boundPort()
    // after waitUntilBound() has succeeded.
    RecordingUdpServer first(0);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitUntilBound(10000));
    const int taken = first.boundPort();

    RecordingUdpServer second(taken);  // the port is taken: the next one up
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitUntilBound(10000));
    // Only greater, not exactly one more, since the next port up may be in use by another process.
    EXPECT_GT(second.boundPort(), taken);

    sockaddr_in local{};
    const int client = udpClient(&local);
    sockaddr_in to = loopbackTo(taken);
    const uint8_t request[] = {0x55, 0xAA, 1, 2, 3};
    ASSERT_EQ(::sendto(client, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 5);
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.received().size() == 1; }));
    auto frame = first.received()[0];
    // Both servers live in this process, so their descriptors differ and the route's number tells
    // which of them received the frame.
    EXPECT_TRUE(first.isOwnSocket(static_cast<int>(frame->route.fd)));
    EXPECT_FALSE(second.isOwnSocket(static_cast<int>(frame->route.fd)));

    // The answer goes back to the sender's address.
    auto answer = std::make_shared<_stFrameWrapper>(true);
    // The copied route carries both the socket to send from and the sender's address; without it
    // the answer would have no destination.
    answer->route = frame->route;
    const uint8_t reply[] = {9, 8, 7};
    answer->setData(reply, sizeof(reply));
    first.sendDataToHost(answer);
    uint8_t got[16] = {};
    EXPECT_EQ(::recv(client, got, sizeof(got), 0), 3);
    EXPECT_EQ(got[0], 9);
    ::close(client);
    first.stop();
    // The frame still holds the old number after the stop, so ownership has to be judged by the
    // server's present state and not by the route.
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
    // A new socket gets the lowest free number, which need not be the server's old one. If the
    // server had 7 and 5 is free, the socket becomes 5; dup2 then puts it on 7 as well and 5 is
    // closed, leaving one descriptor on the old number.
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
    // Looks at the host's socket, not the reused one: the route still names the host as
    // destination, so a send through the reused number would arrive here. MSG_DONTWAIT avoids
    // sitting out the five-second timeout.
    EXPECT_EQ(::recv(host, got, sizeof(got), MSG_DONTWAIT), -1);
    ::close(reused);
    ::close(host);
}

TEST(UdpServer, WithoutARunningMainLoopTheFrameIsDropped) {
    LogCapture log;
    // No setDelivery() call, so the frame depends on the main loop, which this test does not run.
    CUdpServer server(0);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitUntilBound(10000));
    sockaddr_in local{};
    const int client = udpClient(&local);
    sockaddr_in to = loopbackTo(server.boundPort());
    const uint8_t request[20] = {};
    ASSERT_EQ(::sendto(client, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 20);
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("main loop not running, frame dropped"); }));
    // Checked without waiting, so this relies on both lines being logged before the drop line
    // awaited above.
    EXPECT_TRUE(log.contains("CUdpServer udpReadCallback  rcv: len=20, ip=127.0.0.1"));
    EXPECT_TRUE(log.contains("CUdpServer/udpMessageReceived 20"));
    ::close(client);
}

TEST(UdpServer, DatagramsAndTheirAnswersLogAtDebugLevelOnly) {
    LogCapture log;
    std::mutex mutex;
    std::vector<std::shared_ptr<_stFrameWrapper>> routed;
    // Declared after the log, the mutex and the list, so it is destroyed first: the delivery
    // callbacks hold references to them and the test never calls stop() itself.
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
        // Waiting for each datagram before sending the next keeps the kernel from dropping any,
        // and makes routed.back() the frame just sent.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return routed.size() == i + 1;
        }));
        std::lock_guard<std::mutex> lock(mutex);
        // The received frame serves as its own answer: its route already leads to the client,
        // which gets the same 20 bytes back.
        server.sendDataToHost(routed.back());
    }
    uint8_t got[32];
    for (size_t i = 0; i < kDatagrams; ++i) ASSERT_EQ(::recv(client, got, sizeof(got), 0), 20);
    // A flood leaves the log's history in place: nothing per datagram at info.
    for (const char* line : {"udpReadCallback", "udpMessageReceived", "sendto res"}) {
        // At least 50 lines of each kind must exist, or the zero at info level below would also
        // hold if nothing were logged at all.
        EXPECT_GE(log.count(line), kDatagrams) << line;
        EXPECT_EQ(log.countAtInfoOrAbove(line), 0u) << line;
    }
    ::close(client);
}

TEST(UdpServer, StopBeforeTheLoopRunsDoesNotHang) {
    // There is no waitUntilBound() here on purpose: stop() may come before or after the socket is
    // bound, and repeating it gives both orders a chance. A hang shows as a test that never ends.
    for (int i = 0; i < 20; ++i) {
        CUdpServer server(0);
        ASSERT_TRUE(server.start());
        server.stop();
    }
}
