// The list families of the basic-parameter file: input binds, input groups,
// IP sources, input hot backup and netport groups.

#include <algorithm>
#include <cstring>

#include "platform/Log.h"

#include "model/state/BasicData.h"
#include "params/json/ParamJson.h"
#include "params/json/ParamJsonWriter.h"
#include "params/mapping/StoreBasicParam.h"
#include "util/JsonTeardown.h"

using paramjson::enumNum;
using paramjson::json;
using paramjson::num;

namespace {

// Visits an array's elements, an object's values in key order, or a single
// value once; null is not walked.
template <typename Fn>
void walk(CParamValue m, Fn fn) {
    if (m.is_null()) return;
    if (m.is_array() || m.is_object()) {
        for (auto it = m.begin(); it != m.end(); ++it) {
            // A false from fn ends the whole walk, not just this element; the list loaders use it
            // to stop at the first entry without an id.
            if (!fn(*it)) return;
        }
        return;
    }
    // With a single value there is nothing left to stop, so the result is dropped.
    fn(m);
}

// Counts by the same view as walk: null is 0 and a single value is 1. Callers that index by
// position therefore still touch a lone value, and raise the type error there, instead of passing
// over it as an empty list.
size_t elementCount(CParamValue m) {
    if (m.is_null()) return 0;
    if (m.is_array() || m.is_object()) return m.size();
    return 1;
}

// Callers pass the size of the whole fixed array as count, not the length of the name, and get the
// text by value so it can be used directly as a field argument.
std::string nameText(const char* bytes, uint32_t count) {
    std::string out;
    CBaseStoreParam::bytesToText(bytes, count, out);
    return out;
}

}  // namespace

// Streams the list without building a document. Keys are written by hand in byte order, as in
// storeText, so a new field belongs at its sorted place and not at the end.
void CStoreBasicParam::StoreInputBind(CParamJsonWriter& w, const CBasicData& d) {
    const std::vector<SInputBindInfo>& binds = d.getInputBinds();
    // storeText has already written the key, so a value must follow even for an empty list.
    // LoadInputBind returns on null without setting any binds.
    if (binds.empty()) return w.null();
    w.beginArray();
    for (const SInputBindInfo& b : binds) {
        w.beginObject();
        w.field("bind_col", paramjson::copyOf(b.bind_col));
        w.field("bind_h", paramjson::copyOf(b.bind_h));
        w.field("bind_id", paramjson::copyOf(b.bind_id));
        w.field("bind_ih", paramjson::copyOf(b.bind_ih));
        w.field("bind_iw", paramjson::copyOf(b.bind_iw));
        w.field("bind_name", nameText(b.bind_name, sizeof(b.bind_name)));
        w.field("bind_row", paramjson::copyOf(b.bind_row));
        w.field("bind_w", paramjson::copyOf(b.bind_w));
        w.key("port_info_vector");
        // Unlike the outer list, a bind without ports gets an empty array, not null; loading walks
        // it zero times and ends with no ports either way.
        w.beginArray();
        for (const SInputBindPort& p : b.port_info_vector) {
            w.beginObject();
            w.field("bind_clip_id", paramjson::copyOf(p.bind_clip_id));
            w.field("bind_input_board_type", paramjson::copyOf(p.bind_input_board_type));
            w.field("bind_input_index", paramjson::copyOf(p.bind_input_index));
            w.field("bind_input_slot", paramjson::copyOf(p.bind_input_slot));
            w.field("bind_input_type", paramjson::copyOf(p.bind_input_type));
            w.field("bind_pos_height", paramjson::copyOf(p.bind_pos_height));
            w.field("bind_pos_width", paramjson::copyOf(p.bind_pos_width));
            w.field("bind_signal_height", paramjson::copyOf(p.bind_signal_height));
            w.field("bind_signal_width", paramjson::copyOf(p.bind_signal_width));
            w.endObject();
        }
        w.endArray();
        w.endObject();
    }
    w.endArray();
}

// Collects the binds in a local vector and hands them over in one call, so the record's list is
// replaced as a whole and never extended.
void CStoreBasicParam::LoadInputBind(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    std::vector<SInputBindInfo> binds;
    walk(m, [&](CParamValue e) {
        // An element without an id ends the list: of three elements whose second lacks bind_id,
        // only the first is kept. The binds gathered up to then are still set below.
        if (e["bind_id"].is_null()) return false;
        SInputBindInfo b;
        b.bind_id = num<uint8_t>(e["bind_id"]);
        paramjson::fromByteText(e["bind_name"], b.bind_name, sizeof(b.bind_name));
        b.bind_w = num<uint32_t>(e["bind_w"]);
        b.bind_h = num<uint32_t>(e["bind_h"]);
        b.bind_iw = num<uint32_t>(e["bind_iw"]);
        b.bind_ih = num<uint32_t>(e["bind_ih"]);
        b.bind_row = num<uint16_t>(e["bind_row"]);
        b.bind_col = num<uint16_t>(e["bind_col"]);
        // The inner walk accepts the same shapes as the outer one, and a missing port list is null
        // and adds nothing. Its callback returns true throughout, so no port cuts the list short.
        walk(e["port_info_vector"], [&](CParamValue po) {
            SInputBindPort p;
            p.bind_input_slot = num<uint16_t>(po["bind_input_slot"]);
            p.bind_input_board_type = num<uint8_t>(po["bind_input_board_type"]);
            p.bind_input_type = num<uint8_t>(po["bind_input_type"]);
            p.bind_input_index = num<uint8_t>(po["bind_input_index"]);
            p.bind_clip_id = num<uint8_t>(po["bind_clip_id"]);
            p.bind_pos_width = num<uint32_t>(po["bind_pos_width"]);
            p.bind_pos_height = num<uint32_t>(po["bind_pos_height"]);
            p.bind_signal_width = num<uint32_t>(po["bind_signal_width"]);
            p.bind_signal_height = num<uint32_t>(po["bind_signal_height"]);
            b.port_info_vector.push_back(p);
            return true;
        });
        // The bind is moved only after its ports were added; b is not read again in this round,
        // and the next element starts with a new one.
        binds.push_back(std::move(b));
        return true;
    });
    d.setInputBinds(binds);
    logging::debug("LoadInputBind");
}

// Follows the pattern of StoreInputBind: null for no groups, otherwise an array of objects whose
// keys are in sorted order, each with its own array of ports.
void CStoreBasicParam::StoreInputGroup(CParamJsonWriter& w, const CBasicData& d) {
    const std::vector<SInputGroupInfo>& groups = d.getInputGroups();
    if (groups.empty()) return w.null();
    w.beginArray();
    for (const SInputGroupInfo& g : groups) {
        w.beginObject();
        w.field("group_id", paramjson::copyOf(g.group_id));
        w.field("group_name", nameText(g.group_name, sizeof(g.group_name)));
        w.key("port_info_vector");
        w.beginArray();
        for (const SInputGroupPort& p : g.port_info_vector) {
            w.beginObject();
            w.field("group_input_board_type", paramjson::copyOf(p.group_input_board_type));
            w.field("group_input_index", paramjson::copyOf(p.group_input_index));
            w.field("group_input_number", paramjson::copyOf(p.group_input_number));
            w.field("group_input_slot", paramjson::copyOf(p.group_input_slot));
            w.endObject();
        }
        w.endArray();
        w.endObject();
    }
    w.endArray();
}

void CStoreBasicParam::LoadInputGroup(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    std::vector<SInputGroupInfo> groups;
    walk(m, [&](CParamValue e) {
        // As with the binds, the first element without an id closes the list and those after it
        // are not read.
        if (e["group_id"].is_null()) return false;
        SInputGroupInfo g;
        g.group_id = num<uint8_t>(e["group_id"]);
        paramjson::fromByteText(e["group_name"], g.group_name, sizeof(g.group_name));
        walk(e["port_info_vector"], [&](CParamValue po) {
            SInputGroupPort p;
            p.group_input_slot = num<uint16_t>(po["group_input_slot"]);
            p.group_input_board_type = num<uint8_t>(po["group_input_board_type"]);
            p.group_input_number = num<uint8_t>(po["group_input_number"]);
            p.group_input_index = num<uint8_t>(po["group_input_index"]);
            g.port_info_vector.push_back(p);
            return true;
        });
        groups.push_back(std::move(g));
        return true;
    });
    // Reached even when the first element had no id; the record then gets an empty list. Only a
    // null family leaves the groups alone.
    d.setInputGroups(groups);
    logging::debug("LoadInputGroup");
}

void CStoreBasicParam::StoreIpcListData(CParamJsonWriter& w, const CBasicData& d) {
    const CIpcListData& list = d.getIpcList();
    const std::vector<SIpcInfo> infos = list.getIpcInfos();
    // The last id is kept too, so that ids handed out never repeat after a
    // reload; a list with neither records nor a used id stays null.
    if (infos.empty() && list.getLastId() == 1) return w.null();
    w.beginObject();
    w.key("IpcInfoVector");
    w.beginArray();
    for (const SIpcInfo& info : infos) {
        w.beginObject();
        w.field("IpcInfoAddMethod", paramjson::copyOf(info.IpcInfoAddMethod));
        w.field("IpcInfoBrand", paramjson::copyOf(info.IpcInfoBrand));
        w.field("IpcInfoID", paramjson::copyOf(info.IpcInfoID));
        w.field("IpcInfoName", nameText(info.IpcInfoName, sizeof(info.IpcInfoName)));
        w.field("IpcInfoType", paramjson::copyOf(info.IpcInfoType));
        w.field("IpcInfoUrl", nameText(info.IpcInfoUrl, sizeof(info.IpcInfoUrl)));
        w.endObject();
    }
    w.endArray();
    // Sorts after IpcInfoVector, so it is written last although the loader reads it before the
    // records.
    w.field("IpcListInfoLastID", list.getLastId());
    w.endObject();
}

// Works on the record's own list, not on a local copy. A type error midway leaves that list half
// filled, which is why the record handed in should be a staging one that the caller can throw
// away.
void CStoreBasicParam::LoadIpcListData(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    const CParamValue vec = m["IpcInfoVector"];
    // A family of the wrong shape is logged and passed over without an exception: the list keeps
    // what it held and the remaining families are still loaded.
    if (!vec.is_array()) {
        logging::error("ipc vector is not array!\n");
        return;
    }
    CIpcListData& list = d.getIpcList();
    // Comes after the shape check, so a rejected family clears nothing, and before the last id and
    // the records are put in.
    list.clear();
    if (!m["IpcListInfoLastID"].is_null()) list.setLastId(num<uint16_t>(m["IpcListInfoLastID"]));
    for (const CParamValue e : vec) {
        SIpcInfo info;
        // A null element is not skipped: it adds a record with the values a new SIpcInfo starts
        // with, so addIpcInfo runs once for each array element.
        if (!e.is_null()) {
            info.IpcInfoID = num<uint16_t>(e["IpcInfoID"]);
            paramjson::fromByteText(e["IpcInfoName"], info.IpcInfoName, sizeof(info.IpcInfoName));
            info.IpcInfoType = num<uint8_t>(e["IpcInfoType"]);
            paramjson::fromByteText(e["IpcInfoUrl"], info.IpcInfoUrl, sizeof(info.IpcInfoUrl));
            info.IpcInfoBrand = num<uint8_t>(e["IpcInfoBrand"]);
            info.IpcInfoAddMethod = num<uint8_t>(e["IpcInfoAddMethod"]);
        }
        list.addIpcInfo(info);
    }
    logging::debug("LoadIpcListData");
}

// Writes at most five entries, the same bound the loader applies. With no entries the
// inputHotBackupInfo key is not created at all, and the loader finds null there.
void CStoreBasicParam::StoreInputHotBackup(json& m, const CBasicData& d) {
    const auto [enable, entries] = d.getInputHotBackupInfo();
    m["inputHotBackupEnable"] = enable;
    const size_t n = std::min<size_t>(entries.size(), 5);
    for (size_t i = 0; i < n; ++i) {
        const SInputHotBackupInfo& e = entries[i];
        json o;
        // Declared after o, so it is destroyed first and still finds the value alive if an
        // assignment below throws.
        const CJsonRelease oGoes(o);
        o["ihbInfo_backupId"] = paramjson::copyOf(e.ihbInfo_backupId);
        o["ihbInfo_enable"] = paramjson::copyOf(e.ihbInfo_enable);
        o["ihbInfo_mv_slot"] = paramjson::copyOf(e.master.boardSlot);
        o["ihbInfo_mv_boardType"] = paramjson::copyOf(e.master.boardType);
        o["ihbInfo_mv_boardIdx"] = paramjson::copyOf(e.master.boardIdx);
        o["ihbInfo_mv_videoType"] = paramjson::copyOf(e.master.videoType);
        o["ihbInfo_mv_videoIdx"] = paramjson::copyOf(e.master.videoIdx);
        o["ihbInfo_bv_slot"] = paramjson::copyOf(e.backup.boardSlot);
        o["ihbInfo_bv_boardType"] = paramjson::copyOf(e.backup.boardType);
        o["ihbInfo_bv_boardIdx"] = paramjson::copyOf(e.backup.boardIdx);
        o["ihbInfo_bv_videoType"] = paramjson::copyOf(e.backup.videoType);
        o["ihbInfo_bv_videoIdx"] = paramjson::copyOf(e.backup.videoIdx);
        // The first push_back turns the null made by the key lookup into an array. Moving o avoids
        // copying the object and leaves it null.
        m["inputHotBackupInfo"].push_back(std::move(o));
    }
}

void CStoreBasicParam::LoadInputHotBackup(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    // The global switch is independent of the entries: it is applied even when the list is absent,
    // and left alone when its own key is.
    if (!m["inputHotBackupEnable"].is_null()) d.setInputHotBackupGlobalEnable(num<uint8_t>(m["inputHotBackupEnable"]));
    const CParamValue list = m["inputHotBackupInfo"];
    if (!list.is_null()) {
        // Entries past the fifth are ignored without a message: a list of eight is read as its
        // first five.
        const size_t n = std::min<size_t>(elementCount(list), 5);
        // Working values carry over between entries: a key an entry lacks
        // keeps the previous entry's value.
        uint8_t id = 0, enable = 0;
        // Declared outside the loop so that values survive from one entry to the next. If entry 0
        // has ihbInfo_enable 1 and entry 1 has no such key, entry 1 is stored with 1. The id
        // carries over too, so an entry without one is applied to the id of the entry before it.
        SVideoId master, backup;
        // Takes the target type from the field itself, so the number is converted to the width of
        // the variable passed in. isEnum chooses enumNum for the board and video types and num for
        // the rest.
        auto read = [](CParamValue e, const char* key, auto& field, bool isEnum) {
            const CParamValue v = e[key];
            if (v.is_null()) return;
            using T = std::remove_reference_t<decltype(field)>;
            field = isEnum ? enumNum<T>(v) : num<T>(v);
        };
        for (size_t i = 0; i < n; ++i) {
            const CParamValue e = list[i];  // an object or a single value raises type error 305
            read(e, "ihbInfo_backupId", id, false);
            read(e, "ihbInfo_enable", enable, false);
            read(e, "ihbInfo_mv_slot", master.boardSlot, false);
            read(e, "ihbInfo_mv_boardType", master.boardType, true);
            read(e, "ihbInfo_mv_boardIdx", master.boardIdx, false);
            read(e, "ihbInfo_mv_videoType", master.videoType, true);
            read(e, "ihbInfo_mv_videoIdx", master.videoIdx, false);
            read(e, "ihbInfo_bv_slot", backup.boardSlot, false);
            read(e, "ihbInfo_bv_boardType", backup.boardType, true);
            read(e, "ihbInfo_bv_boardIdx", backup.boardIdx, false);
            read(e, "ihbInfo_bv_videoType", backup.videoType, true);
            read(e, "ihbInfo_bv_videoIdx", backup.videoIdx, false);
            d.setInputHotBackupEnable(id, enable);
            // Byte 0 is the id, byte 1 the enable flag, and the master video id fills the bytes
            // from 2 on: id 3 enabled starts with 3, 1. The backup video id is passed separately.
            uint8_t first8[8] = {id, enable};
            // Copies the id in its memory layout, so SVideoId must be trivially copyable and at
            // most 6 bytes long; a larger one would run past first8.
            std::memcpy(first8 + 2, &master, sizeof(master));
            d.setInputHotBackupVideos(id, first8, backup);
        }
    }
    logging::debug("LoadInputHotBackup");
}

// The position in the array is the group's number: no index is written, and LoadNetPortGroups
// counts the elements again. Leaving out a group would shift those after it.
void CStoreBasicParam::StoreNetPortGroups(json& m, const CBasicData& d) {
    SNetportGroupInfo groups;
    // Gives the struct defined contents before getNetportGroups fills it, as everything in it is
    // written out below.
    CBasicData::initNetportGroups(groups);
    d.getNetportGroups(groups);
    m["netportGroupInfo_enable"] = paramjson::copyOf(groups.netportGroupInfo_enable);
    // Made an array from the start, so that the key would hold an empty array and not null if
    // nothing were added.
    json arr = json::array();
    const CJsonRelease arrGoes(arr);
    for (const SNetportGroup& g : groups.groups) {
        json o;
        const CJsonRelease oGoes(o);
        o["netportGroupInfo_bright"] = paramjson::copyOf(g.netportGroupInfo_bright);
        o["netportGroupInfo_name"] = nameText(g.netportGroupInfo_name, sizeof(g.netportGroupInfo_name));
        // The content is raw bytes, not a name, but uses the same byte-text form; the cast only
        // adapts the pointer type.
        o["netportGroupInfo_content"] = nameText(reinterpret_cast<const char*>(g.netportGroupInfo_content),
                                                 sizeof(g.netportGroupInfo_content));
        arr.push_back(std::move(o));
    }
    m["netportGroupInfo"] = std::move(arr);
}

// Sets groups one at a time by position, so groups beyond the end of a shorter list keep what the
// record already held.
void CStoreBasicParam::LoadNetPortGroups(CParamValue m, CBasicData& d) {
    if (m.is_null()) return;
    if (!m["netportGroupInfo_enable"].is_null()) d.setNetportGroupEnable(num<uint8_t>(m["netportGroupInfo_enable"]));
    const CParamValue list = m["netportGroupInfo"];
    if (!list.is_null()) {
        // Not capped, unlike the hot backup list. For an object or a single value the count is at
        // least 1 unless the object is empty, and indexing it then raises the type error.
        const size_t n = elementCount(list);
        for (size_t i = 0; i < n; ++i) {
            const CParamValue e = list[i];
            SNetportGroup g;
            g.netportGroupInfo_bright = num<uint16_t>(e["netportGroupInfo_bright"]);
            paramjson::fromByteText(e["netportGroupInfo_name"], g.netportGroupInfo_name,
                                    sizeof(g.netportGroupInfo_name));
            paramjson::fromByteText(e["netportGroupInfo_content"], g.netportGroupInfo_content,
                                    sizeof(g.netportGroupInfo_content));
            // Clamped before narrowing: a plain cast would turn position 65536 into 0 and
            // overwrite the first group, while the clamp passes 65535 for it and for each later
            // one.
            d.setNetportGroup(static_cast<uint16_t>(std::min<size_t>(i, 0xFFFF)), g);
        }
    }
    logging::debug("LoadNetPortGroups");
}
