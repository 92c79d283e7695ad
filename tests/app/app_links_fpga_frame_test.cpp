/*
 * Checks how frame descriptors become output frames and where those go. The first case calls the
 * conversion alone; the OutputRecorder cases hand frames to the application's router and look at
 * what reaches the sender; the last lets frames through to a pseudo-terminal in place of the
 * front-panel line. The context is shared between cases, so the sender and the port they change in
 * it are put back at the end. Output runs on other threads, so results are waited for before they
 * are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "app/AppContext.h"
#include "core/mainloop/Libevent.h"
#include "core/output/OutputManager.h"
#include "core/links/SerialPortManager.h"
#include "core/links/PtyPeer.h"
#include "core/output/Recorder.h"
#include "core/router/FrameRouter.h"
#include "fpga/BoardDetection.h"
#include "fpga/FrameSender.h"
#include "platform/SerialLine.h"
#include "protocol/FrontPanelLock.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

using Bytes = std::vector<uint8_t>;

namespace {

// payload[i] is i + 1, so a shifted copy would show. payloadLen must fit the payload array,
// because the loop fills that many bytes.
SFrame descriptor(uint16_t payloadLen, int32_t channel, int32_t controlType, uint8_t boardType = 0xF0,
                  uint8_t chipIdx = 0) {
    SFrame f;
    std::memset(&f, 0, sizeof(f));
    f.slot = 0x00F0;
    f.boardType = boardType;
    f.chipIdx = chipIdx;
    f.interval = 2;
    f.channel = channel;
    f.queueWord = 1;
    f.controlType = controlType;
    f.payloadLen = payloadLen;
    f.sendFlag = 1;
    for (uint16_t i = 0; i < payloadLen; ++i) f.payload[i] = static_cast<uint8_t>(i + 1);
    return f;
}

// The service's router, which the frames under test are handed to.
IFrameOutput& appRouter() { return *getAppContext()->getFrameRouter(); }

// Sends every output thread's frames to a recorder for the test's life.
struct OutputRecorder : ::testing::Test {
    testsupport::TempDataRoot root;
    // Shared with the sender, so that a send still in progress when the
    // test ends finds the recorder alive.
    std::shared_ptr<linkstest::WrapperRecorder> recorder = std::make_shared<linkstest::WrapperRecorder>();
    linkstest::WrapperRecorder& sent = *recorder;
    void SetUp() override {
        getAppContext()->getOutputManager()->setSender([keep = recorder](const FrameWrapperPtr& f) { keep->add(f); });
    }
    // The output manager belongs to the shared context; without this, later cases would go on
    // sending to this recorder.
    void TearDown() override {
        getAppContext()->getOutputManager()->setSender(
            [loop = &getAppContext()->loop()](const FrameWrapperPtr& f) { loop->sendData(f); });
    }
};

}  // namespace

TEST(LinksFpgaFrame, ConversionChoosesTransportLengthAndDestination) {
    const FrameWrapperPtr lan = wrapFpgaFrame(descriptor(20, 0, -1), "t");
    // 32 header bytes and 20 of payload make 52, padded with zeros to 64. The longer frame below,
    // 32 + 1418 = 1450, gets no padding.
    ASSERT_EQ(lan->bufferSize, 64);
    EXPECT_EQ(lan->channelType, FrameChannelType_ATF_LAN);
    uint8_t header[32];
    CLibevent::getRawEthernetHeader(header);
    EXPECT_EQ(Bytes(lan->data, lan->data + 32), Bytes(header, header + 32));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(lan->data[32 + i], i + 1);
    for (int i = 52; i < 64; ++i) EXPECT_EQ(lan->data[i], 0);
    EXPECT_EQ(lan->interval, 2u);
    EXPECT_EQ(lan->queueMode, 1);
    EXPECT_EQ(lan->debug, "t");
    EXPECT_FALSE(lan->info.empty());

    EXPECT_EQ(wrapFpgaFrame(descriptor(1418, 0, -1), "t")->bufferSize, 1450);

    // Through the _ex path only the channel decides: the video-MCU control goes over SPI.
    const FrameWrapperPtr spi = wrapFpgaFrame(descriptor(25, 1, 5), "t");
    EXPECT_EQ(spi->channelType, FrameChannelType_ATF_SPI);
    EXPECT_EQ(spi->bufferSize, 25);
    EXPECT_EQ(spi->data[0], 1);
    EXPECT_EQ(spi->controlType, 5);

    EXPECT_EQ(wrapFpgaFrame(descriptor(20, 0, -1, 0x84, 3), "t")->chipIdx, 0);
    EXPECT_EQ(wrapFpgaFrame(descriptor(20, 0, -1, 0xF1, 3), "t")->chipIdx, 3);
    EXPECT_EQ(wrapFpgaFrame(descriptor(20, 0, -1, 0x90, 3), "t")->chipIdx, 3);

    // A payload length beyond the payload area is bounded by it.
    SFrame huge = descriptor(16, 1, -1);
    // Set after the descriptor is made, because descriptor() would write that many payload bytes.
    huge.payloadLen = 65535;
    EXPECT_EQ(wrapFpgaFrame(huge, "t")->bufferSize, 3456);
}

TEST_F(OutputRecorder, PostedFramesReachTheirChannels) {
    sent.only({"toVideoMcu", "unknown", "toSpi"});
    // Channel 1 with control type 5, which wrapFpgaFrame put on SPI above, is expected on
    // ATMMV_UART here: on this path the control type counts too.
    sendSFrameWrapper(appRouter(), descriptor(25, 1, 5), "toVideoMcu");
    sendSFrameWrapper(appRouter(), descriptor(25, 0, 7), "unknown");
    sendSFrameWrapper(appRouter(), descriptor(25, 1, -1), "toSpi");
    ASSERT_TRUE(sent.waitFor(2));
    std::vector<int32_t> channels;
    for (const auto& w : sent.frames()) channels.push_back(w->channelType);
    // The frames leave through different output threads in no fixed order, so the channels are
    // sorted before comparing.
    std::sort(channels.begin(), channels.end());
    // The unknown control type has no output thread and is dropped.
    EXPECT_EQ(channels, (std::vector<int32_t>{FrameChannelType_ATF_SPI, FrameChannelType_ATMMV_UART}));
    for (const auto& w : sent.frames()) EXPECT_EQ(w->bufferSize, 25);
}

TEST_F(OutputRecorder, FrameListsGoOutWholeAndInOrder) {
    sent.only({"listed", "sendFpgaDebugCmd"});
    // An empty list sends nothing; a frame from it would show in the count of three below.
    sendFrameList(appRouter(), {});
    std::list<FrameWrapperPtr> list;
    for (int i = 0; i < 3; ++i) {
        auto w = wrapFpgaFrame(descriptor(20, 1, -1), "listed");
        // Byte 5 would be 6 in all three frames; the index makes their order visible.
        w->data[5] = static_cast<uint8_t>(i);
        list.push_back(w);
    }
    sendFrameList(appRouter(), list);
    ASSERT_TRUE(sent.waitFor(3));
    const auto frames = sent.frames();
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frames[i]->data[5], i);
    // Consecutive sequence numbers, in list order.
    EXPECT_EQ(frames[1]->tm, frames[0]->tm + 1);
    EXPECT_EQ(frames[2]->tm, frames[1]->tm + 1);

    // The length is passed because the bytes hold a zero, which would end a string. 32 + 3 = 35
    // bytes are padded to 64.
    sendFpgaDebugCmd(appRouter(), reinterpret_cast<const uint8_t*>("\x01\xf0\x00"), 3);
    ASSERT_TRUE(sent.waitFor(4));
    const auto debug = sent.frames().back();
    EXPECT_EQ(debug->channelType, FrameChannelType_ATF_LAN);
    EXPECT_EQ(debug->bufferSize, 64);
    EXPECT_EQ(debug->debug, "sendFpgaDebugCmd");
}

TEST_F(OutputRecorder, DetectionRequestsCycleThroughTheReportedParts) {
    // The test's own detection, as the FPGA driver owns it: from part 0.
    CBoardDetection detection;
    detection.setReportedBoardInfoPartCount(3);
    // Five requests over three parts run 0, 1, 2 and wrap to 0, 1. The sixth frame waited for
    // below is the single request.
    for (int i = 0; i < 5; ++i) detection.detectAllBoardInfo(appRouter());
    detectOneBoardInfo(appRouter(), 0x105);
    ASSERT_TRUE(sent.waitFor(6));
    std::vector<int> parts;
    FrameWrapperPtr one;
    // The two kinds leave on different channels and may arrive mixed, so the channel tells them
    // apart. The part list relies on SPI frames keeping their order.
    for (const auto& w : sent.frames()) {
        if (w->channelType == FrameChannelType_ATF_SPI) {
            ASSERT_EQ(w->bufferSize, 25);
            EXPECT_EQ(Bytes(w->data, w->data + 17), (Bytes{1, 0xF0, 0, 0, 0, 0, 0xF0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0x09}));
            EXPECT_EQ(w->data[19], 1);
            // Low byte first: 0xE8 | 0x03 << 8 = 1000.
            EXPECT_EQ(w->data[20] | w->data[21] << 8, 1000);
            EXPECT_EQ(w->debug, "detectAllBoardInfo");
            parts.push_back(w->data[18]);
        } else {
            one = w;
        }
    }
    EXPECT_EQ(parts, (std::vector<int>{0, 1, 2, 0, 1}));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->channelType, FrameChannelType_ATMMV_UART);
    EXPECT_EQ(one->data[16], 0x07);
    EXPECT_EQ(one->data[18], 0x05);
    EXPECT_EQ(one->debug, "detectOneBoardInfo");

    // With a part count of 0 or 1 every request asks for part 0.
    detection.setReportedBoardInfoPartCount(1);
    // After 0, 1, 2, 0, 1 the next part would be 2; with a count of 1 the cycle goes back to 0 and
    // stays there.
    detection.detectAllBoardInfo(appRouter());
    detection.detectAllBoardInfo(appRouter());
    EXPECT_EQ(detection.nextBoardInfoPart(), 0);
}

TEST(LinksFrontPanelLock, LockAndUnlockFramesReachTheFrontPanelLine) {
    EXPECT_EQ(CArmToFrontFrame0040::buildFrame(true)[7], 0xCA);
    EXPECT_EQ(CArmToFrontFrame0040::buildFrame(false)[7], 0xC9);

    testsupport::TempDataRoot root;
    linkstest::PtyPeer panel(root.at("/dev/ttyS6"));
    ASSERT_TRUE(panel.ok());
    CSerialPortManager* serial = &getAppContext()->loop().serialLines();
    // The pseudo-terminal must exist at the port's path before this call. No recorder is set in
    // this case, so frames travel through the router and the loop to the line itself.
    serial->openPort(2, platform::serialSpeed2500000());
    ASSERT_GT(serial->getFrontPanelFd(), 0);
    testsupport::LogCapture log;
    CFrameRouter& router = *getAppContext()->getFrameRouter();
    CArmToFrontFrame0040::lockFrontPanel(router, true);
    EXPECT_EQ(panel.read(9, 3000), (Bytes{0x40, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xCA, 0x01}));
    CArmToFrontFrame0040::lockFrontPanel(router, false);
    CArmToFrontFrame0040::lockFrontPanel(router, false);  // one frame per call, changed or not
    EXPECT_EQ(panel.read(18, 3000), (Bytes{0x40, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xC9, 0x00,
                                           0x40, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xC9, 0x00}));
    EXPECT_TRUE(log.contains("CArmToFrontFrame0040: lock/unlock front panel: 1 info : "));
    EXPECT_TRUE(log.contains(" debug: lockFrontPanel"));
    // The port manager is the shared context's, so the line is closed again for the cases that
    // follow.
    serial->closePort(2);
}
