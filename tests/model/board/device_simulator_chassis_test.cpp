/*
 * Checks that the simulated chassis produces records the device tree understands. A chassis
 * description in JSON, either the default or an edited file, becomes raw byte records; toInfo()
 * wraps them, the tree is filled from them, and the boards are compared with the bytes at fixed
 * offsets. The expected values are read from the records themselves, so the default chassis can
 * change its numbers without breaking most checks. The second test covers the reader alone,
 * including input it has to refuse.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "model/board_TestSupport.h"
#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "platform/SimulatedChassis.h"
#include "support/TempDataRoot.h"

using namespace boardtest;

namespace {

SFpgaBoardInfo toInfo(const platform::SimulatedChassis::Record& bytes) {
    SFpgaBoardInfo info = makeEmptyBoardInfo();
    // EXPECT is used because ASSERT can't return from a function with a result. The test goes on
    // after a wrong size, so the copy below is cut to the shorter of the two lengths.
    EXPECT_EQ(bytes.size(), sizeof(info.bytes));
    std::memcpy(info.bytes, bytes.data(), std::min(bytes.size(), sizeof(info.bytes)));
    return info;
}

}  // namespace

TEST(SimulatedChassis, DefaultChassisIsWrittenAndFillsTheTree) {
    // Has to exist before init(), which writes its default file under this root when none is
    // there.
    testsupport::TempDataRoot root;
    platform::SimulatedChassis chassis;
    ASSERT_TRUE(chassis.init());
    EXPECT_FALSE(root.readFile("/chassis.json").empty());
    const auto& records = chassis.records();
    ASSERT_EQ(records.size(), 4u);

    CDeviceSimulator tree;
    SBoardPlugInfo plug;
    // The whole chassis is applied before anything is compared, so a later record that disturbed
    // an earlier board would show up below.
    for (const auto& r : records) tree.updateSubBoardSimulator(toInfo(r), plug);

    // Every record's head and trailer, byte for byte, against the boards.
    for (const auto& bytes : records) {
        const SFpgaBoardInfo info = toInfo(bytes);
        CSubBoardSimulator* board = tree.findSubBoard(info.slot(), info.boardType(), true);
        ASSERT_NE(board, nullptr) << info.slot();
        // The slot is stored low byte first.
        EXPECT_EQ(bytes[2] | (bytes[3] << 8), board->getSlot());
        EXPECT_EQ(bytes[8], board->getBoardType());
        EXPECT_EQ(bytes[4] & 1, 1);
        EXPECT_EQ(bytes[3492], 1);
        const auto version = board->findChipVersionInfo(1, bytes[9]);
        ASSERT_TRUE(version.has_value());
        const SChipVersionInfo expected = CSubBoardSimulator::versionFromRecord(info);
        EXPECT_EQ(std::memcmp(version->bytes, expected.bytes, 32), 0);
        // These two bytes change order on the way: record byte 11 lands in version byte 7, and
        // record byte 10 in version byte 8.
        EXPECT_EQ(version->bytes[7], bytes[11]);
        EXPECT_EQ(version->bytes[8], bytes[10]);
        SBoardTemperatureInfo t;
        ASSERT_TRUE(CSubBoardSimulator::temperatureFromRecord(info, &t));
        // The board may hold several temperatures, so the one for sensor kind 1 and this record's
        // chip is looked up and compared as a whole. If none matches, found stays false and the
        // check fails.
        bool found = false;
        for (const auto& stored : board->getTemperatureInfos()) {
            if (stored.sensorKind == 1 && stored.chipIdx == bytes[9]) {
                found = std::memcmp(&stored, &t, sizeof(t)) == 0;
            }
        }
        EXPECT_TRUE(found) << board->getName();
        // Boards of sets 1 and 6 are left out of the comparison with the FPGA slot and type in the
        // trailer.
        if (board->getBoardSet() != 1 && board->getBoardSet() != 6) {
            EXPECT_EQ(bytes[3506], board->getFpgaSlot());
            EXPECT_EQ(bytes[3508], board->getFpgaBoardType());
        }
    }

    const SFpgaBoardInfo mainInfo = toInfo(records[0]);
    const SMainBoardSummary s = tree.getMainBoard(true)->getSummaryInfo();
    EXPECT_EQ(s.inputSlotStart, mainInfo.u16(36));
    // The input count and the end of the input range are stored one lower than their meaning,
    // hence the + 1. The output range is stored as it is.
    EXPECT_EQ(s.inputSlotEnd, mainInfo.u16(38) + 1);
    EXPECT_EQ(s.inputBoardCount, mainInfo.u16(34) + 1);
    EXPECT_EQ(s.outputSlotStart, mainInfo.u16(42));
    EXPECT_EQ(s.outputSlotEnd, mainInfo.u16(44));

    const SFpgaBoardInfo inInfo = toInfo(records[1]);
    CInputBoardSimulator* in = tree.getInputBoardSimulator(inInfo.slot(), 0x11, true);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->getInputPorts().size(), inInfo.u8(32));
    for (CInputPortSimulator* p : in->getInputPorts()) {
        // Entries are 16 bytes long and start at 40, so the port with video index 1 begins at 56.
        // The HDCP bytes start at 104, right behind room for four entries (40 + 4 x 16).
        const size_t e = 40 + 16 * p->getVideoIdx();
        const SVideoSignalInfo sig = p->getVideoSource()->getSignalInfo();
        EXPECT_EQ(p->getVideoType(), inInfo.u8(e));
        EXPECT_EQ(sig.flags & 1, inInfo.u8(e + 2) & 1);
        EXPECT_EQ(unsigned{sig.height}, inInfo.u16(e + 11));
        EXPECT_EQ(unsigned{sig.width}, inInfo.u16(e + 13));
        EXPECT_EQ(p->getVideoSource()->getHdcpState(), inInfo.u8(104 + p->getVideoIdx()));
    }

    const SFpgaBoardInfo netInfo = toInfo(records[2]);
    auto* net = dynamic_cast<CNetportBoardSimulator*>(tree.getOutputBoardSimulator(netInfo.slot(), 0x84, true));
    ASSERT_NE(net, nullptr);
    ASSERT_EQ(net->getNetportCount(), netInfo.u8(32) + netInfo.u8(64));
    for (CNetportSimulator* p : net->getNetportList()) {
        // The netports come in two blocks of ten, each with its own mask. Port 13, for example, is
        // bit 3 of the mask at offset 70. This works on port ids because this board's ids start at
        // 0.
        const uint16_t mask = p->getPortId() < 10 ? netInfo.u16(38) : netInfo.u16(70);
        EXPECT_EQ((p->getLinkStatus() >> 24) & 1, (mask >> (p->getPortId() % 10)) & 1u) << p->getPortId();
    }
    EXPECT_EQ(tree.getPreviewBoard(true)->getSlot(), 0xC0);
}

TEST(SimulatedChassis, EditedFileIsReadAndBadFilesAreRefused) {
    testsupport::TempDataRoot root;
    // Written before init(), so the chassis reads this file and doesn't create the default one.
    root.writeFile("/chassis.json",
                   R"({"boards":[{"slot":25,"boardType":135,"fibers":{"netportsPerFiber":10,
                       "ports":[{"link":1,"netportLinkMask":3},{"link":0}]}}]})");
    platform::SimulatedChassis chassis;
    ASSERT_TRUE(chassis.init());
    ASSERT_EQ(chassis.records().size(), 1u);
    const SFpgaBoardInfo f = toInfo(chassis.records()[0]);
    // Two listed ports give the fibre count 2. The first port's link flag follows at 38 and its
    // netport mask 3 at 39.
    EXPECT_EQ(f.u8(32), 2);
    EXPECT_EQ(f.u8(36), 10);
    EXPECT_EQ(f.u8(38), 1);
    EXPECT_EQ(f.u16(39), 3);

    // Besides broken JSON, these hold a slot that is too large or negative, too many inputs or
    // fibre ports, a version of the wrong length, and values of the wrong type at different
    // depths.
    const char* bad[] = {
        "not json",
        R"({"boards": 5})",
        R"({"boards":[{"slot":300}]})",
        R"({"boards":[{"slot":1,"inputs":[{},{},{},{},{},{},{},{},{},{},{},{}]}]})",
        R"({"boards":[{"slot":1,"fibers":{"ports":[{},{},{},{},{}]}}]})",
        R"({"boards":[{"slot":1,"version":[1,2,3]}]})",
        R"({"boards":[{"slot":-1}]})",
        // Wrong types are refused, never thrown out of the reader.
        R"({"boards":[{"slot":1,"mainBoard":5}]})",
        R"({"boards":[{"slot":1,"fibers":5}]})",
        R"({"boards":[{"slot":1,"mainBoard":{"workTime":5}}]})",
        R"({"boards":[{"slot":1,"netports":"ten"}]})",
        R"({"boards":[{"slot":1,"inputs":[7]}]})",
        R"({"boards":[{"slot":1,"fibers":{"ports":[true]}}]})",
        R"({"boards":[{"slot":1,"fibers":{"ports":{"link":1}}}]})",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(chassis.initFromText(text)) << text;
        // A refused text also empties the list. The record loaded by init() is still there before
        // the first bad text, so this shows that old records don't survive a failure.
        EXPECT_TRUE(chassis.records().empty());
    }
}
