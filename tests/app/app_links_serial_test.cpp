#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "core/links/SerialPortManager.h"
#include "core/logging/LogBudget.h"
#include "core/mainloop/Libevent.h"
#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/HostToArmBaseFrame.h"
#include "protocol/ProtocolServices.h"
#include "core/links/PtyPeer.h"
#include "support/FakeCoreServices.h"
#include "support/HostFrameBuilder.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

// A host-format frame (lines 0 and 2): length at bytes 3 and 4 (at least
// the five header bytes are made).
Bytes hostFrame(uint8_t type, size_t length) {
    Bytes f(std::max<size_t>(length, 5), 0x11);
    f[0] = type;
    f[1] = 0;
    f[2] = 0;
    f[3] = static_cast<uint8_t>(length);
    f[4] = static_cast<uint8_t>(length >> 8);
    return f;
}

// An FPGA-format frame (line 1): length at bytes 14 and 15.
Bytes fpgaFrame(size_t length) {
    Bytes f(length, 0x22);
    f[14] = static_cast<uint8_t>(length);
    f[15] = static_cast<uint8_t>(length >> 8);
    return f;
}

Bytes prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// A video-line frame of total bytes whose length field says field.
Bytes fpgaFrameClaiming(size_t total, uint16_t field) {
    Bytes f = fpgaFrame(total);
    f[14] = static_cast<uint8_t>(field);
    f[15] = static_cast<uint8_t>(field >> 8);
    return f;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct SerialFixture : ::testing::Test {
    testsupport::TempDataRoot root;
    CSerialPortManager manager;
    std::vector<FrameWrapperPtr> routed;
    std::vector<FrameWrapperPtr> sentRaw;
    CSerialPortManager::Clock::time_point t0 = CSerialPortManager::Clock::now();

    void SetUp() override {
        manager.setFrameSinks([this](const FrameWrapperPtr& f) { routed.push_back(f); },
                              [this](const FrameWrapperPtr& f) { sentRaw.push_back(f); });
        // Every host route is there and reading, unless a case says otherwise.
        manager.setRelayGate([this](const _stFrameWrapper& route) { return relayOpen ? relayOpen(route) : true; });
    }
    std::function<bool(const _stFrameWrapper&)> relayOpen;
    // The services that name a cascade answer's host, as the loop hands them.
    void answerTargetsFrom(ICoreServices& services) {
        manager.setCascadeAnswerTarget([&services] { return services.cascadeAnswerTarget(); });
    }
    void feed(int line, const Bytes& bytes, std::chrono::milliseconds at) {
        manager.receive(line, bytes.data(), bytes.size(), t0 + at);
    }
};

}  // namespace

TEST(LinksSerialFramer, CutsFramesByEachLinesLengthFieldAndNeverPastTheBytesHeld) {
    struct Case {
        const char* name;
        int line;
        Bytes bytes;
        std::vector<size_t> frames;
        size_t consumed;
        bool badLength;
    };
    const Case cases[] = {
        {"short of the minimum", 0, Bytes{0x01, 0x00, 0x00}, {}, 0, false},
        {"one whole frame", 0, hostFrame(0x01, 9), {9}, 9, false},
        {"run-on frames and a partial", 2, concat({hostFrame(0x01, 9), hostFrame(0x02, 5), Bytes{0x03, 0, 0, 20}}),
         {9, 5}, 14, false},
        {"partial frame waits", 0, prefix(hostFrame(0x01, 40), 20), {}, 0, false},
        {"length below 5", 0, hostFrame(0x01, 4), {}, 0, true},
        {"length above 16384", 2, concat({hostFrame(0x01, 9), Bytes{1, 0, 0, 0x01, 0x40, 0}}), {9}, 9, true},
        {"video line reads bytes 14 and 15", 1, fpgaFrame(16), {16}, 16, false},
        {"video line length 8", 1, fpgaFrameClaiming(16, 8), {}, 0, true},
        {"video line length 16385", 1, fpgaFrameClaiming(32, 16385), {}, 0, true},
        {"video line maximum", 1, fpgaFrame(16384), {16384}, 16384, false},
    };
    for (const auto& c : cases) {
        std::vector<size_t> frames;
        const SSerialCutResult result = cutSerialFrames(c.line, c.bytes.data(), c.bytes.size(),
                                                        [&](const uint8_t*, size_t n) { frames.push_back(n); });
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_EQ(result.consumed, c.consumed) << c.name;
        EXPECT_EQ(result.badLength, c.badLength) << c.name;
    }
}

TEST_F(SerialFixture, SplitFrameJoinsWithin101msAndIsDroppedAfter) {
    const Bytes frame = hostFrame(0x01, 9);
    feed(0, prefix(frame, 4), 0ms);
    feed(0, Bytes(frame.begin() + 4, frame.end()), 50ms);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0]->channelType, FrameChannelType_MMCTA_UART);
    EXPECT_EQ(routed[0]->bufferSize, 9);

    feed(0, Bytes(frame.begin(), frame.begin() + 4), 100ms);
    feed(0, Bytes(frame.begin() + 4, frame.end()), 250ms);
    EXPECT_EQ(routed.size(), 1u);  // the stale head was discarded; the tail alone is not a frame
    EXPECT_EQ(manager.stalePartialDrops(), 1u);
}

TEST_F(SerialFixture, EachLineKeepsItsOwnPartialFrameTime) {
    const Bytes frame = hostFrame(0x01, 9);
    feed(0, Bytes(frame.begin(), frame.begin() + 4), 0ms);
    // Traffic on another line does not keep line 0's old partial alive.
    feed(1, fpgaFrame(16), 60ms);
    feed(2, hostFrame(0x01, 5), 120ms);
    ASSERT_EQ(routed.size(), 2u);
    feed(0, Bytes(frame.begin() + 4, frame.end()), 150ms);
    EXPECT_EQ(routed.size(), 2u);
    EXPECT_EQ(manager.stalePartialDrops(), 1u);

    // And a busy line does not make another line's fresh partial stale.
    feed(2, Bytes(frame.begin(), frame.begin() + 4), 200ms);
    feed(0, hostFrame(0x01, 5), 290ms);
    feed(2, Bytes(frame.begin() + 4, frame.end()), 290ms);
    EXPECT_EQ(routed.size(), 4u);
    EXPECT_EQ(routed.back()->channelType, FrameChannelType_FMTA_UART);
}

TEST_F(SerialFixture, LengthOutOfRangeEmptiesTheLineAndCounts) {
    feed(1, concat({fpgaFrameClaiming(16, 8), fpgaFrame(16)}), 0ms);
    EXPECT_TRUE(routed.empty());
    EXPECT_EQ(manager.bytesHeld(1), 0u);
    EXPECT_EQ(manager.badLengthDrops(), 1u);
    // The line goes on with the next frame.
    feed(1, fpgaFrame(20), 10ms);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0]->channelType, FrameChannelType_MMVTA_UART);
}

TEST_F(SerialFixture, CascadeAnswersGoBackToTheForwardingHostOnlyFromLineZero) {
    testsupport::FakeCoreServices services;
    answerTargetsFrom(services);
    Bytes answer = hostFrame(0xF1, 12);
    // No reply target known yet: dropped.
    feed(0, answer, 0ms);
    EXPECT_TRUE(routed.empty());
    EXPECT_TRUE(sentRaw.empty());
    EXPECT_EQ(manager.cascadeRepliesDropped(), 1u);

    services.cascadeTarget = [] {
        SReplyTarget target{.channel = FrameChannelType_HTA_LAN};
        target.route.fd = 4242;
        target.route.serial = 0x5A;
        return target;
    };
    feed(0, answer, 10ms);
    ASSERT_EQ(sentRaw.size(), 1u);
    EXPECT_EQ(sentRaw[0]->channelType, FrameChannelType_HTA_LAN);
    EXPECT_EQ(sentRaw[0]->route.fd, 4242);
    EXPECT_EQ(sentRaw[0]->route.serial, 0x5Au);
    EXPECT_EQ(Bytes(sentRaw[0]->data, sentRaw[0]->data + sentRaw[0]->bufferSize), answer);

    // Main type 0x0007 is an answer too; 0x00E0 and 0x0107 are not.
    feed(0, hostFrame(0x07, 9), 20ms);
    EXPECT_EQ(sentRaw.size(), 2u);
    Bytes notAnswer = hostFrame(0x07, 9);
    notAnswer[1] = 1;
    feed(0, notAnswer, 30ms);
    feed(0, hostFrame(0xE0, 9), 40ms);
    EXPECT_EQ(sentRaw.size(), 2u);
    EXPECT_EQ(routed.size(), 2u);

    // The same bytes on the front-panel line go to the host parser.
    feed(2, answer, 50ms);
    ASSERT_EQ(routed.size(), 3u);
    EXPECT_EQ(routed.back()->channelType, FrameChannelType_FMTA_UART);
}

// Answers keep coming up the cascade line after the host they are for went
// away, or while it does not take its answers: they are dropped at the line,
// counted, with a few lines a second, instead of piling up for the route.
// (Before, every one was relayed, 2.95 M in 10 s, and 20,000 queued for a
// host that was gone.)
TEST_F(SerialFixture, CascadeAnswersForAGoneOrFullHostAreDroppedAtTheLine) {
    testsupport::FakeCoreServices services;
    answerTargetsFrom(services);
    testsupport::LogCapture log;
    services.cascadeTarget = [] {
        SReplyTarget target{.channel = FrameChannelType_HTA_LAN};
        target.route.fd = 4242;
        return target;
    };
    size_t room = 3;  // answers the host's route still takes
    relayOpen = [&room](const _stFrameWrapper& route) {
        EXPECT_EQ(route.route.fd, 4242);
        if (room == 0) return false;
        --room;
        return true;
    };
    const Bytes answer = hostFrame(0xF1, 8);
    Bytes burst;
    for (int i = 0; i < 2000; ++i) burst.insert(burst.end(), answer.begin(), answer.end());
    for (size_t at = 0; at < burst.size(); at += 4000) {
        const size_t n = std::min<size_t>(4000, burst.size() - at);
        manager.receive(0, burst.data() + at, n, t0);
    }
    EXPECT_EQ(sentRaw.size(), 3u);
    EXPECT_EQ(manager.cascadeRelaysRefused(), 1997u);
    EXPECT_LE(log.count("cascade answer dropped"), CLogBudget::kNoiseLinesPerSecond);
    EXPECT_GE(log.count("cascade answer dropped"), 1u);
}

// The relay's default gate: a route no host server knows is gone.
TEST(LinksSerialRelay, ARouteNoHostServerKnowsIsGone) {
    SFrameRoute route;
    route.connection = reinterpret_cast<bufferevent*>(uintptr_t{0x11});
    route.serial = 3;
    CLibevent loop;
    EXPECT_FALSE(loop.acceptsHostAnswer(route));
}

TEST(LinksSerialAnswer, Stm32AcknowledgementBytes) {
    const auto one = CSerialPortManager::buildStm32Answer(1);
    EXPECT_EQ(Bytes(one.begin(), one.end()), (Bytes{0xF4, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xFE, 0x01}));
    const auto zero = CSerialPortManager::buildStm32Answer(0);
    EXPECT_EQ(Bytes(zero.begin(), zero.end()), (Bytes{0xF4, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xFD, 0x00}));
}

TEST_F(SerialFixture, LinesOnPseudoTerminalsReadFramesAndCarryTheAcknowledgement) {
    linkstest::PtyPeer cascade(root.at("/dev/ttyS0"));
    linkstest::PtyPeer front(root.at("/dev/ttyS6"));
    ASSERT_TRUE(cascade.ok() && front.ok());
    testsupport::LogCapture log;
    manager.openAll();
    EXPECT_TRUE(log.contains("open usart port 1 fail"));  // no video line: logged, the others run
    EXPECT_EQ(manager.getMcuVideoFd(), -1);
    ASSERT_GT(manager.getMcuCascadeFd(), 0);
    ASSERT_GT(manager.getFrontPanelFd(), 0);

    // A frame from the front panel, in two writes.
    const Bytes frame = hostFrame(0x30, 9);
    ASSERT_TRUE(front.write(Bytes(frame.begin(), frame.begin() + 3)));
    ASSERT_TRUE(linkstest::waitReadable(manager.getFrontPanelFd(), 2000));
    manager.readUart(2);
    ASSERT_TRUE(front.write(Bytes(frame.begin() + 3, frame.end())));
    ASSERT_TRUE(linkstest::waitReadable(manager.getFrontPanelFd(), 2000));
    manager.readUart(2);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0]->route.fd, manager.getFrontPanelFd());
    EXPECT_EQ(Bytes(routed[0]->data, routed[0]->data + 9), frame);

    // The acknowledgements: port 1 on the front-panel line, port 0 on the cascade line.
    manager.answerSTM32(1, 0);
    manager.answerSTM32(0, 1);
    ASSERT_EQ(sentRaw.size(), 2u);
    EXPECT_EQ(sentRaw[0]->channelType, FrameChannelType_ATFM_UART);
    EXPECT_EQ(sentRaw[0]->route.fd, manager.getFrontPanelFd());
    EXPECT_EQ(sentRaw[1]->channelType, FrameChannelType_ATMMC_UART);
    EXPECT_EQ(sentRaw[1]->route.fd, manager.getMcuCascadeFd());
    EXPECT_EQ(log.count("answerSTM32:mcu version info change, send ack"), 2u);
    for (const auto& w : sentRaw) {
        EXPECT_EQ(manager.SendDataToUart(static_cast<int>(w->route.fd), w->data, w->bufferSize), 9);
    }
    EXPECT_EQ(front.read(9, 2000), (Bytes{0xF4, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xFD, 0x00}));
    EXPECT_EQ(cascade.read(9, 2000), (Bytes{0xF4, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xFE, 0x01}));

    // Writes that are refused.
    const Bytes big(10241, 0xAB);
    const size_t before = log.lines().size();
    EXPECT_EQ(manager.SendDataToUart(manager.getFrontPanelFd(), big.data(), 10241), -1);
    EXPECT_EQ(log.lines().size(), before);  // refused without a log
    EXPECT_EQ(manager.SendDataToUart(manager.getFrontPanelFd(), big.data(), 65536 + 9), -1);
    EXPECT_EQ(manager.SendDataToUart(987, big.data(), 9), -1);
    EXPECT_TRUE(log.contains("SendDataToUart failed with invalid fd: 987"));
    EXPECT_EQ(manager.SendDataToUart(-1, big.data(), 9), -1);
    EXPECT_TRUE(front.read(1, 50).empty());

    // Closed lines refuse writes from then on.
    const int fd = manager.getFrontPanelFd();
    manager.closePort(2);
    EXPECT_EQ(manager.getFrontPanelFd(), -1);
    EXPECT_EQ(manager.SendDataToUart(fd, frame.data(), 9), -1);
}

TEST_F(SerialFixture, CascadeAnswersUseTheTargetTheForwardedHostFrameLeft) {
    // The composition root's link from the serial line to the cascade route.
    CAppServices app(*getAppContext(), getAppContext()->fpgaDriver());
    answerTargetsFrom(app);
    feed(0, hostFrame(0xF1, 9), 0ms);
    EXPECT_TRUE(sentRaw.empty());  // nothing forwarded yet

    SReplyTarget target;
    target.channel = FrameChannelType_HTA_LAN;
    target.route.fd = 77;
    target.route.udpPort = 0xC3;
    getAppContext()->model().setCascadeReplyTarget(target);
    feed(0, hostFrame(0xF1, 9), 10ms);
    getAppContext()->model().setCascadeReplyTarget(SReplyTarget{});
    ASSERT_EQ(sentRaw.size(), 1u);
    EXPECT_EQ(sentRaw[0]->channelType, FrameChannelType_HTA_LAN);
    EXPECT_EQ(sentRaw[0]->route.fd, 77);
    EXPECT_EQ(sentRaw[0]->route.udpPort, 0xC3);
}

// The composition root keeps the cascade state in the model: a host frame
// for another device is passed down only while status flag bit 6 says a
// downstream link exists, and then leaves its reply target there, along
// which the cascade's answer goes back.
TEST_F(SerialFixture, AForwardedHostFrameLeavesItsReplyTargetInTheModel) {
    CAppServices app(*getAppContext(), getAppContext()->fpgaDriver());
    answerTargetsFrom(app);
    CDeviceSimulatorHelper& model = getAppContext()->model();
    const uint16_t flags = model.getDeviceParam().getStatusFlags();
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0017;
    spec.targetIndex = 9;  // another device only
    const Bytes bytes = testsupport::buildHostFrame(spec, {});
    struct Case {
        const char* name;
        bool link;
        size_t copies;
    };
    for (const Case& c : {Case{"no downstream link", false, 0}, Case{"downstream link", true, 1}}) {
        model.setCascadeReplyTarget(SReplyTarget{});
        model.getDeviceParam().setStatusFlags(static_cast<uint16_t>(c.link ? flags | 0x40 : flags & ~0x40));
        auto request = std::make_shared<_stFrameWrapper>(false);
        request->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
        request->channelType = FrameChannelType_HTA_LAN;
        request->route.fd = 77;
        request->route.serial = 0x5A;
        CHostToArmFrame00 frame("CHostToArmFrame001700");
        frame.handProtocolServices(app);
        frame.setFrame(request);
        EXPECT_EQ(frame.process().size(), c.copies) << c.name;
        const SReplyTarget target = model.cascadeReplyTarget();
        EXPECT_EQ(target.known(), c.link) << c.name;
        if (c.link) {
            EXPECT_EQ(target, SReplyTarget::of(*request)) << c.name;
        }
    }
    feed(0, hostFrame(0xF1, 9), 0ms);
    model.setCascadeReplyTarget(SReplyTarget{});
    model.getDeviceParam().setStatusFlags(flags);
    ASSERT_EQ(sentRaw.size(), 1u);
    EXPECT_EQ(sentRaw[0]->channelType, FrameChannelType_HTA_LAN);
    EXPECT_EQ(sentRaw[0]->route.fd, 77);
    EXPECT_EQ(sentRaw[0]->route.serial, 0x5Au);
}
