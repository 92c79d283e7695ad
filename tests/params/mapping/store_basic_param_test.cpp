/*
 * Checks how CStoreBasicParam turns a CBasicData record into a JSON document and back. storeFrom
 * writes a record, loadInto reads a document into a second record with the live one at hand, and
 * loadParam performs a whole load on the record given to the constructor. The constructor's flag
 * leaves the network family out of the document and keeps the live network on loading. The tests
 * go from defaults and full round trips to partial and ill-typed documents, time zones, run-time
 * state and the planning of backups.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/ParamsServices.h"
#include "params/mapping/StoreBasicParam.h"

using nlohmann::json;

namespace {

// Sets every persisted field of the record to a value other than its default.
void fill(CBasicData& d) {
    SNetworkInfo n{};
    n.nw_bdhcp = 1;
    const uint8_t ip[4] = {10, 1, 2, 3}, mask[4] = {255, 255, 0, 0}, gw[4] = {10, 1, 0, 1};
    std::memcpy(n.nw_ipAddr, ip, 4);
    std::memcpy(n.nw_mask, mask, 4);
    std::memcpy(n.nw_gateway, gw, 4);
    n.nw_port = 5000;
    d.setNetworkInfo(n);
    char name[64] = {};
    // No terminator is left, so the name only survives if it is handled as 64 fixed bytes and not
    // as a C string.
    std::memset(name, 'N', sizeof(name));  // all 64 bytes used
    d.setDeviceName(name);
    SEdidInfo e{};
    e.OGEDIDInfo_freq = 5994;
    e.OGEDIDInfo_width = 3840;
    e.OGEDIDInfo_height = 2160;
    e.OGEDIDInfo_flag = 0x1234;
    // Runs from 255 down to 0, so each byte value passes through the text encoding once.
    for (int i = 0; i < 256; ++i) e.OGEDIDInfo_data[i] = static_cast<uint8_t>(255 - i);
    d.setEdidInfo(e);
    d.setDeviceMode(1);
    d.setFiberMode(3);
    SInputBindInfo bind;
    bind.bind_id = 4;
    std::strcpy(bind.bind_name, "bind");
    bind.bind_w = 1;
    bind.bind_h = 2;
    bind.bind_iw = 3;
    bind.bind_ih = 4;
    bind.bind_row = 5;
    bind.bind_col = 6;
    SInputBindPort port;
    port.bind_input_slot = 17;
    port.bind_input_board_type = 0x11;
    port.bind_input_type = 2;
    port.bind_input_index = 3;
    port.bind_clip_id = 4;
    port.bind_pos_width = 100;
    port.bind_pos_height = 200;
    port.bind_signal_width = 300;
    port.bind_signal_height = 400;
    // One bind with two ports and one with none, so that the round trip also covers an empty port
    // list.
    bind.port_info_vector = {port, port};
    SInputBindInfo emptyBind;
    emptyBind.bind_id = 5;
    d.setInputBinds({bind, emptyBind});
    SInputGroupInfo group;
    group.group_id = 2;
    std::strcpy(group.group_name, "group");
    SInputGroupPort gp;
    gp.group_input_slot = 18;
    gp.group_input_board_type = 0x12;
    gp.group_input_number = 7;
    gp.group_input_index = 8;
    group.port_info_vector = {gp};
    d.setInputGroups({group});
    // Three bytes packed into one integer, lowest first: 0x060504.
    d.setBackUpData(1, 3, 4 | (5 << 8) | (6 << 16));
    d.setBackUpStartTime(1700000000);
    SIpcInfo ipc;
    ipc.IpcInfoID = 9;
    std::strcpy(ipc.IpcInfoName, "camera");
    ipc.IpcInfoType = 1;
    ipc.IpcInfoBrand = 2;
    ipc.IpcInfoAddMethod = 3;
    std::strcpy(ipc.IpcInfoUrl, "rtsp://10.0.0.1/x");
    d.getIpcList().addIpcInfo(ipc);
    // Set after the entry is added and different from its ID of 9, so the stored last ID can't be
    // mistaken for one derived from the list.
    d.getIpcList().setLastId(12);
    d.setInputHotBackupGlobalEnable(1);
    SVideoId backup;
    backup.boardSlot = 20;
    backup.boardType = 0x11;
    backup.boardIdx = 1;
    backup.videoType = 2;
    backup.videoIdx = 3;
    uint8_t first8[8] = {2, 1, 21, 0, 0x11, 2, 1, 4};
    d.setInputHotBackupVideos(2, first8, backup);
    d.setInputHotBackupEnable(2, 1);
    SVideoId audio;
    audio.boardSlot = 30;
    audio.boardType = 0x11;
    audio.videoType = 1;
    audio.videoIdx = 2;
    d.setAudioSource(3, audio.toU64());
    d.setAudioOutput(1, 1);
    d.setDualDeviceBackup(true);
    d.setNetportGroupEnable(1);
    SNetportGroup ng;
    ng.netportGroupInfo_bright = 1234;
    std::strcpy(ng.netportGroupInfo_name, "np");
    ng.netportGroupInfo_content[0] = 0x81;
    d.setNetportGroup(9, ng);
}

// Goes through text so that the loader sees the number types a parser yields: a non-negative
// integer comes back unsigned even where the document was built with a signed one.
json roundTripText(const json& doc) { return json::parse(doc.dump()); }

// Switches the time zone of the whole process for one scope and puts the former one back. tzset
// has to follow each change so that the C library's time functions pick it up. Nested guards work
// because they unwind in reverse order.
class TzGuard {
public:
    explicit TzGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        // Copied because the pointer from getenv may no longer be valid once setenv has replaced
        // the variable.
        if (m_had) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TzGuard() {
        if (m_had) ::setenv("TZ", m_old.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells a TZ that was not set, which must be unset again, from one set to an empty string.
    bool m_had = false;
    std::string m_old;
};

}  // namespace

TEST(BasicParamFile, DefaultsAreWrittenAsTheFileExpects) {
    CBasicData d;
    json doc;
    CStoreBasicParam(false).storeFrom(d, doc);
    EXPECT_EQ(doc["network"]["nw_ipAddr"], 167880896u);
    // The four bytes are written as one integer, first byte lowest: 16777215 is 0x00FFFFFF, the
    // bytes 255, 255, 255, 0.
    EXPECT_EQ(doc["network"]["nw_mask"], 16777215u);
    EXPECT_EQ(doc["network"]["nw_gateway"], 16885952u);
    EXPECT_EQ(doc["network"]["nw_port"], 9999u);
    EXPECT_EQ(doc["network"]["nw_bdhcp"], 0u);
    std::string name = "50 72 6? 63 65 73 73 6? 72 ";
    // Nine bytes of name and 55 zeros make 64: the padding is written too.
    for (int i = 0; i < 55; ++i) name += "00 ";
    EXPECT_EQ(doc["basic"]["basic_deviceName"], name);
    // doc is not const, so operator[] adds a null for a missing key. These checks therefore accept
    // an absent key and a null one alike, and leave the keys in doc for the dump below.
    EXPECT_TRUE(doc["input_bind"].is_null());
    EXPECT_TRUE(doc["intput_group"].is_null());
    EXPECT_TRUE(doc["IpcListInfo"].is_null());
    EXPECT_EQ(doc["netportGroup"]["netportGroupInfo"].size(), 10u);
    EXPECT_EQ(doc["inputHotBackupInfoArr"]["inputHotBackupInfo"].size(), 5u);
    EXPECT_EQ(doc["misc"]["misc_fiberMode"], 1u);
    // 256 bytes at three characters each.
    EXPECT_EQ(doc["edid"]["OGEDIDInfo_data"].get<std::string>().size(), 768u);
    // Compact, keys sorted.
    const std::string text = doc.dump();
    EXPECT_LT(text.find("\"audioInfo\""), text.find("\"backUp_data\""));
    // Depends on the default byte fields too: a byte with a low nibble of 10 is written with ':'
    // before its space and would match here.
    EXPECT_EQ(text.find(": "), std::string::npos);

    json noNetwork;
    CStoreBasicParam(true).storeFrom(d, noNetwork);
    EXPECT_FALSE(noNetwork.contains("network"));
}

TEST(BasicParamFile, EveryPersistedFieldRoundTrips) {
    CBasicData source;
    fill(source);
    json doc;
    CStoreBasicParam(false).storeFrom(source, doc);
    EXPECT_EQ(doc["IpcListInfo"]["IpcListInfoLastID"], 12u);

    CBasicData live, loaded;
    json parsed = roundTripText(doc);
    CStoreBasicParam(false).loadInto(parsed, live, loaded);
    json again;
    CStoreBasicParam(false).storeFrom(loaded, again);
    // Compares documents, not records, so a value that loadInto dropped or changed shows up as a
    // difference without a field-by-field list.
    EXPECT_EQ(again, doc);
    EXPECT_EQ(loaded.getIpcList().getLastId(), 12);
    EXPECT_EQ(loaded.getBackUpStartTime(), 1700000000);
    char name[64];
    loaded.getDeviceName(name);
    // The array has no terminator, hence the explicit length.
    EXPECT_EQ(std::string(name, 64), std::string(64, 'N'));
    EXPECT_EQ(loaded.getInputBinds().size(), 2u);
    EXPECT_TRUE(loaded.getInputBinds()[1].port_info_vector.empty());
}

TEST(BasicParamFile, ImportKeepsTheLiveNetwork) {
    CBasicData source, live, loaded;
    fill(live);
    json doc;
    CStoreBasicParam(true).storeFrom(source, doc);
    CStoreBasicParam(true).loadInto(doc, live, loaded);
    // The document has no network family, so 5000 can only come from live. The unary plus hands
    // the macro a promoted copy instead of a reference to the field.
    EXPECT_EQ(+loaded.getNetworkInfo().nw_port, 5000);
    CBasicData defaults;
    CStoreBasicParam(false).loadInto(doc, live, defaults);
    EXPECT_EQ(+defaults.getNetworkInfo().nw_port, 9999);  // absent family keeps the defaults
}

TEST(BasicParamFile, PartialDocumentsLoadAsTheFileSays) {
    struct Case {
        const char* doc;
        std::function<void(const CBasicData&)> check;
    };
    // A family that is present but lacks a field reads that field as 0, not as its default:
    // nw_port becomes 0, not 9999. An incomplete backUp_data gives no schedule at all. The switch
    // is on for true but not for 2. The bind list ends at the first entry without bind_id, so the
    // third is dropped although it has one. A mode of 300 keeps its low 8 bits, 300 - 256 = 44.
    const Case cases[] = {
        {R"({"network":{"nw_ipAddr":1}})", [](const CBasicData& d) { EXPECT_EQ(+d.getNetworkInfo().nw_port, 0); }},
        {R"({"edid":{}})", [](const CBasicData& d) { EXPECT_EQ(+d.getEdidInfo().OGEDIDInfo_width, 0); }},
        {R"({"backUp_data":{"backUp_power":1,"backUp_frequency":2}})",
         [](const CBasicData& d) { EXPECT_EQ(d.getBackUpPower(), 0); }},
        {R"({"func_switch":{"dual_device_backup":2}})",
         [](const CBasicData& d) { EXPECT_EQ(d.getFuncSwitch() & 1, 0); }},
        {R"({"func_switch":{"dual_device_backup":true}})",
         [](const CBasicData& d) { EXPECT_EQ(d.getFuncSwitch() & 1, 1); }},
        {R"({"audioInfo":{}})", [](const CBasicData& d) { EXPECT_EQ(d.getAudioInfo().audioInfoType, 0); }},
        {R"({"IpcListInfo":{}})", [](const CBasicData& d) { EXPECT_EQ(d.getIpcList().getLastId(), 1); }},
        {R"({"input_bind":[{"bind_id":1},{"bind_name":"x"},{"bind_id":3}]})",
         [](const CBasicData& d) { EXPECT_EQ(d.getInputBinds().size(), 1u); }},
        {R"({"netportGroup":{"netportGroupInfo":[{"netportGroupInfo_name":"41 "}]}})",
         [](const CBasicData& d) {
             SNetportGroupInfo g;
             d.getNetportGroups(g);
             // The one group listed gets 0 for its missing brightness, while groups the file
             // doesn't list keep the default of 10000.
             EXPECT_EQ(+g.groups[0].netportGroupInfo_bright, 0);
             EXPECT_EQ(g.groups[0].netportGroupInfo_name[0], 'A');
             EXPECT_EQ(+g.groups[1].netportGroupInfo_bright, 10000);
         }},
        {R"({"inputHotBackupInfoArr":{"inputHotBackupInfo":[{"ihbInfo_backupId":1,"ihbInfo_enable":1},
             {"ihbInfo_backupId":2}]}})",
         [](const CBasicData& d) { EXPECT_EQ(d.getInputHotBackupInfo().second[1].ihbInfo_enable, 1); }},
        {R"({"misc":{"misc_deviceMode":300}})", [](const CBasicData& d) { EXPECT_EQ((d.getMiscInfo() >> 16) & 0xFF, 44u); }},
    };
    for (const Case& c : cases) {
        CBasicData live, staging;
        json doc = json::parse(c.doc);
        CStoreBasicParam(false).loadInto(doc, live, staging);
        c.check(staging);
    }
}

TEST(BasicParamFile, StartTimeCarriesItsZoneOffset) {
    // Fixes local time, which both the formatted offset and the case without an offset depend on.
    TzGuard tz("UTC");
    EXPECT_EQ(CStoreBasicParam::formatStartTime(0), "1970-01-01T00:00:00+0000");
    struct Case {
        const char* text;
        int64_t seconds;
    };
    // The offset is subtracted from the written time: 23:13:20 at +0100 and 21:13:20 at -0100 are
    // both 22:13:20 UTC.
    const Case cases[] = {
        {"1970-01-01T00:00:00+0000", 0},
        {"2023-11-14T22:13:20+0000", 1700000000},
        {"2023-11-14T23:13:20+0100", 1700000000},
        {"2023-11-14T21:13:20-0100", 1700000000},
        {"2023-11-14T22:13:20", 1700000000},  // no offset: local time
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a parse that succeeds without setting s is caught,
        // even where 0 is expected.
        int64_t s = -1;
        ASSERT_TRUE(CStoreBasicParam::parseStartTime(c.text, s)) << c.text;
        EXPECT_EQ(s, c.seconds) << c.text;
    }
    int64_t s = 0;
    EXPECT_FALSE(CStoreBasicParam::parseStartTime("garbage", s));
    // Written in one zone, read in another: the same instant.
    std::string written;
    {
        TzGuard berlin("Europe/Berlin");
        // A summer date, so Berlin is at +0200 and writes 06:26:40 for 04:26:40 UTC. Reading that
        // as Tokyo time, at +0900, would land seven hours early.
        written = CStoreBasicParam::formatStartTime(1690000000);
    }
    TzGuard tokyo("Asia/Tokyo");
    ASSERT_TRUE(CStoreBasicParam::parseStartTime(written, s));
    EXPECT_EQ(s, 1690000000);
}

TEST(BasicParamFile, TypeErrorFailsTheLoadAndKeepsTheLiveRecord) {
    testsupport::OwnModel own;
    CBasicData& live = own.state.getDeviceParam();
    CBasicData saved;
    saved = live;
    // The first text pairs a bad name with a valid port of 1. The live port must not change even
    // then, so a failed load may not leave part of the file behind.
    const char* bad[] = {
        R"({"basic":{"basic_deviceName":5},"network":{"nw_port":1}})",
        R"({"network":{"nw_port":"x"}})",
        R"({"input_bind":7})",
        R"({"netportGroup":{"netportGroupInfo":{"a":{}}}})",
        R"({"inputHotBackupInfoArr":{"inputHotBackupInfo":[{"ihbInfo_mv_boardType":true}]}})",
        R"([1,2])",
    };
    for (const char* text : bad) {
        json doc = json::parse(text);
        EXPECT_FALSE(CStoreBasicParam(own.state.getDeviceParam(), false).loadParam(doc)) << text;
        EXPECT_EQ(+live.getNetworkInfo().nw_port, +saved.getNetworkInfo().nw_port) << text;
    }
    // A null document is refused, while an empty object further down is a valid file with no
    // families.
    json null;
    EXPECT_FALSE(CStoreBasicParam(own.state.getDeviceParam(), false).loadParam(null));
    json empty = json::object();
    // Gives the live record a non-default mode, so that the 0 at the end proves the load replaced
    // it.
    live.setDeviceMode(1);
    EXPECT_FALSE(CStoreBasicParam(false).loadParam(empty));  // no model handed: nothing to load into
    EXPECT_TRUE(CStoreBasicParam(own.state.getDeviceParam(), false).loadParam(empty));
    EXPECT_EQ((live.getMiscInfo() >> 16) & 0xFF, 0u);  // an empty document gives a new record
}

TEST(BasicParamFile, ALoadKeepsTheRunTimeStateTheFileDoesNotHold) {
    testsupport::OwnModel own;
    CBasicData& live = own.state.getDeviceParam();
    tagSDeviceWorkProcessInfo restore;
    restore.progress = 4000;
    restore.status = 255;
    live.setDeviceWorkProcessInfo(EDeviceWorkStatus_Restore, restore);
    live.setBkgImageProgress(2, 70);
    live.setOsdProgress(3, 80, 1);
    live.setCurFiberMode(2);
    live.setFanSpeed(65);
    const float hz = 59.94f;
    uint32_t bits = 0;
    std::memcpy(&bits, &hz, sizeof(bits));
    // The low byte holds 2 and the raw bits of the float start at bit 8. memcpy takes the bits as
    // they are, where a cast would convert the number to 59.
    live.setCurVsyncInfo(2 | (uint64_t{bits} << 8));
    live.setOutputPortsDisabled(1);
    live.setAutoBright(1 | (90 << 8));
    // Read back before the load, so the check compares with what the setter kept, not with the
    // value passed in.
    const uint64_t vsync = live.getCurVsyncInfo();

    // A file with every family, written from another record.
    CBasicData other;
    fill(other);
    json doc;
    CStoreBasicParam(false).storeFrom(other, doc);
    ASSERT_TRUE(CStoreBasicParam(own.state.getDeviceParam(), false).loadParam(doc));

    // Without this check, a load that did nothing would pass all the checks below.
    EXPECT_EQ(live.getDeviceNameText(), other.getDeviceNameText());  // the file's part is loaded
    tagSDeviceWorkProcessInfo work;
    ASSERT_TRUE(live.getDeviceWorkProcessInfo(EDeviceWorkStatus_Restore, work));
    EXPECT_EQ(work.progress, 4000);
    EXPECT_EQ(work.status, 255);
    int32_t bkg = 0, osd = 0;
    uint8_t extra = 0;
    EXPECT_TRUE(live.getBkgImageProgress(2, bkg));
    EXPECT_EQ(bkg, 70);
    EXPECT_TRUE(live.getOsdProgress(3, osd, extra));
    EXPECT_EQ(osd, 80);
    // The file carries a fiber mode of 3 from fill(); the current mode is separate and stays at 2.
    EXPECT_EQ(live.getCurFiberMode(), 2);
    EXPECT_EQ(live.getFanSpeed(), 65);
    EXPECT_EQ(live.getCurVsyncInfo(), vsync);
    EXPECT_EQ(live.getOutputPortsDisabled(), 1);
    EXPECT_EQ(live.getAutoBright(), 1 | (90 << 8));
}

// A loaded backup schedule plans the next automatic backup on the services
// the mapping was handed, once per load, and a record without one plans none.
TEST(BasicParamFile, ALoadedBackupSchedulePlansOnTheHandedServices) {
    // Only the planning call is overridden, to count it; everything else comes from the base.
    struct SPlans final : CUnwiredParamsServices {
        int plans = 0;
        void planNextAutoBackup() override { ++plans; }
    } services;
    testsupport::OwnModel own;
    CBasicData scheduled, unscheduled;
    ASSERT_TRUE(scheduled.setBackUpData(1, 3, 4 | (5 << 8) | (6 << 16)));
    // Holds references, so both records have to outlive the table.
    const struct {
        const CBasicData& record;
        int plans;
    } cases[] = {{scheduled, 1}, {unscheduled, 0}};
    for (const auto& c : cases) {
        services.plans = 0;
        json doc;
        CStoreBasicParam(false).storeFrom(c.record, doc);
        // Both cases load into the same live record. The second therefore replaces one that was
        // loaded with a schedule, and its count of 0 shows that the loaded file decides, not what
        // was there before.
        ASSERT_TRUE(CStoreBasicParam(own.state.getDeviceParam(), false, &services).loadParam(doc));
        EXPECT_EQ(services.plans, c.plans);
    }
}
