// Preset-scene file: the header and the output-group part of every scene.

#include "params/StorePresetSceneParam.h"

#include <spdlog/spdlog.h>

#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/StoreOutputGroupJson.h"

using paramjson::json;
using namespace ogjson;

namespace {

// Its key names are the ones LoadPresetSceneInfoHeader looks up: a key renamed on one side alone
// is no longer read back.
json SavePresetSceneInfoHeader(const SPresetSceneInfo& scene) {
    const PresetSceneName name = scene.getName();
    json j = json::object();
    j["presetSceneHeader_id"] = scene.getId();
    j["presetScene_version"] = scene.getVersion();
    // Only the kFlagResourceNull bit is written; other bits in the flags are dropped from the
    // file.
    j["presetSceneHeader_resourceNullFlag"] = scene.getFlags() & SPresetSceneInfo::kFlagResourceNull;
    // Written as the unsigned bit pattern: a colour of -1 becomes 4294967295, which the load casts
    // back to -1.
    j["presetScene_AttributeColor"] = static_cast<uint32_t>(scene.getAttributeColor());
    j["presetScene_loadColorAndBright"] = scene.getLoadColorAndBright();
    j["presetScene_name"] = byteText(name.data(), name.size());
    return j;
}

json SavePresetSceneOGBrightColor(const SPresetSceneOGInfo& og) {
    const SOGColorTemperature ct = og.colorTemp;
    const SOGPictureAdjust pa = og.pictureAdjust;
    json j = json::object();
    // Only the low 16 bits are stored: 0x00020064 is written as 100. The high half is not in the
    // file, which is why the load leaves it alone.
    j["OGBC_bright"] = static_cast<uint16_t>(og.bright & 0xFFFF);
    j["OGBC_flag"] = ct.flags;
    j["OGBC_colorTemp"] = paramjson::copyOf(ct.temperature);
    j["OGBC_r"] = paramjson::copyOf(ct.redGain);
    j["OGBC_g"] = paramjson::copyOf(ct.greenGain);
    j["OGBC_b"] = paramjson::copyOf(ct.blueGain);
    j["OGBC_hue"] = paramjson::copyOf(pa.hue);
    j["OGBC_saturation"] = paramjson::copyOf(pa.saturation);
    j["OGBC_brightCompensation"] = paramjson::copyOf(pa.brightCompensation);
    j["OGBC_contrast"] = paramjson::copyOf(pa.contrast);
    return j;
}

json SavePresetSceneOGInfo(const SPresetSceneOGInfo& og) {
    json j = json::object();
    // push_back turns a null value into an array, so a scene without layers keeps null here, and
    // the load, which wants an array, gives it no layers.
    j["OGLayerInfo"] = nullptr;
    for (const SOGLayerInfo& l : og.layers) j["OGLayerInfo"].push_back(layerToJson(l));
    j["OGBrightColor"] = SavePresetSceneOGBrightColor(og);
    j["OGPrciseColor"] = preciseColorToJson(og.preciseColor);
    j["og_sync"] = syncToJson(og.vsync);
    j["og_imageInfo"] = imageToJson(og.backgroundImage);
    j["og_logo_info"] = logoToJson(og.logo);
    return j;
}

// A field that is present replaces the scene's own; an absent one keeps the value the scene
// already had. A null header changes nothing.
void LoadPresetSceneInfoHeader(const json& header, SPresetSceneInfo& scene) {
    if (header.is_null()) return;
    if (has(header, "presetSceneHeader_id")) scene.setId(num<uint16_t>(header, "presetSceneHeader_id"));
    if (has(header, "presetScene_version")) scene.setVersion(num<uint8_t>(header, "presetScene_version"));
    if (has(header, "presetSceneHeader_resourceNullFlag")) {
        // Bit 0 alone decides: 3 sets the flag, 2 clears it.
        scene.setResourceNull((num<uint8_t>(header, "presetSceneHeader_resourceNullFlag") & 1) != 0);
    } else {
        spdlog::info("PRESETSCENEHEADER_RESOURCE_NULL_FLAG load error");
    }
    if (has(header, "presetScene_AttributeColor")) {
        scene.setAttributeColor(static_cast<int32_t>(num<uint32_t>(header, "presetScene_AttributeColor")));
    } else {
        spdlog::info("PRESETSCENEHEADER_ATTRIBUTECOLOR load error");
    }
    if (has(header, "presetScene_loadColorAndBright")) {
        scene.setLoadColorAndBright(num<uint8_t>(header, "presetScene_loadColorAndBright"));
    }
    if (has(header, "presetScene_name")) {
        // Zeroed first, since setName is given all 64 bytes and no text length: bytes that
        // fromByteText leaves alone must not be stack garbage.
        char name[64] = {};
        fromByteText(member(header, "presetScene_name"), name, sizeof(name));
        scene.setName(name, sizeof(name));
    }
    spdlog::debug("LoadPresetSceneInfoHeader");
}

// Colour and picture values are changed in copies and written back together at the end, so keys
// missing from the file keep what og held. The brightness goes straight into og.
void LoadPresetSceneOGBrightColor(const json& v, SPresetSceneOGInfo& og) {
    if (v.is_null()) return;
    SOGColorTemperature ct = og.colorTemp;
    SOGPictureAdjust pa = og.pictureAdjust;
    // The file holds the low half only, so the high half of og.bright is kept: 0x00020000 with a
    // stored 100 gives 0x00020064.
    if (has(v, "OGBC_bright")) og.bright = (og.bright & 0xFFFF0000u) | num<uint16_t>(v, "OGBC_bright");
    if (has(v, "OGBC_flag")) ct.flags = num<uint8_t>(v, "OGBC_flag");
    if (has(v, "OGBC_colorTemp")) ct.temperature = num<uint16_t>(v, "OGBC_colorTemp");
    if (has(v, "OGBC_r")) ct.redGain = num<uint16_t>(v, "OGBC_r");
    if (has(v, "OGBC_g")) ct.greenGain = num<uint16_t>(v, "OGBC_g");
    if (has(v, "OGBC_b")) ct.blueGain = num<uint16_t>(v, "OGBC_b");
    // Read as 16 unsigned bits, then taken as signed: 65506 becomes -30.
    if (has(v, "OGBC_hue")) pa.hue = static_cast<int16_t>(num<uint16_t>(v, "OGBC_hue"));
    if (has(v, "OGBC_saturation")) pa.saturation = num<uint16_t>(v, "OGBC_saturation");
    if (has(v, "OGBC_brightCompensation")) {
        pa.brightCompensation = static_cast<int16_t>(num<uint16_t>(v, "OGBC_brightCompensation"));
    }
    if (has(v, "OGBC_contrast")) pa.contrast = num<uint16_t>(v, "OGBC_contrast");
    og.colorTemp = ct;
    og.pictureAdjust = pa;
    spdlog::debug("LoadPresetSceneOGBrightColor");
}

void LoadPresetSceneOGVSync(const json& v, SPresetSceneOGInfo& og) {
    if (v.is_null()) return;
    SOGVsyncInfo vsync = og.vsync;
    if (has(v, "og_sync_src")) vsync.mode = num<uint8_t>(v, "og_sync_src");
    if (has(v, "og_sync_frame_interval")) vsync.customFreq = flt(member(v, "og_sync_frame_interval"));
    if (has(v, "og_sync_phase")) vsync.phase = static_cast<int32_t>(num<uint32_t>(v, "og_sync_phase"));
    // Mode, frequency and phase are merged key by key, but the source is built anew and replaces
    // the old one whole, whichever of its keys are present.
    SOGVsyncSourceVideo source;
    source.boardSlot = num<uint16_t>(v, "og_sync_slot");
    source.boardType = enumNum<uint8_t>(v, "og_sync_board_type");
    source.boardIdx = num<uint8_t>(v, "og_sync_board_idx");
    source.videoType = enumNum<uint8_t>(v, "og_sync_video_type");
    source.videoIdx = num<uint8_t>(v, "og_sync_video_idx");
    vsync.source = source;
    og.vsync = vsync;
    spdlog::debug("LoadPresetSceneOGVSync");
}

// Fills a fresh og and hands it to the scene only at the end, so a scene whose section is null
// keeps the output-group part it was constructed with.
void LoadPresetSceneOGInfo(const json& v, SPresetSceneInfo& scene) {
    if (v.is_null()) return;
    SPresetSceneOGInfo og;
    const json& layers = member(v, "OGLayerInfo");
    if (layers.is_array()) {
        for (const json& e : layers) {
            SOGLayerInfo layer;
            layer.resoureID = kLayerNoResource;
            layer.layerCapacity = 1;
            layerFromJson(e, layer);
            og.layers.push_back(layer);
        }
        spdlog::debug("LoadPresetSceneOGLayerInfo");
    }
    LoadPresetSceneOGBrightColor(member(v, "OGBrightColor"), og);
    const json& precise = member(v, "OGPrciseColor");
    if (!precise.is_null()) {
        preciseColorFromJson(precise, og.preciseColor);
        spdlog::debug("LoadPresetSceneOGPreciseColor");
    }
    LoadPresetSceneOGVSync(member(v, "og_sync"), og);
    const json& image = member(v, "og_imageInfo");
    if (!image.is_null()) {
        SOGImageInfo record;
        // A record that fails to load is reset, so a half-read image does not reach the scene.
        if (!imageFromJson(image, record)) record = SOGImageInfo{};
        og.backgroundImage = record;
        spdlog::debug("LoadPresetSceneOGImageInfo");
    }
    const json& logo = member(v, "og_logo_info");
    if (!logo.is_null()) {
        SOGOsdInfo record;
        logoFromJson(logo, record);
        og.logo = record;
        spdlog::debug("LoadPresetSceneOGLogoInfo");
    }
    scene.setPresetSceneOGInfo(og);
    spdlog::debug("LoadPresetSceneOGInfo");
}

}  // namespace

void CStorePresetSceneParam::storeParam(json& doc) {
    getDeviceSimulator();
    COutputGroup* group = getDeviceSimulatorHelper()->getOutputGroup(m_groupIdx);
    if (group != nullptr) storeFrom(*group, doc);
}

// Appends to presetSceneInfo in the group's order and does not clear it first: storing twice into
// one doc would list each scene twice. With no scenes the key is not created.
void CStorePresetSceneParam::storeFrom(const COutputGroup& group, json& doc) const {
    for (const SPresetSceneInfo& scene : group.getPresetScenes()) {
        json element = json::object();
        element["presetSceneHeader"] = SavePresetSceneInfoHeader(scene);
        element["outputGroupInfo"] = SavePresetSceneOGInfo(scene.getPresetSceneOGInfo());
        doc["presetSceneInfo"].push_back(std::move(element));
    }
}

// All scenes are parsed into a local vector before the group is looked up, so a document that
// cannot be read returns false with the group's scenes as they were. Once setPresetScenes has run
// the result is true, whatever the later checks change.
bool CStorePresetSceneParam::loadParam(json& doc) {
    if (doc.is_null()) return false;
    std::vector<SPresetSceneInfo> scenes;
    try {
        const json& list = member(doc, "presetSceneInfo");
        if (!list.is_array()) return false;
        // Every element is read, however long the array.
        scenes.reserve(list.size());
        for (const json& e : list) {
            SPresetSceneInfo scene;
            LoadPresetSceneInfoHeader(member(e, "presetSceneHeader"), scene);
            LoadPresetSceneOGInfo(member(e, "outputGroupInfo"), scene);
            scenes.push_back(std::move(scene));
        }
    } catch (const json::exception& e) {
        // One unreadable element discards the whole list, scenes already parsed included.
        spdlog::error("{}: preset scenes of group {} not loaded: {}", "LoadPresetSceneInfo", m_groupIdx, e.what());
        return false;
    }
    getDeviceSimulator();
    COutputGroup* group = getDeviceSimulatorHelper()->getOutputGroup(m_groupIdx);
    if (group == nullptr) return false;
    group->setPresetScenes(scenes);
    group->validatePresetScenes();
    std::vector<uint16_t> changed;
    group->judgePresetScenesResourceCapacity(changed);
    std::vector<int32_t> libraryIds;
    // Without a usable id list the image references stay as loaded, since clearing against an
    // unreliable list could drop valid pictures. The remaps come before the clearing, which then
    // compares the remapped ids with libraryIds.
    if (trustedImageLibraryIds(libraryIds)) {
        group->remapPresetSceneBackgroundImageIds();
        group->remapPresetSceneLogoImageIds();
        group->clearPresetSceneImagesNotInLibrary(libraryIds);
    }
    spdlog::debug("LoadPresetSceneInfo");
    return true;
}
