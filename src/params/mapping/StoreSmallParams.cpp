/*
 * Converts small parts of the device state to JSON and back, one class per document. A store
 * replaces doc with a new object and fills it from the model or from constants. The preview-board
 * and security loads read into locals inside a try block, where a JSON error ends the load with
 * false, and call the model's setters after it. The profile load just compares values. Loads index
 * a non-const json, whose operator[] inserts null for a missing key, so a load can add null
 * members to the caller's doc.
 */
#include "params/mapping/StoreSmallParams.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/SecurityInfo.h"
#include "params/json/ParamJson.h"
#include "util/JsonTeardown.h"
#include "util/JsonObject.h"

using paramjson::json;
using paramjson::num;

void CStorePreviewBoardParam::storeParam(json& doc) {
    CPreviewBoardSimulator* board = m_tree.getPreviewBoard(true);
    if (board == nullptr) return;
    jsonteardown::replace(doc, json::object());
    // Taken after the replace above, which discards the old content; a reference taken earlier
    // would dangle.
    json& info = doc["previewBoardInfo"];
    info["echoEnable"] = board->getEchoEnable();
    info["webPlayEnable"] = board->getWebPlayEnable();
    for (const CVideoOutputPortSimulator* port : board->getOutputPorts()) {
        // Both values are packed integers, taken apart by shift and mask. A display value of
        // 0x0005040300020100 gives mode 0, type 1, slot 2, board type 3, video type 4 and video
        // index 5; a preset value of 0x00030201 gives load flag 1, group 2 and preset 3. The top
        // byte of each is not stored.
        const uint64_t display = port->getDisplayInfo();
        const uint32_t preset = port->getPreviewPresetInfo();
        json e;
        // Declared after e and so destroyed before it, while e still exists.
        const CJsonRelease eGoes(e);
        e["portIdx"] = port->getPortIndex();
        e["displayMode"] = display & 0xFF;
        e["displayType"] = (display >> 8) & 0xFF;
        e["single_video_slot"] = (display >> 16) & 0xFFFF;
        e["single_video_boardType"] = (display >> 32) & 0xFF;
        e["single_video_videoType"] = (display >> 40) & 0xFF;
        e["single_video_videoIndex"] = (display >> 48) & 0xFF;
        e["pvw_is_load_preset"] = preset & 0xFF;
        e["pvw_group_index"] = (preset >> 8) & 0xFF;
        e["pvw_load_preset_id"] = (preset >> 16) & 0xFF;
        // The first push_back turns the null member into an array. A board without ports never
        // gets here, so the key is then absent, which the load accepts as no ports.
        info["portInfo"].push_back(std::move(e));
    }
}

// Works in two phases: the try block fills locals, and the setters run once it has ended. A wrong
// type in the last port thus leaves the switches and the earlier ports unchanged.
bool CStorePreviewBoardParam::loadParam(json& doc) {
    if (doc.is_null()) return false;
    CPreviewBoardSimulator* board = m_tree.getPreviewBoard(true);
    if (board == nullptr) return false;
    struct PortValues {
        uint8_t portIdx;
        SVideoOutputDisplayInfo display;
        SPreviewPresetInfo preset;
    };
    uint8_t echo = 0, webPlay = 0;
    std::vector<PortValues> ports;
    try {
        json& info = doc["previewBoardInfo"];
        if (info.is_null()) return false;
        echo = num<uint8_t>(info["echoEnable"]);
        webPlay = num<uint8_t>(info["webPlayEnable"]);
        json& list = info["portInfo"];
        // Null means no ports and is accepted. Any other non-array, such as a string, is thrown as
        // a type error, so that it shares the log line and the false result of the catch below.
        if (!list.is_null() && !list.is_array()) {
            throw json::type_error::create(302, "type must be array, but is " + std::string(list.type_name()), &list);
        }
        if (list.is_array()) {
            for (json& e : list) {
                PortValues v{};
                v.portIdx = num<uint8_t>(e["portIdx"]);
                v.display.displayMode = num<uint8_t>(e["displayMode"]);
                v.display.displayType = num<uint8_t>(e["displayType"]);
                v.display.slot = num<uint16_t>(e["single_video_slot"]);
                v.display.boardType = paramjson::enumNum<uint8_t>(e["single_video_boardType"]);
                v.display.videoType = num<uint8_t>(e["single_video_videoType"]);
                v.display.videoIdx = num<uint8_t>(e["single_video_videoIndex"]);
                v.preset.loadPreset = num<uint8_t>(e["pvw_is_load_preset"]);
                v.preset.groupIndex = num<uint8_t>(e["pvw_group_index"]);
                v.preset.presetId = num<uint8_t>(e["pvw_load_preset_id"]);
                ports.push_back(v);
            }
        }
    } catch (const json::exception& e) {
        logging::error("load preview board param failed: {}", e.what());
        return false;
    }
    board->setEchoEnable(echo);
    board->setWebPlayEnable(webPlay);
    for (const PortValues& v : ports) {
        CVideoOutputPortSimulator* port = board->findOutputPort(v.portIdx);
        // An entry for a port this board lacks is skipped, and the load still returns true. If two
        // entries name the same port, the later one is applied last.
        if (port == nullptr) continue;
        port->setDisplayInfo(v.display);
        port->setPreviewPresetInfo(v.preset);
    }
    logging::info("load preview board param");
    return true;
}

// Nothing is read from the device: the three values are constants, and the first access to
// "profile" creates the object that the next two fill.
void CStoreProfile::storeParam(json& doc) {
    jsonteardown::replace(doc, json::object());
    doc["profile"]["processorType"] = kProcessorType;
    doc["profile"]["fileType"] = "paramFile";
    doc["profile"]["version"] = "1.0";
}

bool CStoreProfile::loadParam(json& doc) {
    try {
        // Tested before operator[], which would turn a null doc into an object.
        if (doc.is_null()) return false;
        json& profile = doc["profile"];
        if (profile.is_null()) return false;
        const uint8_t type = num<uint8_t>(profile["processorType"]);
        const std::string fileType = paramjson::text(profile["fileType"]);
        // The version that storeParam writes is not compared, so a profile with another version,
        // or none, passes.
        return type == kProcessorType && fileType == "paramFile";
    } catch (const json::exception& e) {
        logging::error("profile check failed: {}", e.what());
        return false;
    }
}

void CStoreSecuityParam::storeParam(json& doc) {
    const SSecurityInfo& security = m_security;
    char serial[32] = {};
    security.getSerialNumber(serial);
    const SCustomProductType custom = security.getCustomProductType();
    jsonteardown::replace(doc, json::object());
    std::string text;
    // The full 32 bytes are converted, not a string up to its first zero; the name below is
    // likewise passed with its array size.
    bytesToText(serial, sizeof(serial), text);
    doc["securityInfo"]["serial_num"]["serial_num"] = text;
    // Reuses text, so the serial number must already have been copied into doc.
    bytesToText(custom.name, sizeof(custom.name), text);
    doc["securityInfo"]["csutomproducttype"]["csutomproducttypeo_enable"] = paramjson::copyOf(custom.enable);
    doc["securityInfo"]["csutomproducttype"]["csutomproducttype_name"] = text;
}

bool CStoreSecuityParam::loadParam(json& doc) {
    if (doc.is_null()) return false;
    // An empty optional means the document gave no value, and the matching setter is then not
    // called, so the record keeps what it has. A present but empty text still counts as a value.
    std::optional<std::string> serialText, nameText;
    std::optional<uint8_t> enable;
    // These two decide nothing but the debug lines at the end.
    bool serialObject = false, customObject = false;
    try {
        json& info = doc["securityInfo"];
        if (info.is_null()) return false;
        json& serial = info["serial_num"];
        if (!serial.is_null()) {
            serialObject = true;
            if (!serial["serial_num"].is_null()) serialText = paramjson::text(serial["serial_num"]);
        }
        json& custom = info["csutomproducttype"];
        if (!custom.is_null()) {
            customObject = true;
            if (!custom["csutomproducttypeo_enable"].is_null()) {
                enable = num<uint8_t>(custom["csutomproducttypeo_enable"]);
            }
            if (!custom["csutomproducttype_name"].is_null()) nameText = paramjson::text(custom["csutomproducttype_name"]);
        }
    } catch (const json::exception& e) {
        logging::error("load security param failed: {}", e.what());
        return false;
    }
    SSecurityInfo& security = m_security;
    if (serialText) {
        // Has the same 32-byte size as the store's buffer; its size is passed on so that
        // textToBytes knows the limit.
        char serial[32] = {};
        textToBytes(serial, sizeof(serial), *serialText);
        security.setSerialNumber(serial);
    }
    if (serialObject) logging::debug("LoadSerialNumInfo");
    if (enable) security.setCustomProductTypeEnable(*enable);
    if (nameText) {
        SCustomProductType block;
        textToBytes(block.name, sizeof(block.name), *nameText);
        security.setCustomProductTypeName(block);
    }
    if (customObject) logging::debug("LoadCustomProductTypeInfo");
    logging::info("LoadSecurityData");
    // Also reached when securityInfo held none of the three values; nothing has been changed then.
    return true;
}
