// The data-block read: answers 0x00F1 and 0x00F9, the readiness rules, the
// pre-ready exception of block 0x0060, and selectors bounded by the frame.

#include <gtest/gtest.h>

#include <chrono>

#include "commands/device/DataBlockRead.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "commands/reads_TestSupport.h"
#include "support/LogCapture.h"
#include "support/Bytes.h"

using namespace readstest;

namespace {


using testsupport::le16;
// Reads four bytes, low half first, so 78 56 34 12 gives 0x12345678. The high half is widened
// before the shift, because 0xABAB shifted as an int would reach the sign bit. The caller makes
// sure that at + 3 lies inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | (uint32_t{le16(b, at + 2)} << 16); }

// A read command driven directly, with a clock the test moves.
struct ReadCommand {
    // The command reads the model of the context it is handed: this one's own.
    cmdtest::CServiceForwardingContext context;
    // The clock reads now through this, so a test moves time by changing the member and never
    // sleeps. For the same reason a ReadCommand must stay where it was built. The context and now
    // are declared before the command and so outlive it.
    ReadCommand() {
        command.handContext(context);
        command.setClock(SteadyClock([this] { return now; }));
    }
    // Goes past the parser and does not ask isReady, so tests of the block contents need no ready
    // device. The command keeps the frame afterwards, which lets a test call blockRequest() on the
    // same selector.
    std::vector<FrameWrapperPtr> run(const std::vector<uint8_t>& frame) {
        command.setFrame(hostWrapper(frame));
        return command.process();
    }
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    CHostToArmFrame000100 command{"CHostToArmFrame000100"};
};

// The kinds selector of DB_DeviceOtherProcessInfo: count at 18, kinds from 26.
std::vector<uint8_t> kindsSelector(uint16_t count, size_t present) {
    // The eight head bytes hold the count in bytes 0 and 1, and the kinds follow from byte 8,
    // which is frame byte 26 when the selector starts at 18.
    std::vector<uint8_t> s(8, 0);
    s[0] = static_cast<uint8_t>(count & 0xFF);
    s[1] = static_cast<uint8_t>(count >> 8);
    // Each kind is the 16-bit value 2. The count above does not depend on present, so a selector
    // can announce more kinds than it carries.
    for (size_t i = 0; i < present; ++i) {
        s.push_back(2);
        s.push_back(0);
    }
    return s;
}

}  // namespace

TEST(DataBlockRead, OneBlockInOneF1Frame) {
    ReadCommand read;
    const std::vector<FrameWrapperPtr> answers = read.run(readFrame(DB_ProcessorBasicInfo, 0, 0x4321));
    // A wrong count has to stop the test here, as answers[0] is read next.
    ASSERT_EQ(answers.size(), 1u);
    const std::vector<uint8_t> a = bytesOf(answers[0]);
    // The 8-byte answer head is followed by a block of 300 bytes, which is why the block's own
    // fields are checked from byte 8 on.
    ASSERT_EQ(a.size(), 308u);
    EXPECT_EQ(le16(a, 0), 0x00F1);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(le16(a, 3), 308);
    // The checksum is worked out again from the received bytes and compared with byte 7, so it
    // holds whatever the block contains.
    EXPECT_EQ(a[7], answerChecksum(a));
    EXPECT_EQ(le32(a, 8), 0xABABABABu);
    EXPECT_EQ(le16(a, 12), DB_ProcessorBasicInfo);
    EXPECT_EQ(answers[0]->channelType, FrameChannelType_HTA_LAN);
    EXPECT_EQ(answers[0]->route, hostWrapper({})->route);
    EXPECT_EQ(answers[0]->debug, "DB_ProcessorBasicInfo");
}

TEST(DataBlockRead, LargeAnswersGoOutInF9Fragments) {
    ReadCommand read;
    const std::vector<FrameWrapperPtr> answers =
        read.run(readFrame(DB_DeviceOtherProcessInfo, 0x40, 0x1234, kindsSelector(100, 100)));
    // A block head of 32 bytes and 100 entries of 20 make 2032 bytes. That is over the 1400 one
    // fragment carries, so it is split into 1400 and 632.
    const uint32_t block = 32 + 20 * 100;
    ASSERT_EQ(answers.size(), 2u);
    std::vector<uint8_t> joined;
    for (uint16_t i = 0; i < 2; ++i) {
        const std::vector<uint8_t> f = bytesOf(answers[i]);
        EXPECT_EQ(le16(f, 0), 0x00F9);
        EXPECT_EQ(f[2], 1);
        EXPECT_EQ(le16(f, 3), f.size());
        EXPECT_EQ(f[7], answerChecksum(f));
        // The total counts the 26-byte head of both fragments: 2032 + 52 = 2084. The next fields
        // are the number of fragments, this fragment's index from 0, and the request id, which is
        // the same in both.
        EXPECT_EQ(le32(f, 8), block + 26 * 2);
        EXPECT_EQ(le16(f, 12), 2);
        EXPECT_EQ(le16(f, 14), i);
        EXPECT_EQ(le16(f, 16), 0x1234);
        // With the 26-byte heads cut off, the payloads joined in index order must give back the
        // whole block.
        joined.insert(joined.end(), f.begin() + 26, f.end());
    }
    // A full first fragment is 26 + 1400 bytes.
    EXPECT_EQ(answers[0]->bufferSize, 1426);
    ASSERT_EQ(joined.size(), block);
    EXPECT_EQ(le32(joined, 0), 0xABABABABu);
    EXPECT_EQ(le16(joined, 12), 100);
}

TEST(DataBlockRead, FragmentLengths) {
    using V = std::vector<uint16_t>;
    // An exact multiple of 1400 has no empty fragment at its end, while one byte more adds a
    // fragment of length 1.
    EXPECT_EQ(CHostToArmFrame000100::getFragmentLengths(2800), (V{1400, 1400}));
    EXPECT_EQ(CHostToArmFrame000100::getFragmentLengths(2801), (V{1400, 1400, 1}));
    EXPECT_EQ(CHostToArmFrame000100::getFragmentLengths(1400), (V{1400}));
    EXPECT_EQ(CHostToArmFrame000100::getFragmentLengths(32), (V{32}));
    // An empty block still yields one fragment, of length 0, so the list is not empty.
    EXPECT_EQ(CHostToArmFrame000100::getFragmentLengths(0), (V{0}));
}

TEST(DataBlockRead, CodesWithoutABlockAreNotAnswered) {
    ReadCommand read;
    testsupport::LogCapture log;
    EXPECT_TRUE(read.run(readFrame(0xFFFF)).empty());
    EXPECT_TRUE(log.contains("Class: CHostToArmFrame000100 Code: ffff matched function not found "));
    // These two codes have names among the block types, yet a read of them gets no answer either.
    EXPECT_TRUE(read.run(readFrame(DB_OGOutputPortName)).empty());
    EXPECT_TRUE(read.run(readFrame(DB_FreqMultInfo)).empty());
    // A frame that ends right after the code selects nothing.
    EXPECT_EQ(read.run(readFrame(DB_DeviceOtherProcessInfo)).size(), 1u);
}

TEST(DataBlockRead, ReadsWaitForTheDeviceButNotLongerThan23Seconds) {
    ReadCommand read;
    read.context.model().setDeviceParamReady(false);
    testsupport::LogCapture log;
    // The wait already runs from the time the command got its clock, not from the first isReady
    // call: 22.9 s later it is still on, and 0.2 s more takes it to 23.1 s and past the limit.
    read.now += std::chrono::milliseconds(22900);
    EXPECT_FALSE(read.command.isReady());
    EXPECT_TRUE(log.contains("Class:  CHostToArmFrame000100  isReady :false"));
    read.now += std::chrono::milliseconds(200);
    EXPECT_TRUE(read.command.isReady());
    // The model is still not ready at the second call, so the line is logged again although
    // isReady now returns true.
    EXPECT_EQ(log.count("isReady :false"), 2u);
    // A command on a ready model needs no time to pass: its clock has not moved since it was
    // built.
    ReadCommand fresh;
    fresh.context.model().setDeviceParamReady(true);
    EXPECT_TRUE(fresh.command.isReady());
}

TEST(DataBlockRead, BeforeReadyOnlyTheBasicInfoReadIsAnswered) {
    // These reads go through the parser, because the readiness gate stands before the command and
    // ReadCommand::run would pass it by.
    ParserHarness harness;
    harness.model().setDeviceParamReady(false);
    EXPECT_TRUE(harness.send(readFrame(DB_Network)).empty());
    std::vector<FrameWrapperPtr> answers = harness.send(readFrame(DB_ProcessorBasicInfo));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->bufferSize, 308);
    // With the long header the code stands at byte 54; byte 22 is header.
    answers = harness.send(readFrame(DB_ProcessorBasicInfo, 0x01));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->bufferSize, 308);
    std::vector<uint8_t> longRead = readFrame(DB_Network, 0x01);
    // Puts the low byte of block 0x0060 where a short header would have the code. A gate that
    // ignored the header length would take this DB_Network read for the basic-info read and answer
    // it.
    longRead[22] = 0x60;
    // The checksum must be made again after the change, or the frame could be dropped for that
    // reason and the test would prove nothing about the code's position.
    longRead[11] = testsupport::hostChecksumByte(longRead);
    EXPECT_TRUE(harness.send(longRead).empty());
    // Code 0x0160 is not block 0x0060.
    EXPECT_TRUE(harness.send(readFrame(0x0160)).empty());
    // Only over LAN.
    EXPECT_TRUE(harness.send(readFrame(DB_ProcessorBasicInfo), FrameChannelType_HTA_RS232).empty());
}

TEST(DataBlockRead, SelectorCountsAreBoundedByTheFrame) {
    ReadCommand read;
    // 65535 kinds announced, 3 carried: three entries.
    std::vector<FrameWrapperPtr> answers = read.run(readFrame(DB_DeviceOtherProcessInfo, 0, 0, kindsSelector(0xFFFF, 3)));
    ASSERT_EQ(answers.size(), 1u);
    // The answer holds the 8-byte head, the 32-byte block head and three entries of 20, 100 bytes
    // in all.
    EXPECT_EQ(answers[0]->bufferSize, 8 + 32 + 3 * 20);

    // Huge item counts with items of size 0 or 1 end at once.
    for (uint32_t size : {0u, 1u, 0xFFFFFFFFu}) {
        // The selector has a 16-byte head with the item count at byte 0 and the item size at byte
        // 4. The resize below adds 24 zero bytes for items.
        std::vector<uint8_t> selector(16, 0);
        // Count times size must not be trusted in 32 bits: 0xFFFFFFFF times 0xFFFFFFFF wraps to 1,
        // which would look as if it fitted the frame.
        const uint32_t count = 0xFFFFFFFFu;
        std::memcpy(selector.data(), &count, 4);
        std::memcpy(selector.data() + 4, &size, 4);
        selector.resize(40, 0);
        read.run(readFrame(DB_OGOutputPortPos, 0, 0, selector));
        OutputPortSelection ports;
        // The selection is read directly as well, from the frame run() left in the command, and
        // must come back as accepted, not merely end.
        EXPECT_TRUE(read.command.blockRequest().getOutputPortInfos(ports));
        LayerSelection layers;
        EXPECT_TRUE(read.command.blockRequest().getLayerInfos(layers));
    }
}

TEST(DataBlockRead, OsdSelectionLimit) {
    ReadCommand read;
    std::vector<uint8_t> selector(6, 0);
    // Byte 4 is the number of items asked for. 33 is over the limit, and the whole selection is
    // then empty instead of cut to the limit.
    selector[4] = 33;
    read.run(readFrame(DB_OGOsd, 0, 0, selector));
    // Capturing starts after run(), so the line checked below comes from the direct call and not
    // from the read itself.
    testsupport::LogCapture log;
    EXPECT_TRUE(read.command.blockRequest().getOsdInfos().empty());
    EXPECT_TRUE(log.contains("getOsdInfos: cnt = 33"));
}

TEST(DataBlockRead, OutputPortWindowStaysWithinThePortsPresent) {
    ReadCommand read;
    CDeviceSimulatorHelper& h = read.context.model();
    COutputGroup* big = h.addOutputGroup(201, 0, 0);
    COutputGroup* small = h.addOutputGroup(202, 0, 0);
    // Port ids are the position plus 1000 or 2000, so an expected id shows both the group and the
    // place in its list.
    for (int i = 0; i < 100; ++i) big->ports().addOutputPortInfo(SOGOutputPortInfo{1000 + i}, true);
    for (int i = 0; i < 10; ++i) small->ports().addOutputPortInfo(SOGOutputPortInfo{2000 + i}, true);

    struct Case {
        uint8_t group;
        uint16_t first;
        uint16_t number;
        std::vector<uint32_t> ids;
    };
    // Ports 50 to 69 are asked for, and the window is cut at the first 60, which leaves 50 to 59
    // although the group has 100.
    std::vector<uint32_t> fiftyToFiftyNine;
    for (uint32_t i = 50; i < 60; ++i) fiftyToFiftyNine.push_back(1000 + i);
    // A window runs from first for number ports and is cut at 60 and at the end of the list. For
    // group 202, 8 and 5 reach ports 8 to 12, of which 8 and 9 exist.
    const Case cases[] = {
        {201, 50, 20, fiftyToFiftyNine},
        {202, 8, 5, {2008, 2009}},
        {201, 70, 5, {}},  // beyond the first 60 ports
        {202, 12, 3, {}},  // beyond the list
        {203, 0, 5, {}},   // no such group
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> selector(16, 0);
        selector[0] = 1;   // one item
        selector[4] = 12;  // of 12 bytes
        // An item holds the group at byte 0, first at byte 4 and number at byte 8, the last two
        // with the low byte first.
        std::vector<uint8_t> item(12, 0);
        item[0] = c.group;
        item[4] = static_cast<uint8_t>(c.first);
        item[5] = static_cast<uint8_t>(c.first >> 8);
        item[8] = static_cast<uint8_t>(c.number);
        item[9] = static_cast<uint8_t>(c.number >> 8);
        selector.insert(selector.end(), item.begin(), item.end());
        read.run(readFrame(DB_OGOutputPortPos, 0, 0, selector));
        OutputPortSelection out;
        ASSERT_TRUE(read.command.blockRequest().getOutputPortInfos(out));
        // A group asked for gets its entry even when no port falls in the window or the group does
        // not exist, so an empty result is told apart from a missing one.
        ASSERT_EQ(out.count(c.group), 1u);
        std::vector<uint32_t> ids;
        for (const auto& [id, port] : out[c.group]) ids.push_back(id);
        EXPECT_EQ(ids, c.ids) << int{c.group} << " " << c.first;
    }
}
