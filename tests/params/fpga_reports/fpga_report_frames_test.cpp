/*
 * Feeds hand-built FPGA report frames to CFpgaToArmFrameee and CFpgaToArmFrame08 and checks the
 * answers, the ports added to the board model, the uploads, the log lines and the limits on
 * unfinished reports. A frame object first gets its services, then each part through setFrame;
 * isComplete tells whether a report can be processed, and process applies it or returns the
 * answers. Parts of split reports stay in the frame object between calls, so most cases build a
 * new one. The fakes hand the frames a model owned by the test and record what is asked of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "fpga/FpgaParamLink.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board_TestSupport.h"
#include "model/board/VideoSource.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/fpga_reports/FpgaReportFrames.h"
#include "params/fpga_reports/IpBoardFrame.h"
#include "params/ParamsServices.h"
#include "support/FakeModelServices.h"
#include "support/FakeParamsServices.h"
#include "support/FakeProtocolServices.h"
#include "support/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

FrameWrapperPtr wrap(const Bytes& f) {
    auto w = std::make_shared<_stFrameWrapper>(false);
    w->setData(f.data(), static_cast<int64_t>(f.size()));
    // The reply targets in these tests use HTA_LAN, so an answer that merely kept the channel of
    // the incoming frame would be noticed.
    w->channelType = FrameChannelType_ATF_LAN;
    return w;
}

// An input signal report part (sub-command 0x20) for the IP board at
// (slot, type) with one port record of the given video type and index.
Bytes signalReport(uint16_t slot, uint8_t type, uint8_t videoType, uint8_t videoIdx, uint8_t ports = 1,
                   uint16_t count = 1, uint16_t index = 0, bool split = false) {
    // Slot and type are written twice, at 1 and 6 and again at 44 and 50. Byte 22 is the low byte
    // of the transfer length and byte 40 that of the payload length. The port record starts at
    // 467; only one is filled in, so further ports announced in byte 74 are all zeros.
    Bytes f(659, 0);
    f[0] = 0x02;
    f[1] = static_cast<uint8_t>(slot);
    f[6] = type;
    f[16] = 0x08;
    f[17] = split ? 1 : 0;
    f[22] = 0x40;
    f[24] = split ? 2 : 0;
    // Only the low byte is written, here as for the slot and the index, so these values must stay
    // below 256.
    f[32] = static_cast<uint8_t>(count);
    f[34] = static_cast<uint8_t>(index);
    f[36] = 0x20;
    f[40] = 0x40;
    f[44] = static_cast<uint8_t>(slot);
    f[50] = type;
    f[74] = ports;
    f[467] = videoType;
    f[468] = videoIdx;
    f[467 + 15] = 0x01;
    f[467 + 16] = 2;  // HDCP state
    return f;
}

// Puts one IP board into the tree. The main board record comes first because it sets the slot
// ranges, and the slot given must lie in the input range. The tree is held by plain pointer and
// must outlive this object.
struct IpBoard {
    CDeviceSimulator* tree;
    uint8_t slot;
    IpBoard(CDeviceSimulator& tree_, uint8_t slot_) : tree(&tree_), slot(slot_) {
        // Input slots 1 to 16.
        tree->getMainBoard(false)->dealFpgaBoardInfo(boardtest::mainRecord(1, 16, 17, 8));
        // gtest's ASSERT macros cannot be used in a constructor, so a failed add is recorded and
        // the test runs on.
        EXPECT_NE(tree->addSubBoard(slot, slot, 0x11, 0x11, 4, 1, 0, 0), nullptr);
    }
    CInputBoardSimulator* board() const { return tree->getInputBoardSimulator(slot, 0x11, true); }
};

}  // namespace

// Records the receiver-capture pauses asked of the persistence service.
struct CapturePauses : CUnwiredParamsServices {
    std::vector<int> pauses;
    // Must be set before a frame is processed, since fpgaReportModel() dereferences it unchecked.
    CDeviceSimulatorHelper* model = nullptr;  // the reports' model
    CDeviceSimulatorHelper& fpgaReportModel() override { return *model; }
    void planNextAutoBackup() override {}
    CSaveProcessorParamThread* saveThread() override { return nullptr; }
    CParamBackUp* paramBackUp() override { return nullptr; }
    void initDone() override {}
    void publishMonitorLoadParams(const std::string&) override {}
    void pauseRecvCapture(int milliseconds) override { pauses.push_back(milliseconds); }
    // The peer check goes on to the protocol fake handed here, as the
    // service sends it on (none: the unwired default).
    bool isCommunicationObject(const SFrameRoute& route, int object) override {
        return handedProtocolServices(protocol).isCommunicationObject(route, object);
    }
    IProtocolServices* protocol = nullptr;
};

TEST(NetportReport, HoldsTheReceiverCaptureOffUnlessTheMonitoringPeerAsked) {
    testsupport::OwnModel own;
    CapturePauses params;
    params.model = &own.state;
    testsupport::FakeProtocolServices protocol;
    params.protocol = &protocol;
    SFrameRoute route;
    route.fd = 7;
    own.state.setCascadeReplyTarget({.route = route, .channel = FrameChannelType_HTA_LAN});
    struct Case {
        int registeredObject;  // the object the reply target's client has
        std::vector<int> pauses;
    };
    // Only a client registered as object 16 prevents the pause; with object 0 or 7 the capture is
    // held off for 6000 ms.
    const Case cases[] = {{0, {6000}}, {7, {6000}}, {16, {}}};
    for (const Case& c : cases) {
        params.pauses.clear();
        std::vector<int> asked;
        // The handler refers to asked and c of this round, so it is set again for each case before
        // process runs. It accepts only fd 7, which ties the question to the reply target's route.
        protocol.routeIsObject = [&](const SFrameRoute& r, int object) {
            asked.push_back(object);
            return r.fd == 7 && object == c.registeredObject;
        };
        Bytes f(200, 0);
        f[16] = 0xEE;
        f[23] = 0x03;
        CFpgaToArmFrameee frame("CFpgaToArmFrameee");
        frame.handServices(params);
        frame.setFrame(wrap(f));
        ASSERT_EQ(frame.process().size(), 1u);
        EXPECT_EQ(params.pauses, c.pauses) << c.registeredObject;
        // The peer is asked about exactly once, and for object 16 whatever object it has.
        EXPECT_EQ(asked, std::vector<int>{16});
    }
}

TEST(NetportReport, AnswerLengthAndTarget) {
    // The answer goes where the model the reports are handed says.
    CDeviceSimulatorHelper own;
    CapturePauses params;
    params.model = &own;
    SFrameRoute route;
    route.fd = 42;
    own.setCascadeReplyTarget({.route = route, .channel = FrameChannelType_HTA_LAN});
    struct Case {
        size_t size;
        uint8_t byte23;
        int64_t answer;
    };
    // The answer starts at frame byte 16. With 0x01 in byte 23 it runs to the end of the frame,
    // 200 - 16 = 184; with 0x03 it is 64 bytes long whatever the frame holds. Frames of 16 or 10
    // bytes have nothing from byte 16 on, yet still give one answer, of size 0.
    const Case cases[] = {{200, 0x03, 64}, {200, 0x01, 184}, {40, 0x03, 64}, {16, 0x01, 0}, {10, 0x03, 0}};
    for (const Case& c : cases) {
        Bytes f(c.size, 0);
        for (size_t i = 0; i < c.size; ++i) f[i] = static_cast<uint8_t>(i);
        // The two shortest frames end before these bytes, so writing them unguarded would go past
        // the vector.
        if (c.size > 16) f[16] = 0xEE;
        if (c.size > 23) f[23] = c.byte23;
        CFpgaToArmFrameee frame("CFpgaToArmFrameee");
        frame.handServices(params);
        frame.setFrame(wrap(f));
        ASSERT_TRUE(frame.isComplete());
        const auto answers = frame.process();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]->bufferSize, c.answer) << c.size;
        EXPECT_EQ(answers[0]->channelType, FrameChannelType_HTA_LAN);
        EXPECT_EQ(answers[0]->route.fd, 42);
        if (c.answer > 0) {
            EXPECT_EQ(answers[0]->data[0], 0xEE);
        }
        if (c.size == 40) {
            // A frame of 40 bytes has only 24 from byte 16 on, so answer bytes 24 to 63 have no
            // source.
            EXPECT_EQ(answers[0]->data[63], 0);  // missing bytes are zero
        }
    }
}

TEST(IpBoardFrame, SignalReportAddsAndUpdatesPorts) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    testsupport::LogCapture log;
    IpBoard ip(own.tree, 10);
    {
        CFpgaToArmFrame08 frame("CFpgaToArmFrame08");
        frame.handServices(params);
        frame.setFrame(wrap(signalReport(10, 0x11, 0x11, 5)));
        ASSERT_TRUE(frame.isComplete());
        frame.process();
        // Processing uses up the collected list, so nothing of this report is left to mix with the
        // next one.
        EXPECT_EQ(frame.pendingLists(), 0u);
        CInputPortSimulator* port = ip.board()->getInputPort(5);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->getVideoSource()->getHdcpState(), 2);
        EXPECT_EQ(model.uploads, (std::vector<std::vector<uint16_t>>{{0x10CB}, {0x03CB}}));
        // The second field of the recorded board upload is the slot.
        ASSERT_EQ(model.boardUploads.size(), 1u);
        EXPECT_EQ(std::get<1>(model.boardUploads[0]), 10);
    }
    {
        // The same report again changes nothing and pushes nothing.
        CFpgaToArmFrame08 frame("CFpgaToArmFrame08");
        frame.handServices(params);
        frame.setFrame(wrap(signalReport(10, 0x11, 0x11, 5)));
        ASSERT_TRUE(frame.isComplete());
        frame.process();
        // Still the two uploads of the first report.
        EXPECT_EQ(model.uploads.size(), 2u);
    }
    {
        CFpgaToArmFrame08 frame("CFpgaToArmFrame08");
        frame.handServices(params);
        // Announces 12 ports, one over the limit of 11. The whole report is refused, so port 6
        // does not appear although its record is well formed.
        frame.setFrame(wrap(signalReport(10, 0x11, 0x11, 6, 12)));
        ASSERT_TRUE(frame.isComplete());
        frame.process();
        EXPECT_EQ(ip.board()->getInputPort(6), nullptr);
        EXPECT_EQ(log.count("输入端口数量大于最大数量11"), 1u);
    }
    {
        // Three parts: processed after the third.
        CFpgaToArmFrame08 frame("CFpgaToArmFrame08");
        frame.handServices(params);
        for (uint16_t i = 0; i < 3; ++i) {
            frame.setFrame(wrap(signalReport(10, 0x11, 0x11, static_cast<uint8_t>(7 + i), 1, 3, i, true)));
            // The parts carry video indexes 7, 8 and 9. Port 9 comes from the last part, so
            // finding it shows that processing reaches the end of the list.
            EXPECT_EQ(frame.isComplete(), i == 2);
        }
        frame.process();
        EXPECT_NE(ip.board()->getInputPort(9), nullptr);
    }
}

TEST(IpBoardFrame, RefusedParts) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    testsupport::LogCapture log;
    CFpgaToArmFrame08 frame("CFpgaToArmFrame08");
    frame.handServices(params);
    struct Case {
        const char* name;
        Bytes frame;
        const char* line;
    };
    // Indexes count from 0, so with a count of 2 the last valid one is 1.
    Bytes indexError = signalReport(40, 0x11, 0x11, 5, 1, 2, 2, true);
    Bytes transLen = signalReport(40, 0x11, 0x11, 5);
    transLen[22] = 0;
    Bytes payloadLen = signalReport(40, 0x11, 0x11, 5);
    payloadLen[40] = 0x47;
    payloadLen[41] = 0x0E;  // 0x0E47 = 3655
    Bytes shortReport = signalReport(40, 0x11, 0x11, 5);
    // Keeps bytes 0 to 73 and so cuts off the port count at byte 74.
    shortReport.resize(74);
    const Case cases[] = {
        {"index at the count", indexError, "Ip Board Frame index error, slot=0x28, subCmdIdx = 2, subCmdCnt = 2"},
        {"transfer length 0", transLen, "Fpga Frame transLen over, len = 0"},
        {"payload length 3655", payloadLen, "Ip Board Frame payloadLen over, len = 3655"},
        {"signal report of 74 bytes", shortReport, "bufferSize error, fw->bufferSize = 74"},
    };
    for (const Case& c : cases) {
        // One frame object takes all the bad parts. A refused part must store nothing, or the
        // count of pending lists would be wrong for the following cases too.
        frame.setFrame(wrap(c.frame));
        EXPECT_EQ(frame.pendingLists(), 0u) << c.name;
        EXPECT_EQ(log.count(c.line), 1u) << c.name;
    }
}

TEST(IpBoardFrame, PendingListsStayBounded) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    CFpgaToArmFrame08 frame("CFpgaToArmFrame08");
    frame.handServices(params);
    // First parts of 40 boards' reports that never complete.
    for (uint16_t slot = 0; slot < 40; ++slot) {
        frame.setFrame(wrap(signalReport(slot, 0x11, 0x11, 5, 1, 2, 0, true)));
        EXPECT_FALSE(frame.isComplete());
    }
    // The lists are kept per board, so 40 slots would open 40 of them without the limit. The
    // equality can hold only while the limit is at most 40; a higher one needs more slots here.
    EXPECT_EQ(frame.pendingLists(), CFpgaToArmFrame08::kMaxPendingLists);
}

TEST(IpBoardFrame, OneBoardsPartsStayWithinItsReport) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    IpBoard ip(own.tree, 12);
    auto now = std::chrono::steady_clock::time_point{};
    // The clock reads now by reference, so moving the variable moves the time for the frames
    // without any waiting.
    const SteadyClock clock([&now] { return now; });
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint16_t>> parts;  // (count, index) for slot 12
        bool completes;
        size_t partsHeld;  // after the last part (before any processing)
    };
    // In the first case index 0 arrives again after two parts, so the held parts go 1, 2, 1, 2, 3.
    // In the second the fourth part would exceed the count of 3, the list is dropped, and the
    // fifth is held alone. In the third each part is a first part and replaces the one before.
    const Case cases[] = {
        {"a first part starts the report over", {{3, 0}, {3, 1}, {3, 0}, {3, 1}, {3, 2}}, true, 3},
        {"a part repeated past the count drops the list", {{3, 0}, {3, 1}, {3, 1}, {3, 1}, {3, 1}}, false, 1},
        {"never finished: at most its count", {{2, 0}, {2, 0}, {2, 0}, {2, 0}}, false, 1},
    };
    for (const Case& c : cases) {
        CFpgaToArmFrame08 frame("CFpgaToArmFrame08", clock);
        frame.handServices(params);
        bool complete = false;
        size_t most = 0;
        for (auto [count, index] : c.parts) {
            frame.setFrame(wrap(signalReport(12, 0x11, 0x11, 5, 1, count, index, true)));
            complete = frame.isComplete();
            // The highest number held is tracked after each part, because the final number alone
            // would hide a list that had grown too long in between.
            most = std::max(most, frame.pendingParts());
        }
        EXPECT_EQ(complete, c.completes) << c.name;
        EXPECT_EQ(frame.pendingParts(), c.partsHeld) << c.name;
        EXPECT_LE(most, 3u) << c.name;
    }

    // A list unfinished for its lifetime goes at the next part of any board.
    CFpgaToArmFrame08 frame("CFpgaToArmFrame08", clock);
    frame.handServices(params);
    frame.setFrame(wrap(signalReport(12, 0x11, 0x11, 5, 1, 2, 0, true)));
    // Slot 12's list is now 1 ms short of its lifetime, so the part for slot 13 leaves it in place
    // and two lists are held.
    now += CFpgaToArmFrame08::kListLifetime - std::chrono::milliseconds(1);
    frame.setFrame(wrap(signalReport(13, 0x11, 0x11, 5, 1, 2, 0, true)));
    EXPECT_EQ(frame.pendingLists(), 2u);
    now += std::chrono::milliseconds(1);
    frame.setFrame(wrap(signalReport(14, 0x11, 0x11, 5, 1, 2, 0, true)));
    // Slot 12's list has reached its full lifetime and is gone; those of slots 13 and 14 remain.
    // Without the expiry there would be three.
    EXPECT_EQ(frame.pendingLists(), 2u);
    // Its second part alone cannot complete it.
    frame.setFrame(wrap(signalReport(12, 0x11, 0x11, 5, 1, 2, 1, true)));
    // Had the old first part survived, this one would have made the report complete.
    EXPECT_FALSE(frame.isComplete());
}
