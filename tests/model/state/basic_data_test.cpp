/*
 * Checks CBasicData, the device's record of settings and progress, on objects built fresh in each
 * test. Values go in through setters and come back through getters, and much hangs on what a
 * setter returns: true when the stored state changed, false when the value was already there or
 * was not accepted. The cases run from the factory state through resetting, assignment, packed
 * scalars, group lists and id allocation to progress records. Within a test one object carries its
 * state from line to line, so moving or adding a call changes what later lines must expect.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/state/BasicData.h"
#include "support/Packed.h"

namespace {

using testsupport::val;

// reserved[3] gets a non-zero marker, so that the defaults test can tell a reset that leaves the
// reserved bytes alone from one that clears the whole structure.
SNetworkInfo network(uint8_t lastOctet) {
    SNetworkInfo n{};
    const uint8_t ip[4] = {10, 0, 0, lastOctet};
    std::memcpy(n.nw_ipAddr, ip, 4);
    n.nw_port = 1234;
    n.reserved[3] = 7;
    return n;
}

TEST(StateBasicData, FactoryDefaults) {
    CBasicData d;
    EXPECT_EQ(d.getDeviceNameText(), "Processor");
    const SNetworkInfo n = d.getNetworkInfo();
    EXPECT_EQ(val(n.nw_bdhcp), 0);
    EXPECT_EQ(0, std::memcmp(n.nw_ipAddr, "\xC0\xA8\x01\x0A", 4));
    EXPECT_EQ(0, std::memcmp(n.nw_mask, "\xFF\xFF\xFF\x00", 4));
    EXPECT_EQ(0, std::memcmp(n.nw_gateway, "\xC0\xA8\x01\x01", 4));
    EXPECT_EQ(val(n.nw_port), 9999);
    const SEdidInfo e = d.getEdidInfo();
    EXPECT_EQ(val(e.OGEDIDInfo_freq), 6000);
    EXPECT_EQ(val(e.OGEDIDInfo_width), 1920);
    EXPECT_EQ(val(e.OGEDIDInfo_height), 1080);
    EXPECT_EQ(val(e.OGEDIDInfo_flag), 0x0200);
    EXPECT_EQ(d.getMiscInfo(), 0x01000000u);
    SNetportGroupInfo groups;
    d.getNetportGroups(groups);
    EXPECT_EQ(val(groups.netportGroupInfo_enable), 0);
    for (const auto& g : groups.groups) EXPECT_EQ(val(g.netportGroupInfo_bright), 10000);
    auto [enable, pairs] = d.getInputHotBackupInfo();
    EXPECT_EQ(enable, 0);
    // The default pairs take ids 1 to 5, which is why the first pair added in
    // LowestFreeIdsAndDeletes gets id 6. The size is asserted because pairs[1] is indexed below.
    ASSERT_EQ(pairs.size(), 5u);
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(val(pairs[i].ihbInfo_backupId), i + 1);
        EXPECT_EQ(val(pairs[i].ihbInfo_enable), 0);
    }
    EXPECT_EQ(val(pairs[1].master), (SVideoId{18, 0x26, 2, 0x21, 0}));
    EXPECT_EQ(val(pairs[1].backup), (SVideoId{19, 0x26, 3, 0x21, 0}));
    EXPECT_EQ(d.getStatusFlags(), 0x0010);
    EXPECT_EQ(d.getFanSpeed(), 20);
    EXPECT_EQ(d.getCurFiberMode(), 1);
    EXPECT_EQ(val(d.getAudioInfo().audioInfoType), 255);
    EXPECT_EQ(d.getBasicInfoWord(), 6);
    EXPECT_EQ(d.getLayoutInfo(), 0x000300u);
    uint8_t screen[25];
    d.getScreenParam(screen);
    EXPECT_EQ(0, std::memcmp(screen, CBasicData::kScreenParam, 25));
    EXPECT_EQ(d.getIpcList().getLastId(), 1);
    uint64_t total = 0, used = 0;
    EXPECT_FALSE(d.getImageLibInfo().getCapacity(total, used));
}

// The flags let the network settings, the EDID and the image library survive a reset. The name,
// binds, audio source and hot-backup pairs fall back even with all three flags true.
TEST(StateBasicData, DefaultsKeepWhatTheFlagsName) {
    CBasicData d;
    const SNetworkInfo net = network(5);
    ASSERT_TRUE(d.setNetworkInfo(net));
    SEdidInfo edid = d.getEdidInfo();
    edid.OGEDIDInfo_width = 3840;
    edid.OGEDIDInfo_flag = 0xFFFF;
    edid.OGEDIDInfo_data[0] = 0xAB;
    ASSERT_TRUE(d.setEdidInfo(edid));
    SImageLibImageInfo image;
    ASSERT_TRUE(d.getImageLibInfo().addImageInfo(9, image));
    char name[64] = "Wall";
    ASSERT_TRUE(d.setDeviceName(name));
    uint8_t id = 0;
    ASSERT_TRUE(d.addInputBind(id));
    ASSERT_TRUE(d.setAudioSource(3, 0));
    // Leaves four pairs, so the count of 5 after the reset shows that the default list is rebuilt.
    ASSERT_TRUE(d.deleteInputHotBackup(2));

    d.setDefaults(true, true, true);
    const SNetworkInfo kept = d.getNetworkInfo();
    EXPECT_EQ(0, std::memcmp(&net, &kept, sizeof(net)));
    EXPECT_EQ(val(d.getEdidInfo().OGEDIDInfo_width), 3840);
    EXPECT_TRUE(d.getImageLibInfo().hasImage(9));
    EXPECT_EQ(d.getDeviceNameText(), "Processor");
    EXPECT_TRUE(d.getInputBinds().empty());
    EXPECT_EQ(val(d.getAudioInfo().audioInfoType), 255);
    EXPECT_EQ(d.getInputHotBackupInfo().second.size(), 5u);

    // Runs on the values the first reset kept, so whatever still differs from the factory state
    // afterwards is something a reset does not touch.
    d.setDefaults(false, false, false);
    EXPECT_EQ(val(d.getNetworkInfo().nw_port), 9999);
    EXPECT_EQ(val(d.getNetworkInfo().reserved[3]), 7) << "bytes 15-31 are never reset";
    const SEdidInfo reset = d.getEdidInfo();
    EXPECT_EQ(val(reset.OGEDIDInfo_width), 1920);
    // Only part of the flag word is rewritten. From 0xFFFF, bits 0, 1, 8 and 10 to 13 are cleared
    // (0x3D03 in all), bit 9 stays set as in the default 0x0200, and the other bits keep the
    // caller's ones: 0xFFFF - 0x3D03 = 0xC2FC.
    EXPECT_EQ(val(reset.OGEDIDInfo_flag), 0xC2FC);
    EXPECT_EQ(val(reset.OGEDIDInfo_data[0]), 0xAB) << "the EDID bytes are never reset";
    EXPECT_FALSE(d.getImageLibInfo().hasImage(9));
}

// Assignment copies settings, work progress and the IPC list, but leaves the target its status
// flags, file-operation record and image library. Both sides are given different values for these,
// so a plain memberwise copy would fail here.
TEST(StateBasicData, AssignmentKeepsTargetOwnState) {
    CBasicData source;
    CBasicData target;
    char left[64] = "Left";
    source.setDeviceName(left);
    source.setFanSpeed(55);
    source.setDeviceWorkProcessInfo(EDeviceWorkStatus_BackUp, {255, 0});
    source.setUDiskInserted(true);
    source.setFileTransferProgress(255, 100);
    SIpcInfo ipc{};
    ipc.IpcInfoID = 4;
    source.getIpcList().addIpcInfo(ipc);
    source.getIpcList().setLastId(4);
    target.setFileProcessProgress(3, 50);
    target.setFrontPanelOnline(true);
    SImageLibImageInfo image;
    target.getImageLibInfo().addImageInfo(1, image);

    target = source;
    EXPECT_EQ(target.getDeviceNameText(), "Left");
    EXPECT_EQ(target.getFanSpeed(), 55);
    tagSDeviceWorkProcessInfo info;
    EXPECT_TRUE(target.getDeviceWorkProcessInfo(EDeviceWorkStatus_BackUp, info));
    EXPECT_EQ(target.getIpcList().getLastId(), 4);
    EXPECT_EQ(target.getIpcList().getIpcInfos().size(), 1u);
    // The default 0x0010 plus bit 11 from the target's own setFrontPanelOnline gives 0x0810; the
    // source's setUDiskInserted must leave no trace.
    EXPECT_EQ(target.getStatusFlags(), 0x0010 | (1u << 11)) << "status flags stay";
    EXPECT_EQ((target.getFileOpProgress() >> 32) & 0xFF, 3u) << "file-operation record stays";
    EXPECT_TRUE(target.getImageLibInfo().hasImage(1)) << "image library stays";

    uint8_t id = 0;
    target.addInputGroup(id);
    // Assigning an object to itself must not empty its lists: the new input group and the five
    // default pairs have to survive. The reference makes source and target the same object.
    const auto& self = target;
    target = self;
    EXPECT_EQ(target.getInputGroups().size(), 1u);
    EXPECT_EQ(target.getInputHotBackupInfo().second.size(), 5u);
}

TEST(StateBasicData, CompareAndSetScalars) {
    CBasicData d;
    // 19 is not taken and the speed stays at 20; setting 20 then reports no change.
    EXPECT_FALSE(d.setFanSpeed(19));
    EXPECT_EQ(d.getFanSpeed(), 20);
    EXPECT_FALSE(d.setFanSpeed(20));
    EXPECT_TRUE(d.setFanSpeed(100));

    // Packs the word as the record keeps it: the multiple in bits 0 to 7, the raw bits of the
    // float frequency in bits 8 to 39.
    auto vsync = [](uint8_t multiple, float freq) {
        uint32_t bits;
        std::memcpy(&bits, &freq, 4);
        return static_cast<uint64_t>(multiple) | (static_cast<uint64_t>(bits) << 8);
    };
    EXPECT_TRUE(d.setCurVsyncInfo(vsync(1, 60.0f)));
    // Frequencies are compared with a tolerance: 0.005 away from the stored 60.0 counts as
    // unchanged, 0.02 away is stored. A new multiple counts even at the same frequency.
    EXPECT_FALSE(d.setCurVsyncInfo(vsync(1, 60.005f)));
    EXPECT_TRUE(d.setCurVsyncInfo(vsync(1, 60.02f)));
    EXPECT_TRUE(d.setCurVsyncInfo(vsync(2, 60.02f)));
    EXPECT_EQ(d.getCurVsyncInfo(), vsync(2, 60.02f));

    // The status sits in bits 4 to 6 of the status flags, hence the mask 0x70. The pair (0, 1)
    // turns the default 0x10 into 0x40, and (1, 0) turns that into 0x30.
    EXPECT_TRUE(d.setCascadeUsbStatus(0, 1));
    EXPECT_EQ(d.getStatusFlags() & 0x70, 0x40);
    EXPECT_FALSE(d.setCascadeUsbStatus(0, 1));
    EXPECT_TRUE(d.setCascadeUsbStatus(1, 0));
    EXPECT_EQ(d.getStatusFlags() & 0x70, 0x30);

    EXPECT_TRUE(d.setDeviceMode(1));
    EXPECT_FALSE(d.setDeviceMode(1));
    EXPECT_EQ(d.getMiscInfo(), 0x01010000u);
    EXPECT_TRUE(d.setAutoBright(0x3201));
    EXPECT_FALSE(d.setAutoBright(0x3201));
    EXPECT_EQ(d.getAutoBright(), 0x3201);

    char same[64] = "Processor";
    EXPECT_FALSE(d.setDeviceName(same));
    // All 64 bytes are filled with no terminating zero, so reading the name back must stop at the
    // field's size.
    char longName[64];
    std::memset(longName, 'x', sizeof(longName));
    EXPECT_TRUE(d.setDeviceName(longName));
    EXPECT_EQ(d.getDeviceNameText(), std::string(64, 'x'));

    // False does not mean that nothing happened: the entry for key 4 is created, but its value
    // equals the default one, so no change is reported.
    EXPECT_FALSE(d.setKeyedEntry(4, SKeyedEntry{}));
    EXPECT_EQ(d.getKeyedEntries().size(), 1u);
    EXPECT_TRUE(d.setKeyedEntry(4, SKeyedEntry{1, 0, 0, 0}));

    d.setDualDeviceBackup(true);
    EXPECT_EQ(d.getFuncSwitch(), 1);
    d.setDualDeviceBackup(false);
    EXPECT_EQ(d.getFuncSwitch(), 0);
}

// Lists are applied entry by entry up to the first group index out of range. Index 12 ends the
// walk here, so group 1 is named while the valid entry for group 2 behind it is never reached.
TEST(StateBasicData, NetportGroupListWalk) {
    CBasicData d;
    SNetportGroupNameEntry names[3] = {};
    names[0].groupIndex = 1;
    std::strcpy(names[0].name, "first");
    names[1].groupIndex = 12;
    std::strcpy(names[1].name, "bad");
    names[2].groupIndex = 2;
    std::strcpy(names[2].name, "after");
    EXPECT_FALSE(d.setNetportGroupNames(0, names));
    // There are ten groups, 0 to 9. A count of 11 has to be refused before any entry is read, as
    // the array holds just three.
    EXPECT_FALSE(d.setNetportGroupNames(11, names));
    EXPECT_FALSE(d.setNetportGroupNames(1, nullptr));
    EXPECT_TRUE(d.setNetportGroupNames(3, names));
    SNetportGroupInfo groups;
    d.getNetportGroups(groups);
    EXPECT_STREQ(groups.groups[1].netportGroupInfo_name, "first");
    EXPECT_EQ(val(groups.groups[2].netportGroupInfo_name[0]), 0) << "the walk stops at index 12";
    EXPECT_FALSE(d.setNetportGroupNames(1, names));

    SNetportGroupBrightEntry bright[1] = {{3, 5000}};
    EXPECT_TRUE(d.setNetportGroupBrights(1, bright));
    EXPECT_FALSE(d.setNetportGroupBrights(1, bright));
    SNetportGroupContentEntry content[1] = {};
    content[0].groupIndex = 9;
    content[0].content[31] = 0x80;
    EXPECT_TRUE(d.setNetportGroupContents(1, content));
    d.getNetportGroups(groups);
    EXPECT_EQ(val(groups.groups[3].netportGroupInfo_bright), 5000);
    EXPECT_EQ(val(groups.groups[9].netportGroupInfo_content[31]), 0x80);
    SNetportGroup g{};
    g.netportGroupInfo_bright = 1;
    d.setNetportGroup(10, g);  // ignored
    d.setNetportGroup(0, g);
    d.getNetportGroups(groups);
    EXPECT_EQ(val(groups.groups[0].netportGroupInfo_bright), 1);
}

// New ids are the lowest free ones counting from 1. With groups 1, 2 and 4 present the next one is
// 3, not 5.
TEST(StateBasicData, LowestFreeIdsAndDeletes) {
    CBasicData d;
    uint8_t id = 0;
    ASSERT_TRUE(d.addInputGroup(id));
    EXPECT_EQ(id, 1);
    ASSERT_TRUE(d.addInputGroup(id));
    ASSERT_TRUE(d.addInputGroup(id));
    ASSERT_TRUE(d.deleteInputGroup(3));
    EXPECT_FALSE(d.deleteInputGroup(3));
    std::vector<SInputGroupInfo> groups = d.getInputGroups();
    SInputGroupInfo four;
    four.group_id = 4;
    groups.push_back(four);
    d.setInputGroups(groups);
    ASSERT_TRUE(d.addInputGroup(id));
    EXPECT_EQ(id, 3);

    std::vector<SInputGroupInfo> full(255);
    for (int i = 0; i < 255; ++i) full[i].group_id = static_cast<uint8_t>(i + 1);
    d.setInputGroups(full);
    // With ids 1 to 255 all taken the add fails, yet the 77 is overwritten with 1. Callers must go
    // by the return value, not by the id.
    id = 77;
    EXPECT_FALSE(d.addInputGroup(id));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(d.getInputGroups().size(), 255u);
    uint8_t count = 0;
    std::vector<uint8_t> ids;
    d.getInputGroupIds(count, ids);
    EXPECT_EQ(count, 255);

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.addInputBind(id));
    ASSERT_TRUE(d.deleteInputBind(2));
    d.getInputBindIds(count, ids);
    EXPECT_EQ(ids, (std::vector<uint8_t>{1, 3}));
    ASSERT_TRUE(d.addInputBind(id));
    EXPECT_EQ(id, 2);

    char name[32] = "bind";
    EXPECT_TRUE(d.setInputBindName(2, name));
    EXPECT_FALSE(d.setInputBindName(2, name));
    // False also stands for an unknown id, so it cannot be told apart from an unchanged name.
    EXPECT_FALSE(d.setInputBindName(9, name));
    // Setting the content replaces the size and ports but keeps the name given above.
    SInputBindContent content;
    content.bind_w = 100;
    content.ports.resize(2);
    EXPECT_TRUE(d.setInputBindContent(2, content));
    SInputBindInfo bind;
    ASSERT_TRUE(d.getInputBind(2, bind));
    EXPECT_EQ(val(bind.bind_w), 100u);
    EXPECT_EQ(bind.port_info_vector.size(), 2u);
    EXPECT_STREQ(bind.bind_name, "bind");

    ASSERT_TRUE(d.addInputHotBackup(id));
    EXPECT_EQ(id, 6);
    // Byte 0 is ignored: the id argument 6 wins over the 99. Byte 1 is the enable flag, and the
    // last six bytes are the master's SVideoId, whose slot takes two bytes, low byte first (16,
    // 0).
    const uint8_t first8[8] = {99, 1, 16, 0, 0x18, 0, 0x22, 5};
    EXPECT_TRUE(d.setInputHotBackupVideos(6, first8, SVideoId{17, 0x11, 1, 0x11, 0}));
    const auto pair = d.getInputHotBackupInfo().second.back();
    EXPECT_EQ(val(pair.ihbInfo_backupId), 6);
    EXPECT_EQ(val(pair.ihbInfo_enable), 1);
    EXPECT_EQ(val(pair.master), (SVideoId{16, 0x18, 0, 0x22, 5}));
    EXPECT_FALSE(d.setInputHotBackupEnable(42, 1));
}

TEST(StateBasicData, ProgressRecords) {
    CBasicData d;
    tagSDeviceWorkProcessInfo info{1, 1};
    EXPECT_FALSE(d.getDeviceWorkProcessInfo(EDeviceWorkStatus_Restore, info));
    EXPECT_EQ(val(info.status), 1) << "out untouched";
    // The progress is in the upper 16 bits of the packed form, so this stores 10000 there and zero
    // below.
    d.setDeviceWorkProcessInfo(EDeviceWorkStatus_Restore, tagSDeviceWorkProcessInfo::fromU32(10000u << 16));
    ASSERT_TRUE(d.getDeviceWorkProcessInfo(EDeviceWorkStatus_Restore, info));
    EXPECT_EQ(info.toU32(), 10000u << 16);

    int32_t value = 0;
    uint8_t extra = 0;
    EXPECT_FALSE(d.getBkgImageProgress(1, value));
    d.setBkgImageProgress(1, 42);
    EXPECT_TRUE(d.getBkgImageProgress(1, value));
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(d.getOsdProgress(2, value, extra));
    d.setOsdProgress(2, 7, 3);
    EXPECT_TRUE(d.getOsdProgress(2, value, extra));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(extra, 3);

    d.setFileOpType(2);
    EXPECT_TRUE(d.setFileTransferProgress(255, 8000));
    EXPECT_FALSE(d.setFileTransferProgress(255, 8000));
    EXPECT_TRUE(d.setFileProcessProgress(0, 10000));
    // Read from the low end: operation type 2, then the transfer's 255 (0xFF) and 8000 (0x1F40),
    // then the processing's 0 and 10000 (0x2710).
    EXPECT_EQ(d.getFileOpProgress(), 0x2710'00'1F40'FF'02ull);
    d.clearFileOpProgress();
    EXPECT_EQ(d.getFileOpProgress(), 0u);

    EXPECT_TRUE(d.setBackUpData(1, 2, 0x030201));
    const int64_t start = d.getBackUpStartTime();
    EXPECT_GT(start, 0);
    // 5 cannot be mistaken for a fresh time stamp, so it shows whether the next setBackUpData
    // stamps the start again. Only a changed schedule does.
    d.setBackUpStartTime(5);
    EXPECT_FALSE(d.setBackUpData(1, 2, 0x030201));
    EXPECT_EQ(d.getBackUpStartTime(), 5) << "unchanged schedule keeps the start time";
    EXPECT_TRUE(d.setBackUpData(1, 2, 0x030301));
    EXPECT_GT(d.getBackUpStartTime(), 5);
    EXPECT_EQ(d.getBackUpTime(), 0x030301u);
}

}  // namespace
