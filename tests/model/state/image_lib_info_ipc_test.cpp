/*
 * Checks the bookkeeping of the image library and of the IPC source, joint and stream lists by
 * calling them directly, with no board tree behind them. Each test builds its own object and
 * drives it through a chain of calls in which later expectations rest on what earlier calls left,
 * so the order inside a test matters. Many changing calls report whether anything changed, which
 * the tests show by repeating a call and expecting false. Limits are tried on both sides, and sums
 * that would wrap are tried as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/state/ImageLibInfo.h"
#include "model/board/IpcLists.h"
#include "support/Packed.h"

namespace {

using testsupport::val;

// The figures and their valid flag are set by separate calls, so both are needed before a capacity
// test.
void makeValid(SImageLibInfo& lib, uint64_t total, uint64_t used) {
    SImageLibState state;
    state.totalStorageCapacity = total;
    state.usedStorageCapacity = used;
    lib.setLibInfo(state);
    lib.setCapacityValid(1);
}

TEST(StateImageLib, ImagesAndCounts) {
    SImageLibInfo lib;
    SImageLibImageInfo a;
    a.width = 10;
    ASSERT_TRUE(lib.addImageInfo(5, a));
    SImageLibImageInfo b;
    b.width = 20;
    // A taken id is refused and the stored image is kept: the width read back is 10, not 20.
    EXPECT_FALSE(lib.addImageInfo(5, b));
    SImageLibImageInfo out;
    ASSERT_TRUE(lib.getImageInfo(5, out));
    EXPECT_EQ(val(out.width), 10);
    EXPECT_EQ(lib.getOriginImageCount(), 1);
    ASSERT_TRUE(lib.addImageInfo(2, b));
    // Ids come back in ascending order, although 5 was added before 2.
    EXPECT_EQ(lib.getImageIdList(), (std::vector<int32_t>{2, 5}));

    SImageLibState state;
    // The count reported with the state replaces the one kept by the adds. At 5 against two stored
    // images the id list is withheld until the two agree; a count of 0 empties the map itself.
    state.originImageCount = 5;
    lib.setLibInfo(state);
    EXPECT_TRUE(lib.hasImage(2)) << "a non-zero count leaves the map";
    EXPECT_TRUE(lib.getImageIdList().empty()) << "count differs from the map";
    state.originImageCount = 0;
    lib.setLibInfo(state);
    EXPECT_FALSE(lib.hasImage(2));

    ASSERT_TRUE(lib.addImageInfo(1, a));
    EXPECT_TRUE(lib.setImageFileName(1, 2, "t2.png"));
    // File name index 9 is not refused: the name lands at index 0, where it is read back below.
    EXPECT_TRUE(lib.setImageFileName(1, 9, "t0.png"));
    EXPECT_EQ(lib.getImageFileName(1, 2), "t2.png");
    EXPECT_EQ(lib.getImageFileName(1, 0), "t0.png");
    EXPECT_EQ(lib.getImageFileName(7, 0), "");
    const uint8_t remark[40] = {'r', 'e', 'm'};
    EXPECT_TRUE(lib.setImageRemark(1, remark, 40));
    // Image 3 was never added, so there is nothing to put the remark on.
    EXPECT_FALSE(lib.setImageRemark(3, remark, 3));
    EXPECT_TRUE(lib.setImageUsed(1, true));
    EXPECT_FALSE(lib.setImageUsed(1, true));
    EXPECT_TRUE(lib.deleteImage(1));
    EXPECT_FALSE(lib.deleteImage(1));
    EXPECT_TRUE(lib.addUsage({1, "og", 2}));
    EXPECT_FALSE(lib.addUsage({1, "og", 2}));
}

TEST(StateImageLib, Capacity) {
    SImageLibInfo lib;
    EXPECT_TRUE(lib.isCapacityExceeded(0));
    makeValid(lib, 100, 60);
    // Reaching the total already counts as exceeded: 60 + 40 = 100 is too much, 60 + 39 = 99 still
    // fits.
    EXPECT_TRUE(lib.isCapacityExceeded(40));
    EXPECT_FALSE(lib.isCapacityExceeded(39));
    // Added in 64 bits, UINT64_MAX + 60 would wrap to 59 and seem to fit.
    EXPECT_TRUE(lib.isCapacityExceeded(UINT64_MAX)) << "no wrap-around";
    uint64_t total = 0, used = 0;
    ASSERT_TRUE(lib.getCapacity(total, used));
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(used, 60u);

    lib.setImporting(1);
    lib.setPackZipState(255);
    lib.setExportZipPath("/x.zip");
    // clear() leaves the capacity flag, the import flag and the export state alone.
    lib.clear();
    EXPECT_EQ(lib.isCapacityValid(), 1);
    EXPECT_EQ(lib.isImporting(), 1);
    EXPECT_EQ(lib.getPackZipState(), 255);
    EXPECT_EQ(lib.getExportZipPath(), "/x.zip");
}

TEST(StateImageLib, ImportTransferBoundsAndExpiry) {
    SImageLibInfo lib;
    EXPECT_FALSE(lib.writeImportData(nullptr, 0, 0)) << "no buffer";
    EXPECT_FALSE(lib.startImport(1, SImageLibInfo::kMaxImportLength + 1, "huge.png"));
    EXPECT_EQ(lib.getImportBuffer(), nullptr);

    ASSERT_TRUE(lib.startImport(1, 30, "a.png"));
    const uint8_t data[20] = {1, 2, 3};
    // 20 bytes at offset 10 end exactly at the buffer's 30; at offset 11 they would end at 31.
    EXPECT_TRUE(lib.writeImportData(data, 20, 10));
    EXPECT_FALSE(lib.writeImportData(data, 20, 11));
    // In 32 bits 0xFFFFFFF0 + 20 wraps to 4, which would pass a plain check against 30.
    EXPECT_FALSE(lib.writeImportData(data, 20, 0xFFFFFFF0u)) << "sum past 2^32";
    EXPECT_EQ(lib.getImportBuffer()[10], 1);

    lib.setImporting(1);
    const int64_t now = lib.monotonicUs();
    EXPECT_FALSE(lib.checkImportTimeout(now + 1000)) << "a fed import stays busy well past 30 ms";
    // The margin of one second on either side of the expiry absorbs the time that passes between
    // the last write and the reading of now.
    EXPECT_FALSE(lib.checkImportTimeout(now + SImageLibInfo::kImportExpiryUs - 1000000));
    // Expiry drops both the import flag and the buffer, and it is reported once: the later check
    // returns false.
    EXPECT_TRUE(lib.checkImportTimeout(now + SImageLibInfo::kImportExpiryUs + 1000000));
    EXPECT_EQ(lib.isImporting(), 0);
    EXPECT_EQ(lib.getImportBuffer(), nullptr);
    EXPECT_FALSE(lib.checkImportTimeout(now + 2 * SImageLibInfo::kImportExpiryUs));

    lib.setImportFileId("a.png", 12);
    EXPECT_EQ(lib.getImportFileId("a.png"), 12);
    // An unknown name gives 0xffff, not 0.
    EXPECT_EQ(lib.getImportFileId("never.png"), 0xffff);
}

TEST(StateImageLib, InUseAndUpdates) {
    SImageLibInfo lib;
    EXPECT_FALSE(lib.setImageInUse(0, 3));
    EXPECT_FALSE(lib.setImageInUse(0, 7));
    EXPECT_TRUE(lib.setImageInUse(1, 7));
    EXPECT_TRUE(lib.isImageInUse(7));
    EXPECT_FALSE(lib.isImageInUse(3));
    EXPECT_TRUE(lib.setImageInUse(1, 8));

    EXPECT_TRUE(lib.isUpdateDone());
    // 300 steps leave an 8-bit counter at 300 - 256 = 44. Requests and completions both end there,
    // so they compare equal again.
    for (int i = 0; i < 300; ++i) lib.addUpdateRequest();
    EXPECT_FALSE(lib.isUpdateDone());
    for (int i = 0; i < 300; ++i) lib.addUpdateDone();
    EXPECT_TRUE(lib.isUpdateDone()) << "8-bit counters wrap alike";

    lib.setImportResult({1, 0, {{1, 2}}});
    lib.resetImportResult();
    EXPECT_EQ(val(lib.getImportResult().state), 255u);
    EXPECT_TRUE(lib.getImportResult().idTable.empty());
}

// Builds a configuration whose cell count and cell array agree, with cell ids equal to their
// positions. Tests then alter one thing at a time.
SIpcJointConfig jointConfig(uint16_t id, uint8_t cells) {
    SIpcJointConfig c;
    c.vibIJCLICA_configId = id;
    std::strcpy(c.vibIJCLICA_configName, "joint");
    c.vibIJCLICA_ipcCnt = cells;
    c.vibIJCLICA_row = 2;
    c.vibIJCLICA_ipcArr.resize(cells);
    for (uint8_t i = 0; i < cells; ++i) c.vibIJCLICA_ipcArr[i].vibIJCLICAIA_ipcId = i;
    return c;
}

TEST(StateIpcLists, SourceList) {
    CIpcListData list;
    list.setLastId(7);
    // Clearing an empty list returns false and leaves the last id at 7; clearing a filled one sets
    // it back to 1.
    EXPECT_FALSE(list.clear());
    EXPECT_EQ(list.getLastId(), 7);
    SIpcInfo a{};
    a.IpcInfoID = 3;
    a.IpcInfoType = 1;
    SIpcInfo b = a;
    b.IpcInfoType = 2;
    list.addIpcInfo(a);
    // A second entry with the same id is kept too, and the lookup by id returns the one added
    // first.
    list.addIpcInfo(b);
    EXPECT_EQ(list.getIpcInfos().size(), 2u);
    SIpcInfo out{};
    ASSERT_TRUE(list.getIpcInfoById(3, out));
    EXPECT_EQ(val(out.IpcInfoType), 1);
    EXPECT_FALSE(list.getIpcInfoById(4, out));
    EXPECT_TRUE(list.clear());
    EXPECT_EQ(list.getLastId(), 1);
}

TEST(StateIpcLists, JointConfigUpdates) {
    CIpcJointListData joints;
    joints.addJointConfig(jointConfig(1, 3));
    SIpcJointConfig stored;
    ASSERT_TRUE(joints.getJointConfigById(1, stored));
    EXPECT_EQ(val(stored.vibIJCLICA_ipcCnt), 0) << "the add keeps only id and name";
    EXPECT_TRUE(joints.updateJointConfig(1, jointConfig(1, 3)));
    EXPECT_FALSE(joints.updateJointConfig(1, jointConfig(1, 3)));

    SIpcJointConfig oneCell = jointConfig(1, 3);
    oneCell.vibIJCLICA_ipcArr[1].vibIJCLICAIA_x = 50;
    EXPECT_TRUE(joints.updateJointConfig(1, oneCell));
    ASSERT_TRUE(joints.getJointConfigById(1, stored));
    EXPECT_EQ(val(stored.vibIJCLICA_ipcArr[1].vibIJCLICAIA_x), 50u);

    // Fewer cells than the count says: read only what is there, and the size
    // difference itself is a change.
    SIpcJointConfig shortList = jointConfig(1, 3);
    shortList.vibIJCLICA_ipcArr.resize(1);
    EXPECT_TRUE(joints.updateJointConfig(1, shortList));
    EXPECT_FALSE(joints.updateJointConfig(1, shortList));
    // Puts the three cells back, so that the next update differs in the row value alone.
    EXPECT_TRUE(joints.updateJointConfig(1, jointConfig(1, 3)));

    SIpcJointConfig rows = jointConfig(1, 3);
    rows.vibIJCLICA_row = 9;
    EXPECT_TRUE(joints.updateJointConfig(1, rows));
    // An update for an id that was never added is refused and adds nothing.
    EXPECT_FALSE(joints.updateJointConfig(2, rows));

    // An unknown id is not taken as the current one, which stays 0, so there is no current
    // configuration yet.
    EXPECT_FALSE(joints.setCurrentUseId(5));
    uint16_t current = 9;
    joints.getCurrentUseId(current);
    EXPECT_EQ(current, 0);
    EXPECT_FALSE(joints.getCurrentJointConfig(stored));
    EXPECT_TRUE(joints.setCurrentUseId(1));
    EXPECT_TRUE(joints.getCurrentJointConfig(stored));
    EXPECT_EQ(val(stored.vibIJCLICA_row), 9);
    EXPECT_FALSE(joints.getJointConfigByIdx(1, stored));
    EXPECT_TRUE(joints.getJointConfigByIdx(0, stored));
    EXPECT_TRUE(joints.clear());
    EXPECT_FALSE(joints.clear());
}

TEST(StateIpcLists, RuntimeStreamLookup) {
    CIpcRuntimeInfo runtime;
    SIpcStreamState state;
    // The id is read low byte first: 0x34 at byte 3 and 0x12 at byte 4 make 0x1234. The state
    // stands second in the list, so the lookup has to go past the first one.
    state.bytes[3] = 0x34;
    state.bytes[4] = 0x12;
    runtime.setStreamStates({16, 0x24}, {SIpcStreamState{}, state});
    SIpcStreamState out;
    EXPECT_TRUE(runtime.findIpcStreamState({16, 0x24}, 0x1234, out));
    EXPECT_FALSE(runtime.findIpcStreamState({16, 0x24}, 0x1235, out));
    EXPECT_FALSE(runtime.findIpcStreamState({17, 0x24}, 0x1234, out));
}

}  // namespace
