/*
 * Turns one output board into a JSON document and back. Storing looks the board up as a video
 * board, then as an LED board, and writes a header plus one element per port or netport. Loading
 * works in two phases: the load helpers turn the elements into staged structs inside a try block,
 * and a second pass copies the staged values to the ports found by element index. A value of the
 * wrong type throws during the first phase, so no port has been touched by then. CJsonRelease
 * guards free half-built JSON values if building one fails.
 */
#include "params/mapping/StoreOutputBoardParam.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "params/json/ParamJson.h"
#include "util/JsonTeardown.h"
#include "util/JsonObject.h"

using paramjson::enumNum;
using paramjson::json;
using paramjson::num;

namespace {

// Bytes one receiving card takes in the layout table. It turns a card count into a byte count for
// the text conversion: 3 cards give 30 bytes.
constexpr size_t kCardBytes = 10;

json storeArea(const SOutputPortArea& a) {
    json area;
    CJsonRelease areaGoes(area);
    area["netportArea_x"] = paramjson::copyOf(a.x);
    area["netportArea_y"] = paramjson::copyOf(a.y);
    area["netportArea_width"] = paramjson::copyOf(a.width);
    area["netportArea_height"] = paramjson::copyOf(a.height);
    // Without this call the guard would empty the value on the way out and the caller would get no
    // area.
    areaGoes.keep();  // returned whole
    return area;
}

// The area record of an element; the trailing byte is not in the file.
SOutputPortArea loadArea(const json& element) {
    // Starts from the struct's own defaults, so the trailing byte keeps its default. The four
    // numbers are read even when the element has no area; missing ones come out as 0, and the port
    // then gets an area of zeros.
    SOutputPortArea area;
    const json& v = paramjson::member(element, "netportArea");
    area.x = num<uint32_t>(paramjson::member(v, "netportArea_x"));
    area.y = num<uint32_t>(paramjson::member(v, "netportArea_y"));
    area.width = num<uint32_t>(paramjson::member(v, "netportArea_width"));
    area.height = num<uint32_t>(paramjson::member(v, "netportArea_height"));
    if (!v.is_null()) logging::debug("LoadOutputBoardPortArea");
    return area;
}

// A null board and a board of another class both fail the cast and give an empty list, so the
// caller can loop without a check of its own. The entries themselves may be null.
std::vector<COutputPortSimulator*> videoOutputPorts(CSubBoardSimulator* board) {
    auto* b = dynamic_cast<COutputBoardSimulator*>(board);
    return b != nullptr ? b->getPorts() : std::vector<COutputPortSimulator*>{};
}

// Values of one video port, held until the whole file has been read. The defaults stand for keys
// the file lacks.
struct SStagedVideoPort {
    uint8_t videoType = 0;
    uint16_t bright = 0;
    SOutputPortArea area;
};

// The same for one netport. portId is not applied: it is compared with the live netport to decide
// whether the rest may be.
struct SStagedNetport {
    uint16_t portId = 0;
    SOutputPortArea area;
    uint8_t backup = 0;
    SRcvCardLayout layout;
};

// Throws the library's type error on a value of the wrong type, which loadParam catches. Nothing
// here touches the board.
SStagedVideoPort loadVideoElement(const json& e) {
    SStagedVideoPort p;
    const json& type = paramjson::member(e, "videoType");
    // Without the key the type stays 0, and loadParam then applies the element only to a port
    // whose type is 0.
    if (!type.is_null()) {
        p.videoType = enumNum<uint8_t>(type);
        logging::debug("LoadVobVideoType");
    }
    const json& bc = paramjson::member(e, "videoBrightColor");
    if (!bc.is_null()) {
        p.bright = num<uint16_t>(paramjson::member(bc, "videoBC_bright"));
        logging::debug("LoadVobVideoColorBright");
    }
    p.area = loadArea(e);
    return p;
}

SStagedNetport loadNetportElement(const json& e) {
    SStagedNetport p;
    // When the key is missing portId stays 0, and the netport at this position is changed only if
    // it accepts 0 as its id.
    const json& port = paramjson::member(e, "port");
    if (!port.is_null()) {
        num<uint16_t>(paramjson::member(port, "port_fobIdx"));  // read for its type, not used
        p.portId = num<uint16_t>(paramjson::member(port, "port_portIdx"));
        logging::debug("LoadOutputBoardPortIdx");
    }
    p.area = loadArea(e);
    const json& backup = paramjson::member(e, "netportBackup");
    if (!backup.is_null()) {
        p.backup = num<uint8_t>(backup);
        logging::debug("LoadOutputBoardPortBackup");
    }
    const json& layout = paramjson::member(e, "netportComplexLayout");
    if (!layout.is_null()) {
        // Read before the connection text, because the count decides how many bytes of that text
        // are converted. It is staged as the file gives it; only the conversion below is limited.
        p.layout.count = num<uint16_t>(paramjson::member(layout, "netportComplexLayout_rcvCardCnt"));
        const json& connection = paramjson::member(layout, "netportComplexLayout_connection");
        if (!connection.is_null()) {
            // Caps the conversion at kRcvCardEntries cards, whatever count the file claims. A
            // count of 3 asks for 30 bytes; a count above the cap asks for kRcvCardEntries * 10.
            const size_t cards = std::min<size_t>(p.layout.count, CNetportSimulator::kRcvCardEntries);
            CBaseStoreParam::textToBytes(p.layout.cards, static_cast<uint32_t>(cards * kCardBytes),
                                         paramjson::text(connection));
        }
        logging::debug("LoadOutputBoardPortComplexLayout");
    }
    return p;
}

}  // namespace

void CStoreOutputBoardParam::storeParam(json& doc) {
    const CDeviceSimulator& tree = m_tree;
    // In any state: a board pulled out keeps its values in the model, the
    // ones the hosts were shown, and its file holds them for its return.
    CSubBoardSimulator* videoBoard = tree.getVideoOutputBoard(m_slot, m_boardType, false);
    CSubBoardSimulator* ledBoard = tree.getNetportBoardSimulator(m_slot, m_boardType, false);
    // Comes before the first change to doc, which is what leaves it untouched for an unknown
    // board.
    if (videoBoard == nullptr && ledBoard == nullptr) return;
    jsonteardown::replace(doc, json::object());
    json& info = doc["outputBoardInfo"];
    // The video lookup wins: if both lookups find a board, just the video ports are written.
    if (videoBoard != nullptr) {
        info["boardHeader"]["boardSlot"] = m_slot;
        info["boardHeader"]["boardType"] = m_boardType;
        for (const COutputPortSimulator* port : videoOutputPorts(videoBoard)) {
            if (port == nullptr) continue;
            json e;
            // Never told to keep: once e has been moved into the list it is null, so the guard has
            // work only when an exception cuts the element short.
            const CJsonRelease eGoes(e);
            e["videoType"] = port->getPortType();
            e["videoBrightColor"]["videoBC_bright"] = port->getBright();
            e["netportArea"] = storeArea(port->getArea());
            // The first push_back turns the missing entry into an array. A board without ports
            // therefore gets no videoInfo key, and a load of that file finds no array and changes
            // nothing.
            info["videoInfo"].push_back(std::move(e));
        }
        return;
    }
    // ledBoard only proved that the board exists; the netport list is read through this class. If
    // this lookup fails, doc is left with a null outputBoardInfo, which loadParam rejects.
    const COutputBoardSimulator* board = tree.getOutputBoardSimulator(m_slot, m_boardType, false);
    if (board == nullptr) {
        logging::error("can't find video output board slot={}, boardType={}", m_slot, m_boardType);
        return;
    }
    info["boardHeader"]["boardSlot"] = m_slot;
    info["boardHeader"]["boardType"] = m_boardType;
    for (const CNetportSimulator* netport : board->getNetportList()) {
        if (netport == nullptr) continue;
        json e;
        const CJsonRelease eGoes(e);
        e["port"]["port_fobIdx"] = netport->getFobIndex();
        e["port"]["port_portIdx"] = netport->getPortId();
        e["netportArea"] = storeArea(netport->getArea());
        e["netportBackup"] = netport->getBackup();
        // A copy, so the count and the card bytes written below belong together.
        const SRcvCardLayout layout = netport->getLayout();
        std::string text;
        // The whole table is written, not just the cards in use; the count beside it tells the
        // reader how much of it to take.
        bytesToText(layout.cards, sizeof(layout.cards), text);
        e["netportComplexLayout"]["netportComplexLayout_rcvCardCnt"] = paramjson::copyOf(layout.count);
        e["netportComplexLayout"]["netportComplexLayout_connection"] = std::move(text);
        info["portInfo"].push_back(std::move(e));
    }
}

bool CStoreOutputBoardParam::loadParam(json& doc) {
    if (doc.is_null()) return false;
    const CDeviceSimulator& tree = m_tree;
    // Starts from the constructor's address; either half is replaced when the header names it.
    // Both are declared outside the try block so that the error message can show the address
    // reached so far.
    uint16_t slot = m_slot;
    uint8_t boardType = m_boardType;
    bool isVideoBoard = false;
    bool isLedBoard = false;
    std::vector<SStagedVideoPort> videoPorts;
    std::vector<SStagedNetport> netports;
    try {
        const json& info = paramjson::member(doc, "outputBoardInfo");
        if (info.is_null()) return false;
        const json& header = paramjson::member(info, "boardHeader");
        if (header.is_null()) {
            logging::error("can't load output board param: the file has no board header");
            return false;
        }
        if (!paramjson::member(header, "boardSlot").is_null()) slot = num<uint16_t>(paramjson::member(header, "boardSlot"));
        if (!paramjson::member(header, "boardType").is_null()) boardType = enumNum<uint8_t>(paramjson::member(header, "boardType"));
        logging::debug("LoadOutputBoardHeader");
        // A model without boards holds neither.
        isVideoBoard = tree.getVideoOutputBoard(slot, boardType, false) != nullptr;
        // At most one of the two flags is set, so just one of the two lists is read and applied.
        isLedBoard = !isVideoBoard && tree.getNetportBoardSimulator(slot, boardType, false) != nullptr;
        if (isVideoBoard) {
            const json& list = paramjson::member(info, "videoInfo");
            if (list.is_array()) {
                for (const json& e : list) videoPorts.push_back(loadVideoElement(e));
            } else {
                // Without an array there is nothing to apply. The flag is dropped to skip the
                // second phase, but the load still counts as successful.
                isVideoBoard = false;
            }
        } else if (isLedBoard) {
            const json& list = paramjson::member(info, "portInfo");
            if (list.is_array()) {
                for (const json& e : list) netports.push_back(loadNetportElement(e));
            } else {
                isLedBoard = false;
            }
        } else {
            // An unknown board is logged, not failed: both flags are false, so the function falls
            // through and returns true.
            logging::error("load output board set unknow slot={}, boardType={}!", slot, boardType);
        }
    } catch (const json::exception& e) {
        logging::error("load output board param failed, slot={}, boardType={}: {}", slot, boardType, e.what());
        return false;
    }
    // Every value had its type: apply.
    if (isVideoBoard) {
        // The lookup before parsing accepted a board in any state; this one asks with true and may
        // find none. The file was still good, so this is a warning and the result stays true.
        if (tree.getVideoOutputBoard(slot, boardType, true) == nullptr) {
            logging::warn("can't find video board param  in device! slot={}, boardType={}", slot, boardType);
        } else {
            // Ports are addressed by one byte. Without the limit element 256 would wrap to index 0
            // and overwrite the first port.
            for (size_t i = 0; i < videoPorts.size() && i <= 0xFF; ++i) {
                COutputPortSimulator* port = tree.getVideoOutputPort(slot, boardType, static_cast<uint8_t>(i), true);
                // An element written for another port type is passed over, and that port keeps its
                // brightness and area.
                if (port == nullptr || port->getPortType() != videoPorts[i].videoType) continue;
                port->setBright(videoPorts[i].bright);
                port->setArea(videoPorts[i].area);
            }
            logging::debug("LoadVobVideoInfo");
        }
    } else if (isLedBoard) {
        if (tree.getNetportBoardSimulator(slot, boardType, true) == nullptr) {
            logging::warn("can't find netport or fiber board param  in device! slot={}, boardType={}", slot, boardType);
        } else {
            for (size_t i = 0; i < netports.size(); ++i) {
                const SStagedNetport& p = netports[i];
                // Elements past index 255 get no lookup, since the cast would wrap them onto low
                // netports. They take the null path below and are logged one by one.
                CNetportSimulator* netport =
                    i <= 0xFF ? tree.getNetportSimulator(slot, boardType, static_cast<uint8_t>(i), true) : nullptr;
                // Position finds the netport and the stored id must confirm it; on a mismatch the
                // netport keeps all its values.
                if (netport == nullptr || !netport->isPortId(p.portId)) {
                    logging::warn("can't find netport  port param ! slot={}, boardType={}, videoIdx={}", slot, boardType,
                                 i);
                    continue;
                }
                netport->setArea(p.area);
                netport->setBackup(p.backup);
                netport->setComplexLayout(p.layout.count, p.layout.cards, sizeof(p.layout.cards));
            }
            logging::debug("LoadOutputBoardInfo");
        }
    }
    return true;
}
