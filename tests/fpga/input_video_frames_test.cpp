#include <gtest/gtest.h>

#include "output_TestSupport.h"
#include "color_TestSupport.h"
#include "core/frames/FrameTypes.h"
#include "core/mainloop/Libevent.h"
#include "core/output/OutputManager.h"
#include "core/output/Recorder.h"
#include "fpga/EdidBuilder.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/InputVideoFrames.h"
#include "model/board/BoardTypes.h"
#include "model/group_TestSupport.h"
#include "platform/Sleep.h"
#include "model/DeviceModel.h"

using colortest::Bytes;

namespace {

const std::set<std::string> kLabels = {"setInputVideoEDID",  "setInputVideoEDID2Fpga", "setInputVideoEDID2Mcu",
                                       "setBalance",         "setGrayRangeExtend",     "setVideoPictureAdjust",
                                       "setVideoBright"};

// Records what the input-video senders post, on a chassis of its own.
struct InputVideoFrames : grouptest::OwnModelTest {
    CFpgaParamLink driver{{.model = &own.state, .reactions = &own.state, .output = &fpgatest::router()}};
    grouptest::Chassis chassis{own.tree};
    linkstest::WrapperRecorder sent;
    void SetUp() override {
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
        sent.only(kLabels);
        fpgatest::outputManager().setSender([this](const FrameWrapperPtr& f) { sent.add(f); });
    }
    void TearDown() override {
        fpgatest::restoreLinkSender();
    }
    // Waits until n frames arrived and no more come within a short time.
    std::vector<FrameWrapperPtr> got(size_t n) {
        EXPECT_TRUE(sent.waitFor(n));
        EXPECT_FALSE(sent.waitFor(n + 1, 100));
        auto frames = sent.frames();
        sent.clear();
        return frames;
    }
    // The frame bytes of a wrapper (after the raw header on LAN).
    static Bytes frame(const FrameWrapperPtr& w) {
        if (w->channelType == FrameChannelType_ATF_LAN) return colortest::fpgaFrame(w);
        return Bytes(w->data, w->data + w->bufferSize);
    }
};

TEST_F(InputVideoFrames, EdidPathsByBoardAndPort) {
    CInputBoardSimulator* b18 = chassis.addInputBoard(5, {0, 1, 2, 3}, 1920, 1080, 0x18);
    ASSERT_NE(b18, nullptr);
    sendInputVideoEDID(driver, model().boardTree(), model().getSecurityInfo(), 5, 0x18, 0, 1);
    EXPECT_TRUE(got(0).empty());

    sendInputVideoEDID(driver, model().boardTree(), model().getSecurityInfo(), 5, 0x18, 0, 2);
    auto frames = got(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->channelType, FrameChannelType_ATMMV_UART);
    EXPECT_EQ(frames[0]->interval, 10u);
    const Bytes mcu = frame(frames[0]);
    ASSERT_EQ(mcu.size(), 280u);
    EXPECT_EQ(mcu[3], 10);
    EXPECT_EQ(mcu[6], 0x18);
    EXPECT_EQ(mcu[7], 1);
    EXPECT_EQ(mcu[18], 2);

    // An FPGA-path board: 280 bytes, interval 12, the EDID at 24.
    CInputBoardSimulator* b11 = chassis.addInputBoard(6, {0, 1});
    ASSERT_NE(b11, nullptr);
    sendInputVideoEDID2Fpga(driver, model().boardTree(), model().getSecurityInfo(), 6, 0x11, 0, 1);
    frames = got(1);
    ASSERT_EQ(frames.size(), 1u);
    const Bytes lan = frame(frames[0]);
    ASSERT_EQ(lan.size(), 280u);
    EXPECT_EQ(frames[0]->interval, 12u);
    EXPECT_EQ(lan[3], 12);
    EXPECT_EQ(lan[16], 0x69);
    EXPECT_EQ(lan[22] | lan[23] << 8, 256);
    uint8_t edid[256];
    const SEdidInfo record = b11->getInputPort(1)->getVideoSource()->getEdid();
    ASSERT_TRUE(buildPortEdid(0x11, 1, getEdidInterfaceType(0x11), &record, edid, 0));
    EXPECT_EQ(Bytes(lan.begin() + 24, lan.end()), Bytes(edid, edid + 256));

    // Out-of-range index or no board type: nothing.
    sendInputVideoEDID(driver, model().boardTree(), model().getSecurityInfo(), 6, 0x11, 0, 11);
    sendInputVideoEDID(driver, model().boardTree(), model().getSecurityInfo(), 6, 0, 0, 1);
    EXPECT_TRUE(got(0).empty());
}

// The FPGA path's EDIDs come built, with the device's 5 ms gap after each
// FPGA frame and after each board (a board without FPGA ports too), and are
// sent with those pauses by whoever sends them.
TEST_F(InputVideoFrames, FpgaEdidsCarryTheirGapsAndAreSentWithThem) {
    ASSERT_NE(chassis.addInputBoard(6, {0, 1}), nullptr);                    // 0x11: the FPGA's
    ASSERT_NE(chassis.addInputBoard(7, {0}, 1920, 1080, 0x26), nullptr);  // the microcontroller's
    const SPacedFrames steps =
        buildInputVideoEDID2Fpga(model().boardTree(), model().getSecurityInfo(), kAllInputBoards, 0, 0);
    size_t frames = 0;
    std::chrono::milliseconds pauses{0};
    for (const SPacedFrame& step : steps) {
        if (step.frame) ++frames;
        pauses += step.pauseAfter;
    }
    EXPECT_EQ(frames, 2u);
    EXPECT_EQ(pauses, std::chrono::milliseconds(5 * 4));  // two frames, two boards
    EXPECT_TRUE(got(0).empty()) << "built, not sent";

    platform::ScopedWaitPercent noWait(0);
    const std::chrono::milliseconds asked = platform::requestedSleepTotal();
    sendPacedFrames(fpgatest::router(), steps);
    EXPECT_EQ(got(2).size(), 2u);
    EXPECT_EQ(platform::requestedSleepTotal() - asked, pauses);
}

TEST_F(InputVideoFrames, BalanceGrayAndBrightness) {
    CInputBoardSimulator* first = chassis.addInputBoard(7, {0, 1, 2, 3}, 1920, 1080, 0x26);
    CInputBoardSimulator* second = chassis.addInputBoard(8, {0}, 1920, 1080, 0x10);
    ASSERT_TRUE(first && second);
    first->getInputPort(3)->getVideoSource()->setBalance(1, 2, 3);
    first->getInputPort(0)->getVideoSource()->setGrayExtend(9);
    first->getInputPort(0)->getVideoSource()->setBright(5000);

    sendBalance(fpgatest::router(), model().boardTree(), kAllInputBoards, 0);
    auto frames = got(2);
    ASSERT_EQ(frames.size(), 2u);
    // The second board has no port 3: its frame repeats the first's record.
    for (const auto& f : frames) {
        const Bytes b = frame(f);
        ASSERT_EQ(b.size(), 109u);
        EXPECT_EQ(Bytes(b.begin() + 21 + 24, b.begin() + 21 + 27), (Bytes{1, 2, 3}));
    }

    sendGrayRangeExtend(fpgatest::router(), model().boardTree(), kAllInputBoards, 0);
    frames = got(2);
    ASSERT_EQ(frames.size(), 2u);
    // The microcontroller and LAN output threads run side by side: only the
    // posting order is fixed, not the order of arrival.
    if (frames[0]->channelType != FrameChannelType_ATMMV_UART) std::swap(frames[0], frames[1]);
    EXPECT_EQ(frames[0]->channelType, FrameChannelType_ATMMV_UART);
    EXPECT_EQ(frame(frames[0])[3], 10);
    EXPECT_EQ(frame(frames[0])[20], 4);
    EXPECT_EQ(frame(frames[0])[21], 9);
    EXPECT_EQ(frames[1]->channelType, FrameChannelType_ATF_LAN);
    EXPECT_EQ(frame(frames[1])[3], 2);

    sendVideoBright(fpgatest::router(), model().boardTree(), model().getOutputGroups(), 7, 0x26);
    frames = got(1);
    ASSERT_EQ(frames.size(), 1u);
    const Bytes bright = frame(frames[0]);
    ASSERT_EQ(bright.size(), 110u);
    EXPECT_EQ(Bytes(bright.begin() + 22, bright.begin() + 26), (Bytes{193, 255, 255, 255}));

    // Measuring the colour space: every level 0xFF, neutral pictures.
    COutputGroup* g = model().newOutputGroup(1, 1);
    g->colour().setSenderTestMode(0, 1);
    first->getInputPort(0)->getVideoSource()->setBright(0);
    sendVideoBright(fpgatest::router(), model().boardTree(), model().getOutputGroups(), 7, 0x26);
    EXPECT_EQ(frame(got(1).at(0))[22], 0xFF);
    sendVideoPictureAdjust(fpgatest::router(), model().boardTree(), model().getOutputGroups(), 7, 0x26);
    frames = got(4);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frame(frames[0])[21], 0);
    EXPECT_EQ(frame(frames[0])[24], 0x80);
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());

    // A picture far out of range is clamped: the hue never reaches bit 15.
    first->getInputPort(1)->getVideoSource()->setBrightCompensation(-100);
    sendVideoPictureAdjust(fpgatest::router(), model().boardTree(), model().getOutputGroups(), 7, 0x26);
    frames = got(4);
    const Bytes pic = frame(frames[1]);
    EXPECT_EQ(pic[18], 1);
    EXPECT_EQ(pic[21], 1);
    EXPECT_EQ(pic[25], static_cast<uint8_t>(-120));
}

}  // namespace
