/*
 * Pins the defaults, the text form and the addressing of the frame wrapper, which holds one
 * frame's bytes with its channel, board and timing values. Each case builds its own wrappers, so
 * no state passes between them. The description cases compare the output of frameWrapperToString,
 * in whole or in part, so a changed label or space fails here. The last two cases sort channel
 * numbers into kinds and carry a request's route over to its answer through a reply target.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "core/frames/FrameWrapper.h"
#include "core/frames/ReplyTarget.h"

// The false argument leaves info empty; with true the wrapper gets an identifier. A route whose
// descriptor is 0 still counts as empty.
TEST(FrameWrapper, FreshValues) {
    _stFrameWrapper w(false);
    EXPECT_EQ(w.route.fd, 0);
    EXPECT_EQ(w.channelType, FrameChannelType_UNKNOW);
    EXPECT_EQ(w.controlType, FrameControlType_UNKNOWN);
    EXPECT_EQ(w.queueMode, 1);
    EXPECT_EQ(w.sendEnabled, 1);
    EXPECT_EQ(w.data, nullptr);
    EXPECT_EQ(w.bufferSize, 0);
    EXPECT_TRUE(w.info.empty());
    EXPECT_TRUE(w.route.empty());
}

TEST(FrameWrapper, InfoIsAFreshUpperCaseUuid) {
    _stFrameWrapper a(true);
    _stFrameWrapper b(true);
    // regex_match must cover the whole string, so lower-case digits, braces or trailing characters
    // fail too.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(a.info, form)) << a.info;
    EXPECT_NE(a.info, b.info);
}

TEST(FrameWrapper, DescriptionOfAFreshWrapper) {
    _stFrameWrapper w(false);
    // Compared whole, spaces included: the empty info leaves two spaces before bufferSize, and the
    // format itself puts two before interval.
    EXPECT_EQ(frameWrapperToString(w),
              "info :  bufferSize 0 channelType FrameChannelType_UNKNOW controlType FrameControlType_UNKNOWN tm 0 "
              "time 0  interval 0 boardType Board_Invalid slot 0 chipIdx 0 debug: ");
}

TEST(FrameWrapper, DescriptionOfValuesOutsideTheTables) {
    struct Case {
        int32_t channel;
        int32_t control;
        uint8_t board;
        const char* channelText;
        const char* controlText;
        const char* boardText;
    };
    // The first row has numbers without a name, which give the placeholder texts; the other two
    // rows have names, up to 255 and 0xFF.
    const Case cases[] = {
        {20, 5, 0x19, "channelType_XXXXXXXXXXXXXXXX", "FrameControlType_XXXXX", "boardType_XXXXXXXXXXXXXXXX"},
        {12, 3, 0x1E, "FrameChannelType_ATH_LAN", "FrameControlType_TRANSPARENT_RCV", "Board_12GSDIx2In"},
        {255, 0, 0xFF, "FrameChannelType_COMPOSITE", "FrameControlType_UPGRADE_ATFA_RS232", "Board_broadcast"},
    };
    for (const auto& c : cases) {
        _stFrameWrapper w(false);
        w.channelType = c.channel;
        w.controlType = c.control;
        w.boardType = c.board;
        const std::string text = frameWrapperToString(w);
        // The label ties the name to its field, and the closing space makes a longer name with the
        // same start fail.
        EXPECT_NE(text.find(std::string("channelType ") + c.channelText + " "), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("controlType ") + c.controlText + " "), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("boardType ") + c.boardText + " "), std::string::npos) << text;
    }
    EXPECT_EQ(boardTypeToString(0x126), "EBoard_DP1.2_AIn");  // only the low 8 bits count
}

TEST(FrameWrapper, NumbersDataAndDebugInTheDescription) {
    _stFrameWrapper w(false);
    const uint8_t bytes[] = {1, 2, 3};
    w.setData(bytes, sizeof(bytes));
    w.tm = 42;
    // A negative time must keep its sign in the text, and slot 65535 must not turn into -1.
    w.time = -7;
    w.interval = 100;
    w.slot = 65535;
    w.chipIdx = 3;
    w.debug = "answerSTM32";
    const std::string text = frameWrapperToString(w);
    EXPECT_NE(text.find("bufferSize 3 "), std::string::npos);
    EXPECT_NE(text.find("tm 42 time -7  interval 100 "), std::string::npos);
    EXPECT_NE(text.find("slot 65535 chipIdx 3 debug: answerSTM32"), std::string::npos);
    // An ASSERT, so that a null pointer ends the case before the next line reads through it.
    ASSERT_NE(w.data, nullptr);
    EXPECT_EQ(w.data[2], 3);
}

TEST(FrameWrapper, LongDescriptionIsCutBeforeTheDebugText) {
    _stFrameWrapper w(false);
    w.info = std::string(2000, 'x');
    w.debug = "tail";
    const std::string text = frameWrapperToString(w);
    // The part before the debug text is cut at 1023 characters: 7 for "info : " and 1016 of the
    // 2000 x. The fields after info are lost, but debug is added after the cut and survives.
    EXPECT_EQ(text, "info : " + std::string(1016, 'x') + " debug: tail");
}

TEST(FrameWrapper, ChannelKindsSortEveryChannel) {
    // Host frames are read from 1 to 5, 7 and 9; FPGA frames from 0, 6 and
    // 8 (the video microcontroller answers in FPGA frames); the three lines
    // are 7 to 9 in and 17 to 19 out. Nothing else is read or is a line.
    const std::set<int32_t> host = {1, 2, 3, 4, 5, 7, 9};
    const std::set<int32_t> fpga = {0, 6, 8};
    const std::set<int32_t> lines = {7, 8, 9, 17, 18, 19};
    // The range runs past both ends of the sets, so negative and large numbers must fall into no
    // kind. A channel may be in two sets: 7 is a host channel and a line, 8 an FPGA channel and a
    // line.
    for (int32_t channel = -2; channel <= 256; ++channel) {
        SCOPED_TRACE(channel);
        const EChannelKind kind = channelKind(channel);
        EXPECT_EQ(readsHostFrames(kind), host.count(channel) == 1);
        EXPECT_EQ(readsFpgaFrames(kind), fpga.count(channel) == 1);
        EXPECT_EQ(isSerialLine(kind), lines.count(channel) == 1);
    }
    EXPECT_EQ(channelKind(FrameChannelType_MMCTA_UART), EChannelKind::HostLineIn);
    EXPECT_EQ(channelKind(FrameChannelType_FMTA_UART), EChannelKind::HostLineIn);
    EXPECT_EQ(channelKind(FrameChannelType_COMPOSITE), EChannelKind::Other);
}

// An answer made later from the reply target of a request goes back exactly
// where the request came from: same route, same channel; the id travels with
// the target. A route with another descriptor keeps everything else.
TEST(FrameWrapper, ReplyTargetOfARequestAddressesItsAnswer) {
    _stFrameWrapper request(false);
    request.channelType = FrameChannelType_HTA_LAN;
    request.route.fd = 9;
    // A made-up address: the route may be copied and compared here, but the pointer must not be
    // followed.
    request.route.connection = reinterpret_cast<bufferevent*>(uintptr_t{0x1000});
    request.route.serial = 0x77;
    request.route.udpAddress = 0x0100007F;
    request.route.udpPort = 0x1F40;
    const SReplyTarget target = SReplyTarget::of(request, 0x1234);
    EXPECT_EQ(target.requestId, 0x1234);
    EXPECT_TRUE(target.known());
    EXPECT_FALSE(SReplyTarget{}.known());

    _stFrameWrapper answer(false);
    target.applyTo(answer);
    EXPECT_EQ(answer.channelType, FrameChannelType_HTA_LAN);
    EXPECT_EQ(answer.route, request.route);
    // The id is passed in again because it belongs to the target and is not read from the wrapper.
    EXPECT_EQ(SReplyTarget::of(answer, 0x1234), target);

    // Setting the descriptor to 0 and back to 9 gives an equal route, which shows that the
    // connection, serial and UDP values came through both copies.
    const SFrameRoute onLine = request.route.withDescriptor(0);
    EXPECT_EQ(onLine.fd, 0);
    EXPECT_EQ(onLine.withDescriptor(9), request.route);
    EXPECT_EQ(request.route.fd, 9);  // the original is unchanged
}
