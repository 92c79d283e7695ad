// Device, setting and progress blocks: header, length, entry size and count
// of every block, the capacity rule, and the fields the hosts rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "datablocks_TestSupport.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceReadings.h"
#include "support/LogCapture.h"

using namespace blocktest;

namespace {

// One row of the fixed-length table. The length is compared both with the size of the built block
// and with the 16-bit length field in its header, so it has to stay below 65536.
struct BlockCase {
    uint16_t code;
    uint32_t length;     // 0: computed by the test
    uint32_t entrySize;  // the value at header offset 8
};

}  // namespace

TEST_F(DataBlocks, FixedBlocksHaveTheirLengthAndHeader) {
    // The third number is nonzero for blocks made of entries, and it ties in with the length.
    // DB_NetportGroup is a 32-byte head plus 10 entries of 72 bytes, which gives 752, and
    // DB_CustomProductType is 32 + 18 = 50. In DB_Audio, DB_ImportFile and DB_ExportFile the value
    // covers everything after the first 8 bytes, as in 66 - 8 = 58.
    const BlockCase cases[] = {
        {DB_ProcessorBasicInfo, 300, 0}, {DB_Network, 160, 0},  {DB_DetectSimple, 248, 0},
        {DB_VsyncInfo, 71, 0},           {DB_VPMiscellaneous, 108, 0}, {DB_OutputEDID, 302, 0},
        {DB_Audio, 66, 58},              {DB_ImportFile, 33, 25},      {DB_ExportFile, 25, 17},
        {DB_CustomProductType, 50, 18},  {DB_DeviceStartupProgress, 20, 0}, {DB_SaveFileInfo, 39, 0},
        {DB_NetportGroup, 752, 72},
    };
    FakeAnswer answer{model()};
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(CArmToHostAnswer::getDataBlockName(c.code));
        const std::vector<uint8_t> block = answer.build(c.code);
        // Stops the test on a wrong size, because the header reads below index the vector directly
        // and a short block would be read out of range.
        ASSERT_EQ(block.size(), c.length);
        EXPECT_EQ(le32(block, 0), 0xABABABABu);
        EXPECT_EQ(le16(block, 4), c.code);
        // The length field counts the whole block, its own header included.
        EXPECT_EQ(le16(block, 6), c.length);
        EXPECT_EQ(le32(block, 8), c.entrySize);
    }
    const std::vector<uint8_t> basic = answer.build(DB_ProcessorBasicInfo);
    EXPECT_EQ(basic[15], 0xFF);
    EXPECT_EQ(basic[16], 0x22);
    EXPECT_EQ(le16(basic, 17), 0x013C);
    EXPECT_EQ(le32(basic, 34), 0x00800806u);
    EXPECT_EQ(le16(basic, 184), 0xA001);
    EXPECT_EQ(basic[28], 2);
    EXPECT_EQ(basic[207], 3);
    EXPECT_EQ(le16(basic, 254), 3);
    EXPECT_EQ(le16(basic, 30), 40);  // the fixed capacity record
    EXPECT_EQ(basic[32], 4);
    // Byte 12 is the entry count: (752 - 32) / 72 = 10.
    EXPECT_EQ(answer.build(DB_NetportGroup)[12], 10);
    EXPECT_EQ(answer.build(DB_DetectSimple)[16], 0x22);
}

TEST_F(DataBlocks, BasicInfoAndDetectionBlocksCarryTheModelsValues) {
    FakeAnswer answer{model()};
    CDeviceSimulatorHelper& helper = model();
    CBasicData& basic = helper.getDeviceParam();
    // The old values are kept because the test changes the model that model() hands out and puts
    // them back at the end.
    char oldName[64] = {};
    basic.getDeviceName(oldName);
    char oldSerial[32] = {};
    helper.getSecurityInfo().getSerialNumber(oldSerial);
    const uint8_t oldDisabled = basic.getOutputPortsDisabled();
    const bool oldUDisk = basic.isUDiskInserted();

    char name[64] = "Hall B processor";
    ASSERT_TRUE(basic.setDeviceName(name));
    char serial[32] = "TMK-2026-000417";
    helper.getSecurityInfo().setSerialNumber(serial);
    basic.setUDiskInserted(true);
    basic.setOutputPortsDisabled(1);
    // Each kind number doubles as a bit position in the 32-bit word at offset 248, so a kind added
    // here must be below 32.
    const int busyKinds[] = {EDeviceWorkStatus_FwUpgrade, EDeviceWorkStatus_PresetLoad, EDeviceWorkStatus_CanvasSwitch};
    uint32_t busyBits = 0;
    for (int kind : busyKinds) {
        helper.setDeviceWorkStatus(kind, true);
        busyBits |= 1u << kind;
    }
    helper.setDeviceWorkStatus(EDeviceWorkStatus_ImageLibImport, true);  // kind 23 is not reported

    std::vector<uint8_t> block = answer.build(DB_ProcessorBasicInfo);
    EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + 106), "Hall B processor");
    // Masked with the bits set above, so other work states that happen to be set on the model do
    // not disturb the comparison.
    EXPECT_EQ(le32(block, 248) & busyBits, busyBits);
    EXPECT_EQ(le32(block, 248) & (1u << 23), 0u);
    EXPECT_NE(le16(block, 19) & (1u << 12), 0);  // USB disk present
    EXPECT_EQ(block[201] & 1, 1);                 // all output ports disabled
    const std::vector<uint8_t> detect = answer.build(DB_DetectSimple);
    EXPECT_STREQ(reinterpret_cast<const char*>(detect.data() + 90), "TMK-2026-000417");
    const std::vector<uint8_t> misc = answer.build(DB_VPMiscellaneous);
    EXPECT_STREQ(reinterpret_cast<const char*>(misc.data() + 76), "TMK-2026-000417");

    // Cleared again, the same bits come out clear.
    for (int kind : busyKinds) helper.setDeviceWorkStatus(kind, false);
    helper.setDeviceWorkStatus(EDeviceWorkStatus_ImageLibImport, false);
    basic.setUDiskInserted(oldUDisk);
    basic.setOutputPortsDisabled(oldDisabled);
    // The block is built again after the flags are reset, which shows that the bits follow the
    // model's present state and do not stick from the earlier build.
    block = answer.build(DB_ProcessorBasicInfo);
    EXPECT_EQ(le32(block, 248) & busyBits, 0u);
    // Compared with the saved value and not with 0, since the model may have had its ports
    // disabled before the test began.
    EXPECT_EQ(block[201] & 1, oldDisabled & 1);
    basic.setDeviceName(oldName);
    helper.getSecurityInfo().setSerialNumber(oldSerial);
}

// Hosts may read the basic-information block thousands of times a second:
// it reads the device's interface and files at most once a second.
TEST_F(DataBlocks, BasicInfoReadsTheDeviceAtMostOnceASecond) {
    // A model of the test's own: its readings start unread, on the test's clock.
    CDeviceSimulatorHelper handed;
    FakeAnswer answer{handed};
    CDeviceReadings& readings = handed.deviceReadings();
    auto now = CDeviceReadings::Clock::time_point{} + std::chrono::hours(1);
    // The lambda holds now by reference, so adding to now below moves the clock that the readings
    // see, without any real waiting.
    readings.setClock(SteadyClock([&] { return now; }));
    const auto readBlocks = [&] {
        // A failed ASSERT leaves this lambda but not the test, and it needs a function returning
        // void, which the lambda is.
        for (int i = 0; i < 100; ++i) ASSERT_FALSE(answer.build(DB_ProcessorBasicInfo).empty());
    };
    readBlocks();
    EXPECT_EQ(readings.deviceReads(), 2u);  // the bridge's flags and the temperature
    now += std::chrono::milliseconds(999);
    readBlocks();
    // 100 more builds at 999 ms add no device read; the stored readings still serve them.
    EXPECT_EQ(readings.deviceReads(), 2u);
    now += std::chrono::milliseconds(1);
    readBlocks();
    // One more millisecond makes exactly 1000 ms, and that already counts as expired. Both
    // readings are taken once more, 2 + 2 = 4, and the other 99 builds reuse them.
    EXPECT_EQ(readings.deviceReads(), 4u);
    // Another model's blocks read the device for themselves.
    CDeviceSimulatorHelper other;
    FakeAnswer otherAnswer{other};
    ASSERT_FALSE(otherAnswer.build(DB_ProcessorBasicInfo).empty());
    EXPECT_EQ(other.deviceReadings().deviceReads(), 2u);
    // The second model made its own two reads and left this count at 4, so the stored readings
    // belong to a model and are not shared between models.
    EXPECT_EQ(readings.deviceReads(), 4u);
}

TEST_F(DataBlocks, ListBlocksCountTheirEntries) {
    FakeAnswer answer{model()};
    const std::vector<uint8_t> boards = answer.build(DB_BoardCnt);
    const size_t slots = model().getBoardSlotList().size();
    // A 32-byte head and 12 bytes for each slot: three slots would give 68 bytes. The assertion
    // also guards the read at offset 34 below.
    ASSERT_EQ(boards.size(), 32 + 12 * slots);
    EXPECT_EQ(le32(boards, 8), 12u);
    EXPECT_EQ(le16(boards, 12), slots);
    EXPECT_EQ(boards[16] & 1, 1);
    EXPECT_EQ(boards[32 + 2], 0xF0);  // the main board comes first

    for (uint16_t code : {uint16_t(DB_InputBoardVideoInfo), uint16_t(DB_outputBoardAndVideoInfo)}) {
        const std::vector<uint8_t> types = answer.build(code);
        ASSERT_GE(types.size(), 32u);
        // The entry size here is that of one item within a unit, not of a unit. Units vary in
        // length, so a reader cannot divide the block by this field and has to walk it.
        EXPECT_EQ(le32(types, 8), 2u);
        // Walk the units: each is 8 + 2n bytes, and the count names them all.
        size_t at = 32;
        uint16_t units = 0;
        while (at < types.size()) {
            // The second byte of a unit is its item count n. With n = 3 a unit at offset 32 takes
            // 8 + 6 = 14 bytes, and the next one starts at 46.
            at += 8 + 2 * size_t{types[at + 1]};
            ++units;
        }
        // The walk must land exactly on the end. A wrong item count in some unit would carry it
        // past the end.
        EXPECT_EQ(at, types.size());
        EXPECT_EQ(le16(types, 12), units);
    }
}

TEST_F(DataBlocks, BlocksWithoutContentAndUnknownCodes) {
    FakeAnswer answer{model()};
    // These codes are in the table of built codes, as the table test below checks, yet their
    // builders yield no bytes. An empty result therefore does not mean that a code is unknown.
    for (uint16_t code : {0x006C, 0x0073, 0x007F, 0x00A3, 0x00F2}) EXPECT_TRUE(answer.build(code).empty()) << code;
    // The capture has to exist before the build, so that the message logged during it is caught.
    testsupport::LogCapture log;
    EXPECT_TRUE(answer.build(DB_OGOutputPortName).empty());
    EXPECT_TRUE(log.contains("detect 0x0030"));
    EXPECT_EQ(CArmToHostAnswer::getDataBlockHandler(0xFFFF), nullptr);
    // A missing name takes two forms: 0xFFFF gives an empty string, while the other unlisted codes
    // tried here give "Unknown Command".
    EXPECT_EQ(CArmToHostAnswer::getDataBlockName(0xFFFF), "");
    EXPECT_EQ(CArmToHostAnswer::getDataBlockName(0x0070), "Unknown Command");
    EXPECT_EQ(CArmToHostAnswer::getDataBlockName(0x0200), "Unknown Command");
    EXPECT_EQ(CArmToHostAnswer::getDataBlockName(0x00F2), "DB_BoardWrongCodeRate Done");
    EXPECT_EQ(CArmToHostAnswer::getDataBlockName(0x0060), "DB_ProcessorBasicInfo");
}

TEST_F(DataBlocks, NothingIsWrittenPastTheCapacity) {
    FakeAnswer answer{model()};
    for (uint16_t code : {0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0069, 0x006B, 0x0071,
                          0x0078, 0x0079, 0x007E, 0x0080, 0x0089, 0x008A, 0x008D}) {
        // The capacities cover no room at all, one byte less than the 32-byte head, a head with 8
        // spare bytes (too few for a 12-byte board entry), and two sizes that cut longer blocks
        // partway.
        for (uint32_t capacity : {0u, 31u, 40u, 100u, 200u}) {
            // The buffer is 64 bytes longer than the capacity passed to the builder. Those bytes
            // hold 0xEE, so a write just past the capacity shows up as a changed byte instead of
            // corrupting other memory.
            std::vector<uint8_t> buffer(capacity + 64, 0xEE);
            const uint32_t length = answer.buildDataBlock(code, buffer.data(), capacity);
            EXPECT_LE(length, capacity) << code;
            for (size_t i = capacity; i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], 0xEE) << code << " " << capacity;
            }
            // The length field occupies bytes 6 and 7, so it can be checked once at least 8 bytes
            // were built. A result of 0 is accepted as well.
            if (length >= 8) {
                EXPECT_EQ(le16(buffer, 6), length) << code;
            }
        }
    }
}

TEST_F(DataBlocks, CutBlocksKeepAConsistentCount) {
    FakeAnswer answer{model()};
    std::vector<uint8_t> groups = answer.build(DB_NetportGroup, 500);
    // After the head, 500 - 32 = 468 bytes remain. Six entries of 72 take 432 and a seventh would
    // need 504, so the block ends at 464 bytes and its count drops from 10 to 6.
    EXPECT_EQ(groups.size(), 32u + 72 * 6);
    EXPECT_EQ(le16(groups, 12), 6);

    const size_t slots = model().getBoardSlotList().size();
    // Room for all slots but one, plus 11 of the 12 bytes the last entry needs. With five slots
    // that is 32 + 48 + 11 = 91 bytes, and the block must stop at 80 without a partial entry. The
    // model needs at least one slot, or the unsigned subtraction wraps.
    const uint32_t room = static_cast<uint32_t>(32 + 12 * (slots - 1) + 11);
    std::vector<uint8_t> boards = answer.build(DB_BoardCnt, room);
    EXPECT_EQ(boards.size(), 32 + 12 * (slots - 1));
    EXPECT_EQ(le16(boards, 12), slots - 1);

    answer.kinds.assign(100, 2);
    std::vector<uint8_t> progress = answer.build(DB_DeviceOtherProcessInfo);
    // At the default capacity 75 of the 100 entries fit, taking 1532 bytes; a 76th would need
    // 1552. The large capacity below takes all 100.
    EXPECT_EQ(progress.size(), 32u + 20 * 75);
    EXPECT_EQ(le16(progress, 12), 75);
    progress = answer.build(DB_DeviceOtherProcessInfo, kDataBlockLargeCapacity);
    EXPECT_EQ(progress.size(), 32u + 20 * 100);
    EXPECT_EQ(le16(progress, 12), 100);
}

TEST_F(DataBlocks, OtherProcessInfoEntries) {
    FakeAnswer answer{model()};
    CBasicData& basic = model().getDeviceParam();
    basic.setEdidTargetVideo(SVideoId{0x0102, 0x11, 3, 4, 5}.toU64());
    basic.setDeviceWorkProcessInfo(EDeviceWorkStatus_FwUpgrade, {255, 5000});
    answer.kinds = {2, 12};
    std::vector<uint8_t> block = answer.build(DB_DeviceOtherProcessInfo);
    ASSERT_EQ(block.size(), 72u);
    EXPECT_EQ(le32(block, 8), 20u);
    EXPECT_EQ(block[32], 2);
    // The progress pair shares one 32-bit word at offset 4 of the entry: the first value in the
    // low half, the second in the high half. {255, 5000} becomes 0x138800FF.
    EXPECT_EQ(le32(block, 36), (5000u << 16) | 255u);
    EXPECT_EQ(block[52], 12);
    // The video identifier starts at offset 8 of the second entry, 52 + 8 = 60. Its first field is
    // 16 bits wide and stored low byte first, so 0x0102 appears as 02 01.
    const uint8_t video[6] = {0x02, 0x01, 0x11, 3, 4, 5};
    EXPECT_EQ(std::memcmp(block.data() + 60, video, 6), 0);

    // A group-bound kind without its group's record ends the block there.
    answer.kinds = {16, 2};
    block = answer.build(DB_DeviceOtherProcessInfo);
    // Two entries would make 72 bytes. Kind 2 comes after the group-bound kind, and the block
    // holds one entry, 32 + 20 = 52, with the count to match.
    EXPECT_EQ(block.size(), 52u);
    EXPECT_EQ(le16(block, 12), 1);
}

TEST_F(DataBlocks, MonitoringBlockFollowsItsCounts) {
    FakeAnswer answer{model()};
    CDeviceMonitoringInfo& monitoring = model().getDeviceMonitoringInfo();
    const std::vector<uint8_t> block = answer.build(DB_DeviceMonitoringInfo);
    const size_t pairs = monitoring.getUsageInfo().disks.size();
    const size_t fans = monitoring.getFanStates().second.size();
    const size_t interfaces = monitoring.getStorageUsage().size();
    // The 99 fixed bytes include the three count bytes; each disk pair adds 4 bytes, each fan 8
    // and each interface 8.
    ASSERT_EQ(block.size(), 99 + 4 * pairs + 8 * fans + 8 * interfaces);
    // The entry size field holds the length of everything after the first 8 bytes, so it changes
    // with the lists.
    EXPECT_EQ(le32(block, 8), block.size() - 8);
    EXPECT_EQ(block[72], pairs);
    // Everything after the disk pairs shifts with their number, so later offsets are taken from f.
    // With two pairs f is 81, and with three fans the interface count is at 81 + 17 + 24 + 8 =
    // 130.
    const size_t f = 73 + 4 * pairs;
    EXPECT_EQ(block[f + 16], fans);
    EXPECT_EQ(block[f + 17 + 8 * fans + 8], interfaces);
    // The values sent become the reference for change detection.
    EXPECT_EQ(monitoring.getReportedState().temperature, monitoring.getTemperatureState() >> 8);
    // A small buffer drops list entries instead of writing past it.
    const std::vector<uint8_t> small = answer.build(DB_DeviceMonitoringInfo, 103);
    // 103 is the 99 fixed bytes plus 4, which leaves room for one disk pair and for no fan or
    // interface. The counts must shrink with the lists, or a host would read entries that are not
    // there.
    ASSERT_EQ(small.size(), 103u);
    EXPECT_EQ(small[72], 1);
    EXPECT_EQ(small[73 + 4 + 16], 0);
}

TEST_F(DataBlocks, SettingFields) {
    FakeAnswer answer{model()};
    CDeviceSimulatorHelper& h = model();
    h.setDeviceWorkStatus(EDeviceWorkStatus_Startup, true);
    h.setStartupProgress(1234);
    std::vector<uint8_t> startup = answer.build(DB_DeviceStartupProgress);
    // The state word reads 255 while the startup status is set and 256 once it is cleared, as
    // checked below. The progress value sits next to it at offset 18.
    EXPECT_EQ(le16(startup, 16), 255);
    EXPECT_EQ(le16(startup, 18), 1234);
    h.setDeviceWorkStatus(EDeviceWorkStatus_Startup, false);
    EXPECT_EQ(le16(answer.build(DB_DeviceStartupProgress), 16), 256);

    h.getDeviceParam().setFileOpType(3);
    h.getDeviceParam().setFileTransferProgress(255, 4000);
    h.getDeviceParam().setFileProcessProgress(0, 10000);
    const std::vector<uint8_t> import = answer.build(DB_ImportFile);
    EXPECT_EQ(import[20], 3);
    EXPECT_EQ(le16(import, 21), 255);
    EXPECT_EQ(le16(import, 23), 4000);
    EXPECT_EQ(le16(import, 29), 0);
    EXPECT_EQ(le16(import, 31), 10000);
    // Clears the progress values set above, so they do not stay behind in the model.
    h.getDeviceParam().clearFileOpProgress();

    // No quick file: every byte after the head is zero.
    const std::vector<uint8_t> none = answer.build(DB_SaveFileInfo);
    for (size_t i = 8; i < none.size(); ++i) EXPECT_EQ(none[i], 0) << i;
    answer.hasQuickFile = true;
    answer.quickFile.fileInfo[0] = 7;
    answer.quickFile.fileInfo[2] = 9;
    answer.quickFile.crcResult = 1;
    answer.quickFile.currentOp = 5;
    answer.quickFile.fileSize = 0x01020304;
    const std::vector<uint8_t> quick = answer.build(DB_SaveFileInfo);
    EXPECT_EQ(quick[8], 7);
    EXPECT_EQ(quick[10], 9);
    EXPECT_EQ(quick[32], 1);
    // Neither this byte nor the next holds the 5 put into currentOp, so they are not plain copies
    // of that field.
    EXPECT_EQ(quick[33], 2);
    EXPECT_EQ(quick[34], 3);
    // The size fills the last four of the 39 bytes and starts at an odd offset, so it has to be
    // read byte by byte or copied, not through a cast pointer.
    EXPECT_EQ(le32(quick, 35), 0x01020304u);
}

TEST_F(DataBlocks, VsyncFrequencyIsTruncatedInSinglePrecision) {
    // A model of the test's own, handed in: the block reports it alone.
    CDeviceSimulatorHelper handed;
    FakeAnswer answer{handed};
    float frequency = 59.94f;
    uint32_t bits = 0;
    std::memcpy(&bits, &frequency, sizeof(bits));
    // The packed value carries the source byte in its low 8 bits and the raw bits of the float in
    // the 32 bits above them.
    handed.getDeviceParam().setCurVsyncInfo(2u | (static_cast<uint64_t>(bits) << 8));
    const std::vector<uint8_t> block = answer.build(DB_VsyncInfo);
    EXPECT_EQ(block[64], 2);
    // The float nearest 59.94 is slightly below it, about 59.9399986. Times 100 in single
    // precision, the product rounds to 5994 before truncation; in double precision it would stay
    // at 5993.99986 and truncate to 5993. The field below, scaled by 10000, works the same way and
    // gives 599400.
    EXPECT_EQ(le16(block, 65), 5994);
    EXPECT_EQ(le32(block, 67), 599400u);
}

TEST_F(DataBlocks, NetworkBlockCarriesStoredAndLiveSettings) {
    FakeAnswer answer{model()};
    SNetworkInfo info{};
    const uint8_t ip[4] = {192, 168, 1, 10}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 1, 1};
    std::memcpy(info.nw_ipAddr, ip, 4);
    std::memcpy(info.nw_mask, mask, 4);
    std::memcpy(info.nw_gateway, gw, 4);
    info.nw_port = 9999;
    model().getDeviceParam().setNetworkInfo(info);
    const std::vector<uint8_t> block = answer.build(DB_Network);
    EXPECT_EQ(block[32], 0);
    EXPECT_EQ(std::memcmp(block.data() + 33, ip, 4), 0);
    EXPECT_EQ(std::memcmp(block.data() + 41, gw, 4), 0);
    EXPECT_EQ(le16(block, 45), 9999);
    // The second set of settings has the same layout 32 bytes further on: the gateway moves from
    // 41 to 73 and the port from 45 to 77.
    EXPECT_EQ(std::memcmp(block.data() + 73, gw, 4), 0);
    EXPECT_EQ(le16(block, 77), 9999);
}

TEST_F(DataBlocks, OneSortedTableWithNamesFromTheBlockList) {
    const std::vector<uint16_t> codes = CArmToHostAnswer::builtCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    // Finding no equal neighbours in a sorted list rules out duplicates altogether, so each code
    // has a single place in the table.
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
    for (uint16_t code : codes) {
        EXPECT_NE(CArmToHostAnswer::getDataBlockName(code), "Unknown Command") << code;
    }
    // Every code the builders of this module cover, from the list kept in the tests.
    for (uint16_t code : {0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0069, 0x006B, 0x006C,
                          0x0071, 0x0073, 0x0078, 0x0079, 0x007E, 0x007F, 0x0080, 0x0089, 0x008A, 0x008D, 0x00A3,
                          0x00F2}) {
        // binary_search depends on the order checked above; on an unsorted table its answer would
        // mean nothing.
        EXPECT_TRUE(std::binary_search(codes.begin(), codes.end(), code)) << code;
    }
    // Identifier and code come from one list.
    EXPECT_EQ(DB_PreviewBoardSourceInfo, 0x10CB);
    EXPECT_EQ(CArmToHostAnswer::getDataBlockName(DB_PreviewBoardSourceInfo), "DB_PreviewBoardSourceInfo");
}

TEST_F(DataBlocks, ABlockThatDidNotFitIsNotSent) {
    testsupport::LogCapture log;
    const CBlockRequest request(0x0777, {});
    std::vector<uint8_t> buffer(40, 0);
    // A builder that writes past its room: the writer says so and nothing is sent.
    const BlockBuilder overflowing = [](CBlockWriter& w, const CBlockRequest&) -> uint32_t {
        w.fixedHead(0x0777, 32);
        // Four bytes at offset 38 would reach offset 41, two past the 40-byte room. The builder
        // still returns 32, a length that fits, so the overflow has to be noticed by the writer
        // and not from the result.
        w.put32(38, 1);
        return 32;
    };
    EXPECT_EQ(CArmToHostAnswer::runBuilder(overflowing, request, buffer.data(), 40), 0u);
    EXPECT_TRUE(log.contains("data block 0x0777 did not fit 40 bytes"));
    // One that claims more than it was given room for is not sent either.
    const BlockBuilder claiming = [](CBlockWriter&, const CBlockRequest&) -> uint32_t { return 41; };
    // This builder writes nothing, so the writer has nothing to report; the returned 41 against a
    // room of 40 is what gets it rejected.
    EXPECT_EQ(CArmToHostAnswer::runBuilder(claiming, request, buffer.data(), 40), 0u);
    const BlockBuilder fitting = [](CBlockWriter& w, const CBlockRequest&) -> uint32_t {
        return w.fixedHead(0x0777, 40) ? 40 : 0;
    };
    // A block that fills its room exactly is accepted: the limit includes the last byte.
    EXPECT_EQ(CArmToHostAnswer::runBuilder(fitting, request, buffer.data(), 40), 40u);
    EXPECT_EQ(le16(buffer, 4), 0x0777);
}
