/*
 * Converts the settings of one input board between the live simulator objects and a JSON document.
 * Storing looks the board up, then writes a header, one entry per port in the board's port order
 * and, for IP boards, the joint list. Loading has two stages: the document is first parsed into
 * staged video sources and optional IP settings, and the live ports are written only once the
 * whole parse has succeeded. A JSON exception while staging therefore ends the load with the
 * ports' video sources unchanged. The store and load helpers are paired by key names and integer
 * widths, so a field changed in one needs the same change in its partner.
 */
#include "params/mapping/StoreInputBoardParam.h"

#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "params/json/ParamJson.h"
#include "params/mapping/StoreOutputGroupJson.h"
#include "util/JsonTeardown.h"
#include "util/JsonObject.h"

using paramjson::enumNum;
using paramjson::json;
using paramjson::num;
using ogjson::byteText;

namespace {

// Decodes byte text into count bytes of zeros (absent: all zero).
template <typename T, size_t N>
void decodeInto(T (&dst)[N], const json& v) {
    // The memset below takes N as a byte count, which equals the array size only for one-byte
    // elements; a uint16_t[4] would have 4 of its 8 bytes cleared.
    static_assert(sizeof(T) == 1, "byte arrays only");
    std::memset(dst, 0, N);
    paramjson::fromByteText(v, dst, N);
}

// Builds one videoInfo entry from a source snapshot. Each sub-object written here is read back by
// the loadVideo function listed for its key in loadParam; the entry holds no port number, so its
// place in the array is what ties it to a port.
json storeVideo(uint8_t videoType, const CVideoSource& src) {
    json e;
    // Guards the half-built entry if something below throws. It is not const, unlike the guards
    // further down, because keep() must be called on it before the return.
    CJsonRelease eGoes(e);
    e["videoType"] = videoType;

    // Zero-filled so that a short name is padded: 5 bytes of name are followed by 59 zeros. A name
    // of 64 bytes or more fills the buffer and leaves no terminator, which is why the full size is
    // passed on and loadVideoName bounds its length search.
    char name[64] = {};
    const std::string n = src.getName();
    std::memcpy(name, n.data(), std::min(n.size(), sizeof(name)));
    e["videoname"]["videoName_name"] = byteText(name, sizeof(name));

    const SEdidInfo edid = src.getEdid();
    // This reference is finished with before the next key is added to e, and the same holds for
    // the sub-objects below. Keep that order, since adding a key can invalidate references if the
    // object type stores its members contiguously.
    json& ed = e["videoEDID"];
    ed["videoEDID_freq"] = paramjson::copyOf(edid.OGEDIDInfo_freq);
    ed["videoEDID_width"] = paramjson::copyOf(edid.OGEDIDInfo_width);
    ed["videoEDID_height"] = paramjson::copyOf(edid.OGEDIDInfo_height);
    ed["videoEDID_flag"] = paramjson::copyOf(edid.OGEDIDInfo_flag);
    ed["videoEDID_data"] = byteText(edid.OGEDIDInfo_data, sizeof(edid.OGEDIDInfo_data));

    // One JSON object gathers three separate parts of the source: the brightness, the colour
    // temperature block and the picture adjustment. Here videoBC_flag is the enable of the colour
    // temperature, not of the whole group.
    const SVideoColorTemperature ct = src.getColorTemperature();
    const SVideoPictureAdjust pa = src.getPictureAdjust();
    json& bc = e["videoBrightColor"];
    bc["videoBC_bright"] = src.getBright();
    bc["videoBC_flag"] = paramjson::copyOf(ct.enable);
    bc["videoBC_colorTemp"] = paramjson::copyOf(ct.temperature);
    bc["videoBC_r"] = paramjson::copyOf(ct.red);
    bc["videoBC_g"] = paramjson::copyOf(ct.green);
    bc["videoBC_b"] = paramjson::copyOf(ct.blue);
    bc["videoBC_hue"] = paramjson::copyOf(pa.hue);
    bc["videoBC_saturation"] = paramjson::copyOf(pa.saturation);
    bc["videoBC_brightCompensation"] = paramjson::copyOf(pa.brightCompensation);
    bc["videoBC_contrast"] = paramjson::copyOf(pa.contrast);

    // One 32-bit value carries three settings, one per byte from the lowest up. For example
    // 0x00030201 is stored as balanceBst 1, balanceDe 2 and balanceCov 3; the top byte is not
    // written.
    const uint32_t balance = src.getBalance();
    json& ctl = e["videoControl"];
    ctl["videoControl_lowDelay"] = src.getLowDelay();
    ctl["videoControl_grayExtend"] = src.getGrayExtend();
    ctl["videoControl_balanceBst"] = balance & 0xFF;
    ctl["videoControl_balanceDe"] = (balance >> 8) & 0xFF;
    ctl["videoControl_balanceCov"] = (balance >> 16) & 0xFF;

    const SVideoClipBlock clip = src.getVideoClip();
    json& sc = e["videoSingleClip"];
    sc["videoSingleSwitch"] = paramjson::copyOf(clip.enable);
    sc["videoSCX"] = paramjson::copyOf(clip.x);
    sc["videoSCY"] = paramjson::copyOf(clip.y);
    sc["videoSCWidth"] = paramjson::copyOf(clip.width);
    sc["videoSCHeight"] = paramjson::copyOf(clip.height);
    sc["videoMCXPrecent"] = paramjson::copyOf(clip.xFraction);
    sc["videoMCYPrecent"] = paramjson::copyOf(clip.yFraction);
    sc["videoMCWidthPrecent"] = paramjson::copyOf(clip.widthFraction);
    sc["videoMCHeightPrecent"] = paramjson::copyOf(clip.heightFraction);

    const SVideoNetwork net = src.getNetwork();
    json& np = e["videoNetPort"];
    np["videoNPDHCP"] = paramjson::copyOf(net.dhcp);
    np["videoNPIP"] = byteText(net.ip, sizeof(net.ip));
    np["videoNPMask"] = byteText(net.mask, sizeof(net.mask));
    np["videoNPGateway"] = byteText(net.gateway, sizeof(net.gateway));
    np["videoNPWorkMode"] = paramjson::copyOf(net.workMode);

    std::vector<SVideoMosaicCell> cells;
    // One call yields both parts: the overall size as the return value and the cells through the
    // pointer.
    const SVideoMosaicSize size = src.getMosaic(&cells);
    json& mo = e["videoMosaic"];
    // Signed sizes and positions are written as unsigned 32-bit numbers, so -1 appears as
    // 4294967295. loadVideoMosaic reads uint32_t and casts back, which restores -1.
    mo["videoMosaicSizeWidth"] = static_cast<uint32_t>(size.width);
    mo["videoMosaicSizeHeight"] = static_cast<uint32_t>(size.height);
    mo["videoMosaicSizeRows"] = paramjson::copyOf(size.rows);
    mo["videoMosaicSizeCols"] = paramjson::copyOf(size.columns);
    // Starts as an explicit array so that a source without mosaic cells stores [] and not null.
    json arr = json::array();
    const CJsonRelease arrGoes(arr);
    for (const SVideoMosaicCell& c : cells) {
        json cell;
        const CJsonRelease cellGoes(cell);
        cell["videoMosaicVideoSlot"] = paramjson::copyOf(c.slot);
        cell["videoMosaicVideoBoardType"] = paramjson::copyOf(c.boardType);
        cell["videoMosaicVideoBoardIdx"] = paramjson::copyOf(c.boardIdx);
        cell["videoMosaicVideoVideoType"] = paramjson::copyOf(c.videoType);
        cell["videoMosaicVideoVideoIdx"] = paramjson::copyOf(c.videoIdx);
        cell["videoMosaicVideoPosX"] = static_cast<uint32_t>(c.x);
        cell["videoMosaicVideoPosY"] = static_cast<uint32_t>(c.y);
        cell["videoMosaicVideoWidth"] = static_cast<uint32_t>(c.width);
        cell["videoMosaicVideoHeight"] = static_cast<uint32_t>(c.height);
        arr.push_back(std::move(cell));
    }
    // After the move arr no longer owns the cells, so its guard has none of them left to release
    // when the function ends.
    mo["videoMosaicVideoArr"] = std::move(arr);
    eGoes.keep();  // returned whole
    return e;
}

// Takes the list by value, so the walk below runs on its own copy of the board's list.
json storeJointList(CIpcJointListData list) {
    json info;
    CJsonRelease infoGoes(info);
    // Both ids start at zero, so a getter that leaves its argument alone results in a stored 0 and
    // not an indeterminate number.
    uint16_t lastId = 0;
    uint16_t currentId = 0;
    list.getLastId(lastId);
    list.getCurrentUseId(currentId);
    info["vibIJCLI_lastId"] = lastId;
    info["vibIJCLI_currentUseId"] = currentId;
    json configs = json::array();
    const CJsonRelease configsGoes(configs);
    // Narrowed to the type of the loop index. Compared with a wider count above 65535, a 16-bit
    // index would wrap to 0 and the loop would not end.
    const auto count = static_cast<uint16_t>(list.getJointConfigCount());
    for (uint16_t i = 0; i < count; ++i) {
        SIpcJointConfig c;
        // A configuration that cannot be fetched is left out, so the stored array may be shorter
        // than the count.
        if (!list.getJointConfigByIdx(i, c)) continue;
        json cfg;
        const CJsonRelease cfgGoes(cfg);
        cfg["vibIJCLICA_configId"] = paramjson::copyOf(c.vibIJCLICA_configId);
        cfg["vibIJCLICA_configName"] = byteText(c.vibIJCLICA_configName, sizeof(c.vibIJCLICA_configName));
        // The count is stored as a field of its own and is not derived from the cell array below.
        // loadIpInfo likewise takes it as written, without comparing the two.
        cfg["vibIJCLICA_ipcCnt"] = paramjson::copyOf(c.vibIJCLICA_ipcCnt);
        cfg["vibIJCLICA_row"] = paramjson::copyOf(c.vibIJCLICA_row);
        cfg["vibIJCLICA_column"] = paramjson::copyOf(c.vibIJCLICA_column);
        cfg["vibIJCLICA_totalWidth"] = paramjson::copyOf(c.vibIJCLICA_totalWidth);
        cfg["vibIJCLICA_totalHeight"] = paramjson::copyOf(c.vibIJCLICA_totalHeight);
        json cells = json::array();
        const CJsonRelease cellsGoes(cells);
        for (const SIpcJointCell& cell : c.vibIJCLICA_ipcArr) {
            json jc;
            const CJsonRelease jcGoes(jc);
            jc["vibIJCLICA_locationId"] = paramjson::copyOf(cell.vibIJCLICA_locationId);
            jc["vibIJCLICAIA_ipcId"] = paramjson::copyOf(cell.vibIJCLICAIA_ipcId);
            jc["vibIJCLICAIA_x"] = paramjson::copyOf(cell.vibIJCLICAIA_x);
            jc["vibIJCLICAIA_y"] = paramjson::copyOf(cell.vibIJCLICAIA_y);
            jc["vibIJCLICAIA_width"] = paramjson::copyOf(cell.vibIJCLICAIA_width);
            jc["vibIJCLICAIA_height"] = paramjson::copyOf(cell.vibIJCLICAIA_height);
            cells.push_back(std::move(jc));
        }
        cfg["vibIJCLICA_ipcArr"] = std::move(cells);
        configs.push_back(std::move(cfg));
    }
    info["vibIJCLI_configArr"] = std::move(configs);
    // From here the caller owns the tree, so the guard must let go before the return.
    infoGoes.keep();  // returned whole
    return info;
}

// Reading steps: each applies one sub-object to the staged video source.
void loadVideoName(const json& v, CVideoSource& src) {
    char name[64];
    decodeInto(name, paramjson::member(v, "videoName_name"));
    // The search stops at 64 because a full-length name has no terminator. With "CAM" followed by
    // zeros the view is 3 characters long; with 64 non-zero bytes it is all 64.
    src.setName(std::string_view(name, strnlen(name, sizeof(name))));
    logging::debug("LoadVibVideoName");
}

void loadVideoEdid(const json& v, CVideoSource& src) {
    SEdidInfo edid;
    edid.OGEDIDInfo_freq = num<uint16_t>(paramjson::member(v, "videoEDID_freq"));
    edid.OGEDIDInfo_width = num<uint16_t>(paramjson::member(v, "videoEDID_width"));
    edid.OGEDIDInfo_height = num<uint16_t>(paramjson::member(v, "videoEDID_height"));
    edid.OGEDIDInfo_flag = num<uint16_t>(paramjson::member(v, "videoEDID_flag"));
    decodeInto(edid.OGEDIDInfo_data, paramjson::member(v, "videoEDID_data"));
    src.setEdid(edid);
    logging::debug("LoadVibVideoEDID");
}

// Applies the group through separate setters, with the colour temperature fields handed over
// together as one block. Hue and brightness compensation are read as signed 16-bit values, so
// offsets below zero keep their sign; the other numbers are unsigned.
void loadVideoColorBright(const json& v, CVideoSource& src) {
    src.setBright(num<uint16_t>(paramjson::member(v, "videoBC_bright")));
    SVideoColorTemperature ct;
    ct.enable = num<uint8_t>(paramjson::member(v, "videoBC_flag"));
    ct.temperature = num<uint16_t>(paramjson::member(v, "videoBC_colorTemp"));
    ct.red = num<uint16_t>(paramjson::member(v, "videoBC_r"));
    ct.green = num<uint16_t>(paramjson::member(v, "videoBC_g"));
    ct.blue = num<uint16_t>(paramjson::member(v, "videoBC_b"));
    src.restoreColorTemperature(ct);
    src.setContrast(num<uint16_t>(paramjson::member(v, "videoBC_contrast")));
    src.setHue(num<int16_t>(paramjson::member(v, "videoBC_hue")));
    src.setSaturation(num<uint16_t>(paramjson::member(v, "videoBC_saturation")));
    src.setBrightCompensation(num<int16_t>(paramjson::member(v, "videoBC_brightCompensation")));
    logging::debug("LoadVibVideoColorBright");
}

void loadVideoControl(const json& v, CVideoSource& src) {
    src.setLowDelay(num<uint8_t>(paramjson::member(v, "videoControl_lowDelay")));
    src.setGrayExtend(num<uint8_t>(paramjson::member(v, "videoControl_grayExtend")));
    // The arguments follow the byte order in which storeVideo splits the balance: lowest byte
    // first, then the second, then the third.
    src.setBalance(num<uint8_t>(paramjson::member(v, "videoControl_balanceBst")),
                   num<uint8_t>(paramjson::member(v, "videoControl_balanceDe")),
                   num<uint8_t>(paramjson::member(v, "videoControl_balanceCov")));
    logging::debug("LoadVibVideoControl");
}

// The switch and the rectangle are applied independently. The switch takes effect whenever it is
// present, while the rectangle needs all eight of its values: with videoSingleSwitch 1 but no
// videoMCHeightPrecent, the switch is set and the staged source keeps the rectangle it already
// had.
void loadVideoClip(const json& v, CVideoSource& src) {
    const json& enable = paramjson::member(v, "videoSingleSwitch");
    if (!enable.is_null()) src.setVideoClipEnable(num<uint8_t>(enable));
    static const char* const kRect[] = {"videoSCX",        "videoSCY",        "videoSCWidth",
                                        "videoSCHeight",   "videoMCXPrecent", "videoMCYPrecent",
                                        "videoMCWidthPrecent", "videoMCHeightPrecent"};
    // All eight keys are checked before the first is read, so a partial rectangle is never mixed
    // with default values.
    for (const char* key : kRect) {
        if (paramjson::member(v, key).is_null()) return;
    }
    SVideoClipBlock block;
    block.x = num<uint16_t>(paramjson::member(v, "videoSCX"));
    block.y = num<uint16_t>(paramjson::member(v, "videoSCY"));
    block.width = num<uint16_t>(paramjson::member(v, "videoSCWidth"));
    block.height = num<uint16_t>(paramjson::member(v, "videoSCHeight"));
    block.xFraction = paramjson::real(paramjson::member(v, "videoMCXPrecent"));
    block.yFraction = paramjson::real(paramjson::member(v, "videoMCYPrecent"));
    block.widthFraction = paramjson::real(paramjson::member(v, "videoMCWidthPrecent"));
    block.heightFraction = paramjson::real(paramjson::member(v, "videoMCHeightPrecent"));
    src.setVideoClip(block, true);
    logging::debug("LoadVibVideoClip");
}

void loadVideoNetwork(const json& v, CVideoSource& src) {
    SVideoNetwork net;
    net.dhcp = num<uint8_t>(paramjson::member(v, "videoNPDHCP"));
    decodeInto(net.ip, paramjson::member(v, "videoNPIP"));
    decodeInto(net.mask, paramjson::member(v, "videoNPMask"));
    decodeInto(net.gateway, paramjson::member(v, "videoNPGateway"));
    net.workMode = num<uint8_t>(paramjson::member(v, "videoNPWorkMode"));
    src.setNetwork(net);
    logging::debug("LoadVibPortNetWork");
}

// Reads the grid size and the cells, then sets both in a single call. That call is made even when
// the cell array is missing, in which case the cell list passed is empty.
void loadVideoMosaic(const json& v, CVideoSource& src) {
    SVideoMosaicSize size;
    size.width = static_cast<int32_t>(num<uint32_t>(paramjson::member(v, "videoMosaicSizeWidth")));
    size.height = static_cast<int32_t>(num<uint32_t>(paramjson::member(v, "videoMosaicSizeHeight")));
    size.rows = num<uint16_t>(paramjson::member(v, "videoMosaicSizeRows"));
    size.columns = num<uint16_t>(paramjson::member(v, "videoMosaicSizeCols"));
    std::vector<SVideoMosaicCell> cells;
    const json& arr = paramjson::member(v, "videoMosaicVideoArr");
    if (!arr.is_null()) {
        // A key a cell lacks keeps the previous cell's value.
        SVideoMosaicCell cell;
        // With a first entry of slot 3 at x 0 and a second that gives only videoMosaicVideoPosX
        // 1920, the second cell is slot 3 at x 1920. This works because cell is declared outside
        // the loop and copied into the list on each pass; moving it inside would lose the
        // carry-over.
        for (const json& e : paramjson::arrayOf(arr)) {
            // Returns before writing when the key is missing, which leaves the field as the
            // previous entry set it. The number type is deduced from the field itself, so changing
            // a field's type in the cell struct also changes how it is parsed.
            auto take = [&e](const char* key, auto& field, bool isEnum = false) {
                const json& x = paramjson::member(e, key);
                if (x.is_null()) return;
                using T = std::remove_reference_t<decltype(field)>;
                field = isEnum ? enumNum<T>(x) : num<T>(x);
            };
            take("videoMosaicVideoSlot", cell.slot);
            take("videoMosaicVideoBoardType", cell.boardType, true);
            take("videoMosaicVideoBoardIdx", cell.boardIdx);
            take("videoMosaicVideoVideoType", cell.videoType, true);
            take("videoMosaicVideoVideoIdx", cell.videoIdx);
            // The geometry goes through unsigned temporaries to match the stored form. They are
            // seeded from the cell first; otherwise a missing key would write an unset value back
            // over the one carried from the previous entry.
            uint32_t x = static_cast<uint32_t>(cell.x), y = static_cast<uint32_t>(cell.y);
            uint32_t w = static_cast<uint32_t>(cell.width), h = static_cast<uint32_t>(cell.height);
            take("videoMosaicVideoPosX", x);
            take("videoMosaicVideoPosY", y);
            take("videoMosaicVideoWidth", w);
            take("videoMosaicVideoHeight", h);
            cell.x = static_cast<int32_t>(x);
            cell.y = static_cast<int32_t>(y);
            cell.width = static_cast<int32_t>(w);
            cell.height = static_cast<int32_t>(h);
            cells.push_back(cell);
        }
    }
    src.setMosaic(size, cells);
    logging::debug("LoadVibMosaic");
}

// The staged settings of an IP input board.
struct SStagedIpInfo {
    uint8_t decodeMethod = 0;
    CIpcJointListData joints;
};

// Parses into a local object and does not touch the board. Without the list info the result holds
// the decode method and a default joint list; with a configuration value that is not an array, it
// holds a cleared list with only the last id set. In both cases the caller still applies the
// result, so the board's former list is replaced.
SStagedIpInfo loadIpInfo(const json& v) {
    SStagedIpInfo ip;
    ip.decodeMethod = num<uint8_t>(paramjson::member(v, "vibNetPortDecodeMethod"));
    const json& info = paramjson::member(v, "vibIpcJointConfigListInfo");
    if (info.is_null()) return ip;
    ip.joints.clear();
    ip.joints.setLastId(num<uint16_t>(paramjson::member(info, "vibIJCLI_lastId")));
    const json& configs = paramjson::member(info, "vibIJCLI_configArr");
    if (!configs.is_array()) {
        logging::error("ipc config vector is not array!\n");
        return ip;
    }
    // Bounded to 16 bits like the loop in storeJointList, so that the index cannot wrap below the
    // limit.
    const auto count = static_cast<uint16_t>(configs.size());
    for (uint16_t i = 0; i < count; ++i) {
        const json& e = configs[i];
        SIpcJointConfig c;
        c.vibIJCLICA_configId = num<uint16_t>(paramjson::member(e, "vibIJCLICA_configId"));
        decodeInto(c.vibIJCLICA_configName, paramjson::member(e, "vibIJCLICA_configName"));
        c.vibIJCLICA_ipcCnt = num<uint8_t>(paramjson::member(e, "vibIJCLICA_ipcCnt"));
        c.vibIJCLICA_row = num<uint16_t>(paramjson::member(e, "vibIJCLICA_row"));
        c.vibIJCLICA_column = num<uint16_t>(paramjson::member(e, "vibIJCLICA_column"));
        c.vibIJCLICA_totalWidth = num<uint32_t>(paramjson::member(e, "vibIJCLICA_totalWidth"));
        c.vibIJCLICA_totalHeight = num<uint32_t>(paramjson::member(e, "vibIJCLICA_totalHeight"));
        const json& cells = paramjson::member(e, "vibIJCLICA_ipcArr");
        // A configuration without a cell array is still accepted and simply gets no cells.
        if (cells.is_array()) {
            for (const json& jc : cells) {
                SIpcJointCell cell;
                cell.vibIJCLICA_locationId = num<uint16_t>(paramjson::member(jc, "vibIJCLICA_locationId"));
                cell.vibIJCLICAIA_ipcId = num<uint16_t>(paramjson::member(jc, "vibIJCLICAIA_ipcId"));
                cell.vibIJCLICAIA_x = num<uint32_t>(paramjson::member(jc, "vibIJCLICAIA_x"));
                cell.vibIJCLICAIA_y = num<uint32_t>(paramjson::member(jc, "vibIJCLICAIA_y"));
                cell.vibIJCLICAIA_width = num<uint32_t>(paramjson::member(jc, "vibIJCLICAIA_width"));
                cell.vibIJCLICAIA_height = num<uint32_t>(paramjson::member(jc, "vibIJCLICAIA_height"));
                c.vibIJCLICA_ipcArr.push_back(cell);
            }
        }
        // A second configuration with an id already listed would leave a
        // head-only entry behind: the first one stands.
        SIpcJointConfig existing;
        // The lookup serves as an existence test; what it puts into existing is not used. For ids
        // 1, 2, 1 the third configuration is dropped with a warning and the rest of the list still
        // loads.
        if (ip.joints.getJointConfigById(c.vibIJCLICA_configId, existing)) {
            logging::warn("ipc joint config {} listed twice, the first one kept", c.vibIJCLICA_configId);
            continue;
        }
        // Adding comes first because the update addresses the entry by its id. Judging by the note
        // above, the add alone gives a head-only entry, and the update supplies the rest, so both
        // calls are needed.
        ip.joints.addJointConfig(c);
        ip.joints.updateJointConfig(c.vibIJCLICA_configId, c);
    }
    // The id in use is set after the loop, when the configurations it may refer to are already in
    // the list.
    ip.joints.setCurrentUseId(num<uint16_t>(paramjson::member(info, "vibIJCLI_currentUseId")));
    return ip;
}

}  // namespace

// Writes the board named by the member slot and type into doc. If that board is not found the
// error is logged and doc keeps its former content, because the lookup comes before the
// replacement.
void CStoreInputBoardParam::storeParam(json& doc) {
    const CDeviceSimulator& tree = m_tree;
    CInputBoardSimulator* board = tree.getInputBoardSimulator(m_slot, m_boardType, false);
    if (board == nullptr) {
        logging::error("can't save input board param, slot={}, board={}", m_slot, m_boardType);
        return;
    }
    jsonteardown::replace(doc, json::object());
    json& info = doc["videoInputBoardInfo"];
    info["boardHeader"]["boardSlot"] = m_slot;
    info["boardHeader"]["boardType"] = m_boardType;
    // The port order fixes the order of the entries, and loadParam depends on it. The videoInfo
    // array comes into being with the first push, so a board without ports leaves the key out, and
    // loadParam refuses such a document.
    for (const CInputPortSimulator* port : board->getInputPorts()) {
        // A copy is taken so that the fields of one entry are all read from the same snapshot of
        // the source.
        const CVideoSource copy = *port->getVideoSource();
        info["videoInfo"].push_back(storeVideo(port->getVideoType(), copy));
    }
    // The key is present for every board type: it stays null for boards that are not IP input
    // boards, and loadParam skips a null here.
    info["vibIpBoardInfo"] = nullptr;
    board = tree.getInputBoardSimulator(m_slot, m_boardType, false);
    if (board != nullptr && isIpInputBoardType(board->getBoardType())) {
        json& ip = info["vibIpBoardInfo"];
        ip["vibNetPortDecodeMethod"] = board->getNetPortDecodeMethod();
        ip["vibIpcJointConfigListInfo"] = storeJointList(board->getIpcJointList());
    } else {
        logging::debug("can't save ip input board param, slot={}, board={}", m_slot, m_boardType);
    }
}

// Returns false, with no port's source written, when the document, its board info or header is
// missing, the board is not in the device, the video list is empty or not an array, or a JSON
// exception is thrown. It returns true once the apply stage is reached, even if some entries found
// no port.
bool CStoreInputBoardParam::loadParam(json& doc) {
    if (doc.is_null()) return false;
    const CDeviceSimulator& tree = m_tree;
    // Local copies, so a header that names another slot or type redirects this load without
    // changing the members.
    uint16_t slot = m_slot;
    uint8_t boardType = m_boardType;
    // Holding the source by pointer lets the vector grow without copying sources. The type is kept
    // beside it because the apply step needs it to decide about the signal info.
    struct SStagedVideo {
        uint8_t videoType;
        std::unique_ptr<CVideoSource> source;
    };
    std::vector<SStagedVideo> videos;
    // Stays empty when the document has no IP section, and the board's decode method and joint
    // list are then left alone.
    std::optional<SStagedIpInfo> ip;
    // Reading and converting values takes place inside this block, so that a wrongly typed value
    // is caught before the apply stage. Code that changes live ports must stay after it.
    try {
        const json& info = paramjson::member(doc, "videoInputBoardInfo");
        if (info.is_null()) return false;
        const json& header = paramjson::member(info, "boardHeader");
        if (header.is_null()) {
            logging::error("can't load input board param");
            return false;
        }
        // Each header field falls back on its own: a header with only boardSlot 3 selects slot 3
        // with the member's board type.
        if (!paramjson::member(header, "boardSlot").is_null()) slot = num<uint16_t>(paramjson::member(header, "boardSlot"));
        if (!paramjson::member(header, "boardType").is_null()) boardType = enumNum<uint8_t>(paramjson::member(header, "boardType"));
        logging::debug("LoadVibHeader");
        // Rejects an unknown board before the entries are parsed. The pointer is only tested here;
        // the apply stage looks the board up again.
        if (tree.getInputBoardSimulator(slot, boardType, true) == nullptr) {
            logging::warn("{}: can't find input board in device, slot={}, boardType={}", "loadParam", slot, boardType);
            return false;
        }
        const json& list = paramjson::member(info, "videoInfo");
        if (!list.is_array() || list.empty()) {
            logging::error("load input board param faild, slot={}, boardType={}", slot, boardType);
            return false;
        }
        // The limit is tested before an entry is parsed, so 256 entries with indexes 0 to 255 are
        // staged. Later ones are ignored without failing the load.
        for (const json& e : list) {
            // Video indexes count in 8 bits: a longer list names no more ports.
            if (videos.size() > 0xFF) break;
            const auto videoType = enumNum<uint8_t>(paramjson::member(e, "videoType"));
            auto source = std::make_unique<CVideoSource>(videoType);
            // Maps each sub-object key to its reading step. The steps run in table order, whatever
            // the order in the document. A missing sub-object skips its step, so the staged source
            // keeps the values it was constructed with, and those go to the port when the whole
            // source is assigned, in place of the port's former settings.
            const struct {
                const char* key;
                void (*step)(const json&, CVideoSource&);
            } steps[] = {{"videoname", loadVideoName},         {"videoEDID", loadVideoEdid},
                         {"videoBrightColor", loadVideoColorBright}, {"videoControl", loadVideoControl},
                         {"videoSingleClip", loadVideoClip},   {"videoNetPort", loadVideoNetwork},
                         {"videoMosaic", loadVideoMosaic}};
            for (const auto& s : steps) {
                const json& sub = paramjson::member(e, s.key);
                if (!sub.is_null()) s.step(sub, *source);
            }
            videos.push_back({videoType, std::move(source)});
        }
        const json& ipInfo = paramjson::member(info, "vibIpBoardInfo");
        if (!ipInfo.is_null()) ip = loadIpInfo(ipInfo);
    } catch (const json::exception& e) {
        logging::error("load input board param failed, slot={}, boardType={}: {}", slot, boardType, e.what());
        return false;
    }
    // Every value had its type: apply. The entries name no port: the n-th
    // is the n-th port in the board's own order, the order they were
    // written in (the main board's inputs are videos 4 and 5, not 0 and 1).
    CInputBoardSimulator* board = tree.getInputBoardSimulator(slot, boardType, true);
    // A board that cannot be found gives an empty port list, so each staged entry ends in the
    // warning below and no null pointer is used.
    const std::vector<CInputPortSimulator*> ports =
        board != nullptr ? board->getInputPorts() : std::vector<CInputPortSimulator*>();
    // Pairs entries and ports by position. With three entries and two ports the third entry is
    // logged and skipped; with fewer entries than ports the remaining ports keep their settings.
    for (size_t i = 0; i < videos.size(); ++i) {
        CInputPortSimulator* port = i < ports.size() ? ports[i] : nullptr;
        if (port == nullptr) {
            logging::warn("{}: can't find input port in device, slot={}, boardType={}, videoIdx={}", "loadParam", slot,
                         boardType, i);
            continue;
        }
        CVideoSource* live = port->getVideoSource();
        // The mask drops the lowest bit, so the test holds for types 0x40 and 0x41. The signal
        // info is not part of the document, so for these types the live value is copied into the
        // staged source first; the assignment on the next line would otherwise overwrite it.
        if ((videos[i].videoType & 0xFE) == 0x40) videos[i].source->signalInfo(live->getSignalInfo());
        *live = *videos[i].source;
    }
    if (ip) {
        CInputBoardSimulator* board = tree.getInputBoardSimulator(slot, boardType, true);
        // The board's actual type decides, not the document: an IP section loaded for a board of
        // another type has no effect.
        if (board != nullptr && isIpInputBoardType(board->getBoardType())) {
            board->setNetPortDecodeMethod(ip->decodeMethod);
            // Replaces the list as a whole and does not merge, so configurations the document does
            // not name are gone afterwards.
            board->getIpcJointList() = ip->joints;
        }
    }
    return true;
}
