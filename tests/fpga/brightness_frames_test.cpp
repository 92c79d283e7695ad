#include <gtest/gtest.h>

#include "output_TestSupport.h"
#include "color_TestSupport.h"
#include "core/mainloop/Libevent.h"
#include "core/output/OutputManager.h"
#include "core/output/Recorder.h"
#include "fpga/BrightnessFrames.h"
#include "fpga/FrameSender.h"
#include "model/group_TestSupport.h"
#include "support/TempDataRoot.h"
#include "model/DeviceModel.h"

using colortest::Bytes;
using colortest::fpgaFrames;
using colortest::header;
using colortest::hexBytes;

namespace {


Bytes record(const Bytes& frame, size_t slot) {
    const size_t at = 22 + 8 * slot;
    if (frame.size() < at + 8) return {};
    return Bytes(frame.begin() + static_cast<ptrdiff_t>(at), frame.begin() + static_cast<ptrdiff_t>(at + 8));
}

struct BrightnessFrames : grouptest::OwnModelTest {
    CBasicData& deviceParam() { return model().getDeviceParam(); }

    COutputGroup plain{0, 1, 1};
    COutputGroup half{1, 1, 1};
    COutputGroup gray{2, 1, 1};
    COutputGroup measuring{3, 1, 1};
    void SetUp() override {
        for (COutputGroup* g : {&plain, &half, &gray, &measuring}) colortest::plainGroup(*g);
        half.colour().setBright(5000);
        gray.colour().setBright(5000);
        gray.colour().setBetterGray(1);
        measuring.colour().setSenderTestMode(0, 1);
        deviceParam().setNetportGroupEnable(0);
    }
};

}  // namespace

TEST_F(BrightnessFrames, VideoOutputRecordsCarryGroupBrightnessAndGains) {
    grouptest::Chassis chassis{own.tree};
    CNetportBoardSimulator* board = chassis.addNetportBoard(17, 4);
    ASSERT_NE(board, nullptr);
    const auto ports = board->getPorts();
    ports[0]->setOutputGroup(&plain);
    ports[1]->setBright(5000);  // no group
    ports[2]->setOutputGroup(&measuring);
    ports[3]->setOutputGroup(&half);
    const auto list = outputVideoBrightFrames({board});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->interval, 2u);
    EXPECT_EQ(list.front()->debug, "setOutputVideoBright");
    const Bytes expected = hexBytes(header(1, 0, 94) + " 80 02 00000000" +
                                    " fffefefe 00 000000"    // 10000 / 39.22 truncated
                                    " 7fffffff 00 000000"    // port at half, no group
                                    " ffffffff 00 000000"    // measuring colour space
                                    " 7ffefefe 00 000000" +  // group at half
                                    std::string(7 * 16, '0'));
    EXPECT_EQ(fpgaFrames(list)[0], expected) << colortest::hexOf(fpgaFrames(list)[0]);
}

TEST_F(BrightnessFrames, VideoOutputRecordAreaCarriesOverBoardsAndHoldsElevenPorts) {
    grouptest::Chassis chassis{own.tree};
    CNetportBoardSimulator* wide = chassis.addNetportBoard(17, 13);
    CNetportBoardSimulator* narrow = chassis.addNetportBoard(18, 1);
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(narrow, nullptr);
    for (auto* p : wide->getPorts()) p->setBright(5000);
    const auto frames = fpgaFrames(outputVideoBrightFrames({wide, narrow}));
    ASSERT_EQ(frames.size(), 2u);
    for (const Bytes& f : frames) EXPECT_EQ(f.size(), 110u);
    EXPECT_EQ(record(frames[0], 10), hexBytes("7fffffff00000000"));
    // The narrow board's one port overwrites slot 0; the rest is the wide board's.
    EXPECT_EQ(record(frames[1], 0), hexBytes("ffffffff00000000"));
    EXPECT_EQ(record(frames[1], 1), hexBytes("7fffffff00000000"));
}

TEST_F(BrightnessFrames, NetportRecordsUseTheGammaCurveOrBetterGray) {
    grouptest::Chassis chassis{own.tree};
    CNetportBoardSimulator* board = chassis.addNetportBoard(17, 5);
    ASSERT_NE(board, nullptr);
    const auto ports = board->getNetportList();
    ports[0]->setOutputGroup(&plain);
    ports[1]->setOutputGroup(&half);
    ports[2]->setOutputGroup(&gray);
    ports[3]->setOutputGroup(&measuring);
    ports[4]->setBright(5000);  // reset to 10000: netport groups are off
    model().applyNetportGroupBright();
    const auto list = buildNetportBright_ex(model().boardTree());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->debug, "setNetportBright_ex");
    EXPECT_EQ(ports[4]->getBright(), 10000);
    const Bytes expected = hexBytes(header(1, 0, 46) + " 80 01 00000000" +
                                    " ffffffff 00 000000"   // 255 * 1^0.4
                                    " c1ffffff 00 000000"   // 255 * 0.5^0.4 = 193.2
                                    " 7fffffff 01 000000"   // better gray: 5000 / 39.22 rounded
                                    " ffffffff 00 000000"   // measuring colour space
                                    " ffffffff 00 000000");  // no group
    EXPECT_EQ(fpgaFrames(list)[0], expected) << colortest::hexOf(fpgaFrames(list)[0]);
}

TEST_F(BrightnessFrames, NetportGroupsSetPortBrightnessAndHighOrdinalsShareSlot40) {
    grouptest::Chassis chassis{own.tree};
    CNetportBoardSimulator* board = chassis.addNetportBoard(17, 58);
    ASSERT_NE(board, nullptr);
    SNetportGroup first;
    first.netportGroupInfo_bright = 2000;
    first.netportGroupInfo_content[0] = 0x06;  // netports 1 and 2
    SNetportGroup second;
    second.netportGroupInfo_bright = 5000;
    second.netportGroupInfo_content[0] = 0x04;  // netport 2 again: the later group wins
    second.netportGroupInfo_content[7] = 0x02;  // netport 57
    deviceParam().setNetportGroup(0, first);
    deviceParam().setNetportGroup(1, second);
    deviceParam().setNetportGroupEnable(1);
    const auto ports = board->getNetportList();
    ports[57]->setOutputGroup(&half);
    model().applyNetportGroupBright();
    const auto frames = fpgaFrames(buildNetportBright_ex(model().boardTree()));
    EXPECT_EQ(ports[0]->getBright(), 10000);
    EXPECT_EQ(ports[1]->getBright(), 2000);
    EXPECT_EQ(ports[2]->getBright(), 5000);
    EXPECT_EQ(ports[57]->getBright(), 5000);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 22u + 8 * 58);
    EXPECT_EQ(record(frames[0], 1), hexBytes("33ffffff00000000"));  // 255 * 0.2
    // Ordinals 40 to 57 all write slot 40; 57 comes last: 193 * 0.5.
    EXPECT_EQ(record(frames[0], 40), hexBytes("60ffffff00000000"));
    EXPECT_EQ(record(frames[0], 41), Bytes(8, 0));
}

TEST_F(BrightnessFrames, AutoBrightnessFrames) {
    half.colour().setAutoBright(1, 0x4D);
    const auto og = fpgaFrames(buildOGAutoBright_ex({&half, nullptr}));
    ASSERT_EQ(og.size(), 1u);
    EXPECT_EQ(og[0], hexBytes(header(1, 1, 15) + " 58 00000000 01 4d 0000000000000000"));
    // The device frame reads the record it is handed: one of the test's own.
    CBasicData handed;
    handed.setAutoBright(0x2A01);
    const auto device = fpgaFrames(buildAutoBright_ex(handed));
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(device[0], hexBytes(header(0, 0, 15) + " 58 00000000 01 2a 0000000000000000"));
}

// A model of the test's own: a tree with one LED output board of two
// netports in output slot 17, and the run-time state holding that tree.
struct SNetportModel {
    CDeviceSimulator tree;
    CDeviceSimulatorHelper model;
    std::vector<CNetportSimulator*> ports;
    SNetportModel() {
        model.setDeviceSimulator(&tree);
        tree.getMainBoard(false)->dealFpgaBoardInfo(boardtest::mainRecord(1, 16, 17, 8));
        auto* board = dynamic_cast<CNetportBoardSimulator*>(tree.addSubBoard(17, 17, 0x81, 0x81, 5, 1, 0, 0));
        if (board == nullptr) return;
        for (uint8_t i = 0; i < 2; ++i) board->addNetport(0x81, i, 0, static_cast<uint16_t>(17 * 64 + i));
        ports = board->getNetportList();
    }
};

// The netport group brightness lands in the model handed in and in no
// other: two models side by side keep their own netports.
TEST(NetportGroupBrightness, ChangesOnlyTheModelHandedIn) {
    SNetportModel dimmed;
    SNetportModel other;
    ASSERT_EQ(dimmed.ports.size(), 2u);
    ASSERT_EQ(other.ports.size(), 2u);
    SNetportGroup group;
    group.netportGroupInfo_bright = 2000;
    group.netportGroupInfo_content[0] = 0x02;  // netport 1
    for (SNetportModel* m : {&dimmed, &other}) m->model.getDeviceParam().setNetportGroup(0, group);
    dimmed.model.getDeviceParam().setNetportGroupEnable(1);
    other.ports[1]->setBright(3000);

    // The builder only reads the netports: the apply comes first.
    dimmed.ports[1]->setBright(3000);
    const auto unapplied = fpgaFrames(buildNetportBright_ex(dimmed.tree));
    ASSERT_EQ(unapplied.size(), 1u);
    EXPECT_EQ(dimmed.ports[1]->getBright(), 3000);
    dimmed.model.applyNetportGroupBright();
    const auto frames = fpgaFrames(buildNetportBright_ex(dimmed.tree));
    EXPECT_EQ(dimmed.ports[0]->getBright(), 10000);
    EXPECT_EQ(dimmed.ports[1]->getBright(), 2000);
    EXPECT_EQ(other.ports[1]->getBright(), 3000);
    ASSERT_EQ(frames.size(), 1u);  // the one LED output board of the handed tree
    EXPECT_EQ(record(frames[0], 1), hexBytes("33ffffff00000000"));  // 255 * 0.2

    // Netport groups are off in the other model: its netports go to full.
    other.model.applyNetportGroupBright();
    EXPECT_EQ(other.ports[1]->getBright(), 10000);
    EXPECT_EQ(dimmed.ports[1]->getBright(), 2000);
}

TEST(BrightnessFramesPosting, NoVideoOutputBoardSendsNothing) {
    testsupport::TempDataRoot root;
    testsupport::OwnModel own;
    linkstest::WrapperRecorder sent;
    sent.only({"setOutputVideoBright", "setAutoBright"});
    fpgatest::outputManager().setSender([&](const FrameWrapperPtr& f) { sent.add(f); });
    ASSERT_TRUE(own.tree.getVideoOutputBoardList(true).empty());
    sendOutputVideoBright(fpgatest::router(), own.tree, 0xFFFF, 0);
    sendOutputVideoBright(fpgatest::router(), own.tree, 17, 0x81);  // not a video output board
    // Frames to the FPGA leave in order: the device frame posted after them
    // arrives first only when they sent nothing.
    sendAutoBright(fpgatest::router(), own.state.getDeviceParam());
    const bool arrived = sent.waitFor(1);
    fpgatest::restoreLinkSender();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(sent.frames().front()->debug, "setAutoBright");
}
