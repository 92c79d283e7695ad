/*
 * Checks the frames that carry data to receiving cards and those that disable net ports. NetBoard
 * puts a board with numbered ports into the model's device tree and takes it out when its scope
 * ends; sendToRcv and disableNetport_ex look their ports up in that tree. fpgaFrame gives the
 * frame without the 32 bytes in front of it, so the offsets count from the frame's own start.
 * sendToRcv sends through the fake core, while the other functions return lists.
 */
#include <gtest/gtest.h>

#include "color_TestSupport.h"
#include "fpga/PortDisableFrames.h"
#include "fpga/RcvCardBroadcast.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board_TestSupport.h"
#include "model/group_TestSupport.h"
#include "support/FakeCoreServices.h"
#include "support/LogCapture.h"

using colortest::Bytes;
using colortest::fpgaFrame;

namespace {

// A net-port board whose ports have ids `firstId`, `firstId` + 1 ...
struct NetBoard {
    CDeviceSimulator* tree;
    uint8_t slot;
    uint8_t type;
    NetBoard(CDeviceSimulator& tree_, uint8_t slot_, uint8_t type_, uint16_t firstId, uint8_t ports)
        : tree(&tree_), slot(slot_), type(type_) {
        // Output slots 17 to 24.
        tree->getMainBoard(false)->dealFpgaBoardInfo(boardtest::mainRecord(1, 16, 17, 8));
        auto* b = dynamic_cast<COutputBoardSimulator*>(tree->addSubBoard(slot, slot, type, type, 5, 1, 0, 0));
        EXPECT_NE(b, nullptr);
        auto* net = dynamic_cast<CNetportBoardSimulator*>(b);
        // A failed EXPECT does not leave the constructor, so the loop needs its own null test.
        for (uint8_t i = 0; net != nullptr && i < ports; ++i) net->addNetport(0x81, i, 0, firstId + i);
    }
    // Later blocks use slots 20 and 21 again, once with another type, so a board must leave the
    // tree with its scope.
    ~NetBoard() { tree->removeSubBoard(slot, type); }
};

class PortDisableFrames : public grouptest::OwnModelTest {};
class RcvCardFrames : public grouptest::OwnModelTest {};

}  // namespace

TEST_F(RcvCardFrames, SendToRcvAddressesOnePortOrAll) {
    testsupport::FakeCoreServices core;
    testsupport::LogCapture log;
    NetBoard board(own.tree, 20, 0x84, 2, 4);
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    // The board's ids start at 2, so port id 3 has ordinal 3 - 2 = 1, sent low byte first.
    sendToRcv(core, model().boardTree(), 3, 7, data, sizeof(data), 5);
    ASSERT_EQ(core.sentRaw().size(), 1u);
    const FrameWrapperPtr w = core.sentRaw()[0];
    // 32 bytes in front, 23 bytes of frame head and 10 data bytes make 65.
    EXPECT_EQ(w->bufferSize, 32 + 33);
    EXPECT_EQ(w->channelType, FrameChannelType_ATF_LAN);
    EXPECT_EQ(w->controlType, FrameControlType_TRANSPARENT_RCV);
    EXPECT_EQ(w->interval, 5u);
    const Bytes f = fpgaFrame(w);
    ASSERT_EQ(f.size(), 33u);
    EXPECT_EQ(f[3], 5);
    EXPECT_EQ(f[4], 1);
    EXPECT_EQ(f[5], 7);
    EXPECT_EQ(f[14], 17);
    EXPECT_EQ(f[16], 0xCC);
    EXPECT_EQ(f[17] | (f[18] << 8), 1);  // the port's ordinal on its board
    EXPECT_EQ(f[21], 10);
    EXPECT_EQ(Bytes(f.begin() + 23, f.end()), Bytes(data, data + 10));

    sendToRcv(core, model().boardTree(), kRcvAllPorts, 0, data, sizeof(data), 5);
    ASSERT_EQ(core.sentRaw().size(), 2u);
    EXPECT_EQ(fpgaFrame(core.sentRaw()[1])[17], 0xFF);

    // Nothing is sent for these.
    std::vector<uint8_t> big(3434, 0);
    sendToRcv(core, model().boardTree(), kRcvAllPorts, 0, big.data(), big.size(), 5);
    sendToRcv(core, model().boardTree(), kRcvAllPorts, 0, nullptr, 0, 5);
    // The ports here have ids 2 to 5, so neither 39 nor 40 finds one.
    sendToRcv(core, model().boardTree(), 39, 0, data, sizeof(data), 5);
    sendToRcv(core, model().boardTree(), 40, 0, data, sizeof(data), 5);
    EXPECT_EQ(core.sentRaw().size(), 2u);
    EXPECT_EQ(log.count("sendToRcv: can't find portIdx-39!"), 1u);
}

TEST_F(RcvCardFrames, BroadcastFrame) {
    const auto list = makeRcvCardBroadcastFrame();
    ASSERT_EQ(list.size(), 1u);
    const FrameWrapperPtr& w = list.front();
    EXPECT_EQ(w->interval, 2u);
    EXPECT_EQ(w->controlType, FrameControlType_TRANSPARENT_RCV);
    const Bytes f = fpgaFrame(w);
    // 23 head bytes plus the 132 data bytes that byte 21 announces. Bytes 17 and 18, where
    // sendToRcv puts a port's ordinal, are both 0xFF.
    ASSERT_EQ(f.size(), 155u);
    EXPECT_EQ(f[3], 2);
    EXPECT_EQ(f[4], 0);
    EXPECT_EQ(f[17], 0xFF);
    EXPECT_EQ(f[18], 0xFF);
    EXPECT_EQ(f[21], 132);
    Bytes data{0x06, 0x00, 0x00, 0xFF, 0xFF, 0x77, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
    data.resize(132, 0);
    EXPECT_EQ(Bytes(f.begin() + 23, f.end()), data);
}

TEST_F(PortDisableFrames, InvalidFrames) {
    const auto list = buildInvalidFrame();
    ASSERT_EQ(list.size(), 256u);
    for (const auto& w : list) {
        ASSERT_EQ(w->bufferSize, 1450);
        const Bytes f = fpgaFrame(w);
        // Bytes 0 to 16 are followed by 1401 zero bytes: 17 + 1401 = 1418.
        ASSERT_EQ(f.size(), 1418u);
        EXPECT_EQ(f[16], 0);
        EXPECT_EQ(Bytes(f.begin() + 17, f.end()), Bytes(1401, 0));
    }
}

TEST_F(PortDisableFrames, OneFramePerLedBoardType) {
    testsupport::LogCapture log;
    EXPECT_TRUE(disableNetport_ex(model().boardTree(), 1).empty());
    {
        NetBoard a(own.tree, 20, 0x84, 0, 3);
        NetBoard b(own.tree, 21, 0x84, 10, 2);
        // Both boards have type 0x84 and so share one frame. Its bitmap goes by ordinal, not by
        // the port ids 10 and 11.
        const auto frames = disableNetport_ex(model().boardTree(), 1);
        ASSERT_EQ(frames.size(), 1u);
        const Bytes f = fpgaFrame(frames.front());
        EXPECT_EQ(f[16], 0x38);
        EXPECT_EQ(f[21], 0x07);  // ordinals 0-2 (the second board's 0-1 are the same bits)
    }
    {
        NetBoard a(own.tree, 20, 0x84, 0, 1);
        NetBoard b(own.tree, 21, 0x87, 10, 1);
        const auto frames = disableNetport_ex(model().boardTree(), 1);
        ASSERT_EQ(frames.size(), 2u);
        // Each board has one port with ordinal 0, so the two types get separate frames with equal
        // bytes.
        EXPECT_EQ(fpgaFrame(frames.front()), fpgaFrame(frames.back()));
    }
}
