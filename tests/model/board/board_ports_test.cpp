/*
 * Exercises the ports and the boards that own them, from card layouts on output ports to video
 * sources on input ports. The fixture's tests feed byte records into a device tree, fetch the
 * board the tree made for a slot and type, and read the parsed ports back; the others build a port
 * or source directly. Setters and record handlers mostly report whether something changed, so
 * several tests send the same data twice. Later steps build on state left by earlier ones and
 * cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include "model/board_TestSupport.h"
#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "support/FakeModelServices.h"
#include "support/OwnModel.h"

using namespace boardtest;

namespace {

struct CardRect {
    int l, t, r, b;
};

// Decodes card k of a layout: ten bytes per card, the first eight being left, top, right and
// bottom with the high byte first. There is no bounds check, so k must stay below the 60 cards a
// layout holds.
CardRect card(const SRcvCardLayout& layout, size_t k) {
    const uint8_t* c = layout.cards + 10 * k;
    return {c[0] << 8 | c[1], c[2] << 8 | c[3], c[4] << 8 | c[5], c[6] << 8 | c[7]};
}

class BoardRecords : public ::testing::Test {
protected:
    // The main board record has to come first, so that each test starts from a tree that already
    // knows its main board.
    void SetUp() override { tree.updateSubBoardSimulator(mainRecord(16, 4, 24, 4), plug); }
    testsupport::OwnModel own;
    // Bound to a member of own, so own must stay declared above it; members are initialised in
    // declaration order.
    CDeviceSimulator& tree = own.tree;
    SBoardPlugInfo plug;
};

}  // namespace

TEST(OutputPorts, SimpleLayoutOrders) {
    struct Case {
        uint8_t connection;
        std::vector<std::pair<int, int>> firstCorners;
    };
    const Case cases[] = {
        {0, {{0, 0}, {100, 0}, {200, 0}, {200, 50}, {100, 50}, {0, 50}}},
        {1, {{0, 0}, {0, 50}, {100, 50}, {100, 0}, {200, 0}, {200, 50}}},
        {6, {{200, 50}, {100, 50}, {0, 50}, {0, 0}, {100, 0}, {200, 0}}},
    };
    // On a grid of 3 columns by 2 rows, connection 0 snakes along rows from the top left, 1 snakes
    // along columns from the same corner, and 6 snakes along rows from the bottom right.
    for (const Case& c : cases) {
        SRcvCardLayout layout;
        CNetportSimulator::simpleLayout(SSimpleLayoutParam{c.connection, 0, 0, 100, 50, 3, 2}, layout);
        EXPECT_EQ(unsigned{layout.count}, 60u);
        for (size_t k = 0; k < c.firstCorners.size(); ++k) {
            const CardRect r = card(layout, k);
            EXPECT_EQ(r.l, c.firstCorners[k].first) << int(c.connection) << " card " << k;
            EXPECT_EQ(r.t, c.firstCorners[k].second) << int(c.connection) << " card " << k;
            EXPECT_EQ(r.r, r.l + 100);
            EXPECT_EQ(r.b, r.t + 50);
        }
        // The unused tail repeats card 0 and does not cycle through the pattern. Cycling would put
        // card 5 in slot 59 (59 mod 6 = 5), which for connection 0 has top 50 instead of 0.
        const CardRect first = card(layout, 0);
        const CardRect last = card(layout, 59);
        EXPECT_EQ(first.l, last.l);
        EXPECT_EQ(first.t, last.t);
    }
    // 7 x 9 is cut to 6 x 9: card 53 is placed, 54 repeats card 0.
    SRcvCardLayout layout;
    // 7 x 9 would need 63 cards, more than the 60 available, so a column is dropped. With 6
    // columns card 53 sits in row 53 / 6 = 8, hence top 8 * 10 = 80.
    CNetportSimulator::simpleLayout(SSimpleLayoutParam{0, 0, 0, 10, 10, 7, 9}, layout);
    EXPECT_EQ(card(layout, 53).t, 80);
    EXPECT_EQ(card(layout, 54).l, 0);
    EXPECT_EQ(card(layout, 54).t, 0);
}

TEST(OutputPorts, NetportAndFiberPortRules) {
    CNetportSimulator net(0x82, 1, 0, nullptr, 0, 7);
    uint8_t cards[601] = {1};
    // The first three calls each break one rule: more than 600 bytes (60 cards of 10), more than
    // 60 cards, and null data. A valid layout returns 1, but 0 when repeated, so 0 means either
    // refused or unchanged.
    EXPECT_EQ(net.setComplexLayout(1, cards, 601), 0);
    EXPECT_EQ(net.setComplexLayout(61, cards, 10), 0);
    EXPECT_EQ(net.setComplexLayout(1, nullptr, 10), 0);
    EXPECT_EQ(net.setComplexLayout(1, cards, 10), 1);
    EXPECT_EQ(net.setComplexLayout(1, cards, 10), 0);
    const SSimpleLayoutParam p{0, 0, 0, 10, 10, 2, 2};
    EXPECT_EQ(net.setSimpleLayout(p), 1);
    const SRcvCardLayout first = net.getLayout();
    // Unlike the complex layout, an identical simple layout still returns 1; only the stored bytes
    // stay the same.
    EXPECT_EQ(net.setSimpleLayout(p), 1);
    const SRcvCardLayout second = net.getLayout();
    EXPECT_EQ(std::memcmp(&first, &second, sizeof(first)), 0);
    EXPECT_EQ(net.setLinkStatus(makeLinkStatus(0, 0, 3, 1, 0)), 1);
    EXPECT_EQ(net.getLinkCode(), 3);

    SOutputPortArea area;
    area.width = 5;
    area.extra = 9;
    net.setArea(area);
    // For the port built with 0x82 this reset clears the width but keeps extra; the one built with
    // 0x81 below keeps its width too.
    net.reset(false);
    EXPECT_EQ(net.getArea().width, 0u);
    EXPECT_EQ(net.getArea().extra, 9);
    CNetportSimulator typed(0x81, 1, 0, nullptr, 0, 7);
    typed.setArea(area);
    typed.reset(false);
    EXPECT_EQ(typed.getArea().width, 5u);

    CFiberPortSimulator fiber(0x81, 0, 0, nullptr, 3, 0, 100, 0, 40);
    EXPECT_EQ(fiber.getNetportCount(), 40u);
    // Ids start at 100 and run over 40 netports, so id 119 is index 19, the last of the first
    // half. Backup begins with index 20.
    EXPECT_EQ(fiber.findNetportById(119)->getFobIndex(), 3);
    EXPECT_EQ(fiber.findNetportByIndex(19)->getBackup(), 0);
    EXPECT_EQ(fiber.findNetportByIndex(20)->getBackup(), 1);
    EXPECT_EQ(fiber.findNetportByIndex(40), nullptr);
}

TEST_F(BoardRecords, InputLayoutsAndLimits) {
    LogCapture log;
    tree.updateSubBoardSimulator(record(16, 0x11), plug);
    CInputBoardSimulator* in = tree.getInputBoardSimulator(16, 0x11, true);
    ASSERT_NE(in, nullptr);
    const std::vector<InputEntry> entries = {{0x11, 0, 1, 2500000, 1920, 1080}, {0x11, 1, 0, 0, 0, 0},
                                             {0x11, 11, 1, 0, 640, 480}};
    // A count above 11 rejects the whole record, so not even its valid entries create ports.
    EXPECT_FALSE(in->dealFpgaBoardInfo(inputRecord(16, entries, 12)));
    EXPECT_EQ(log.count("输入端口数量大于最大数量11"), 1u);
    EXPECT_TRUE(in->getInputPorts().empty());

    // Drops any recheck request left by the setup, so the check below can only see the one raised
    // by the next record.
    own.state.testAndClearResourceRecheck();
    EXPECT_TRUE(in->dealFpgaBoardInfo(inputRecord(16, entries, 3)));
    EXPECT_TRUE(own.state.testAndClearResourceRecheck());
    ASSERT_EQ(in->getInputPorts().size(), 2u);  // index 11 is skipped
    // The entry's fourth number works like a period: 2500000 gives about 5000 here and 2083333
    // gives 6000 in PreviewLists, so a larger number means a lower rate.
    EXPECT_FLOAT_EQ(in->getInputPort(0)->getVideoSource()->getSignalInfo().frameRate, 5000.5f);
    EXPECT_FALSE(in->dealFpgaBoardInfo(inputRecord(16, entries, 3)));

    SFpgaBoardInfo other = record(16, 0x26, 2);
    other.set8(32, 1);
    EXPECT_FALSE(in->dealFpgaBoardInfo(other));

    SFpgaBoardInfo mix = record(16, 0x18, 0);
    mix.set8(32, 5);
    mix.set8(41, 0x12);
    mix.set8(42, 3);
    mix.set8(43, 3);
    mix.set8(425, 0x20);
    mix.set8(426, 4);
    mix.set8(427, 1);
    mix.set16(425 + 13, 1280);
    // Adds ports 3 and 4 while 0 and 1 from the earlier record stay, which makes the four counted
    // below.
    EXPECT_TRUE(in->dealFpgaBoardInfo(mix));
    EXPECT_EQ(in->getInputPort(3)->getVideoSource()->getSignalInfo().kind, 2);
    EXPECT_EQ(unsigned{in->getInputPort(4)->getVideoSource()->getSignalInfo().width}, 1280u);
    EXPECT_EQ(in->getInputPorts().size(), 4u);

    EXPECT_EQ(CInputBoardSimulator::mapAnalogModeCode(0x03, 0x20, 0), 0x02);
    EXPECT_EQ(CInputBoardSimulator::mapAnalogModeCode(0x06, 0x21, 1), 0x04);
    EXPECT_EQ(CInputBoardSimulator::mapAnalogModeCode(0x07, 0x21, 0), 0);
}

TEST_F(BoardRecords, MainBoardRecord) {
    LogCapture log;
    CMainBoardSimulator* main = tree.getMainBoard(true);
    testsupport::FakeModelServices services;

    SFpgaBoardInfo r = mainRecord(2, 4, 24, 4);
    r.set16(32, 9);
    r.set8(46, 3);
    EXPECT_FALSE(main->dealFpgaBoardInfo(r));
    EXPECT_EQ(main->getCountByte(), 6);
    EXPECT_EQ(main->getModeByte(), 2);
    EXPECT_EQ(main->getValuePair(), (1u << 16) | 6u);
    r.set8(49, 1);
    r.set8(64, 9);
    r.set8(46, 0);
    EXPECT_TRUE(main->dealFpgaBoardInfo(r));
    EXPECT_TRUE(main->dealFpgaBoardInfo(r) == false);
    // Record handling only collects notice bits; the service hears of them when they are taken and
    // carried out. Three records were handled above, yet one change arrives.
    carryOutModelEffects(services, boardChangeEffects(main->takeNoticeBits()));
    EXPECT_EQ(services.boardChanges, (std::vector<std::tuple<uint8_t, uint8_t, uint8_t>>{{1, 0, 0}}));
    EXPECT_EQ(own.state.getDeviceParam().getCurFiberMode(), 1);
    EXPECT_EQ(main->getValuePair(), 9u);
    EXPECT_EQ(main->getModeByte(), 0);

    SFpgaBoardInfo bad = mainRecord(2, 4, 24, 4);
    bad.set16(34, 1);  // count 2 for the range 2 to 6
    main->dealFpgaBoardInfo(bad);
    EXPECT_EQ(log.count("fpga answer main board info error!"), 1u);
    // The summary equals a default-built one, so nothing from the earlier good records lingers
    // after a mismatch.
    EXPECT_EQ(main->getSummaryInfo(), SMainBoardSummary{});
}

TEST_F(BoardRecords, FiberBoardRecords) {
    LogCapture log;
    tree.updateSubBoardSimulator(fiberRecord(24, 5, 10), plug);
    CFiberBoardSimulator* fib = tree.getFiberBoardSimulator(24, 0x87, true);
    ASSERT_NE(fib, nullptr);
    // The board itself is still created when its port count is refused; it just has no ports.
    EXPECT_EQ(fib->getFiberPortCount(), 0u);
    EXPECT_EQ(log.count("光纤端口数量大于最大数量 4"), 1u);

    SFpgaBoardInfo r = fiberRecord(24, 4, 10);
    // Each fibre port takes three bytes, a link byte at 38 + 3 * i and a 16-bit netport mask after
    // it. Mask 0x4 is bit 2, so with 10 netports per fibre port this is netport 1 * 10 + 2 = 12.
    r.set8(38 + 3, 1);      // fibre port 1 link up
    r.set16(39 + 3, 0x4);   // its netport 2 link up
    EXPECT_TRUE(fib->dealFpgaBoardInfo(r));
    EXPECT_FALSE(fib->dealFpgaBoardInfo(r));
    EXPECT_EQ(fib->getNetportCount(), 40u);
    EXPECT_EQ(fib->getNetportCountPerFiberPort(), 10u);
    EXPECT_EQ(fib->getOutputNetportList().size(), 20u);
    EXPECT_EQ(fib->findNetportByIndex(12)->getPortId(), 12);
    EXPECT_EQ((fib->findNetportById(12)->getLinkStatus() >> 24) & 1, 1u);
    EXPECT_EQ((fib->getFiberPorts()[1]->getLinkStatus() >> 24) & 1, 1u);
    EXPECT_EQ(fib->getFiberPorts()[1]->getLinkStatus() & 0xFFFF, 0x0A82u);
}

TEST_F(BoardRecords, PreviewLists) {
    CPreviewBoardSimulator* preview = tree.getPreviewBoard(true);
    EXPECT_TRUE(preview->getInputList(true).empty());
    EXPECT_TRUE(preview->getLayerList().empty());
    EXPECT_TRUE(preview->getSourceList().empty());
    EXPECT_EQ(preview->updateVideoInfo(), 0);

    tree.updateSubBoardSimulator(
        inputRecord(16, {{0x11, 0, 0, 0, 0, 0}, {0x11, 1, 1, 2083333, 1920, 1080}, {0x11, 2, 0, 0, 0, 0}}, 3), plug);
    const auto bySignal = preview->getInputList(true);
    ASSERT_EQ(bySignal.size(), 3u);
    EXPECT_EQ(bySignal[0].videoIdx, 1);  // the live port first
    EXPECT_EQ(unsigned{bySignal[2].x}, 2048u);
    EXPECT_EQ(bySignal[2].signal, 0);
    const auto layers = preview->getLayerList();
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(unsigned{layers[0].x}, 2048u);
    EXPECT_EQ(unsigned{layers[2].y}, 1238u);
    // Sources keep port order, so the live port is at index 1 here although it led the input list.
    const auto sources = preview->getSourceList();
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(unsigned{sources[1].width}, 1920u);
    EXPECT_EQ(unsigned{sources[1].frameRate}, 6000u);
    EXPECT_EQ(unsigned{sources[0].width}, 0u);
    EXPECT_EQ(CPreviewBoardSimulator::inputPriority(0x99), 0);
}

TEST(VideoSource, SignalClipsAndCapacity) {
    CVideoSource v(0x11);
    SVideoSignalInfo s;
    s.flags = 1;
    s.width = 1920;
    s.height = 1080;
    s.frameRate = 6000.0f;
    SVideoClipBlock clip;
    clip.xFraction = 0.95f;
    clip.widthFraction = 0.1f;
    clip.heightFraction = 0.05f;
    clip.x = 1;
    // No signal is known yet, so the fractions are kept and turned into pixels once one arrives,
    // replacing the given x of 1.
    EXPECT_EQ(v.setVideoClip(clip, true), 1);
    EXPECT_EQ(v.signalInfo(s), 1);
    const SVideoClipBlock got = v.getVideoClip();
    // 0.95 * 1920 = 1824 would push a 192 wide clip past the right edge, so x is pulled back to
    // 1920 - 192 = 1728. The height of 0.05 * 1080 = 54 is raised to 128.
    EXPECT_EQ(unsigned{got.x}, 1728u);
    EXPECT_EQ(unsigned{got.width}, 192u);
    EXPECT_EQ(unsigned{got.height}, 128u);
    EXPECT_EQ(v.getClipChanged(), 1u);
    // Frame rates are compared with a tolerance: a difference of 0.005 is ignored, one of 0.02
    // counts.
    s.frameRate = 6000.005f;
    EXPECT_EQ(v.signalInfo(s), 0);
    s.frameRate = 6000.02f;
    EXPECT_EQ(v.signalInfo(s), 1);

    CVideoSource big(0x20);
    EXPECT_TRUE(big.isResourceExceeded(1));
    EXPECT_FALSE(big.isResourceExceeded(2));
    EXPECT_FALSE(big.isResourceExceeded(3));
    EXPECT_EQ(big.setName(std::string(80, 'a')), 1);
    EXPECT_EQ(big.getName().size(), 64u);
    // The new name is compared with the stored, shortened one, so the 64 characters kept from the
    // 80 count as unchanged.
    EXPECT_EQ(big.setName(std::string(64, 'a')), 0);
}
