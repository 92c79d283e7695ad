// Host data blocks of input videos, output groups, binds, output boards,
// the preview board, the image library and file lists, built over small
// fixtures in the model: lengths, entry sizes, counts, the capacity rule and
// the fields hosts rely on.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "datablocks_TestSupport.h"
#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/board_TestSupport.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/board/IpcLists.h"
#include "model/state/RcvFileInfo.h"
#include "model/state/UpgradeFileManager.h"
#include "support/TempDataRoot.h"
#include "util/Configure.h"
#include "util/FileUtils.h"

using namespace blocktest;

namespace {

// Selector of boards: count at 18, (slot, type) entries from 22.
std::vector<uint8_t> boards(std::initializer_list<std::pair<uint16_t, uint8_t>> list) {
    // The 22 zero bytes cover the request fields before the entries. For slot 16 and type 0x11 the
    // result is 26 bytes: a 1 at byte 18, then 10 00 11 00 in hex from byte 22.
    std::vector<uint8_t> p(22, 0);
    p[18] = static_cast<uint8_t>(list.size());
    for (const auto& [slot, type] : list) {
        p.push_back(static_cast<uint8_t>(slot));
        p.push_back(static_cast<uint8_t>(slot >> 8));
        p.push_back(type);
        p.push_back(0);
    }
    return p;
}

// Selector of output groups: count at 18, indices from 19.
std::vector<uint8_t> groups(std::initializer_list<uint8_t> list) {
    // Groups are single bytes right behind the count, unlike the other selectors, whose entries
    // start at 22. Zeros that build adds later are not taken as group 0, because the count says
    // where the list ends.
    std::vector<uint8_t> p(19, 0);
    p[18] = static_cast<uint8_t>(list.size());
    p.insert(p.end(), list);
    return p;
}

// Selector of list ids: count at 18, 16-bit ids from 22.
std::vector<uint8_t> listIds(std::initializer_list<uint16_t> list) {
    // The ids are stored low byte first, so the list 1, 2, 9 gives a count of 3 and 01 00 02 00 09
    // 00 from byte 22.
    std::vector<uint8_t> p(22, 0);
    p[18] = static_cast<uint8_t>(list.size());
    for (uint16_t id : list) {
        p.push_back(static_cast<uint8_t>(id));
        p.push_back(static_cast<uint8_t>(id >> 8));
    }
    return p;
}

// Checks the fields these blocks share: the magic, the code, the total length as a 16-bit value
// and the entry size. A failed ASSERT_EQ leaves only this helper, and the calling test goes on
// with its next line.
void expectHead(const std::vector<uint8_t>& b, uint16_t code, uint32_t length, uint32_t entrySize) {
    ASSERT_EQ(b.size(), length);
    EXPECT_EQ(le32(b, 0), kDataBlockMagic);
    EXPECT_EQ(le16(b, 4), code);
    EXPECT_EQ(le16(b, 6), length);
    EXPECT_EQ(le32(b, 8), entrySize);
}

// The blocks of a model of the case's own.
class HostBlocks : public BlockModelTest {
protected:
    // Builds one block of the case's model and cuts the buffer to the length the builder returned.
    // An empty result therefore means that the builder gave no block, while a block without
    // entries still has its head.
    std::vector<uint8_t> build(uint16_t code, std::vector<uint8_t> payload = {},
                               uint32_t capacity = kDataBlockReadCapacity) {
        // Short selectors are filled with zeros up to 26 bytes, so a test can pass none at all and
        // the count fields read as 0.
        payload.resize(std::max<size_t>(payload.size(), 26), 0);
        std::vector<uint8_t> buffer(capacity, 0);
        const uint32_t length = CArmToHostAnswer::buildDataBlock(requestOf(code, payload), buffer.data(), capacity);
        buffer.resize(length);
        return buffer;
    }

    CBasicData& basic() { return model().getDeviceParam(); }

    // Creates the group on first use and returns the one in the model. Changes made through the
    // reference show in the next block built.
    COutputGroup& group(uint8_t index) {
        COutputGroup* g = model().getOutputGroup(index);
        if (g == nullptr) g = model().addOutputGroup(index, 0, 0);
        return *g;
    }

    // Plugs an input board with `videos` videos into the case's tree.
    CInputBoardSimulator* plugInputBoard(uint16_t slot, uint8_t videos) {
        // Input slots 16 to 24.
        SBoardPlugInfo mainPlug;
        // The main board record goes in first, as it sets the range of input slots that the input
        // board is then plugged into.
        tree().updateSubBoardSimulator(boardtest::mainRecord(16, 10, 40, 8), mainPlug);
        std::vector<boardtest::InputEntry> entries;
        for (uint8_t i = 0; i < videos; ++i) entries.push_back({0x11, i, 1, 2083333, 1920, 1080});
        SBoardPlugInfo plug;
        tree().updateSubBoardSimulator(boardtest::inputRecord(slot, entries, videos), plug);
        // The cast gives null when no board stands at the slot or it is not an input board, so
        // callers check the result before using it.
        return dynamic_cast<CInputBoardSimulator*>(tree().findSubBoard(slot, 0x11, true));
    }

    // Takes every input board out of the case's tree.
    void removeInputBoards() {
        for (CInputBoardSimulator* board : tree().getInputBoardList(false)) {
            tree().removeSubBoard(static_cast<uint8_t>(board->getSlot()), board->getBoardType());
        }
    }
};

}  // namespace

// Binds and input groups are read back twice, once as full records for chosen ids and once as bare
// id lists.
TEST_F(HostBlocks, BindsGroupsAndTheirIds) {
    SInputBindInfo bind;
    bind.bind_id = 1;
    // The bind asked for has four ports, which is what makes its block 188 bytes long: 32 for the
    // head, 60 for the bind itself and 4 × 24 for the ports.
    bind.port_info_vector.resize(4);
    SInputBindInfo bind5;
    bind5.bind_id = 5;
    SInputBindInfo bind2;
    bind2.bind_id = 2;
    basic().setInputBinds({bind, bind2, bind5});
    SInputGroupInfo g1;
    g1.group_id = 1;
    g1.port_info_vector.resize(2);
    SInputGroupInfo g2;
    g2.group_id = 2;
    basic().setInputGroups({g1, g2});

    const std::vector<uint8_t> binds = build(DB_InputBinding, listIds({1}));
    expectHead(binds, DB_InputBinding, 188, 24);
    EXPECT_EQ(binds[12], 1);
    EXPECT_EQ(binds[32 + 33], 4);
    // Id 9 does not exist and is passed over, so the count is 2. The length is 32 + 2 × 40 for the
    // two groups + 2 × 6 for the ports of the first one.
    const std::vector<uint8_t> inputGroups = build(DB_InputGroup, listIds({1, 2, 9}));
    expectHead(inputGroups, DB_InputGroup, 124, 6);
    EXPECT_EQ(inputGroups[12], 2);

    const std::vector<uint8_t> ids = build(DB_InputBindingNum);
    // The id list has a shorter head of 16 bytes, followed by one byte per id: 16 + 3 = 19.
    ASSERT_EQ(ids.size(), 19u);
    EXPECT_EQ(le16(ids, 6), 19);
    EXPECT_EQ(ids[12], 3);
    std::vector<uint8_t> sorted(ids.begin() + 16, ids.end());
    // Sorted before comparing, so the test does not depend on the order in which the ids are sent.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<uint8_t>{1, 2, 5}));
    // A buffer shorter than the ids cuts the list, never the head.
    EXPECT_EQ(build(DB_InputBindingNum, {}, 17).size(), 17u);
    basic().setInputBinds({});
    basic().setInputGroups({});
    // With no group left, the 16-byte head still comes.
    EXPECT_EQ(build(DB_InputGroupNum).size(), 16u);
}

TEST_F(HostBlocks, HotBackupCountsEveryPairAndOnvifListsTheScan) {
    const std::vector<uint8_t> pairs = build(DB_InputHotBackup);
    expectHead(pairs, DB_InputHotBackup, 112, 16);
    // The model holds five pairs without any setup here, and 32 + 5 × 16 gives the 112 bytes
    // above.
    EXPECT_EQ(le16(pairs, 12), 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(pairs[32 + 16 * k], k + 1);
    // Only three pairs fit; the count is still the model's.
    const std::vector<uint8_t> cut = build(DB_InputHotBackup, {}, 32 + 16 * 3 + 10);
    // The buffer has 90 bytes. Three pairs end at byte 80, and the 10 bytes left are too few for
    // another 16, so they stay unused. A reader must take the number of pairs from the length, not
    // from the count.
    EXPECT_EQ(cut.size(), 80u);
    EXPECT_EQ(le16(cut, 12), 5);

    model().getIpcRuntimeInfo().setOnvifScanIds({});
    const std::vector<uint8_t> none = build(DB_ONVIFScanInfo);
    expectHead(none, DB_ONVIFScanInfo, 32, 4);
    EXPECT_EQ(le16(none, 12), 0);
    model().getIpcRuntimeInfo().setOnvifScanIds({7, 3});
    const std::vector<uint8_t> two = build(DB_ONVIFScanInfo);
    expectHead(two, DB_ONVIFScanInfo, 40, 4);
    // The ids were stored as 7, 3 and are sent in ascending order, four bytes each.
    EXPECT_EQ(le32(two, 32), 3u);
    EXPECT_EQ(le32(two, 36), 7u);
    model().getIpcRuntimeInfo().setOnvifScanIds({});
}

TEST_F(HostBlocks, GroupCountIsAlways34Bytes) {
    // Starts from a model without groups, so the count is really 0 and the groups made below get
    // known indices. Clearing returns effects, which are carried out here against default
    // services.
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    const std::vector<uint8_t> empty = build(DB_OGCnt);
    expectHead(empty, DB_OGCnt, 34, 1);
    EXPECT_EQ(empty[12], 0);
    group(0);
    group(1);
    group(2);
    const std::vector<uint8_t> three = build(DB_OGCnt);
    expectHead(three, DB_OGCnt, 34, 1);
    // All three groups are counted, but there are only two bytes after the head. They hold indices
    // 0 and 1, and the block does not grow for the third group.
    EXPECT_EQ(three[12], 3);
    EXPECT_EQ(three[32], 0);
    EXPECT_EQ(three[33], 1);
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

TEST_F(HostBlocks, PresetCountUnitsNeedTheirRoom) {
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    group(0);
    group(1);
    const size_t n0 = group(0).presets().getPresetSceneCount();
    const size_t n1 = group(1).presets().getPresetSceneCount();
    const std::vector<uint8_t> both = build(DB_OGPresetSceneCnt, groups({0, 1}));
    // A unit takes 3 bytes and 2 more per preset, so a group with five presets would need 13. The
    // units differ in length, which is why the head gives 0 as entry size.
    expectHead(both, DB_OGPresetSceneCnt, 32 + (3 + 2 * n0) + (3 + 2 * n1), 0);
    EXPECT_EQ(both[12], 2);
    EXPECT_EQ(le16(both, 33), n0);
    // Each unit finds at least 259 bytes free before it is written.
    EXPECT_EQ(build(DB_OGPresetSceneCnt, groups({0}), 32 + 258).size(), 32u);
    // One byte more room and the unit is written, at its real length and not at the 259 bytes it
    // asked for.
    EXPECT_EQ(build(DB_OGPresetSceneCnt, groups({0}), 32 + 259).size(), 32 + 3 + 2 * n0);
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

TEST_F(HostBlocks, VsyncFrequenciesAndFrequencyMultiplication) {
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    COutputGroup& g = group(0);
    g.ports().setFrameInterval(0, 59.94);
    SOGCurrentVsyncSource current;
    current.mode = 2;
    g.ports().setCurrentVsync(current, 50.0f);
    const std::vector<uint8_t> vsync = build(DB_OGVsyncInfo, groups({0}));
    expectHead(vsync, DB_OGVsyncInfo, 32 + 39, 39);
    EXPECT_EQ(vsync[12], 1);
    // Frequencies are sent as whole numbers. The 59.94 set for the group goes out in hundredths as
    // 5994, and the current 50.0 goes out twice, as 5000 in hundredths and as 500000 in
    // ten-thousandths.
    EXPECT_EQ(le32(vsync, 32 + 6), 5994u);
    EXPECT_EQ(vsync[32 + 18], 2);
    EXPECT_EQ(le16(vsync, 32 + 25), 5000);
    EXPECT_EQ(le32(vsync, 32 + 27), 500000u);

    // A source without signal sends no current frequency.
    CInputBoardSimulator* board = plugInputBoard(24, 1);
    ASSERT_NE(board, nullptr);
    CVideoSource* video = board->getInputPorts()[0]->getVideoSource();
    SVideoSignalInfo signal = video->getSignalInfo();
    // The current source now names a video by slot, board type, video type and index. That lets
    // the block look at the signal of this video, where mode 2 above named none.
    current.mode = 0;
    current.slot = 24;
    current.boardType = 0x11;
    current.videoType = board->getInputPorts()[0]->getVideoType();
    current.videoIdx = board->getInputPorts()[0]->getVideoIdx();
    g.ports().setCurrentVsync(current, 50.0f);
    // Only the signal flag changes between the two rounds. The group keeps its 50 Hz throughout,
    // so the zeros of the second round come from the lost signal.
    for (const uint8_t connected : {1, 0}) {
        SCOPED_TRACE(int(connected));
        signal.flags = connected;
        video->signalInfo(signal);
        const std::vector<uint8_t> block = build(DB_OGVsyncInfo, groups({0}));
        EXPECT_EQ(le16(block, 32 + 25), connected ? 5000 : 0);
        EXPECT_EQ(le32(block, 32 + 27), connected ? 500000u : 0u);
    }

    // A count byte past the ten items the record holds sends ten entries.
    for (const auto& [multiple, entries] : {std::pair<uint8_t, size_t>{0, 1}, {3, 4}, {9, 10}, {12, 10}, {255, 10}}) {
        SCOPED_TRACE(int(multiple));
        g.ports().setFrameRemappingMultiple(multiple);
        const std::vector<uint8_t> freq = build(DB_OGFreqMultInfo, groups({0}));
        // A multiple of n gives n + 1 entries up to the limit of ten: 0 gives 1, 3 gives 4, 9
        // gives 10, and 12 or 255 still 10. For 3 the length is 32 + 16 + 20 × 4 = 128.
        expectHead(freq, DB_OGFreqMultInfo, 32 + 16 + 20 * entries, 20);
        EXPECT_EQ(freq[12], 1);
    }
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

TEST_F(HostBlocks, OutputGroupListsStopAtTheLastWholeEntry) {
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    // Twelve groups are more than the larger entries have room for, while the small ones fit
    // completely, so both sides of the limit are covered.
    for (uint8_t i = 0; i < 12; ++i) group(i);
    struct Case {
        uint16_t code;
        uint32_t entry;
    };
    for (const Case c : {Case{DB_OGName, 68}, Case{DB_OGEDID, 269}, Case{DB_OGColorAndBrightInfo, 56},
                         Case{DB_OGPreciseColorManagement, 144}, Case{DB_OGHDRInfo, 3}, Case{DB_OGOutputPortJoint, 76},
                         Case{DB_OGScreenStatus, 18}, Case{DB_OGLoadPresetSceneCyclically, 272},
                         Case{DB_OGSplitLine, 136}, Case{DB_OGOutputPortSplitLine, 136}, Case{DB_OG3DMisc, 68}}) {
        SCOPED_TRACE(CArmToHostAnswer::getDataBlockName(c.code));
        const std::vector<uint8_t> block = build(c.code, groups({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        // Whole entries that fit behind the head, at most the twelve asked for. With 272-byte
        // entries five fit in 1360 bytes, and a sixth would overrun the buffer.
        const uint32_t fit = std::min<uint32_t>(12, (kDataBlockReadCapacity - 32) / c.entry);
        expectHead(block, c.code, 32 + fit * c.entry, c.entry);
        EXPECT_EQ(block[12], fit);
        // Entries keep the order of the request, so entry k starts with group index k. The cyclic
        // preset block is exempt from this check of its first byte.
        for (uint32_t k = 0; k < fit && c.code != DB_OGLoadPresetSceneCyclically; ++k) EXPECT_EQ(block[32 + c.entry * k], k);
    }
    // This code gives no block even for a group that exists, which differs from a head with count
    // 0.
    EXPECT_EQ(build(DB_OGCurProjectInfo, groups({0})).size(), 0u);
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

TEST_F(HostBlocks, ParamCountIsWholeOrNothing) {
    // No group selected: header alone with count 0.
    const std::vector<uint8_t> none = build(DB_OGParamCnt);
    expectHead(none, DB_OGParamCnt, 32, 4);
    EXPECT_EQ(none[12], 0);
}

TEST_F(HostBlocks, InputVideoBlocksPerVideo) {
    CInputBoardSimulator* board = plugInputBoard(16, 4);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(board->getInputPorts().size(), 4u);
    CVideoSource* first = board->getInputPorts()[0]->getVideoSource();
    ASSERT_NE(first, nullptr);
    // The signal info is read, changed and written back, so that the other fields keep the values
    // the board was plugged with.
    SVideoSignalInfo signal = first->getSignalInfo();
    signal.frameRate = 59.94f;
    first->signalInfo(signal);
    // The port record is zero except for the six MAC bytes at 14, which come back as text in the
    // network port block below.
    uint8_t record[28] = {};
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(record + 14, mac, 6);
    first->setNetportInfo(record);

    struct Case {
        uint16_t code;
        uint32_t entry;
    };
    for (const Case c : {Case{DB_InputBoardVideoName, 72}, Case{DB_InputBoardVideoSignal, 28},
                         Case{DB_InputBoardVideoClip, 20}, Case{DB_InputBoardVideoEDID, 272},
                         Case{DB_InputBoardVideoColorAndBrightInfo, 32}, Case{DB_InputBoardVideoBalance, 12},
                         Case{DB_InputBoardNetPortInfo, 40}, Case{DB_InputBoardVideoRealTimeParameter, 12}}) {
        SCOPED_TRACE(CArmToHostAnswer::getDataBlockName(c.code));
        const std::vector<uint8_t> block = build(c.code, boards({{16, 0x11}}));
        // One entry per video of the board. For the names this is 32 + 4 × 72 = 320 bytes.
        expectHead(block, c.code, 32 + 4 * c.entry, c.entry);
        EXPECT_EQ(le16(block, 12), 4);
        // Entries name their board first, with the slot as a 16-bit value and the type in the byte
        // after it.
        EXPECT_EQ(le16(block, 32), 16);
        EXPECT_EQ(block[34], 0x11);
        // An absent board: header only.
        const std::vector<uint8_t> absent = build(c.code, boards({{99, 0x11}}));
        expectHead(absent, c.code, 32, c.entry);
        EXPECT_EQ(le16(absent, 12), 0);
        // Room for three of the four: the board is left out whole.
        const std::vector<uint8_t> cut = build(c.code, boards({{16, 0x11}}), 32 + 3 * c.entry + c.entry - 1);
        expectHead(cut, c.code, 32, c.entry);
    }
    // The frame rate goes out as a whole number, and 59.94 is cut to 59, not rounded to 60.
    EXPECT_EQ(le16(build(DB_InputBoardVideoSignal, boards({{16, 0x11}})), 32 + 21), 59);
    const std::vector<uint8_t> net = build(DB_InputBoardNetPortInfo, boards({{16, 0x11}}));
    // The MAC address is sent as twelve lower-case hex digits without separators, and the byte
    // after them is zero.
    EXPECT_EQ(std::string(net.begin() + 32 + 20, net.begin() + 32 + 32), "001a2b3c4d5e");
    EXPECT_EQ(net[32 + 32], 0);

    // The board is present, but its videos have no subtitle or logo set. They are not counted, and
    // the head comes alone.
    for (const auto& [code, entry] : {std::pair<uint16_t, uint32_t>{DB_InputBoardVideoSubtitle, 161}, {DB_InputBoardVideoLogo, 16}}) {
        const std::vector<uint8_t> block = build(code, boards({{16, 0x11}}));
        expectHead(block, code, 32, entry);
        EXPECT_EQ(le16(block, 12), 0);
    }
}

TEST_F(HostBlocks, InputBoardsCutAtTheLastWholeBoard) {
    for (uint16_t slot = 16; slot < 24; ++slot) ASSERT_NE(plugInputBoard(slot, 4), nullptr);
    // Written out by hand because the helper takes a fixed list, while the eight slots come from a
    // loop. The layout is the same: count at 18, four bytes per board from 22.
    std::vector<uint8_t> p(22, 0);
    p[18] = 8;
    for (uint16_t slot = 16; slot < 24; ++slot) p.insert(p.end(), {static_cast<uint8_t>(slot), 0, 0x11, 0});
    // 4 x 72 bytes per board: five boards fit in 1536 bytes.
    const std::vector<uint8_t> names = build(DB_InputBoardVideoName, p);
    // Five boards end at 32 + 1440 = 1472 bytes. A sixth needs 288 more, and none of its videos is
    // sent although a few would still fit.
    expectHead(names, DB_InputBoardVideoName, 32 + 5 * 4 * 72, 72);
    EXPECT_EQ(le16(names, 12), 20);
    // With the large-answer room every board comes.
    const std::vector<uint8_t> large = build(DB_InputBoardVideoName, p, kDataBlockLargeCapacity);
    // The same request and builder with a larger buffer give 32 + 2304 = 2336 bytes, so the cut
    // depends on the capacity alone.
    EXPECT_EQ(large.size(), 32u + 8 * 4 * 72);
}

TEST_F(HostBlocks, UpgradeStatusAndUDiskNamesStopAtTheLastFit) {
    CUpgradeFileManager& upgrade = model().getUpgradeFileManager();
    upgrade.clearChipUpgradeStatus();
    const std::vector<uint8_t> empty = build(DB_UpgradeStatus);
    // The records start at byte 160, because 128 bytes behind the head are set aside for the
    // address text. An empty list therefore still gives 160 bytes.
    expectHead(empty, DB_UpgradeStatus, 160, 12);
    EXPECT_EQ(empty[12], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(empty.data() + 32)).size(), 29u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(empty.data() + 32)).substr(0, 6), "ftp://");
    // The status word carries two values: 2 in the upper half and 50 in the lower. The block sends
    // the first as a byte and the second in hundredths, as 5000.
    for (int32_t i = 0; i < 300; ++i) upgrade.setChipUpgradeStatus({i, 0x11, 1, 0, 0}, (2u << 16) | 50);
    const std::vector<uint8_t> status = build(DB_UpgradeStatus);
    // The last of the 114 records ends at byte 1528, and one more would end at 1540, past the
    // buffer.
    expectHead(status, DB_UpgradeStatus, 160 + 12 * 114, 12);
    EXPECT_EQ(status[12], 114);
    EXPECT_EQ(status[160 + 6], 2);
    EXPECT_EQ(le16(status, 160 + 7), 5000);
    // With room for all 300, the one-byte count stops at 255.
    const std::vector<uint8_t> large = build(DB_UpgradeStatus, {}, kDataBlockLargeCapacity);
    EXPECT_EQ(large[12], 255);
    // The length follows the capped count, 160 + 12 × 255 = 3220 bytes, so no record is sent that
    // the count leaves out.
    EXPECT_EQ(large.size(), 160u + 12 * 255);
    upgrade.clearChipUpgradeStatus();

    std::vector<std::string> names(30, "pkg.fw");
    names[0] = std::string(85, 'a');
    upgrade.setUDiskFiles(names, {"image_abcdef0_2024.img"});
    const std::vector<uint8_t> list = build(DB_UDiskFileName);
    // Entries lie 83 bytes apart although the head gives 100 as entry size, so a reader must step
    // by 83. Of the 30 names 18 fit, ending at byte 1526.
    expectHead(list, DB_UDiskFileName, 32 + 83 * 18, 100);
    EXPECT_EQ(list[12], 18);
    // The name of 85 characters is cut to 80, and the length byte gives the cut length. The byte
    // after it is the index of the file within the list.
    EXPECT_EQ(list[32], 80);
    EXPECT_EQ(list[33], 0);
    EXPECT_EQ(list[32 + 83 + 1], 1);
    EXPECT_EQ(std::string(list.begin() + 34, list.begin() + 34 + 80), std::string(80, 'a'));
    std::vector<uint8_t> kind1(19, 0);
    // Byte 18 picks the list. The zero that padding left in the first request gave the packages,
    // and 1 gives the images. The block repeats the kind at byte 13.
    kind1[18] = 1;
    const std::vector<uint8_t> images = build(DB_UDiskFileName, kind1);
    expectHead(images, DB_UDiskFileName, 32 + 83, 100);
    EXPECT_EQ(images[13], 1);
    upgrade.setUDiskFiles({}, {});
}

TEST_F(HostBlocks, ReceivingCardFiles) {
    CRcvFileInfo& files = model().getRcvFileInfo();
    // Starts from an empty store, so the ids and counts below are those the test sets itself.
    files.clearRcvFiles();
    for (uint16_t id = 1; id <= 3; ++id) files.setRcvFile(id, "card" + std::to_string(id));
    std::vector<uint8_t> kind(19, 0);
    kind[18] = 2;
    const std::vector<uint8_t> names = build(DB_RcvFileInfo, kind);
    // Three entries of 70 bytes behind the head: 32 + 210 = 242.
    expectHead(names, DB_RcvFileInfo, 242, 70);
    EXPECT_EQ(le16(names, 13), 3);
    // Entry 1 is the second file, and its name starts 6 bytes into the entry.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(names.data() + 32 + 70 + 6)), "card2");
    for (uint16_t id = 4; id <= 40; ++id) files.setRcvFile(id, "more");
    const std::vector<uint8_t> many = build(DB_RcvFileInfo, kind);
    expectHead(many, DB_RcvFileInfo, 32 + 70 * 21, 70);
    // Forty files are stored, but the count is that of the entries written. The 21 entries end at
    // byte 1502, and another would end at 1572.
    EXPECT_EQ(le16(many, 13), 21);

    kind[18] = 1;
    files.setSaveProgress(100);
    const std::vector<uint8_t> counts = build(DB_RcvFileInfo, kind);
    expectHead(counts, DB_RcvFileInfo, 100, 68);
    // This read also uses up the finished progress, so the next build of the same kind reports 0.
    // The order of the two builds matters.
    EXPECT_EQ(counts[31], 100);
    EXPECT_EQ(le16(counts, 34), 32);
    EXPECT_EQ(build(DB_RcvFileInfo, kind)[31], 0);  // a finished save is told once
    kind[18] = 3;
    // An unknown kind gives no block at all.
    EXPECT_EQ(build(DB_RcvFileInfo, kind).size(), 0u);
    files.clearRcvFiles();
}

TEST_F(HostBlocks, TypefaceListIsFixed) {
    const std::vector<uint8_t> fonts = build(DB_TypefaceList);
    // Thirteen entries of 100 bytes behind the head, 32 + 1300 = 1332. Nothing is set up in the
    // model for this block.
    expectHead(fonts, DB_TypefaceList, 1332, 100);
    EXPECT_EQ(le16(fonts, 12), 13);
    EXPECT_EQ(std::vector<uint8_t>(fonts.begin() + 32, fonts.begin() + 36), (std::vector<uint8_t>{0xBA, 0xDA, 0xCC, 0xE5}));
    // The first entry has its name 32 bytes in, behind other data, while the last two entries, 11
    // and 12, begin with the name itself.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fonts.data() + 64)), "SourceHanSansCN-Normal.otf");
    EXPECT_EQ(std::string(fonts.begin() + 32 + 11 * 100, fonts.begin() + 32 + 11 * 100 + 6), "Source");
    EXPECT_EQ(std::string(fonts.begin() + 32 + 12 * 100, fonts.begin() + 32 + 12 * 100 + 6), "Source");
    // A second build gives the same bytes.
    EXPECT_EQ(build(DB_TypefaceList), fonts);
}

// A backup folder that cannot be read makes no list: one missing what the
// folder holds would tell the hosts there is nothing to restore or delete.
TEST_F(HostBlocks, AnUnreadableBackupFolderSendsNoList) {
    testsupport::TempDataRoot root;
    const std::filesystem::path dir = CConfigure().getBackUpDataDir();
    std::filesystem::create_directories(dir / "manualBackUp");
    std::filesystem::create_directories(dir / "autoBackUp");
    // One valid archive, so a block built from a readable folder would count 1. This is checked at
    // the end of the test.
    std::ofstream(dir / "manualBackUp" / "Show_idx3.zip") << "zip";
    const std::string manual = (dir / "manualBackUp").string();
    for (const int error : {EIO, EMFILE}) {
        // The hook fails only the listing of the manual folder. Other file steps, and the listing
        // of the automatic folder, return 0 and go ahead as usual.
        setFileStepHook([&](EFileStep step, const std::string& path) {
            return step == EFileStep::List && path == manual ? error : 0;
        });
        const std::vector<uint8_t> block = build(DB_DATABACKUP);
        // Taken out before anything else runs, because the hook holds references to error and
        // manual and would also fail later listings of the folder.
        setFileStepHook(nullptr);
        EXPECT_TRUE(block.empty()) << error;
    }
    // The same folder gives its one archive once the hook is gone, so the empty blocks above came
    // from the error and not from the files.
    EXPECT_EQ(le16(build(DB_DATABACKUP), 12), 1);
}

TEST_F(HostBlocks, BackupArchivesFromTheBackupDirectory) {
    testsupport::TempDataRoot root;
    const std::filesystem::path dir = CConfigure().getBackUpDataDir();
    std::filesystem::create_directories(dir / "manualBackUp");
    std::filesystem::create_directories(dir / "autoBackUp");
    std::filesystem::create_directories(dir / "other");
    auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "zip"; };
    touch(dir / "manualBackUp" / "Show_idx3.zip");
    touch(dir / "autoBackUp" / "Night_idx12.zip");
    // None of these three is a backup: the first has no index in its name, the second ends in
    // upper-case letters, and the third lies in a folder that is not searched.
    touch(dir / "manualBackUp" / "Show.zip");
    touch(dir / "manualBackUp" / "Show_idx4.ZIP");
    touch(dir / "other" / "Elsewhere_idx5.zip");
    const std::vector<uint8_t> two = build(DB_DATABACKUP);
    // The entries start at byte 24 here, not at 32: 24 + 2 × 48 = 120.
    expectHead(two, DB_DATABACKUP, 120, 48);
    EXPECT_EQ(le16(two, 12), 2);
    // Automatic backups come first with kind 0, then the manual ones with kind 1. In an entry the
    // kind is followed by the 32-bit index at 1 and the name at 9, without "_idx12.zip".
    EXPECT_EQ(two[24], 0);
    EXPECT_EQ(le32(two, 25), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(two.data() + 33)), "Night");
    EXPECT_EQ(two[72], 1);
    EXPECT_EQ(le32(two, 73), 3u);
    EXPECT_GE(le16(two, 24 + 41), 2000);

    // A name that does not end in ".zip" is no backup; a second file of
    // index 3 counts once, the one written first being the backup (as the
    // jobs that restore, rename and delete take it); a link is no backup; a
    // longer name keeps its last "_idx".
    touch(dir / "manualBackUp" / "Show_idx3.zip.old");
    touch(dir / "manualBackUp" / "Later_idx3.zip");
    // The time is set an hour later than the first file's. Files written one right after the other
    // could have equal times, and then the older one would not be certain.
    std::filesystem::last_write_time(dir / "manualBackUp" / "Later_idx3.zip",
                                     std::filesystem::last_write_time(dir / "manualBackUp" / "Show_idx3.zip") +
                                         std::chrono::hours(1));
    std::filesystem::create_symlink(dir / "autoBackUp" / "Night_idx12.zip", dir / "manualBackUp" / "Link_idx9.zip");
    touch(dir / "manualBackUp" / "A_idx1_idx2.zip");
    const std::vector<uint8_t> four = build(DB_DATABACKUP);
    expectHead(four, DB_DATABACKUP, 24 + 48 * 3, 48);
    // Night, A_idx1 and Show. The old file, the second file of index 3 and the link add nothing.
    EXPECT_EQ(le16(four, 12), 3);
    // The manual entries are in order of index, so 2 comes before 3. Only the last "_idx" is split
    // off, and the earlier one stays part of the name.
    EXPECT_EQ(le32(four, 24 + 48 + 1), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(four.data() + 24 + 48 + 9)), "A_idx1");
    EXPECT_EQ(le32(four, 24 + 96 + 1), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(four.data() + 24 + 96 + 9)), "Show");

    // Many archives: the block ends at the last whole one, counted as written.
    for (int i = 100; i < 140; ++i) touch(dir / "autoBackUp" / ("Day_idx" + std::to_string(i) + ".zip"));
    // There are 43 archives now, and 31 of them end at 24 + 1488 = 1512 bytes. The next would end
    // at 1560.
    const std::vector<uint8_t> full = build(DB_DATABACKUP);
    expectHead(full, DB_DATABACKUP, 24 + 48 * 31, 48);
    EXPECT_EQ(le16(full, 12), 31);

    // A directory that cannot be walked: schedule bytes only.
    std::filesystem::remove_all(dir);
    // A missing directory is answered with a block without entries, unlike a folder that exists
    // and fails to be read, which gives no block.
    expectHead(build(DB_DATABACKUP), DB_DATABACKUP, 24, 48);
}

TEST_F(HostBlocks, ImageLibraryIdsAndRecords) {
    SImageLibInfo& library = basic().getImageLibInfo();
    library.clear();
    for (int32_t id : {4, 9, 11}) {
        SImageLibImageInfo info;
        info.imageId = id;
        info.width = 100;
        library.addImageInfo(id, info);
    }
    const std::vector<uint8_t> ids = build(DB_ImageLibImageNum);
    // Three entries of 8 bytes behind the head, with the image id in the second half of each. The
    // first id is therefore at 36 and not at 32.
    expectHead(ids, DB_ImageLibImageNum, 56, 8);
    EXPECT_EQ(le32(ids, 12), 3u);
    EXPECT_EQ(le32(ids, 36), 4u);
    EXPECT_EQ(le32(ids, 44), 9u);
    EXPECT_EQ(le32(ids, 52), 11u);
    // One entry would end at byte 40. With 39 there is no room even for the first, and the result
    // is no block instead of a bare head.
    EXPECT_EQ(build(DB_ImageLibImageNum, {}, 39).size(), 0u);

    std::vector<uint8_t> select(26, 0);
    // The count is at 22 and the ids follow from 26 as 32-bit values. Image 9 exists and 5 does
    // not, so one record comes back.
    select[22] = 2;
    select.insert(select.end(), {9, 0, 0, 0, 5, 0, 0, 0});
    const std::vector<uint8_t> records = build(DB_ImageLibImageInfo, select);
    expectHead(records, DB_ImageLibImageInfo, 136, 104);
    EXPECT_EQ(le32(records, 12), 1u);
    EXPECT_EQ(le32(records, 36), 9u);
    EXPECT_EQ(le16(records, 44), 100);
    // A record needs 32 + 104 = 136 bytes. With 100 the head still comes with count 0, where the
    // id list above gives nothing.
    const std::vector<uint8_t> small = build(DB_ImageLibImageInfo, select, 100);
    expectHead(small, DB_ImageLibImageInfo, 32, 104);
    EXPECT_EQ(le32(small, 12), 0u);
    // No thumbnail directory: no answer.
    EXPECT_EQ(build(DB_ImageLibImageThumbnailInfo, select).size(), 0u);
    library.clear();
}

TEST_F(HostBlocks, UploadOnlyBlockHasNoTableEntry) {
    // The lookup by code knows nothing of this block, so a host that asks for it gets no answer.
    EXPECT_EQ(build(kOutputPortBrightBlock).size(), 0u);
    // The uploads run its builder directly.
    std::vector<uint8_t> buffer(kDataBlockReadCapacity, 0);
    // Running the builder by hand skips the lookup by code. With an empty selector it writes the
    // head alone.
    ASSERT_EQ(CArmToHostAnswer::runBuilder(buildOutputPortBrightBlock,
                                           requestOf(kOutputPortBrightBlock, std::vector<uint8_t>(26, 0)),
                                           buffer.data(), kDataBlockReadCapacity),
              32u);
    buffer.resize(32);
    expectHead(buffer, kOutputPortBrightBlock, 32, 16);
    const std::vector<uint16_t> codes = CArmToHostAnswer::builtCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kOutputPortBrightBlock), 0);
    // Exactly one entry per code: 0 would mean that the block cannot be asked for, and 2 that the
    // code is listed twice.
    for (uint16_t code : {0x0001, 0x0025, 0x0033, 0x0042, 0x0044, 0x005A, 0x006A, 0x006D, 0x006F, 0x007A, 0x008B,
                          0x008C, 0x008F, 0x0090, 0x009C, 0x00A2, 0x00F0, 0x00F1, 0x03CB, 0x0AB1, 0x0CB1, 0x0DB1, 0x10CB}) {
        EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 1) << std::hex << code;
    }
}

TEST_F(HostBlocks, TextItemsAndPicturesFromOneOsdList) {
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    COutputGroup& g = group(0);
    SOGOsdInfo text;
    text.type = EOGOsdType_Subtitle;
    text.name = "caption";
    SOGOsdInfo picture;
    picture.type = EOGOsdType_Logo;
    // A directory and a file name of 40 characters. The block sends the two apart, and the name is
    // longer than the 32 bytes of its field.
    picture.importPath = "/data/osd/pictures/" + std::string(40, 'p');
    for (const auto& [id, item] : {std::pair<uint8_t, SOGOsdInfo>{1, text}, {2, picture}}) {
        SOGOsdInfo withId = item;
        withId.id = id;
        // Where adding under this id is refused, setting the item under the same id has to work,
        // so both items are in the group either way.
        if (!g.osd().addOsdInfo(withId, id)) {
            ASSERT_TRUE(g.osd().setOsdInfo(id, withId));
        }
    }
    std::vector<uint8_t> select(24, 0);
    // Both items are asked for, with the count at 22 and 16-bit ids from 24. The same selector
    // serves both codes, and each block picks the items of its own type.
    select[22] = 2;
    select.insert(select.end(), {1, 0, 2, 0});
    const std::vector<uint8_t> texts = build(DB_OGOsd, select);
    expectHead(texts, DB_OGOsd, 32 + 1316, 1316);
    EXPECT_EQ(texts[12], 1);
    EXPECT_EQ(texts[33], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(texts.data() + 40)), "caption");
    const std::vector<uint8_t> logos = build(DB_OGLOGOInfo, select);
    expectHead(logos, DB_OGLOGOInfo, 32 + 427, 427);
    EXPECT_EQ(logos[12], 1);
    EXPECT_EQ(logos[33], 2);
    // The directory is sent without the slash at its end.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(logos.data() + 32 + 61)), "/data/osd/pictures");
    // The file name is cut at its 32-byte field, and copied again at 369.
    EXPECT_EQ(std::string(logos.begin() + 32 + 189, logos.begin() + 32 + 221), std::string(32, 'p'));
    EXPECT_EQ(std::string(logos.begin() + 32 + 369, logos.begin() + 32 + 401), std::string(32, 'p'));
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

TEST_F(HostBlocks, ParamCountSendsAllIdsOrNothing) {
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    COutputGroup& g = group(0);
    auto request = [] {
        std::vector<uint8_t> p(43, 0);
        p[18] = 8;   // output ports
        p[26] = 4;   // item size
        p[38] = 1;   // one group item
        p[42] = 0;   // group 0
        return p;
    };
    for (int i = 0; i < 10; ++i) g.ports().addOutputPortInfo(SOGOutputPortInfo{}, false);
    const std::vector<uint8_t> ten = build(DB_OGParamCnt, request());
    // Ten ports take 4 bytes each behind a 20-byte item head: 32 + 20 + 40 = 92 bytes. The value 8
    // from the request comes back at byte 20.
    expectHead(ten, DB_OGParamCnt, 32 + 20 + 4 * 10, 4);
    EXPECT_EQ(ten[12], 1);
    EXPECT_EQ(ten[20], 8);
    EXPECT_EQ(le32(ten, 32 + 8), 10u);
    for (int i = 10; i < 400; ++i) g.ports().addOutputPortInfo(SOGOutputPortInfo{}, false);
    // Confirms that all ports were added, so the empty answer below comes from the size: 32 + 20 +
    // 4 × 400 = 1652 bytes do not fit. A shortened id list is never sent.
    ASSERT_EQ(g.ports().getOutputPortCount(), 400u);
    EXPECT_EQ(build(DB_OGParamCnt, request()).size(), 0u);
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

TEST_F(HostBlocks, ThumbnailReadsLeaveTheLibraryUnlocked) {
    SImageLibInfo& library = basic().getImageLibInfo();
    library.clear();
    // Starts with no image in use, so that a mark left behind by a build can be seen.
    library.setImageInUse(0, 0);
    std::vector<uint8_t> select(30, 0);
    select[26] = 7;  // image 7 at request bytes 8-11
    // An import in progress: no job, nothing marked.
    library.setImporting(1);
    // The import has to start for the next build to meet a busy library. The request must then end
    // without marking image 7.
    ASSERT_TRUE(library.startImport(0, 16, "a.png"));
    EXPECT_EQ(build(DB_ImageLibImageThumbnailData, select).size(), 0u);
    EXPECT_EQ(library.getImageInUse(), 0);
    library.setImporting(0);
    // Ends the import completely, so that the second request is not turned away for the same
    // reason as the first.
    library.freeImportBuffer();

    // No worker pool takes the job here (the core service is unwired): the
    // image it was given is released at once.
    EXPECT_EQ(build(DB_ImageLibImageThumbnailData, select).size(), 0u);
    // Were the mark left in place, image 7 would stay in use with no job that could release it.
    EXPECT_FALSE(library.isImageInUse(7));
}

namespace {

// The items differ in x alone, so the offset shows which of them reached the block.
SVideoClip clipItem(uint16_t x) {
    SVideoClip c;
    c.enable = 1;
    c.x = x;
    c.width = 64;
    c.height = 32;
    return c;
}

}  // namespace

TEST_F(HostBlocks, MultiClipUnitsLeaveOutTheVideoItself) {
    removeInputBoards();
    CInputBoardSimulator* board = plugInputBoard(16, 3);
    ASSERT_NE(board, nullptr);
    const auto ports = board->getInputPorts();
    // The first item of a list stands for the video itself and is not sent. Video 0 has no other
    // and gives a unit with count 0, while video 1 keeps the items at 10 and 20.
    ports[0]->getVideoSource()->setMultiClip(1, {clipItem(0)});
    ports[1]->getVideoSource()->setMultiClip(1, {clipItem(0), clipItem(10), clipItem(20)});
    // Video 2 keeps an empty list: no unit, not counted.
    const std::vector<uint8_t> block = build(DB_InputBoardVideoMultiClip, boards({{16, 0x11}}));
    // A unit is a 10-byte head and 44 bytes per item sent: 10 for video 0, and 10 + 2 × 44 = 98
    // for video 1.
    expectHead(block, DB_InputBoardVideoMultiClip, 32 + 10 + 98, 44);
    EXPECT_EQ(le16(block, 12), 2);
    EXPECT_EQ(block[32 + 5], ports[0]->getVideoIdx());
    EXPECT_EQ(block[32 + 6], 0);
    const size_t second = 32 + 10;
    EXPECT_EQ(block[second + 6], 2);
    for (size_t i = 0; i < 2; ++i) {
        const size_t item = second + 10 + 44 * i;
        // Item numbers start at 1, since 0 would be the item left out. The same offset shows in x,
        // which is 10 for item 1 and 20 for item 2.
        EXPECT_EQ(block[item], i + 1);
        EXPECT_EQ(block[item + 33], 1);
        EXPECT_EQ(le16(block, item + 34), 10 * (i + 1));
    }
    for (CInputPortSimulator* port : ports) port->getVideoSource()->setMultiClip(1, {});
    removeInputBoards();
}

TEST_F(HostBlocks, JointConfigurationSendsAtMost64Cells) {
    removeInputBoards();
    SBoardPlugInfo mainPlug;
    tree().updateSubBoardSimulator(boardtest::mainRecord(16, 10, 40, 8), mainPlug);
    auto* ip = dynamic_cast<CInputBoardSimulator*>(tree().addSubBoard(20, 20, 0x24, 0x24, 4, 1, 0, 0));
    ASSERT_NE(ip, nullptr);
    SIpcJointConfig config;
    config.vibIJCLICA_configId = 3;
    // The configuration is added without cells and then given its 70 by an update under the same
    // id.
    ASSERT_TRUE(ip->getIpcJointList().addJointConfig(config));
    config.vibIJCLICA_ipcCnt = 70;
    config.vibIJCLICA_ipcArr.resize(70);
    // Each cell carries its own position as location id, so the last one sent shows where the list
    // was cut.
    for (size_t i = 0; i < 70; ++i) config.vibIJCLICA_ipcArr[i].vibIJCLICA_locationId = static_cast<uint16_t>(i);
    ip->getIpcJointList().updateJointConfig(3, config);
    SIpcJointConfig stored;
    ASSERT_TRUE(ip->getIpcJointList().getJointConfigById(3, stored));
    // The model keeps all 70 cells. The limit of 64 belongs to the block and not to the store.
    ASSERT_EQ(stored.vibIJCLICA_ipcArr.size(), 70u);

    std::vector<uint8_t> select(26, 0);
    // This selector names one board, with the slot at 18 and the type at 20, followed by the count
    // of configurations at 22 and their ids from 26.
    select[18] = 20;
    select[20] = 0x24;
    select[22] = 1;
    select.insert(select.end(), {3, 0});
    const std::vector<uint8_t> block = build(DB_InputBoardIpcJointConfigInfo, select);
    // The configuration takes 58 bytes and each cell 22, which gives 32 + 58 + 1408 = 1498 bytes.
    expectHead(block, DB_InputBoardIpcJointConfigInfo, 32 + 58 + 22 * 64, 22);
    EXPECT_EQ(le16(block, 12), 1);
    EXPECT_EQ(le16(block, 32), 3);
    // The count is lowered to the cells sent, so it agrees with the length. The last cell has
    // location 63, so the first 64 were taken in order.
    EXPECT_EQ(block[32 + 34], 64);
    EXPECT_EQ(le16(block, 32 + 58 + 22 * 63), 63);
    tree().removeSubBoard(20, 0x24);
}

TEST_F(HostBlocks, BackgroundPicturesCountTheIdsAskedFor) {
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    COutputGroup& g = group(0);
    SOGImageInfo picture;
    picture.id = 2;
    picture.name = "two";
    g.osd().setBackgroundImages(1, {picture});
    std::vector<uint8_t> select(24, 0);
    // Pictures 1, 2 and 3 are asked for, and only 2 exists.
    select[22] = 3;
    select.insert(select.end(), {1, 0, 2, 0, 3, 0});
    const std::vector<uint8_t> block = build(DB_OGImage, select);
    expectHead(block, DB_OGImage, 32 + 304, 304);
    // The count is 3 although the 336 bytes hold one entry. The number of entries has to be worked
    // out from the length.
    EXPECT_EQ(le16(block, 12), 3);
    EXPECT_EQ(block[32 + 1], 2);
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

TEST_F(HostBlocks, PreviewLayersComeWholeOrAsTheShortHead) {
    removeInputBoards();
    // Five boards with four videos each give the 20 layers of the first case.
    for (uint16_t slot = 16; slot < 21; ++slot) ASSERT_NE(plugInputBoard(slot, 4), nullptr);
    ASSERT_NE(tree().getPreviewBoard(true), nullptr);
    struct Case {
        uint8_t lastBoardVideos;  // 0: no sixth board
        uint16_t layers;
        uint32_t length;
        uint16_t lengthField;
    };
    // The cases build on one tree and must keep their order. Twenty layers end at 32 + 1440 = 1472
    // bytes. The sixth board adds one more, and 1544 bytes no longer fit.
    for (const Case c : {Case{0, 20, 32 + 20 * 72, 32 + 20 * 72}, Case{1, 21, 32, 0}}) {
        if (c.lastBoardVideos > 0) {
            ASSERT_NE(plugInputBoard(21, c.lastBoardVideos), nullptr);
        }
        const std::vector<uint8_t> block = build(DB_PreviewBoardLayerInfo);
        ASSERT_EQ(block.size(), c.length) << c.layers;
        // The short head has 0 as its length, yet its layer count is still the full 21. A host can
        // tell by this that layers were left out.
        EXPECT_EQ(le16(block, 6), c.lengthField);
        EXPECT_EQ(le16(block, 18), c.layers);
        EXPECT_EQ(le32(block, 8), 72u);
    }
    removeInputBoards();
}

// A builder reads the board tree of the model it is handed, never another's:
// a model without a tree reports no board where the case's model reports
// its input board and preview board.
TEST_F(HostBlocks, BoardBlocksReadOnlyTheTreeOfTheModelHandedIn) {
    removeInputBoards();
    ASSERT_NE(plugInputBoard(16, 1), nullptr);
    ASSERT_NE(tree().getPreviewBoard(true), nullptr);
    // A model of its own with no board tree attached. Its blocks must not show the boards of the
    // fixture's tree.
    CDeviceSimulatorHelper handed;
    // The fixture's build reports the fixture's model, so this one takes the model as an argument.
    // Padding and buffer are handled in the same way.
    const auto buildFrom = [](CDeviceSimulatorHelper& from, uint16_t code, std::vector<uint8_t> payload) {
        payload.resize(std::max<size_t>(payload.size(), 26), 0);
        std::vector<uint8_t> buffer(kDataBlockReadCapacity, 0);
        const CBlockRequest request = blocktest::requestOf(code, payload, from);
        buffer.resize(CArmToHostAnswer::buildDataBlock(request, buffer.data(), kDataBlockReadCapacity));
        return buffer;
    };
    struct Case {
        uint16_t code;
        std::vector<uint8_t> payload;
        size_t boardless;  // the length of the block when it names no board
    };
    for (const Case& c : {Case{DB_InputBoardVideoSignal, boards({{16, 0x11}}), 32},
                          Case{DB_PreviewBoardLayerInfo, {}, 32}, Case{DB_OtherBoardInterfaceInfo, {}, 32}}) {
        SCOPED_TRACE(CArmToHostAnswer::getDataBlockName(c.code));
        // The case's model has to give more than the head first. Otherwise the equal lengths on
        // the next line would prove nothing.
        EXPECT_GT(buildFrom(model(), c.code, c.payload).size(), c.boardless);
        EXPECT_EQ(buildFrom(handed, c.code, c.payload).size(), c.boardless);
    }
    removeInputBoards();
}

TEST_F(HostBlocks, PresetWhoseLayersDoNotFitEndsWithItsHead) {
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    COutputGroup& g = group(0);
    // The scenes are changed in a copy and take effect when setPresetScenes puts them back. An
    // empty list gets one scene to work with.
    std::vector<SPresetSceneInfo> scenes = g.presets().getPresetScenes();
    if (scenes.empty()) scenes.resize(1);
    SPresetSceneInfo& scene = scenes[0];
    scene.setResourceNull(false);
    SPresetSceneOGInfo state;
    state.layers.resize(3);
    scene.setPresetSceneOGInfo(state);
    const uint16_t id = scene.getId();
    g.presets().setPresetScenes(scenes);
    // Confirms that the three layers arrived in the model, so a count of 0 below can only come
    // from the capacity.
    ASSERT_EQ(g.presets().getPresetSceneOGInfo(id).layers.size(), 3u);

    std::vector<uint8_t> select(26, 0);
    // The group index is at 18 and the 16-bit preset id right behind it, low byte first.
    select[18] = 0;
    select[19] = static_cast<uint8_t>(id);
    select[20] = static_cast<uint8_t>(id >> 8);
    struct Case {
        uint32_t capacity;
        uint32_t length;
        uint32_t layers;
    };
    // Three layers of 60 bytes need 180 behind the 8-byte preset head, so the whole block has 220
    // bytes. With 219 no layer is sent at all, not even the two that would fit, and the block ends
    // at 40.
    for (const Case c : {Case{kDataBlockReadCapacity, 32 + 8 + 180, 3}, Case{32 + 8 + 179, 32 + 8, 0}}) {
        const std::vector<uint8_t> block = build(DB_OGMultiPresetScene, select, c.capacity);
        // The entry size is a uint16 here, the presets written follow it.
        ASSERT_EQ(block.size(), c.length);
        EXPECT_EQ(le16(block, 6), c.length);
        EXPECT_EQ(le16(block, 8), 60);
        // The preset counts as written even without its layers. Only the layer count, 0 instead of
        // 3, shows the difference.
        EXPECT_EQ(le16(block, 10), 1);
        EXPECT_EQ(le16(block, 32), id);
        EXPECT_EQ(le32(block, 34), c.layers) << c.capacity;
    }
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}
