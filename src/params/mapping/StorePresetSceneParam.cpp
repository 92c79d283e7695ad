// Preset-scene file: the header and the output-group part of every scene.

#include "params/mapping/StorePresetSceneParam.h"

#include <utility>


#include "platform/Log.h"

#include "model/output_group/OutputGroup.h"
#include "model/state/ImageLibInfo.h"
#include "params/json/ParamJsonWriter.h"
#include "params/mapping/StoreOutputGroupJson.h"
#include "util/JsonTeardown.h"

using paramjson::json;
using namespace ogjson;

namespace {

// The keys of this and the writers below go out in ascending byte order ("presetSceneH..." before
// "presetScene_..."), the order in which nlohmann::json keeps object members. That lets the text
// equal a dump of the parsed document, so a new field belongs at its sorted place.
void SavePresetSceneInfoHeader(CParamJsonWriter& w, const SPresetSceneInfo& scene) {
    const PresetSceneName name = scene.getName();
    w.beginObject();
    w.field("presetSceneHeader_id", scene.getId());
    // Masked, so that the other flag bits do not reach the file.
    w.field("presetSceneHeader_resourceNullFlag", scene.getFlags() & SPresetSceneInfo::kFlagResourceNull);
    // A negative colour is written as its unsigned 32-bit pattern: -1 becomes 4294967295, which
    // the load casts back to -1.
    w.field("presetScene_AttributeColor", static_cast<uint32_t>(scene.getAttributeColor()));
    w.field("presetScene_loadColorAndBright", scene.getLoadColorAndBright());
    w.field("presetScene_name", byteText(name.data(), name.size()));
    w.field("presetScene_version", scene.getVersion());
    w.endObject();
}

void SavePresetSceneOGBrightColor(CParamJsonWriter& w, const SPresetSceneOGInfo& og) {
    const SOGColorTemperature ct = og.colorTemp;
    const SOGPictureAdjust pa = og.pictureAdjust;
    w.beginObject();
    w.field("OGBC_b", paramjson::copyOf(ct.blueGain));
    // Just the low 16 bits are stored, so 0x00012345 is written as 0x2345, that is 9029. The load
    // leaves the upper half as it finds it.
    w.field("OGBC_bright", static_cast<uint16_t>(og.bright & 0xFFFF));
    w.field("OGBC_brightCompensation", paramjson::copyOf(pa.brightCompensation));
    w.field("OGBC_colorTemp", paramjson::copyOf(ct.temperature));
    w.field("OGBC_contrast", paramjson::copyOf(pa.contrast));
    w.field("OGBC_flag", ct.flags);
    w.field("OGBC_g", paramjson::copyOf(ct.greenGain));
    w.field("OGBC_hue", paramjson::copyOf(pa.hue));
    w.field("OGBC_r", paramjson::copyOf(ct.redGain));
    w.field("OGBC_saturation", paramjson::copyOf(pa.saturation));
    w.endObject();
}

void SavePresetSceneOGInfo(CParamJsonWriter& w, const SPresetSceneOGInfo& og) {
    w.beginObject();
    w.key("OGBrightColor");
    SavePresetSceneOGBrightColor(w, og);
    w.key("OGLayerInfo");
    // A scene without layers writes null, not an empty array. The load skips anything that is not
    // an array, so both give an empty layer list.
    if (og.layers.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const SOGLayerInfo& l : og.layers) writeLayer(w, l);
        w.endArray();
    }
    w.key("OGPrciseColor");
    writePreciseColor(w, og.preciseColor);
    w.key("og_imageInfo");
    writeImage(w, og.backgroundImage);
    w.key("og_logo_info");
    writeLogo(w, og.logo);
    w.key("og_sync");
    writeSync(w, og.vsync);
    w.endObject();
}

// Overwrites what the header names and leaves the scene's other values as they were; a null header
// changes nothing. A type error is thrown on to readPresetScenes, which then drops the whole read.
void LoadPresetSceneInfoHeader(CParamValue header, SPresetSceneInfo& scene) {
    if (header.is_null()) return;
    if (has(header, "presetSceneHeader_id")) scene.setId(num<uint16_t>(header, "presetSceneHeader_id"));
    if (has(header, "presetScene_version")) scene.setVersion(num<uint8_t>(header, "presetScene_version"));
    if (has(header, "presetSceneHeader_resourceNullFlag")) {
        // Bit 0 alone decides: 1 and 3 set the flag, 0 and 2 clear it.
        scene.setResourceNull((num<uint8_t>(header, "presetSceneHeader_resourceNullFlag") & 1) != 0);
    } else {
        logging::info("PRESETSCENEHEADER_RESOURCE_NULL_FLAG load error");
    }
    if (has(header, "presetScene_AttributeColor")) {
        scene.setAttributeColor(static_cast<int32_t>(num<uint32_t>(header, "presetScene_AttributeColor")));
    } else {
        logging::info("PRESETSCENEHEADER_ATTRIBUTECOLOR load error");
    }
    if (has(header, "presetScene_loadColorAndBright")) {
        scene.setLoadColorAndBright(num<uint8_t>(header, "presetScene_loadColorAndBright"));
    }
    if (has(header, "presetScene_name")) {
        // setName gets the full 64 bytes whatever the length of the text, so the buffer starts
        // zeroed to give the bytes after a short name a defined value.
        char name[64] = {};
        fromByteText(member(header, "presetScene_name"), name, sizeof(name));
        scene.setName(name, sizeof(name));
    }
    logging::debug("LoadPresetSceneInfoHeader");
}

void LoadPresetSceneOGBrightColor(CParamValue v, SPresetSceneOGInfo& og) {
    if (v.is_null()) return;
    // Both blocks are changed as copies and written back at the end. They start from og's present
    // values, so a key absent from the file keeps its value.
    SOGColorTemperature ct = og.colorTemp;
    SOGPictureAdjust pa = og.pictureAdjust;
    // Replaces the low 16 bits and keeps the upper ones: 0x00010080 with 200 in the file becomes
    // 0x000100C8.
    if (has(v, "OGBC_bright")) og.bright = (og.bright & 0xFFFF0000u) | num<uint16_t>(v, "OGBC_bright");
    if (has(v, "OGBC_flag")) ct.flags = num<uint8_t>(v, "OGBC_flag");
    if (has(v, "OGBC_colorTemp")) ct.temperature = num<uint16_t>(v, "OGBC_colorTemp");
    if (has(v, "OGBC_r")) ct.redGain = num<uint16_t>(v, "OGBC_r");
    if (has(v, "OGBC_g")) ct.greenGain = num<uint16_t>(v, "OGBC_g");
    if (has(v, "OGBC_b")) ct.blueGain = num<uint16_t>(v, "OGBC_b");
    // Signed values are read as 16 unsigned bits and then reinterpreted: 65531 becomes -5.
    // Brightness compensation below follows the same rule.
    if (has(v, "OGBC_hue")) pa.hue = static_cast<int16_t>(num<uint16_t>(v, "OGBC_hue"));
    if (has(v, "OGBC_saturation")) pa.saturation = num<uint16_t>(v, "OGBC_saturation");
    if (has(v, "OGBC_brightCompensation")) {
        pa.brightCompensation = static_cast<int16_t>(num<uint16_t>(v, "OGBC_brightCompensation"));
    }
    if (has(v, "OGBC_contrast")) pa.contrast = num<uint16_t>(v, "OGBC_contrast");
    og.colorTemp = ct;
    og.pictureAdjust = pa;
    logging::debug("LoadPresetSceneOGBrightColor");
}

void LoadPresetSceneOGVSync(CParamValue v, SPresetSceneOGInfo& og) {
    if (v.is_null()) return;
    SOGVsyncInfo vsync = og.vsync;
    if (has(v, "og_sync_src")) vsync.mode = num<uint8_t>(v, "og_sync_src");
    if (has(v, "og_sync_frame_interval")) vsync.customFreq = flt(member(v, "og_sync_frame_interval"));
    if (has(v, "og_sync_phase")) vsync.phase = static_cast<int32_t>(num<uint32_t>(v, "og_sync_phase"));
    // Unlike the three values above, the source fields are read without a has() check into a fresh
    // record, so the video source is replaced as a whole and nothing of the previous one survives.
    SOGVsyncSourceVideo source;
    source.boardSlot = num<uint16_t>(v, "og_sync_slot");
    source.boardType = enumNum<uint8_t>(v, "og_sync_board_type");
    source.boardIdx = num<uint8_t>(v, "og_sync_board_idx");
    source.videoType = enumNum<uint8_t>(v, "og_sync_video_type");
    source.videoIdx = num<uint8_t>(v, "og_sync_video_idx");
    vsync.source = source;
    og.vsync = vsync;
    logging::debug("LoadPresetSceneOGVSync");
}

// Collects the parts in a local record that starts from its defaults and hands it to the scene in
// one call at the end. A part that is null in the file therefore keeps its default, and an
// exception on the way leaves the scene's group info unset.
void LoadPresetSceneOGInfo(CParamValue v, SPresetSceneInfo& scene) {
    if (v.is_null()) return;
    SPresetSceneOGInfo og;
    const CParamValue layers = member(v, "OGLayerInfo");
    if (layers.is_array()) {
        for (const CParamValue e : layers) {
            SOGLayerInfo layer;
            // Set before layerFromJson runs, so that a layer has these values wherever that
            // function leaves the two fields alone.
            layer.resoureID = kLayerNoResource;
            layer.layerCapacity = 1;
            layerFromJson(e, layer);
            og.layers.push_back(layer);
        }
        logging::debug("LoadPresetSceneOGLayerInfo");
    }
    LoadPresetSceneOGBrightColor(member(v, "OGBrightColor"), og);
    const CParamValue precise = member(v, "OGPrciseColor");
    if (!precise.is_null()) {
        preciseColorFromJson(precise, og.preciseColor);
        logging::debug("LoadPresetSceneOGPreciseColor");
    }
    LoadPresetSceneOGVSync(member(v, "og_sync"), og);
    const CParamValue image = member(v, "og_imageInfo");
    if (!image.is_null()) {
        SOGImageInfo record;
        // A failed read may have filled part of the record, so it is reset to the defaults before
        // it is stored.
        if (!imageFromJson(image, record)) record = SOGImageInfo{};
        og.backgroundImage = record;
        logging::debug("LoadPresetSceneOGImageInfo");
    }
    const CParamValue logo = member(v, "og_logo_info");
    if (!logo.is_null()) {
        SOGOsdInfo record;
        logoFromJson(logo, record);
        og.logo = record;
        logging::debug("LoadPresetSceneOGLogoInfo");
    }
    scene.setPresetSceneOGInfo(og);
    logging::debug("LoadPresetSceneOGInfo");
}

}  // namespace

void CStorePresetSceneParam::storeParam(json& doc) {
    COutputGroup* group = m_groups.find(m_groupIdx);
    if (group != nullptr) storeFrom(group->presets(), doc);
}

// Builds the document by parsing storeText's output, so the fields are mapped in one place for
// both forms. For a group without scenes the text is "null" and doc stays as the caller passed it.
void CStorePresetSceneParam::storeFrom(const COutputGroupPresets& group, json& doc) {
    std::string text;
    storeText(group, text);
    if (text != "null") (void)jsonteardown::parse(text, doc);  // the writer's own text: it parses
}

void CStorePresetSceneParam::storeText(const COutputGroupPresets& group, std::string& out) {
    out.clear();
    CParamJsonWriter w(out);
    const auto& scenes = group.getPresetScenes();
    if (scenes.empty()) return w.null();
    w.beginObject();
    w.key("presetSceneInfo");
    w.beginArray();
    for (const SPresetSceneInfo& scene : scenes) {
        w.beginObject();
        w.key("outputGroupInfo");
        SavePresetSceneOGInfo(w, scene.getPresetSceneOGInfo());
        w.key("presetSceneHeader");
        SavePresetSceneInfoHeader(w, scene);
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

bool CStorePresetSceneParam::loadParam(json& doc) {
    if (doc.is_null()) return false;
    // A named local, so that the parsed document lives until loadDocument has returned.
    const CParamDoc parsed = CParamDoc::fromJson(doc);
    return loadDocument(parsed.root());
}

namespace {

// A preset-scene file read into scenes, touching no model: what the loader
// reads while the package is still verifying.
struct SStagedPresetScenes : CParamStaged {
    // Tells an empty array from a missing one. An empty array sets this with no scenes, and
    // applying it empties the group's list; without an array it stays false and the group is left
    // alone.
    bool read = false;  // a scene array, read whole
    std::string error;  // the type error that stopped the read
    std::vector<SPresetSceneInfo> scenes;
};

// Reports through the record instead of throwing JSON errors. Three outcomes are possible: read is
// set; error is set and scenes is empty; or neither is set, because the document has no scene
// array.
void readPresetScenes(CParamValue doc, SStagedPresetScenes& out) {
    try {
        const CParamValue list = member(doc, "presetSceneInfo");
        if (!list.is_array()) return;
        // Every element is read, however long the array.
        out.scenes.reserve(list.size());
        for (const CParamValue e : list) {
            SPresetSceneInfo scene;
            LoadPresetSceneInfoHeader(member(e, "presetSceneHeader"), scene);
            LoadPresetSceneOGInfo(member(e, "outputGroupInfo"), scene);
            out.scenes.push_back(std::move(scene));
        }
        // Reached after the last element, so a type error in any scene leaves it false.
        out.read = true;
    } catch (const json::exception& e) {
        out.error = e.what();
        out.scenes.clear();
    }
}

}  // namespace

// A null document still gives a record, with read false, which applyStaged turns down.
std::unique_ptr<CParamStaged> CStorePresetSceneParam::stage(CParamValue doc) {
    auto staged = std::make_unique<SStagedPresetScenes>();
    if (!doc.is_null()) readPresetScenes(doc, *staged);
    return staged;
}

bool CStorePresetSceneParam::loadDocument(CParamValue doc) {
    if (doc.is_null()) return false;
    SStagedPresetScenes staged;
    readPresetScenes(doc, staged);
    return applyStaged(staged, doc);
}

// Checks everything that can refuse the load before the first change to the group. The group is
// looked up here and not while staging, so it is the one present when the scenes are applied.
bool CStorePresetSceneParam::applyStaged(CParamStaged& staged, CParamValue doc) {
    auto* read = dynamic_cast<SStagedPresetScenes*>(&staged);
    // A record of another type is of no use here, so the document is read again. This cannot
    // recurse further, because loadDocument passes a record of the right type.
    if (read == nullptr) return loadDocument(doc);
    if (doc.is_null()) return false;
    // Tested before the read flag, which is false in this case too, so that a type error gets its
    // log line while a document without a scene array fails silently.
    if (!read->error.empty()) {
        logging::error("{}: preset scenes of group {} not loaded: {}", "LoadPresetSceneInfo", m_groupIdx, read->error);
        return false;
    }
    if (!read->read) return false;
    COutputGroup* group = m_groups.find(m_groupIdx);
    if (group == nullptr) return false;
    // The record is used up here: its scenes move, the loop copies nothing.
    group->presets().setPresetScenes(std::move(read->scenes));
    group->presets().validatePresetScenes();
    std::vector<uint16_t> changed;
    group->presets().judgePresetScenesResourceCapacity(changed);
    std::vector<int32_t> libraryIds;
    // When this yields no id list, the scenes keep the picture ids from the file, and the load
    // still succeeds.
    if (trustedImageLibraryIds(m_imageLib, libraryIds)) {
        // The ids the library's last import renamed.
        const SImageLibImportResult& renamed = m_imageLib.getImportResult();
        // Renaming must come before the pruning below. If the import turned id 5 into 9 and the
        // library holds 9, pruning first would look for 5, miss it and drop a picture that exists.
        group->presets().remapPresetSceneBackgroundImageIds(renamed.idTable, renamed.state);
        group->presets().remapPresetSceneLogoImageIds(renamed.idTable, renamed.state);
        group->presets().clearPresetSceneImagesNotInLibrary(libraryIds);
    }
    logging::debug("LoadPresetSceneInfo");
    return true;
}
