// Output-group file: layers and the three split-line families.

#include "platform/Log.h"

#include "model/output_group/OutputGroupLayers.h"
#include "model/output_group/OutputGroupPorts.h"
#include "params/mapping/StoreOutputGroupJson.h"
#include "util/JsonTeardown.h"

namespace ogjson {

// An empty group gives null, not an empty array, and LoadOGLayerInfo answers null by clearing the
// layers, so "no layers" survives the round trip.
json SaveOGLayerInfo(const COutputGroupLayers& g) {
    json family;  // null when the group has no layers
    CJsonRelease familyGoes(family);
    for (const SOGLayerInfo& l : g.getOGLayers()) family.push_back(layerToJson(l));
    familyGoes.keep();  // returned whole
    return family;
}

// Shared by the split-line families, which differ only in the prefix of their keys. The suffixes,
// "_vLIneCnt" with its odd capital included, must match what the loaders look up.
json SaveOGSplitLine(const SOGSplitLine& line, const char* prefix) {
    const std::string p = prefix;
    json j = json::object();
    CJsonRelease jGoes(j);
    j[p + "_bshow"] = line.show;
    j[p + "_hLineCnt"] = line.horizontalCount;
    j[p + "_vLIneCnt"] = line.verticalCount;
    // The full position table is stored regardless of the line count.
    j[p + "_hPosition"] = byteText(line.horizontal, sizeof(line.horizontal));
    j[p + "_vPosition"] = byteText(line.vertical, sizeof(line.vertical));
    jGoes.keep();  // returned whole
    return j;
}

json SaveOGCustomLayerSplitLines(const COutputGroupLayers& g) {
    json family;
    CJsonRelease familyGoes(family);
    for (const SOGCustomLayerSplitLine& c : g.getCustomLayerSplitLines()) {
        json j = SaveOGSplitLine(c.line, "OGCustomLayerSplitLine");
        const CJsonRelease jGoes(j);
        // The id sits beside the line's own keys in one flat object, where the loader expects it.
        j["OGCustomLayerSplitLine_id"] = c.id;
        family.push_back(std::move(j));
    }
    familyGoes.keep();  // returned whole
    return family;
}

void LoadOGLayerInfo(const json& family, COutputGroupLayers& g) {
    if (!family.is_array()) {
        g.clearOGLayers();
        return;
    }
    for (const json& e : family) {
        SOGLayerInfo layer;
        // layerFromJson sets only the members whose keys are present, so a layer without a
        // resource key must start out as "no resource".
        layer.resoureID = kLayerNoResource;
        layerFromJson(e, layer);
        g.setOGLayer(layer.layerId, layer, true);
    }
    logging::debug("LoadOGLayerInfo");
}

void LoadOGSplitLine(const json& family, COutputGroupPorts& g) {
    if (family.is_null()) return;
    g.setSplitLineEnable(num<uint8_t>(family, "OGSplitLine_bshow"));
    // Zero-filled because the text may hold fewer bytes than the table; the remainder then stays
    // 0.
    uint8_t h[64] = {};
    fromByteText(member(family, "OGSplitLine_hPosition"), h, sizeof(h));
    // The second argument picks the direction: 0 for horizontal lines, 1 for vertical ones.
    g.setSplitLinePos(num<uint8_t>(family, "OGSplitLine_hLineCnt"), 0, h, sizeof(h));
    uint8_t v[64] = {};
    fromByteText(member(family, "OGSplitLine_vPosition"), v, sizeof(v));
    g.setSplitLinePos(num<uint8_t>(family, "OGSplitLine_vLIneCnt"), 1, v, sizeof(v));
    logging::debug("LoadOGSplitLine");
}

void LoadOGCustomLayerSplitLines(const json& family, COutputGroupLayers& g) {
    if (!family.is_array()) return;
    for (const json& e : family) {
        // An element without an id ends the whole loop, so later elements are not read.
        if (!has(e, "OGCustomLayerSplitLine_id")) break;
        const uint8_t id = num<uint8_t>(e, "OGCustomLayerSplitLine_id");
        // A refused id skips just this element; the loop goes on with the next.
        if (!g.addCustomLayerSplitLine(id)) continue;
        // Looked up first because num would read a missing key as 0 and switch the line off.
        if (has(e, "OGCustomLayerSplitLine_bshow")) {
            g.setCustomLayerSplitLineEnable(id, num<uint8_t>(e, "OGCustomLayerSplitLine_bshow"));
        }
        uint8_t h[64] = {};
        fromByteText(member(e, "OGCustomLayerSplitLine_hPosition"), h, sizeof(h));
        g.setCustomLayerSplitLinePos(id, num<uint8_t>(e, "OGCustomLayerSplitLine_hLineCnt"), 0, h, sizeof(h));
        uint8_t v[64] = {};
        fromByteText(member(e, "OGCustomLayerSplitLine_vPosition"), v, sizeof(v));
        g.setCustomLayerSplitLinePos(id, num<uint8_t>(e, "OGCustomLayerSplitLine_vLIneCnt"), 1, v, sizeof(v));
    }
    logging::info("LoadOGCustomLayerSplitLines");
}

}  // namespace ogjson
