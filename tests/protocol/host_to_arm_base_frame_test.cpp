// The host command frame: length and checksum checks, target rule, cipher,
// cascade forwarding, the immediate answer and the payload accessors.

#include <gtest/gtest.h>

#include <cstring>

#include "core/frames/FrameChecksum.h"
#include "protocol/AnswerSink.h"
#include "protocol/HostToArmBaseFrame.h"
#include "support/FakeFrameOutput.h"
#include "support/FakeProtocolServices.h"
#include "support/HostFrameBuilder.h"
#include "support/LogCapture.h"
#include "util/Aes.h"

using testsupport::buildHostFrame;
using testsupport::HostFrameSpec;

namespace {

// A command that answers 0x00EF with status 0, value 7 and 20 data bytes.
class CAnsweringFrame : public CHostToArmFrame00 {
public:
    using CHostToArmFrame00::CHostToArmFrame00;
    // Counts how often process() reached the handler. The fixture reuses one frame object, so the
    // count runs on over all frames of a test.
    int localCalls = 0;
    std::vector<FrameWrapperPtr> localProcess() override {
        ++localCalls;
        uint8_t data[20];
        for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(i + 1);
        // Returns null when the request did not ask for an immediate answer, hence the check
        // below: the handler has run, yet there is nothing to send.
        auto answer = host_answer_immediately(0, 7, data, 20);
        if (!answer) return {};
        return {answer};
    }
};

// Wraps raw bytes as if they had arrived on the given channel. The descriptor 42 and serial 0x5A
// are marks that later checks look for in answers, forwarded copies and recorded reply targets.
FrameWrapperPtr wrap(const std::vector<uint8_t>& bytes, int32_t channel = FrameChannelType_HTA_LAN) {
    auto w = std::make_shared<_stFrameWrapper>(false);
    w->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    w->channelType = channel;
    w->route.fd = 42;
    w->route.serial = 0x5A;
    return w;
}

// One frame object serves a whole test: each setFrame() replaces the bytes under test, while the
// counters and the fakes' records carry on until a test clears them.
class HostFrameTest : public ::testing::Test {
protected:
    // Its answers go to the fixture's recording fake unless a case hands another.
    HostFrameTest() {
        frame.handProtocolServices(services);
        frame.handAnswers(sent);
    }

    // The cascade state is app's (the device model): no downstream link
    // unless a test sets one; reply targets are recorded.
    void setDownstreamLink(bool on) { services.cascadeLink = on; }

    std::vector<FrameWrapperPtr> run(const std::vector<uint8_t>& bytes, int32_t channel = FrameChannelType_HTA_LAN) {
        frame.setFrame(wrap(bytes, channel));
        return frame.process();
    }

    // Both fakes are declared before the frame that is handed them, so they are constructed first
    // and destroyed last.
    testsupport::FakeProtocolServices services;
    testsupport::FakeFrameOutput sent;  // what the frame sends besides what it returns
    CAnsweringFrame frame{"CHostToArmFrame001700"};
};

}  // namespace

// Some main types pass without a checksum and the others need one. The whole 16-bit type decides:
// 0x0001 passes without one, while 0x0101, with the same low byte, does not.
TEST_F(HostFrameTest, ChecksumRule) {
    struct Case {
        uint16_t mainType;
        bool withChecksum;
        bool passes;
    } cases[] = {
        {0x0101, false, false}, {0x0001, false, true}, {0x9999, false, true}, {0x0082, false, true},
        {0x00EB, false, true},  {0x0017, false, false}, {0x0017, true, true},  {0x1001, true, true},
    };
    for (const Case& c : cases) {
        HostFrameSpec spec;
        spec.mainType = c.mainType;
        spec.withChecksum = c.withChecksum;
        spec.targetIndex = 0;  // local only
        frame.setFrame(wrap(buildHostFrame(spec, {1, 2, 3})));
        EXPECT_EQ(frame.isChecksumOk(), c.passes) << std::hex << c.mainType;
    }

    testsupport::LogCapture log;
    HostFrameSpec spec;
    spec.mainType = 0x0017;
    auto bytes = buildHostFrame(spec, {1, 2, 3});
    // Moves the low seven bits on by one, wrapping at 0x7F, and keeps bit 7 set. The frame thus
    // still claims to carry a checksum, and it is the value that is wrong: 0x85 would become 0x86,
    // and 0xFF would become 0x80.
    bytes[11] = 0x80 | ((bytes[11] + 1) & 0x7F);
    EXPECT_TRUE(run(bytes).empty());
    EXPECT_EQ(frame.localCalls, 0);
    EXPECT_TRUE(log.contains("updateValidationSuccess: mainType = 0x0017, subCmdNum = 0x00"));
}

TEST_F(HostFrameTest, ChecksumOfAll0x1FFNeedsFullSevenBits) {
    std::vector<uint8_t> bytes(16, 0);
    bytes[0] = 0x17;
    bytes[3] = 16;
    bytes[7] = bytes[8] = 0xFF;
    // Make the bytes other than byte 11 sum to 0x1FF.
    bytes[13] = static_cast<uint8_t>(0x1FF - (0x17 + 16 + 0xFF + 0xFF) - 0xFF);
    bytes[14] = 0xFF;
    ASSERT_EQ(calcChecksum(bytes.data(), 0, 16), 0xFF);
    // The low seven bits of the sum are 0x7F, and with the marker bit 7 that makes 0xFF, the
    // largest value the byte can hold.
    bytes[11] = 0xFF;
    frame.setFrame(wrap(bytes));
    EXPECT_TRUE(frame.isChecksumOk());
}

// Each bad frame breaks one length rule and must be dropped before the handler runs. The unaltered
// frame at the end gets its answer, which shows that the lengths alone caused the drops.
TEST_F(HostFrameTest, LengthMustMatchTheBytesHeld) {
    HostFrameSpec spec;
    spec.mainType = 0x0017;
    spec.flags = 0x04;
    auto good = buildHostFrame(spec, {1, 2, 3, 4});
    auto longer = good;  // trailing bytes beyond the length field
    longer.push_back(0);
    auto shorter = good;  // length field names more than held
    shorter.pop_back();
    spec.flags = 0x01;  // long header: needs 48 bytes
    auto shortLong = buildHostFrame(spec, {});
    shortLong.resize(30);
    // The length byte is set to the 30 bytes that remain, so the length agrees with the buffer and
    // only the 48-byte header rule can reject the frame.
    shortLong[3] = 30;
    std::vector<uint8_t> shortHeartbeat = {0x99, 0x99, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00};  // length 9, 8 held
    for (const auto& bytes : {longer, shorter, shortLong, std::vector<uint8_t>(10, 0), shortHeartbeat}) {
        EXPECT_TRUE(run(bytes).empty());
        EXPECT_FALSE(frame.isChecksumOk());
    }
    EXPECT_EQ(frame.localCalls, 0);
    EXPECT_TRUE(services.cascadeTargets.empty());
    EXPECT_EQ(run(good).size(), 1u);
}

TEST_F(HostFrameTest, BareHeartbeatIsLocalWithoutReadingPastIt) {
    // With a link present, its absence cannot be the reason that the heartbeat stays local.
    setDownstreamLink(true);
    // Eight bytes in all, so there is no checksum byte 11 and no payload. The accessors have to
    // answer 0 and zeros without touching those positions.
    const std::vector<uint8_t> heartbeat = {0x99, 0x99, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
    frame.setFrame(wrap(heartbeat));
    EXPECT_TRUE(frame.isChecksumOk());
    EXPECT_TRUE(frame.isLocal());
    EXPECT_FALSE(frame.isForward());
    EXPECT_EQ(frame.payloadLength(), 0);
    EXPECT_EQ(frame.getPayload(4, 0), std::vector<uint8_t>(4, 0));
}

// A frame may be for this device, for others, or for both. The sender's channel matters too: a
// frame for all is handled locally but not passed on when it comes in on channel 7 or 9.
TEST_F(HostFrameTest, TargetRule) {
    struct Case {
        const char* what;
        HostFrameSpec spec;
        int32_t channel;
        bool local;
        bool forward;
    };
    HostFrameSpec all;
    all.mainType = 0x0017;
    HostFrameSpec self = all;
    // The frame carries this device's own index next to the target index. Equal values, 4 and 4,
    // mean this device only; 4 and 5 mean another one.
    self.cascadeIndex = 4;
    self.targetIndex = 4;
    HostFrameSpec other = self;
    other.targetIndex = 5;
    HostFrameSpec search = all;
    search.mainType = 0x00EB;
    search.cascadeIndex = 0xEE55;  // bytes 5-7 = 55 EE CC
    search.targetIndex = 0x00CC;
    HostFrameSpec bitmap = all;
    bitmap.flags = 0x01;
    bitmap.cascadeIndex = 3;
    bitmap.targetBitmap = std::vector<uint8_t>(32, 0);
    // Bit 3 of byte 0 names index 3, the cascadeIndex set above, so the frame is local. A frame
    // with a bitmap is also forwarded.
    bitmap.targetBitmap[0] = 0x08;
    HostFrameSpec bitmapFar = bitmap;
    // 32 bytes hold the bits 0 to 255, so index 300 lies outside the bitmap. It must count as not
    // named rather than be looked up past the end.
    bitmapFar.cascadeIndex = 300;
    const Case cases[] = {
        {"all", all, 1, true, true},
        {"all from cascade MCU", all, 7, true, false},
        {"all from panel MCU", all, 9, true, false},
        {"self", self, 1, true, false},
        {"other", other, 1, false, true},
        {"device search", search, 1, true, false},
        {"bitmap bit 3", bitmap, 1, true, true},
        {"bitmap index 300", bitmapFar, 1, false, true},
    };
    for (const Case& c : cases) {
        frame.setFrame(wrap(buildHostFrame(c.spec, {}), c.channel));
        EXPECT_EQ(frame.isLocal(), c.local) << c.what;
        EXPECT_EQ(frame.isForward(), c.forward) << c.what;
    }
}

// A frame for all devices yields two results in a fixed order: the copy for the cascade line, then
// this device's own answer. The copy has to equal the request byte for byte.
TEST_F(HostFrameTest, ForwardedCopyGoesFirstAndStoresTheReplyRoute) {
    setDownstreamLink(true);
    HostFrameSpec spec;
    spec.mainType = 0x0017;
    spec.flags = 0x04;
    const auto bytes = buildHostFrame(spec, {9, 9});
    const auto out = run(bytes);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->channelType, FrameChannelType_ATMMC_UART);
    EXPECT_EQ(std::vector<uint8_t>(out[0]->data, out[0]->data + out[0]->bufferSize), bytes);
    // fd 0: the output side gives it the cascade line's descriptor (the
    // request's own descriptor would name no line).
    EXPECT_EQ(out[0]->route.fd, 0);
    EXPECT_EQ(out[0]->route.serial, 0x5Au);  // its host's answers stay counted for that host
    EXPECT_EQ(out[1]->data[0], 0xEF);
    ASSERT_EQ(services.cascadeTargets.size(), 1u);
    const SReplyTarget target = services.cascadeTargets[0];
    ASSERT_TRUE(target.known());
    EXPECT_EQ(target.channel, FrameChannelType_HTA_LAN);
    EXPECT_EQ(target.route.fd, 42);
    EXPECT_EQ(target.route.serial, 0x5Au);
}

// The cascade's answers name no request: a copy that awaits one (flag bit 2,
// a block read) asks for the cascade route's turn and goes down now, later
// (by the route) or not at all; a write asking nothing back only records
// its host and goes down at once.
TEST_F(HostFrameTest, ACopyAwaitingAnAnswerTakesTheCascadeRoutesTurn) {
    using ESubmit = CPassThroughGate::ESubmit;
    setDownstreamLink(true);
    struct Case {
        const char* what;
        uint16_t mainType;
        uint8_t flags;
        // What the fake route replies when a copy asks for its turn.
        ESubmit turn;
        size_t copiesNow;
        size_t copiesLater;
    };
    const Case cases[] = {
        {"write, no answer asked: down at once", 0x0017, 0x00, ESubmit::Busy, 1, 0},
        {"immediate answer asked, route free", 0x0017, 0x04, ESubmit::Sent, 1, 0},
        {"immediate answer asked, route busy", 0x0017, 0x04, ESubmit::Queued, 0, 1},
        {"block read, route busy", 0x0001, 0x00, ESubmit::Queued, 0, 1},
        {"block read, refused", 0x0001, 0x00, ESubmit::Busy, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh sink for each case, so that its record holds only copies sent later by this case
        // and none from the one before.
        testsupport::FakeFrameOutput output;
        frame.handAnswers(output);
        services.cascadeTargets.clear();
        services.cascadeLater.clear();
        services.cascadeTurn = c.turn;
        HostFrameSpec spec;
        spec.mainType = c.mainType;
        spec.targetIndex = 9;  // another device only
        spec.flags = c.flags;
        const auto bytes = buildHostFrame(spec, {9, 9});
        const auto out = run(bytes);
        EXPECT_EQ(out.size(), c.copiesNow) << c.what;
        // The reply target is recorded once in each case, even when the copy is queued or refused.
        EXPECT_EQ(services.cascadeTargets.size(), 1u) << c.what;
        if (c.turn == ESubmit::Queued && c.copiesLater > 0) {
            ASSERT_EQ(services.cascadeLater.size(), 1u) << c.what;
            EXPECT_TRUE(output.sentRaw().empty()) << c.what;
            // Runs the queued work by hand, standing in for the route coming free. The copy then
            // leaves through the answer sink, since process() has long returned.
            services.cascadeLater[0]();
        }
        const auto later = output.sentRaw();
        ASSERT_EQ(later.size(), c.copiesLater) << c.what;
        for (const auto& copy : later) {
            EXPECT_EQ(copy->channelType, FrameChannelType_ATMMC_UART) << c.what;
            EXPECT_EQ(std::vector<uint8_t>(copy->data, copy->data + copy->bufferSize), bytes) << c.what;
        }
        frame.handAnswers(sent);  // not the case's, which goes now
    }
}

TEST_F(HostFrameTest, NoCascadeLogsAndStoresNoRoute) {
    testsupport::LogCapture log;
    HostFrameSpec spec;
    spec.mainType = 0x0017;
    spec.targetIndex = 9;  // forward only
    EXPECT_TRUE(run(buildHostFrame(spec, {})).empty());
    EXPECT_TRUE(log.contains("NotLocalProcess No cascading devices."));
    EXPECT_TRUE(services.cascadeTargets.empty());
}

// Never handed the services, a frame for another device finds no downstream link: nothing is
// passed down or recorded, and the one warning says what was asked.
TEST(HostFrameUnwired, ForwardingAsksTheUnwiredDefaultAndPassesNothingDown) {
    testsupport::LogCapture log;
    // The unwired default is shared by the whole test program and may have been asked before, so
    // the check below compares against this starting count.
    const uint64_t before = unwiredProtocolServices().calls("hasCascadeLink");
    HostFrameSpec spec;
    spec.mainType = 0x0017;
    spec.targetIndex = 9;  // another device only
    CAnsweringFrame frame{"CHostToArmFrame001700"};
    for (int i = 0; i < 2; ++i) {
        frame.setFrame(wrap(buildHostFrame(spec, {})));
        EXPECT_TRUE(frame.process().empty());
    }
    EXPECT_EQ(unwiredProtocolServices().calls("hasCascadeLink"), before + 2);
    EXPECT_EQ(unwiredProtocolServices().calls("recordCascadeReplyTarget"), 0u);
    // An upper bound, because the single warning may have been written before this capture began.
    // The cascade warning below has no such limit and comes once for each of the two frames.
    EXPECT_LE(log.count("protocol service not wired: hasCascadeLink"), 1u);
    EXPECT_EQ(log.count("NotLocalProcess No cascading devices."), 2u);
}

TEST_F(HostFrameTest, BadChecksumStoresNoReplyRoute) {
    setDownstreamLink(true);
    HostFrameSpec spec;
    spec.mainType = 0x0017;
    auto bytes = buildHostFrame(spec, {});
    // Flips the lowest bit and leaves the marker bit 7 alone, so the checksum is present but
    // wrong. With the link up, only the failed check keeps the reply target from being recorded.
    bytes[11] ^= 0x01;
    EXPECT_TRUE(run(bytes).empty());
    EXPECT_TRUE(services.cascadeTargets.empty());
}

// Walks the 36-byte answer: request id at 8, main type at 10, sub command at 12, status at 20,
// value at 22 and data from 24 on, with the two-byte numbers little-endian.
TEST_F(HostFrameTest, ImmediateAnswerLayout) {
    HostFrameSpec spec;
    spec.mainType = 0x0017;
    spec.subCmdNum = 3;
    spec.requestId = 0xBEEF;
    spec.targetIndex = 0;
    spec.flags = 0x04;
    auto out = run(buildHostFrame(spec, {}));
    ASSERT_EQ(out.size(), 1u);
    const FrameWrapperPtr& a = out[0];
    ASSERT_EQ(a->bufferSize, 36);
    const uint8_t* d = a->data;
    EXPECT_EQ(d[0], 0xEF);
    EXPECT_EQ(d[1], 0x00);
    EXPECT_EQ(d[3], 36);
    EXPECT_EQ(d[8] | (d[9] << 8), 0xBEEF);
    EXPECT_EQ(d[10] | (d[11] << 8), 0x0017);
    EXPECT_EQ(d[12], 3);
    EXPECT_EQ(d[20] | (d[21] << 8), 0);
    EXPECT_EQ(d[22] | (d[23] << 8), 7);
    EXPECT_EQ(d[24], 1);
    // Only 36 - 24 = 12 data bytes fit, so of the handler's 20 bytes the last one carried is
    // number 12 and the rest are cut off.
    EXPECT_EQ(d[35], 12);
    uint8_t copy[36];
    std::memcpy(copy, d, 36);
    // The answer keeps its checksum in byte 7. It is summed with that byte as zero and then stored
    // with bit 7 set, so the check has to clear it in the copy first.
    copy[7] = 0;
    EXPECT_EQ(d[7], calcChecksum(copy, 0, 36) | 0x80);
    EXPECT_EQ(a->channelType, FrameChannelType_HTA_LAN);
    EXPECT_EQ(a->route.fd, 42);

    // From the cascade MCU the answer goes back on channel 7.
    out = run(buildHostFrame(spec, {}), FrameChannelType_MMCTA_UART);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->channelType, FrameChannelType_MMCTA_UART);

    spec.flags = 0;
    EXPECT_TRUE(run(buildHostFrame(spec, {})).empty());
    // The request without the flag reached the handler as well: three calls, though only two
    // answers came out.
    EXPECT_EQ(frame.localCalls, 3);
}

namespace {

// A payload whose last byte is the sum of the bytes before it, enciphered.
std::vector<uint8_t> encipheredPayload(size_t size, bool goodSum) {
    std::vector<uint8_t> p(size);
    // The bytes run 3, 10, 17 and so on, wrapping at 256. Writing i + 1 < size leaves the last
    // byte free for the sum.
    for (size_t i = 0; i + 1 < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
    // The sum is taken over the plaintext and must be in place before enciphering. A bad sum is
    // off by exactly one.
    p[size - 1] = static_cast<uint8_t>(calcChecksum(p.data(), 0, static_cast<int>(size - 1)) + (goodSum ? 0 : 1));
    CAES().Aes(p.data(), static_cast<int>(size));
    return p;
}

}  // namespace

// Types 0x12 and 0x13 pass as plaintext, while 0x14 and 0x16 must be enciphered and end in a
// matching sum. For 0x14 the first 32 payload bytes stay plain and only what follows them is
// enciphered, so 32 bytes alone are refused.
TEST_F(HostFrameTest, CipherRule) {
    testsupport::LogCapture log;
    struct Case {
        const char* what;
        uint16_t mainType;
        bool enciphered;
        std::vector<uint8_t> payload;
        bool ok;
    };
    std::vector<uint8_t> plain32(32, 0x11);
    // Puts the 32 plain bytes in front of a tail, the payload shape that 0x14 uses.
    auto with = [&plain32](std::vector<uint8_t> tail) {
        std::vector<uint8_t> p = plain32;
        p.insert(p.end(), tail.begin(), tail.end());
        return p;
    };
    const Case cases[] = {
        {"0x12 plain", 0x0012, false, {1, 2}, true},
        {"0x16 plain", 0x0016, false, {1, 2}, false},
        {"0x16 enciphered", 0x0016, true, encipheredPayload(32, true), true},
        {"0x16 bad sum", 0x0016, true, encipheredPayload(32, false), false},
        {"0x16 empty", 0x0016, true, {}, false},
        {"0x13 plain", 0x0013, false, {1}, true},
        {"0x14 plain", 0x0014, false, {1}, false},
        {"0x14 enciphered", 0x0014, true, with(encipheredPayload(16, true)), true},
        {"0x14 bad sum", 0x0014, true, with(encipheredPayload(16, false)), false},
        {"0x14 only plain part", 0x0014, true, plain32, false},
        // Lengths the cipher leaves as they are: plaintext with a good sum.
        {"0x16 of 17 bytes", 0x0016, true, encipheredPayload(17, true), false},
        {"0x16 of 8 bytes", 0x0016, true, encipheredPayload(8, true), false},
        {"0x14 of 32 + 20 bytes", 0x0014, true, with(encipheredPayload(20, true)), false},
        {"0x0112 not class 0", 0x0112, true, {1}, true},
    };
    for (const Case& c : cases) {
        HostFrameSpec spec;
        spec.mainType = c.mainType;
        // Flag 0x08 marks the payload as enciphered. Type 0x0112 carries it over a plain byte and
        // still passes, because the rule looks at the high byte of the type too.
        spec.flags = c.enciphered ? 0x08 : 0;
        frame.setFrame(wrap(buildHostFrame(spec, c.payload)));
        EXPECT_EQ(frame.isCipherOk(), c.ok) << c.what;
    }
    EXPECT_TRUE(log.contains("DealAESCmd crcSum = "));

    // The handler sees the deciphered payload.
    HostFrameSpec spec;
    spec.mainType = 0x0016;
    spec.flags = 0x08;
    frame.setFrame(wrap(buildHostFrame(spec, encipheredPayload(32, true))));
    // The first two plaintext bytes are 0 * 7 + 3 = 3 and 1 * 7 + 3 = 10.
    EXPECT_EQ(frame.getPayload(2, 0), (std::vector<uint8_t>{3, 10}));
}

TEST_F(HostFrameTest, PayloadAccessorsStayInsideTheFrame) {
    HostFrameSpec spec;
    spec.mainType = 0x0017;
    frame.setFrame(wrap(buildHostFrame(spec, {1, 2, 3, 4, 5, 6})));
    // The arguments are length and offset. From offset 4 only 5 and 6 are left, and the other six
    // bytes are filled with zeros; an offset past the end, as in the next check, gives zeros
    // throughout.
    EXPECT_EQ(frame.getPayload(8, 4), (std::vector<uint8_t>{5, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(frame.getPayload(4, 10), (std::vector<uint8_t>(4, 0)));
    // The caller owns the returned array and has to release it with delete[], which this pointer
    // type does. Six bytes are returned but only three are taken from the payload, so the rest
    // stay zero.
    std::unique_ptr<uint8_t[]> buf(frame.getPayloadBuffer(6, 0, 3));
    EXPECT_EQ(std::vector<uint8_t>(buf.get(), buf.get() + 6), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0}));
}

TEST_F(HostFrameTest, SendFrameGoesToTheAnswerSink) {
    // A null frame is dropped without reaching the sink, which is why one record is expected after
    // two calls.
    frame.sendFrame(nullptr);
    frame.sendFrame(wrap({1}));
    EXPECT_EQ(sent.sentRaw().size(), 1u);
}
