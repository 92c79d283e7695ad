// A host session end to end over loopback TCP: the host server cuts the
// stream, the host parser finds a command class registered here, the host
// frame checks run, and the answers return through an output thread.

#include <gtest/gtest.h>

#include <event2/event.h>

#include <thread>

#include "core/frames/BaseFrameFactory.h"
#include "core/loop/EventThreads.h"
#include "core/frames/FrameChecksum.h"
#include "core/router/FrameParser.h"
#include "core/loop/LoopTaskQueue.h"
#include "core/output/OutputThread.h"
#include "core/links/TcpHostServer.h"
#include "protocol/HostToArmBaseFrame.h"
#include "support/BudgetClock.h"
#include "support/FakeFrameOutput.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/LogCapture.h"
#include "platform/Log.h"

using testsupport::buildHostFrame;
using testsupport::HostFrameSpec;

namespace {

// Answers 0x00EF with status 3 and the first payload byte as the value.
class CTestCommand : public CHostToArmFrame00 {
public:
    using CHostToArmFrame00::CHostToArmFrame00;
    std::vector<FrameWrapperPtr> localProcess() override {
        const std::vector<uint8_t> payload = getPayload(1, 0);
        auto answer = host_answer_immediately(3, payload[0], nullptr, 0);
        if (!answer) return {};
        return {answer};
    }
};

class HostSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        CBaseFrameFactory::registerClass("CHostToArmFrame007105", createFrameObject<CTestCommand>);
        ensureLibeventThreading();
        m_base = event_base_new();
        m_server = std::make_unique<CTcpHostServer>(
            m_base, m_numbers, [this](const FrameWrapperPtr& frame) { m_parser.parse(frame); },
            [this](std::function<void()> work) { return m_tasks.post(std::move(work)); });
        ASSERT_TRUE(m_server->createTcpServer(39500));
        m_output.setSender([this](const FrameWrapperPtr& frame) { m_server->sendDataToHost(frame); });
        m_output.start();
        m_parser.setFrameSetup([this](CBaseFrame& made) { made.handAnswers(m_frames); });
        m_frames.onSendRaw = [this](const FrameWrapperPtr& answer) {
            m_output.setOutputFrame(std::make_shared<COutputRawFrame>(answer));
        };
        m_loop = std::thread([this] {
            m_tasks.attach(m_base, std::this_thread::get_id());
            event_base_loop(m_base, EVLOOP_NO_EXIT_ON_EMPTY);
        });
        while (!m_tasks.postAndWait([] {})) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(m_client.connectTcp(m_server->boundPort()));
    }
    void TearDown() override {
        m_frames.onSendRaw = nullptr;
        m_output.stop();
        m_tasks.postAndWait([this] {
            m_server->shutdown();
            event_base_loopbreak(m_base);
        });
        m_loop.join();
        m_tasks.detach();
        m_server.reset();
        event_base_loop(m_base, EVLOOP_NONBLOCK);  // deferred client callbacks let go of their clients
        event_base_free(m_base);
    }

    static HostFrameSpec command(uint8_t flags) {
        HostFrameSpec spec;
        spec.mainType = 0x0071;
        spec.subCmdNum = 5;
        spec.requestId = 0x1234;
        spec.flags = flags;
        spec.targetIndex = 0;  // this device only
        return spec;
    }

    event_base* m_base = nullptr;
    CLoopTaskQueue m_tasks;
    testsupport::FakeFrameOutput m_frames;  // answers
    CHtaParser m_parser;
    CConnectionNumbers m_numbers;
    std::unique_ptr<CTcpHostServer> m_server;
    CBaseOutputThread m_output;
    std::thread m_loop;
    testsupport::HostClient m_client;
};

}  // namespace

TEST_F(HostSessionTest, CommandWithImmediateAnswerFlagGets0x00EF) {
    ASSERT_TRUE(m_client.send(buildHostFrame(command(0x04), {0x2A})));
    const std::vector<uint8_t> a = m_client.read(36);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[0], 0xEF);
    EXPECT_EQ(a[1], 0x00);
    EXPECT_EQ(a[3], 36);
    EXPECT_EQ(a[8] | (a[9] << 8), 0x1234);
    EXPECT_EQ(a[10] | (a[11] << 8), 0x0071);
    EXPECT_EQ(a[12], 5);
    EXPECT_EQ(a[20], 3);
    EXPECT_EQ(a[22], 0x2A);
    std::vector<uint8_t> copy = a;
    copy[7] = 0;
    EXPECT_EQ(a[7], calcChecksum(copy.data(), 0, 36) | 0x80);
}

TEST_F(HostSessionTest, FramesFailingTheirChecksOrWithoutTheFlagGetNoAnswer) {
    testsupport::LogCapture log;
    auto noChecksum = command(0x04);
    noChecksum.withChecksum = false;
    auto badChecksum = buildHostFrame(command(0x04), {1});
    badChecksum[11] ^= 0x01;
    ASSERT_TRUE(m_client.send(buildHostFrame(noChecksum, {1})));
    ASSERT_TRUE(m_client.send(badChecksum));
    ASSERT_TRUE(m_client.send(buildHostFrame(command(0x00), {1})));
    // The next good frame's answer is the first thing that arrives.
    ASSERT_TRUE(m_client.send(buildHostFrame(command(0x04), {0x07})));
    const std::vector<uint8_t> a = m_client.read(36);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[22], 0x07);
    EXPECT_TRUE(m_client.read(1, 200).empty());
    EXPECT_TRUE(log.contains("updateValidationSuccess: mainType = 0x0071"));
}

TEST_F(HostSessionTest, UnknownClassIsLoggedAndTheSessionGoesOn) {
    testsupport::LogCapture log;
    std::vector<uint8_t> unknown = {0x34, 0xEE, 0x56, 0x10, 0x00};
    unknown.resize(16, 0);
    ASSERT_TRUE(m_client.send(unknown));
    ASSERT_TRUE(m_client.send(buildHostFrame(command(0x04), {1})));
    EXPECT_EQ(m_client.read(36).size(), 36u);
    EXPECT_TRUE(log.contains("Failed to create frame: CHostToArmFrameee3456"));
}

// Whatever a host repeats, the lines it provokes are budgeted by the logging
// layer: per 1,000 bad frames or connections, each call site they reach
// writes its burst and counts the rest. Before, every frame wrote its line
// (a checksum flood of 15 s wrote 401 MB of log) and a frame without a
// checksum was dropped with no line at all.
TEST_F(HostSessionTest, LinesPerThousandBadFramesAreBounded) {
    testsupport::BudgetClock budgets;
    auto wrongChecksum = buildHostFrame(command(0x00), {1});
    wrongChecksum[11] ^= 0x01;
    HostFrameSpec noChecksum = command(0x00);
    noChecksum.withChecksum = false;
    HostFrameSpec everyDevice = command(0x00);
    everyDevice.targetIndex = 0xFFFF;
    HostFrameSpec anotherDevice = command(0x00);
    anotherDevice.targetIndex = 5;
    struct SCase {
        const char* what;
        std::vector<uint8_t> frame;
        const char* line;  // what each such frame logs
    };
    const SCase cases[] = {
        {"wrong checksum", wrongChecksum, "updateValidationSuccess: mainType = 0x0071"},
        {"no checksum", buildHostFrame(noChecksum, {1}), "no checksum (byte 11 = 0x00): dropped"},
        {"target 0xFFFF", buildHostFrame(everyDevice, {1}), "NotLocalProcess No cascading devices."},
        {"another target", buildHostFrame(anotherDevice, {1}), "NotLocalProcess No cascading devices."},
    };
    constexpr size_t kFrames = 1000;
    for (const SCase& c : cases) {
        // Every budget has its burst again (two cases reach one site).
        budgets.refill();
        testsupport::LogCapture log;
        const uint64_t heldBefore = logging::linesHeldBack();
        std::vector<uint8_t> flood;
        for (size_t i = 0; i < kFrames; ++i) flood.insert(flood.end(), c.frame.begin(), c.frame.end());
        ASSERT_TRUE(m_client.send(flood));
        // The answer to a good frame sent after them: every bad one was handled.
        ASSERT_TRUE(m_client.send(buildHostFrame(command(0x04), {0x07})));
        ASSERT_EQ(m_client.read(36, 60000).size(), 36u) << c.what;
        EXPECT_GE(log.countAtInfoOrAbove(c.line), 1u) << c.what;
        EXPECT_LE(log.countAtInfoOrAbove(c.line), logging::kBurstLines) << c.what;
        // Besides: the count of the lines an earlier case's flood held back,
        // and what a first frame of a kind logs once.
        EXPECT_LE(log.countAtInfoOrAbove(""), 3 * logging::kBurstLines) << c.what;
        EXPECT_GE(logging::linesHeldBack() - heldBefore, kFrames - logging::kBurstLines) << c.what;
    }

    // Connections opened and closed: each writes a few lines of a few
    // sites, a burst of each.
    {
        budgets.refill();
        testsupport::LogCapture log;
        for (size_t i = 0; i < kFrames; ++i) {
            testsupport::HostClient visitor;
            ASSERT_TRUE(visitor.connectTcp(m_server->boundPort()));
            // Accepted and served: its answer came back.
            ASSERT_TRUE(visitor.send(buildHostFrame(command(0x04), {0x01})));
            ASSERT_EQ(visitor.read(36, 60000).size(), 36u);
            // The host stays as a host does, by speaking within its
            // heartbeat interval: on a loaded machine the visitors take
            // longer than it, and a silent host is rightly closed.
            if (i % 100 == 99) {
                ASSERT_TRUE(m_client.send(buildHostFrame(command(0x04), {0x07})));
                ASSERT_EQ(m_client.read(36, 60000).size(), 36u);
            }
        }
        ASSERT_TRUE(m_client.send(buildHostFrame(command(0x04), {0x07})));
        ASSERT_EQ(m_client.read(36, 60000).size(), 36u);
        EXPECT_GE(log.countAtInfoOrAbove("addTcpClientContext"), 1u);
        EXPECT_LE(log.countAtInfoOrAbove(""), 10 * (logging::kBurstLines + 1));
    }
}
