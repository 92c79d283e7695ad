/*
 * Turns the device record into the basic-parameter document and back. Storing goes through
 * storeText, which writes one family after another: small ones are built as a short-lived json
 * value, long lists go straight to the writer. storeFrom parses that same text, so both outputs
 * share one mapping. Loading fills a separate record through loadInto, and makeLive assigns it to
 * the live record only once the read has ended without a type error. stage does the reading half
 * with no live record at hand, and applyStaged finishes it later. The import flag keeps the
 * network family out of the stored text and keeps the live network settings on a load.
 */
#include "params/mapping/StoreBasicParam.h"

#include <cstring>
#include <ctime>

#include "platform/Log.h"

#include "params/ParamsServices.h"
#include "model/state/BasicData.h"
#include "params/json/ParamJson.h"
#include "params/json/ParamJsonWriter.h"
#include "util/LocalTime.h"
#include "util/JsonTeardown.h"

using paramjson::json;
using paramjson::num;

namespace {

uint32_t addressToNumber(const uint8_t a[4]) {
    return static_cast<uint32_t>(a[0]) | (static_cast<uint32_t>(a[1]) << 8) | (static_cast<uint32_t>(a[2]) << 16) |
           (static_cast<uint32_t>(a[3]) << 24);
}

void numberToAddress(uint32_t v, uint8_t a[4]) {
    for (int i = 0; i < 4; ++i) a[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Null is an ordinary answer here, as a mapping built with the import flag alone has no record, so
// each caller tests the result before using it.
CBasicData* CStoreBasicParam::liveRecord() const {
    if (m_device == nullptr) {
        logging::error("{}: no model handed, the live record is left alone", "CStoreBasicParam");
        return nullptr;
    }
    return m_device;
}

void CStoreBasicParam::storeParam(json& doc) {
    if (CBasicData* live = liveRecord()) storeFrom(*live, doc);
}

// Goes by way of the text instead of a second set of store functions: a change made in storeText
// reaches the document as well.
void CStoreBasicParam::storeFrom(const CBasicData& d, json& doc) const {
    std::string text;
    storeText(d, text);
    // The writer's own text: it parses.
    (void)jsonteardown::parse(text, doc);
}

void CStoreBasicParam::storeText(const CBasicData& d, std::string& out) const {
    out.clear();
    CParamJsonWriter w(out);
    // The small families go through documents; a family that writes nothing is null.
    const auto family = [&w, &d](const char* name, void (*store)(json&, const CBasicData&)) {
        json m;
        const CJsonRelease mGoes(m);  // a family cut short by memory comes apart without allocating
        store(m, d);
        w.key(name);
        w.value(m);
    };
    // In key order, so that the writer need not reorder megabytes.
    w.beginObject();
    // The order is by byte value, so capitals come before small letters and before the underscore:
    // IpcListInfo precedes audioInfo, and inputHotBackupInfoArr precedes input_bind. A new family
    // has to be slotted in by the same rule.
    w.key("IpcListInfo");
    StoreIpcListData(w, d);
    family("audioInfo", StoreAudioInfo);
    family("backUp_data", StoreBackUpData);
    family("basic", StoreBasic);
    family("edid", StoreEDID);
    family("func_switch", StoreFuncSwitch);
    family("inputHotBackupInfoArr", StoreInputHotBackup);
    w.key("input_bind");
    StoreInputBind(w, d);
    w.key("intput_group");
    StoreInputGroup(w, d);
    family("misc", StoreMisc);
    family("netportGroup", StoreNetPortGroups);
    // With the key left out, a reader finds null for the family and LoadNetwork passes over it.
    if (!m_isImport) family("network", StoreNetwork);
    w.endObject();
}

bool CStoreBasicParam::loadParam(json& doc) {
    if (doc.is_null()) return false;
    const CParamDoc parsed = CParamDoc::fromJson(doc);
    return loadDocument(parsed.root());
}

bool CStoreBasicParam::loadDocument(CParamValue doc) {
    if (doc.is_null()) return false;
    CBasicData* live = liveRecord();
    if (live == nullptr) return false;
    // A type error halfway through spoils only this local record; the live one has not been
    // written to by then. Exceptions other than the JSON library's pass through to the caller,
    // again before the live record is touched.
    CBasicData staging;
    try {
        loadInto(doc, *live, staging);
    } catch (const json::exception& e) {
        logging::error("load basic param failed: {}", e.what());
        return false;
    }
    makeLive(*live, staging);
    return true;
}

void CStoreBasicParam::makeLive(CBasicData& live, CBasicData& staging) const {
    // What the device is doing now is not the file's to change.
    staging.copyRunTimeState(live);
    // Must follow copyRunTimeState: the assignment replaces the whole record, so run-time values
    // not copied into staging beforehand would be lost.
    live = staging;
    logging::info("load basic param");
    // Tested and planned after the assignment, so the decision rests on the power value just
    // loaded, not on the one it replaced.
    if (live.getBackUpPower() != 0) handedParamsServices(m_services).planNextAutoBackup();
}

namespace {

// Carries the result of stage to applyStaged. When error is set, record may be filled only in part
// and must not be made live.
struct SStagedBasic : CParamStaged {
    CBasicData record;
    std::string error;  // the type error that stopped the read
};

}  // namespace

// A type error is kept as text rather than thrown or logged, so that applyStaged can report it and
// answer false just as loadDocument would have done. A null document yields no staged object at
// all.
std::unique_ptr<CParamStaged> CStoreBasicParam::stage(CParamValue doc) {
    if (doc.is_null()) return nullptr;
    auto staged = std::make_unique<SStagedBasic>();
    try {
        // Not an import: the live record is never read.
        CStoreBasicParam(false).loadInto(doc, staged->record, staged->record);
    } catch (const json::exception& e) {
        staged->error = e.what();
    }
    return staged;
}

bool CStoreBasicParam::applyStaged(CParamStaged& staged, CParamValue doc) {
    auto* read = dynamic_cast<SStagedBasic*>(&staged);
    // Records staged by another mapping fail the cast, and an import needs the live network
    // settings, which stage never read. Both cases read the document again in full.
    if (read == nullptr || m_isImport) return loadDocument(doc);
    if (doc.is_null()) return false;
    // Has to come before makeLive, because a failed read leaves a partly filled record behind.
    if (!read->error.empty()) {
        logging::error("load basic param failed: {}", read->error);
        return false;
    }
    CBasicData* live = liveRecord();
    if (live == nullptr) return false;
    makeLive(*live, read->record);
    return true;
}

void CStoreBasicParam::loadInto(const json& doc, const CBasicData& live, CBasicData& staging) const {
    const CParamDoc parsed = CParamDoc::fromJson(doc);
    loadInto(parsed.root(), live, staging);
}

// A family the document lacks arrives as null and its loader returns at once, leaving that part of
// staging as the caller handed it in. With the fresh record of loadDocument this means a load
// replaces settings by defaults where the file is silent; it does not merge with the live ones.
void CStoreBasicParam::loadInto(CParamValue doc, const CBasicData& live, CBasicData& staging) const {
    if (!doc.is_object() && !doc.is_null()) (void)doc["network"];  // anything but an object raises the type error here
    // An import ignores a network family even when the document has one.
    if (m_isImport) staging.setNetworkInfo(live.getNetworkInfo());
    else LoadNetwork(doc["network"], staging);
    LoadBasic(doc["basic"], staging);
    LoadEDID(doc["edid"], staging);
    LoadMisc(doc["misc"], staging);
    LoadInputBind(doc["input_bind"], staging);
    LoadInputGroup(doc["intput_group"], staging);
    LoadBackUpData(doc["backUp_data"], staging);
    LoadIpcListData(doc["IpcListInfo"], staging);
    LoadInputHotBackup(doc["inputHotBackupInfoArr"], staging);
    LoadAudioInfo(doc["audioInfo"], staging);
    LoadFuncSwitch(doc["func_switch"], staging);
    LoadNetPortGroups(doc["netportGroup"], staging);
}

void CStoreBasicParam::StoreNetwork(json& m, const CBasicData& d) {
    const SNetworkInfo n = d.getNetworkInfo();
    m["nw_bdhcp"] = paramjson::copyOf(n.nw_bdhcp);
    m["nw_ipAddr"] = addressToNumber(n.nw_ipAddr);
    m["nw_mask"] = addressToNumber(n.nw_mask);
    m["nw_gateway"] = addressToNumber(n.nw_gateway);
    m["nw_port"] = paramjson::copyOf(n.nw_port);
}

void CStoreBasicParam::LoadNetwork(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    SNetworkInfo n{};
    n.nw_bdhcp = num<uint8_t>(m["nw_bdhcp"]);
    numberToAddress(num<uint32_t>(m["nw_ipAddr"]), n.nw_ipAddr);
    numberToAddress(num<uint32_t>(m["nw_mask"]), n.nw_mask);
    numberToAddress(num<uint32_t>(m["nw_gateway"]), n.nw_gateway);
    n.nw_port = num<uint16_t>(m["nw_port"]);
    d.setNetworkInfo(n);
    logging::debug("LoadNetwork");
}

void CStoreBasicParam::StoreEDID(json& m, const CBasicData& d) {
    const SEdidInfo e = d.getEdidInfo();
    m["OGEDIDInfo_freq"] = paramjson::copyOf(e.OGEDIDInfo_freq);
    m["OGEDIDInfo_width"] = paramjson::copyOf(e.OGEDIDInfo_width);
    m["OGEDIDInfo_height"] = paramjson::copyOf(e.OGEDIDInfo_height);
    m["OGEDIDInfo_flag"] = paramjson::copyOf(e.OGEDIDInfo_flag);
    std::string text;
    // The whole fixed-size array is encoded, and LoadEDID decodes into an array of the same size,
    // so the two sizeof expressions have to stay in step.
    bytesToText(e.OGEDIDInfo_data, sizeof(e.OGEDIDInfo_data), text);
    m["OGEDIDInfo_data"] = text;
}

void CStoreBasicParam::LoadEDID(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    SEdidInfo e{};
    e.OGEDIDInfo_freq = num<uint16_t>(m["OGEDIDInfo_freq"]);
    e.OGEDIDInfo_width = num<uint16_t>(m["OGEDIDInfo_width"]);
    e.OGEDIDInfo_height = num<uint16_t>(m["OGEDIDInfo_height"]);
    e.OGEDIDInfo_flag = num<uint16_t>(m["OGEDIDInfo_flag"]);
    textToBytes(e.OGEDIDInfo_data, sizeof(e.OGEDIDInfo_data), paramjson::text(m["OGEDIDInfo_data"]));
    d.setEdidInfo(e);
    logging::debug("LoadEDID");
}

void CStoreBasicParam::StoreBasic(json& m, const CBasicData& d) {
    // Zero-filled because all 64 bytes go to bytesToText, including those getDeviceName may not
    // have written.
    char name[64] = {};
    d.getDeviceName(name);
    std::string text;
    bytesToText(name, sizeof(name), text);
    m["basic_deviceName"] = text;
}

void CStoreBasicParam::LoadBasic(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    const CParamValue v = m["basic_deviceName"];
    // Without the key the name in the record stays as it is, instead of being overwritten by an
    // empty buffer.
    if (!v.is_null()) {
        char name[64] = {};
        textToBytes(name, sizeof(name), paramjson::text(v));
        d.setDeviceName(name);
    }
    logging::debug("LoadBasic");
}

// The two modes sit in bits 16 to 23 and 24 to 31 of one word: 0x02010000 gives device mode 1 and
// fiber mode 2. The lower 16 bits are not written to the file.
void CStoreBasicParam::StoreMisc(json& m, const CBasicData& d) {
    const uint32_t misc = d.getMiscInfo();
    m["misc_deviceMode"] = (misc >> 16) & 0xFF;
    m["misc_fiberMode"] = (misc >> 24) & 0xFF;
}

void CStoreBasicParam::LoadMisc(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    if (!m["misc_deviceMode"].is_null()) d.setDeviceMode(num<uint8_t>(m["misc_deviceMode"]));
    if (!m["misc_fiberMode"].is_null()) d.setFiberMode(num<uint8_t>(m["misc_fiberMode"]));
    logging::debug("LoadMisc");
}

// On a machine at UTC+8, 0 seconds becomes 1970-01-01T08:00:00+0800. A time that cannot be broken
// down gives an empty text, which parseStartTime rejects.
std::string CStoreBasicParam::formatStartTime(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return {};
    char buffer[64] = {};
    const size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S%z", &local);
    return std::string(buffer, n);
}

// On false, seconds is left untouched. For 1970-01-01T08:00:00+0800 the fields read as UTC give
// 28800, the offset is 8 * 3600 = 28800, and the difference is 0, whatever zone this machine is
// in.
bool CStoreBasicParam::parseStartTime(const std::string& text, int64_t& seconds) {
    struct tm tm {};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n stores how many characters were consumed and does not count as a conversion, hence the
    // test against 6; what follows that position is the zone.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6) {
        return false;
    }
    if (year < 0 || year > 100000) return false;  // beyond any clock; keeps the arithmetic in range
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::string zone = text.substr(static_cast<size_t>(used));
    if (zone.size() >= 5 && (zone[0] == '+' || zone[0] == '-')) {
        int hh = 0, mm = 0;
        if (std::sscanf(zone.c_str() + 1, "%2d%2d", &hh, &mm) == 2) {
            const int64_t offset = (zone[0] == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
            // The offset is subtracted because a zone east of UTC is ahead of it; a minus sign
            // makes offset negative, so the hours are added back.
            seconds = static_cast<int64_t>(timegm(&tm)) - offset;
            return true;
        }
    }
    // By the mktime convention -1 means that it is not known whether daylight saving applies at
    // that time.
    tm.tm_isdst = -1;
    seconds = static_cast<int64_t>(util::localMkTime(tm));
    return true;
}

void CStoreBasicParam::StoreBackUpData(json& m, const CBasicData& d) {
    // The time of day is packed as hour, minute and second from the lowest byte up: 02:30:15 is 2
    // + 30 * 256 + 15 * 65536 = 990722. LoadBackUpData packs it in the same order.
    const uint32_t time = d.getBackUpTime();
    m["backUp_power"] = d.getBackUpPower();
    m["backUp_frequency"] = d.getBackUpFrequency();
    m["backUp_timeHour"] = time & 0xFF;
    m["backUp_timeMinute"] = (time >> 8) & 0xFF;
    m["backUp_timeSecond"] = (time >> 16) & 0xFF;
    m["backUp_startTime"] = formatStartTime(d.getBackUpStartTime());
}

void CStoreBasicParam::LoadBackUpData(CParamValue m, CBasicData& d) {
    // The schedule is taken as a unit: if power, start time or frequency is absent, none of it is
    // changed.
    if (m.is_null() || m["backUp_power"].is_null() || m["backUp_startTime"].is_null() ||
        m["backUp_frequency"].is_null()) {
        return;
    }
    const uint8_t power = num<uint8_t>(m["backUp_power"]);
    const uint8_t frequency = num<uint8_t>(m["backUp_frequency"]);
    const uint32_t hour = num<uint8_t>(m["backUp_timeHour"]);
    const uint32_t minute = num<uint8_t>(m["backUp_timeMinute"]);
    const uint32_t second = num<uint8_t>(m["backUp_timeSecond"]);
    int64_t start = 0;
    // The result is not tested: a text that does not parse leaves start at 0, and that value is
    // stored.
    parseStartTime(paramjson::text(m["backUp_startTime"]), start);
    d.setBackUpData(power, frequency, hour | (minute << 8) | (second << 16));
    d.setBackUpStartTime(start);
    logging::debug("LoadBackUpData");
}

void CStoreBasicParam::StoreAudioInfo(json& m, const CBasicData& d) {
    const SAudioInfo a = d.getAudioInfo();
    m["audioInfoType"] = paramjson::copyOf(a.audioInfoType);
    m["audioInfoInputSlot"] = paramjson::copyOf(a.source.boardSlot);
    m["audioInfoInputBoardType"] = paramjson::copyOf(a.source.boardType);
    m["audioInfoInputBoardIdx"] = paramjson::copyOf(a.source.boardIdx);
    m["audioInfoInputVideoType"] = paramjson::copyOf(a.source.videoType);
    m["audioInfoInputVideoIdx"] = paramjson::copyOf(a.source.videoIdx);
    m["audioInfoSpeaker"] = paramjson::copyOf(a.audioInfoSpeaker);
    m["audioInfoHeadphone"] = paramjson::copyOf(a.audioInfoHeadphone);
}

void CStoreBasicParam::LoadAudioInfo(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    SVideoId source;
    const uint8_t type = num<uint8_t>(m["audioInfoType"]);
    source.boardSlot = num<uint16_t>(m["audioInfoInputSlot"]);
    source.boardType = paramjson::enumNum<uint8_t>(m["audioInfoInputBoardType"]);
    source.boardIdx = num<uint8_t>(m["audioInfoInputBoardIdx"]);
    source.videoType = paramjson::enumNum<uint8_t>(m["audioInfoInputVideoType"]);
    source.videoIdx = num<uint8_t>(m["audioInfoInputVideoIdx"]);
    const uint8_t speaker = num<uint8_t>(m["audioInfoSpeaker"]);
    const uint8_t headphone = num<uint8_t>(m["audioInfoHeadphone"]);
    // The five source keys are gathered in one video id first, since the record takes the source
    // as a single 64-bit value together with the type.
    d.setAudioSource(type, source.toU64());
    d.setAudioOutput(speaker, headphone);
    logging::debug("LoadAudioInfo");
}

void CStoreBasicParam::StoreFuncSwitch(json& m, const CBasicData& d) {
    // Only bit 0 goes into the file; the loader likewise looks at bit 0 alone, so 3 switches the
    // backup on and 2 switches it off.
    m["dual_device_backup"] = d.getFuncSwitch() & 1u;
}

void CStoreBasicParam::LoadFuncSwitch(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    const CParamValue v = m["dual_device_backup"];
    if (!v.is_null()) d.setDualDeviceBackup((num<int32_t>(v) & 1) != 0);
    logging::debug("LoadFuncSwitch");
}
