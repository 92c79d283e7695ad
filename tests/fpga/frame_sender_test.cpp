// The builders' frames through the real send paths: a posted batch into the
// simulated FPGA's capture, a microcontroller EDID onto the video line.
#include <gtest/gtest.h>

#include <fstream>

#include "output_TestSupport.h"
#include "color_TestSupport.h"
#include "core/mainloop/Libevent.h"
#include "core/output/OutputManager.h"
#include "core/links/SerialPortManager.h"
#include "core/links/PtyPeer.h"
#include "core/output/Recorder.h"
#include "fpga/BatchFrames.h"
#include "fpga/EdidBuilder.h"
#include "fpga/FrameSender.h"
#include "fpga/GroupPictureFrames.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/InputVideoFrames.h"
#include "model/board/BoardTypes.h"
#include "model/group_TestSupport.h"
#include "platform/SerialLine.h"
#include "platform/SimulatedFpga.h"
#include "support/TempDataRoot.h"
#include "model/DeviceModel.h"

using colortest::Bytes;
using colortest::header;
using colortest::hexBytes;

namespace {

namespace {

// Each test gets its own model from OwnModelTest, but the sender and the serial lines behind
// fpgatest are outside it, so the tests put those back themselves.
class FpgaSendPath : public grouptest::OwnModelTest {};

}  // namespace

TEST_F(FpgaSendPath, PostedBatchLandsInTheCaptureInOrder) {
    testsupport::TempDataRoot root;
    platform::SimulatedFpga fpga;
    linkstest::WrapperRecorder sent;
    const std::set<std::string> labels{"setBatchStart_ex", "enableScreen_ex", "setBatchEnd_ex"};
    sent.only(labels);
    fpgatest::outputManager().setSender([&](const FrameWrapperPtr& f) {
        if (labels.count(f->debug)) fpga.receiveFromService(f->data, f->bufferSize);
        sent.add(f);
    });
    COutputGroup g{4, 1, 0};
    g.colour().setScreenEnable(1);
    CFpgaBatchNumbers numbers;
    // Read before the builders run, because the start and end frames are both expected to carry
    // this one value.
    const uint16_t n = static_cast<uint16_t>(numbers.current());
    std::list<FrameWrapperPtr> list = buildBatchStart_ex(numbers, model().outputGroupList(), {&g});
    list.splice(list.end(), enableScreen_ex({&g}));
    list.splice(list.end(), buildBatchEnd_ex(numbers, {&g}));
    sendFrameList(fpgatest::router(), list);
    // Posting does not wait for delivery. The sender above hands a frame to the simulated FPGA
    // before it records it, so a count of three means that all three receive calls have returned.
    // The sender is restored before the assert, since a failed assert leaves the test and the
    // lambda refers to its locals.
    const bool arrived = sent.waitFor(3);
    fpgatest::restoreLinkSender();
    ASSERT_TRUE(arrived);

    char number[8];
    // The number goes out low byte first: 0x0102 would be printed as 0201.
    std::snprintf(number, sizeof(number), "%02x%02x", n & 0xFF, n >> 8);
    const Bytes golden[3] = {hexBytes(header(1, 4, 8) + "48 0000" + number + "000000"),
                             hexBytes(header(1, 4, 4) + "81 01 0000"),
                             hexBytes(header(1, 4, 8) + "49 0000" + number + "000000")};
    uint8_t raw[32];
    CLibevent::getRawEthernetHeader(raw);
    std::ifstream capture(platform::SimulatedFpga::capturePath());
    std::string line;
    for (const Bytes& frame : golden) {
        ASSERT_TRUE(std::getline(capture, line));
        Bytes wire(raw, raw + 32);
        wire.insert(wire.end(), frame.begin(), frame.end());
        // The payload behind the 32-byte raw header is padded with zeros to at least 32 bytes. The
        // start frame has 16 + 8 = 24 bytes and the screen frame 16 + 4 = 20, so both are captured
        // with len=64.
        wire.resize(32 + std::max<size_t>(frame.size(), 32), 0);
        EXPECT_NE(line.find(" lan slot=00f0 board=f0 chip=0 len=" + std::to_string(wire.size()) + " " +
                            colortest::hexOf(wire)),
                  std::string::npos)
            << line;
    }
    // A fourth line would mean that a frame was captured twice or that another one got in.
    EXPECT_FALSE(std::getline(capture, line));
}

TEST_F(FpgaSendPath, MicrocontrollerEdidReachesTheVideoLine) {
    testsupport::TempDataRoot root;
    // The peer's path comes from the temporary root, so the root is created first and outlives it.
    // The peer has to be in place before the port is opened.
    linkstest::PtyPeer video(root.at("/dev/ttyS5"));
    ASSERT_TRUE(video.ok());
    CSerialPortManager* serial = &fpgatest::linkLoop().serialLines();
    serial->openPort(1, platform::serialSpeed2500000());
    ASSERT_GE(serial->getLineFd(1), 0);

    grouptest::Chassis chassis{own.tree};
    CInputBoardSimulator* board = chassis.addInputBoard(5, {0, 1, 2, 3}, 1920, 1080, 0x18);
    ASSERT_NE(board, nullptr);
    CFpgaParamLink driver{{.model = &own.state, .reactions = &own.state, .output = &fpgatest::router()}};
    sendInputVideoEDID2Mcu(driver, model().boardTree(), model().getSecurityInfo(), 5, 0x18, 0, 3);
    const Bytes got = video.read(280, 3000);
    serial->closePort(1);

    ASSERT_EQ(got.size(), 280u);
    // Numbers are low byte first: slot 5 is 0500, and the length 0801 is 0x0108 = 264, the 8 bytes
    // in front of the EDID plus its 256. Byte 18 is the port index 3.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 24),
              hexBytes("01 0500 0a 00 00 18 01 000000000000 0801 69 00 03 000000 0001"));
    const SEdidInfo record = board->getInputPort(3)->getVideoSource()->getEdid();
    uint8_t edid[256];
    ASSERT_TRUE(buildPortEdid(0x11, 3, getEdidInterfaceType(0x11), &record, edid, 0));
    EXPECT_EQ(Bytes(got.begin() + 24, got.end()), Bytes(edid, edid + 256));
}

}  // namespace
