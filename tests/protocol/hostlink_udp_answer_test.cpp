// A host frame arriving over UDP is answered to the sender's address and
// port: the answer keeps the request's descriptor and peer.

#include <gtest/gtest.h>

#include "core/BaseFrameFactory.h"
#include "core/FrameParser.h"
#include "core/UdpServer.h"
#include "support/FakeProtocolServices.h"
#include "protocol/HostToArmBaseFrame.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"

namespace {

// The code 0x55 makes the answer recognisable: the test looks for it at offset 22.
class CUdpTestCommand : public CHostToArmFrame00 {
public:
    using CHostToArmFrame00::CHostToArmFrame00;
    std::vector<FrameWrapperPtr> localProcess() override {
        auto answer = host_answer_immediately(0, 0x55, nullptr, 0);
        // Turns a missing answer into an empty list, not a list with a null pointer in it.
        if (!answer) return {};
        return {answer};
    }
};

// Parses on its own thread here: the service posts to the main loop instead.
class CParsingUdpServer : public CUdpServer {
public:
    using CUdpServer::CUdpServer;
    void udpMessageReceived(const uint8_t* data, int length, int sock, const sockaddr_in* from) override {
        // Skips datagrams from a descriptor that is not this server's, before anything is parsed.
        if (!isOwnSocket(sock)) return;
        parser.parse(makeFrameWrapper(data, length, sock, *from));
    }
    CHtaParser parser;
};

}  // namespace

// Client b's request is parsed in the server, and the command's answer returns through
// services.onAnswer to the same server, which sends it to the peer stored in the frame.
TEST(UdpAnswerTest, AnswerGoesBackToTheSendersAddressAndPort) {
    CBaseFrameFactory::registerClass("CHostToArmFrame007200", createFrameObject<CUdpTestCommand>);
    CParsingUdpServer server(39700);
    testsupport::FakeProtocolServices services;
    services.onAnswer = [&server](const FrameWrapperPtr& answer) { server.sendDataToHost(answer); };
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitUntilBound(5000));

    // Client a sends nothing. It is there to show that the answer is not sent to another open
    // client.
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
    // Guards the indexing below, which reads up to offset 22.
    ASSERT_EQ(answer.size(), 36u);
    EXPECT_EQ(answer[0], 0xEF);
    // The answer repeats the request id 77 from the spec.
    EXPECT_EQ(answer[8], 77);
    EXPECT_EQ(answer[22], 0x55);
    EXPECT_TRUE(a.readOnce(100).empty());
    // Stopped before the locals go away, since onAnswer refers to the server.
    server.stop();
}
