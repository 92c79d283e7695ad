// A host frame arriving over UDP is answered to the sender's address and
// port: the answer keeps the request's descriptor and peer.

#include <gtest/gtest.h>

#include "support/Waits.h"

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/frames/BaseFrameFactory.h"
#include "core/router/FrameParser.h"
#include "core/links/UdpServer.h"
#include "protocol/HostToArmBaseFrame.h"
#include "support/FakeFrameOutput.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/LogCapture.h"

namespace {

// Replies at once with 0x55 and no payload. 0x55 is the byte the test reads back at offset 22, so
// the answer can be told from an echo of the request.
class CUdpTestCommand : public CHostToArmFrame00 {
public:
    using CHostToArmFrame00::CHostToArmFrame00;
    std::vector<FrameWrapperPtr> localProcess() override {
        auto answer = host_answer_immediately(0, 0x55, nullptr, 0);
        // A null answer becomes an empty list, so the caller never gets a list that holds a null
        // pointer.
        if (!answer) return {};
        return {answer};
    }
};

// Parses on its own thread here: the service posts to the main loop instead.
class CParsingUdpServer : public CUdpServer {
public:
    using CUdpServer::CUdpServer;
    // The wrapper takes the descriptor and the sender's address along with the bytes, which is
    // what lets the answer find its way back. The address is dereferenced, so it must not be null
    // once the socket check has passed.
    void udpMessageReceived(const uint8_t* data, int length, int sock, const sockaddr_in* from) override {
        if (!isOwnSocket(sock)) return;
        parser.parse(makeFrameWrapper(data, length, sock, *from));
    }
    CHtaParser parser;
};

}  // namespace

// The request runs from client b through the server and its parser to the command, and the answer
// comes back through the fake output into sendDataToHost on the same server.
TEST(UdpAnswerTest, AnswerGoesBackToTheSendersAddressAndPort) {
    CBaseFrameFactory::registerClass("CHostToArmFrame007200", createFrameObject<CUdpTestCommand>);
    CParsingUdpServer server(39700);
    testsupport::FakeFrameOutput output;
    output.onSendRaw = [&server](const FrameWrapperPtr& answer) { server.sendDataToHost(answer); };
    // Set before start(), so that the first frame made already has an output for its answers.
    server.parser.setFrameSetup([&output](CBaseFrame& made) { made.handAnswers(output); });
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitUntilBound(5000));

    // Client b asks and client a stays silent. An answer that reached a would mean the peer was
    // not taken from the request.
    testsupport::HostClient a;
    testsupport::HostClient b;
    ASSERT_TRUE(a.openUdp(server.boundPort()));
    ASSERT_TRUE(b.openUdp(server.boundPort()));
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0072;
    spec.flags = 0x04;
    spec.targetIndex = 0;
    spec.requestId = 77;
    ASSERT_TRUE(b.send(testsupport::buildHostFrame(spec, {})));
    const std::vector<uint8_t> answer = b.readOnce();
    // Stops the test on a short or empty answer, before the bytes up to offset 22 are indexed.
    ASSERT_EQ(answer.size(), 36u);
    EXPECT_EQ(answer[0], 0xEF);
    EXPECT_EQ(answer[8], 77);
    EXPECT_EQ(answer[22], 0x55);
    EXPECT_TRUE(a.readOnce(100).empty());
    // The callbacks hold references to server and output, so the server is stopped while both
    // still exist.
    server.stop();
}

// The test plays the main loop: delivered work is kept in held and not run, so frames stay in
// flight until the limit is reached. With 100 frames more than the limit, exactly 100 must be
// dropped.
TEST(UdpFloodTest, FramesBeyondTheBoundAreDroppedCountedAndLoggedOnceASecond) {
    testsupport::LogCapture log;
    std::mutex mutex;
    std::vector<std::function<void()>> held;  // posted, not yet run by "the loop"
    // Has no lock of its own: the frames are routed inside the held work, which the test thread
    // runs itself further down.
    size_t routed = 0;
    CUdpServer server(39720);
    server.setDelivery(
        [&](std::function<void()> work) {
            std::lock_guard<std::mutex> lock(mutex);
            held.push_back(std::move(work));
            return true;
        },
        [&](const FrameWrapperPtr&) { ++routed; });
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitUntilBound(5000));
    testsupport::HostClient host;
    ASSERT_TRUE(host.openUdp(server.boundPort()));
    // Adds kept and dropped frames, so each frame sent raises the sum by one whichever way it
    // went.
    auto seen = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size() + server.droppedFrames();
    };
    const std::vector<uint8_t> frame = testsupport::buildHostFrame(testsupport::HostFrameSpec{}, {});
    const size_t total = CUdpServer::kFramesInFlightLimit + 100;
    for (size_t i = 0; i < total; ++i) {
        ASSERT_TRUE(host.send(frame));
        // One at a time, so that the kernel drops none of them.
        (void)testsupport::waitUntil([&] { return seen() >= i + 1; });
        ASSERT_EQ(seen(), i + 1);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(held.size(), static_cast<size_t>(CUdpServer::kFramesInFlightLimit));
    }
    EXPECT_EQ(server.droppedFrames(), 100u);
    // All 100 drops share one log line, as long as the flood takes less than a second.
    EXPECT_EQ(log.count("CUdpServer/udpMessageReceived busy"), 1u);

    // Once the loop has taken them and their answers are sent, frames are taken again.
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Swapped out under the lock and run after it is released, because std::mutex is not
        // recursive and work that delivered again would lock it a second time.
        work.swap(held);
    }
    for (auto& w : work) w();
    EXPECT_EQ(routed, static_cast<size_t>(CUdpServer::kFramesInFlightLimit));
    server.noteAnswerQueued();
    // One queued answer gives a count of 1, which shows that running the held work had brought it
    // back to 0.
    EXPECT_EQ(server.framesInFlight(), 1);
    auto answer = std::make_shared<_stFrameWrapper>(true);  // empty: counted, nothing sent
    server.sendDataToHost(answer);
    EXPECT_EQ(server.framesInFlight(), 0);
    ASSERT_TRUE(host.send(frame));
    (void)testsupport::waitUntil([&] { return seen() >= total + 1; });
    EXPECT_EQ(server.droppedFrames(), 100u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The list was emptied by the swap, so this one entry is the new frame: it was taken, and
        // the drop count stayed at 100.
        EXPECT_EQ(held.size(), 1u);
    }
    server.stop();
}
