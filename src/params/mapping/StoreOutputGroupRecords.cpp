// Record mappers shared by the output-group and preset-scene files: layers,
// precise colour, vsync, logo items and background images.

#include <cmath>
#include <cstring>

#include "params/mapping/BaseStoreParam.h"
#include "params/json/ParamJsonWriter.h"
#include "params/mapping/StoreOutputGroupJson.h"
#include "util/Charset.h"
#include "util/JsonTeardown.h"

namespace ogjson {

namespace {

// Position i here belongs to values[i] of SOGScreenLxy, in both writePreciseColor and
// preciseColorFromJson. Index 4, for example, is "Gx", so values[4] goes under OGPCBCS_Gx or
// OGPCACS_Gx. Reordering the names would move numbers between keys without any error.
const char* const kLxyNames[12] = {"RBright", "Rx", "Ry", "GBright", "Gx", "Gy",
                                   "BBright", "Bx", "By", "WBright", "Wx", "Wy"};
// Must stay in step with the pointer table in chroma(): index 5 is "By" here and &c.by there.
const char* const kChromaNames[8] = {"Rx", "Ry", "Gx", "Gy", "Bx", "By", "Wx", "Wy"};

// Gives the eight separate floats an index, so the reader and the writer can loop over them beside
// kChromaNames. The index is not checked, so callers keep i within 0 to 7. Both callers pass a
// local copy, and the pointer is good only as long as that copy lives.
float* chroma(SOGChromaticity& c, int i) {
    float* all[8] = {&c.rx, &c.ry, &c.gx, &c.gy, &c.bx, &c.by, &c.wx, &c.wy};
    return all[i];
}

// Builds a json document by running a streaming writer into a string and parsing that string back.
// The write functions below therefore stay the single place where keys and number formats are
// decided, and the streamed and document forms cannot drift apart. The callback has to write
// exactly one complete JSON value.
template <typename Fn>
json documentOf(Fn write) {
    std::string text;
    CParamJsonWriter w(text);
    write(w);
    json doc;
    CJsonRelease docGoes(doc);
    (void)jsonteardown::parse(text, doc);  // the writer's own text: it parses
    docGoes.keep();  // returned whole
    return doc;
}

// Bytes 2 and 3 of the transparency array hold one 16-bit number in the machine's byte order,
// while byte 0 is written separately as the status. On a little-endian machine bytes 0x2C, 0x01
// read as 300. The memcpy avoids a misaligned 16-bit read.
uint16_t transparencyOf(const SOGLayerInfo& l) {
    uint16_t t = 0;
    std::memcpy(&t, &l.transparency[2], sizeof(t));
    return t;
}

}  // namespace

// Looks a key up without ever inserting it. A null object, an absent key and an explicit null all
// come back as null, so callers need one is_null test. The result refers into the object or to the
// shared static null, so it must not outlive the object.
const json& member(const json& object, const char* key) {
    static const json kNull;
    if (object.is_null()) return kNull;
    // A string, number or array where an object is expected is an error, not an absent value. 305
    // is the id nlohmann itself uses for a keyed lookup on a non-object.
    if (!object.is_object()) {
        throw json::type_error::create(305, std::string("cannot look up ") + key + " in " + object.type_name(),
                                       &object);
    }
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

// Counterpart for CParamValue with the same null and type rules, but it returns a value instead of
// a reference. Code templated over both types has to hold the result in a way that suits either.
CParamValue member(CParamValue object, const char* key) {
    if (object.is_null()) return {};
    if (!object.is_object()) {
        throw json::type_error::create(305, std::string("cannot look up ") + key + " in " + object.type_name(),
                                       nullptr);
    }
    return object[key];
}

// The count is in bytes. The callers in the timing mappers pass the size of the whole fixed array,
// not the length of its content.
std::string byteText(const void* bytes, uint32_t count) {
    std::string out;
    CBaseStoreParam::bytesToText(bytes, count, out);
    return out;
}

// Three outcomes: null gives false, so a caller can skip an absent list; an array gives true, even
// when empty; anything else throws and ends the load. After true it is valid to iterate or ask for
// the size.
bool isArrayOrThrow(const json& v) {
    if (v.is_null()) return false;
    if (!v.is_array()) {
        throw json::type_error::create(302, std::string("type must be array, but is ") + v.type_name(), &v);
    }
    return true;
}

// The keys go out in alphabetical order, which is also the order of nlohmann's default
// std::map-based objects. Put a new key in its sorted place, and give it a matching line in
// layerFromJson.
void writeLayer(CParamJsonWriter& w, const SOGLayerInfo& l) {
    w.beginObject();
    // Values cast to uint32_t go out unsigned, so a stored -1 appears as 4294967295. set32 in
    // layerFromJson reads that number as uint32_t and casts it back to -1.
    w.field("OGLayerInfo_aspectRatioHeight", static_cast<uint32_t>(l.aspectRatioHeight));
    w.field("OGLayerInfo_aspectRatioWidth", static_cast<uint32_t>(l.aspectRatioWidth));
    w.field("OGLayerInfo_bindId", l.bindId);
    w.field("OGLayerInfo_boardIdx", l.boardIdx);
    // Wide members go through copyOf so the writer gets a separate value, in line with the rule in
    // layerFromJson that no reference is bound into the packed record.
    w.field("OGLayerInfo_boardSlot", paramjson::copyOf(l.boardSlot));
    w.field("OGLayerInfo_boardType", l.boardType);
    w.field("OGLayerInfo_clipId", l.clipId);
    w.field("OGLayerInfo_flag", l.flag);
    w.field("OGLayerInfo_height", paramjson::copyOf(l.height));
    w.field("OGLayerInfo_inputId", l.inputId);
    w.field("OGLayerInfo_ipcConfigId", paramjson::copyOf(l.ipcConfigId));
    w.field("OGLayerInfo_ipcId", paramjson::copyOf(l.ipcId));
    w.field("OGLayerInfo_layerCapacity", l.layerCapacity);
    w.field("OGLayerInfo_layerId", static_cast<uint32_t>(l.layerId));
    w.field("OGLayerInfo_resoureID", static_cast<uint32_t>(l.resoureID));
    w.field("OGLayerInfo_restoreheight", paramjson::copyOf(l.restoreHeight));
    w.field("OGLayerInfo_restorewidth", paramjson::copyOf(l.restoreWidth));
    w.field("OGLayerInfo_restorex", paramjson::copyOf(l.restoreX));
    w.field("OGLayerInfo_restorey", paramjson::copyOf(l.restoreY));
    w.field("OGLayerInfo_sameTypeLayerId", static_cast<uint32_t>(l.sameTypeLayerId));
    w.field("OGLayerInfo_sourceType", l.sourceType);
    w.field("OGLayerInfo_status", l.transparency[0]);
    w.field("OGLayerInfo_transparency", transparencyOf(l));
    w.field("OGLayerInfo_videoIdx", l.videoIdx);
    w.field("OGLayerInfo_videoType", l.videoType);
    w.field("OGLayerInfo_width", paramjson::copyOf(l.width));
    w.field("OGLayerInfo_x", paramjson::copyOf(l.x));
    w.field("OGLayerInfo_y", paramjson::copyOf(l.y));
    w.endObject();
}

// A key that is absent or null leaves its field as it was, so whatever the caller put into l
// beforehand acts as the default. If a value throws midway, the single-byte fields read so far are
// already in l, while the wider ones still wait in locals.
template <typename V>
void layerFromJson(const V& v, SOGLayerInfo& l) {
    // One lookup per key: a preset-scene file holds thousands of layers.
    auto set32 = [&](const char* key, int32_t& field) {
        // The const auto& fits both instantiations: for json it binds to the reference member()
        // returns, and for CParamValue it extends the life of the returned temporary to the end of
        // the lambda.
        const auto& x = member(v, key);
        // Reads the unsigned form and reinterprets it as signed: 4294967280 in the file becomes
        // -16 in the field.
        if (!x.is_null()) field = static_cast<int32_t>(paramjson::num<uint32_t>(x));
    };
    auto setU16 = [&](const char* key, uint16_t& field) {
        const auto& x = member(v, key);
        if (!x.is_null()) field = paramjson::num<uint16_t>(x);
    };
    auto set8 = [&](const char* key, uint8_t& field) {
        const auto& x = member(v, key);
        if (!x.is_null()) field = paramjson::num<uint8_t>(x);
    };
    auto setEnum = [&](const char* key, uint8_t& field) {
        const auto& x = member(v, key);
        if (!x.is_null()) field = paramjson::enumNum<uint8_t>(x);
    };
    // Packed members are set through locals (no references into the record).
    int32_t layerId = l.layerId, resource = l.resoureID, sameType = l.sameTypeLayerId;
    // Each local starts from the record's present value, because all of them are copied back at
    // the end whether or not their key was found. An uninitialised local would overwrite good data
    // when a key is missing.
    int32_t x = l.x, y = l.y, w = l.width, h = l.height;
    int32_t rx = l.restoreX, ry = l.restoreY, rw = l.restoreWidth, rh = l.restoreHeight;
    int32_t aw = l.aspectRatioWidth, ah = l.aspectRatioHeight;
    uint16_t slot = l.boardSlot, ipc = l.ipcId, ipcConfig = l.ipcConfigId, transparency = transparencyOf(l);
    set32("OGLayerInfo_layerId", layerId);
    setU16("OGLayerInfo_boardSlot", slot);
    // Single-byte members can be passed by reference straight from the packed record, since a
    // uint8_t has no alignment requirement.
    setEnum("OGLayerInfo_boardType", l.boardType);
    set8("OGLayerInfo_boardIdx", l.boardIdx);
    setEnum("OGLayerInfo_videoType", l.videoType);
    set8("OGLayerInfo_videoIdx", l.videoIdx);
    set8("OGLayerInfo_clipId", l.clipId);
    set8("OGLayerInfo_inputId", l.inputId);
    set8("OGLayerInfo_bindId", l.bindId);
    setU16("OGLayerInfo_ipcId", ipc);
    setU16("OGLayerInfo_ipcConfigId", ipcConfig);
    setEnum("OGLayerInfo_sourceType", l.sourceType);
    set32("OGLayerInfo_resoureID", resource);
    set32("OGLayerInfo_sameTypeLayerId", sameType);
    set8("OGLayerInfo_flag", l.flag);
    setEnum("OGLayerInfo_layerCapacity", l.layerCapacity);
    set8("OGLayerInfo_status", l.transparency[0]);
    setU16("OGLayerInfo_transparency", transparency);
    set32("OGLayerInfo_x", x);
    set32("OGLayerInfo_y", y);
    set32("OGLayerInfo_width", w);
    set32("OGLayerInfo_height", h);
    set32("OGLayerInfo_restorex", rx);
    set32("OGLayerInfo_restorey", ry);
    set32("OGLayerInfo_restorewidth", rw);
    set32("OGLayerInfo_restoreheight", rh);
    set32("OGLayerInfo_aspectRatioWidth", aw);
    set32("OGLayerInfo_aspectRatioHeight", ah);
    l.layerId = layerId;
    l.resoureID = resource;
    l.sameTypeLayerId = sameType;
    l.x = x;
    l.y = y;
    l.width = w;
    l.height = h;
    l.restoreX = rx;
    l.restoreY = ry;
    l.restoreWidth = rw;
    l.restoreHeight = rh;
    l.aspectRatioWidth = aw;
    l.aspectRatioHeight = ah;
    l.boardSlot = slot;
    l.ipcId = ipc;
    l.ipcConfigId = ipcConfig;
    // Inverse of transparencyOf. It touches bytes 2 and 3 only, so the status set in byte 0 above
    // survives.
    std::memcpy(&l.transparency[2], &transparency, sizeof(transparency));
}

// Writes 32 chromaticity and brightness numbers from three tables by pairing a key prefix with a
// name: 8 under OGPCCS_custom, then 12 each under OGPCBCS_ and OGPCACS_, interleaved. Widening
// float to double is exact, so 0.64f is passed on as about 0.6399999857, and narrowing that double
// again gives the same float.
void writePreciseColor(CParamJsonWriter& w, const SOGPreciseColor& pc) {
    w.beginObject();
    w.field("OGPC_enable", pc.enable);
    w.field("OGPCCS_mode", pc.outputColorSpace);
    // pc is const and chroma() needs a struct it can point into, hence the copy.
    SOGChromaticity c = pc.customOutput;
    for (int i = 0; i < 8; ++i) w.field(std::string("OGPCCS_custom") + kChromaNames[i], double(*chroma(c, i)));
    w.field("OGPCBCS_mode", pc.beforeCaliLxyMode);
    const SOGScreenLxy before = pc.beforeCaliCustom;
    const SOGScreenLxy after = pc.afterCaliCustom;
    for (int i = 0; i < 12; ++i) {
        w.field(std::string("OGPCBCS_") + kLxyNames[i], double(before.values[i]));
        w.field(std::string("OGPCACS_") + kLxyNames[i], double(after.values[i]));
    }
    w.field("OGPCACS_mode", pc.afterCaliLxyMode);
    w.field("OGPCACS_csMode", pc.afterCaliColorSpace);
    w.field("OGPCACS_csBright", paramjson::copyOf(pc.afterCaliColorSpaceBright));
    w.endObject();
}

// Reads the same composed keys as writePreciseColor. Fields whose key is missing keep the values
// already in pc, so a partial object changes only what it names.
template <typename V>
void preciseColorFromJson(const V& v, SOGPreciseColor& pc) {
    if (has(v, "OGPC_enable")) pc.enable = num<uint8_t>(v, "OGPC_enable");
    if (has(v, "OGPCCS_mode")) pc.outputColorSpace = num<uint8_t>(v, "OGPCCS_mode");
    // Edits are made in a copy seeded from the record and stored back in one assignment. With only
    // OGPCCS_customGx present, the other seven floats return unchanged. The two tables of 12 below
    // work the same way.
    SOGChromaticity c = pc.customOutput;
    for (int i = 0; i < 8; ++i) {
        const std::string key = std::string("OGPCCS_custom") + kChromaNames[i];
        if (has(v, key.c_str())) *chroma(c, i) = flt(member(v, key.c_str()));
    }
    pc.customOutput = c;
    if (has(v, "OGPCBCS_mode")) pc.beforeCaliLxyMode = num<uint8_t>(v, "OGPCBCS_mode");
    SOGScreenLxy before = pc.beforeCaliCustom;
    SOGScreenLxy after = pc.afterCaliCustom;
    for (int i = 0; i < 12; ++i) {
        const std::string b = std::string("OGPCBCS_") + kLxyNames[i];
        const std::string a = std::string("OGPCACS_") + kLxyNames[i];
        if (has(v, b.c_str())) before.values[i] = flt(member(v, b.c_str()));
        if (has(v, a.c_str())) after.values[i] = flt(member(v, a.c_str()));
    }
    pc.beforeCaliCustom = before;
    pc.afterCaliCustom = after;
    if (has(v, "OGPCACS_mode")) pc.afterCaliLxyMode = num<uint8_t>(v, "OGPCACS_mode");
    if (has(v, "OGPCACS_csMode")) pc.afterCaliColorSpace = num<uint8_t>(v, "OGPCACS_csMode");
    if (has(v, "OGPCACS_csBright")) pc.afterCaliColorSpaceBright = num<uint16_t>(v, "OGPCACS_csBright");
}

// Logo names and paths are written as they are held, with no character-set conversion, unlike the
// image name in writeImage.
void writeLogo(CParamJsonWriter& w, const SOGOsdInfo& item) {
    w.beginObject();
    w.field("og_logo_bFromImageLib", item.fromImageLib);
    w.field("og_logo_bListHidden", item.hiddenInList);
    w.field("og_logo_citedId", static_cast<uint32_t>(item.citedId));
    w.field("og_logo_enable", item.enable);
    w.field("og_logo_flag", item.flag);
    w.field("og_logo_height", item.displayHeight);
    w.field("og_logo_id", item.id);
    w.field("og_logo_import_path", item.importPath);
    w.field("og_logo_name", item.name);
    w.field("og_logo_opacity", item.opacity);
    w.field("og_logo_pos_lock", item.posLock);
    w.field("og_logo_thumnail_path", item.thumbnailPath);
    // The type is written as a signed byte, so a stored 255 appears as -1. The reader takes it
    // through enumNum instead of num.
    w.field("og_logo_type", static_cast<int8_t>(item.type));
    w.field("og_logo_width", item.displayWidth);
    w.field("og_logo_x", item.displayX);
    w.field("og_logo_y", item.displayY);
    w.endObject();
}

// Each key is optional and independent of the others; a missing one leaves that member of item
// alone.
template <typename V>
void logoFromJson(const V& v, SOGOsdInfo& item) {
    if (has(v, "og_logo_id")) item.id = num<uint8_t>(v, "og_logo_id");
    if (has(v, "og_logo_flag")) item.flag = num<uint8_t>(v, "og_logo_flag");
    if (has(v, "og_logo_type")) item.type = enumNum<uint8_t>(v, "og_logo_type");
    if (has(v, "og_logo_bListHidden")) item.hiddenInList = num<uint8_t>(v, "og_logo_bListHidden");
    if (has(v, "og_logo_bFromImageLib")) item.fromImageLib = num<uint8_t>(v, "og_logo_bFromImageLib");
    if (has(v, "og_logo_citedId")) item.citedId = static_cast<int32_t>(num<uint32_t>(v, "og_logo_citedId"));
    if (has(v, "og_logo_name")) {
        const std::string name = paramjson::text(member(v, "og_logo_name"));
        // Cuts the name at its first NUL, so "Logo" followed by padding zeros becomes plain
        // "Logo". Without a NUL, find returns npos and substr keeps the whole text. The two paths
        // below are not cut.
        item.name = name.substr(0, name.find('\0'));
    }
    if (has(v, "og_logo_import_path")) item.importPath = paramjson::text(member(v, "og_logo_import_path"));
    if (has(v, "og_logo_thumnail_path")) item.thumbnailPath = paramjson::text(member(v, "og_logo_thumnail_path"));
    if (has(v, "og_logo_enable")) item.enable = static_cast<int32_t>(num<uint32_t>(v, "og_logo_enable"));
    if (has(v, "og_logo_pos_lock")) item.posLock = num<uint8_t>(v, "og_logo_pos_lock");
    // Positions may be negative and are rebuilt from their 16-bit unsigned form: 65520 becomes
    // -16. Width and height stay unsigned.
    if (has(v, "og_logo_x")) item.displayX = static_cast<int16_t>(num<uint16_t>(v, "og_logo_x"));
    if (has(v, "og_logo_y")) item.displayY = static_cast<int16_t>(num<uint16_t>(v, "og_logo_y"));
    if (has(v, "og_logo_width")) item.displayWidth = num<uint16_t>(v, "og_logo_width");
    if (has(v, "og_logo_height")) item.displayHeight = num<uint16_t>(v, "og_logo_height");
    if (has(v, "og_logo_opacity")) item.opacity = num<uint8_t>(v, "og_logo_opacity");
}

void writeImage(CParamJsonWriter& w, const SOGImageInfo& image) {
    w.beginObject();
    w.field("image_bFromImageLib", image.fromImageLib);
    w.field("image_bListHidden", image.hiddenInList);
    w.field("image_citedId", static_cast<uint32_t>(image.citedId));
    w.field("image_flag", image.flag);
    w.field("image_id", image.id);
    w.field("image_is_show", image.shown);
    // The name is held as GB2312 in memory, but JSON text has to be UTF-8, so it is converted here
    // and back again in imageFromJson.
    w.field("image_name", gb2312ToUtf8(image.name));
    w.field("image_solid_b", image.b);
    w.field("image_solid_g", image.g);
    w.field("image_solid_r", image.r);
    w.field("image_thumbnail_path", image.thumbnailPath);
    w.field("image_type", static_cast<int8_t>(image.type));
    w.endObject();
}

// Returns false when one of the eight required keys is missing. That check runs before the first
// assignment, so on false the image is exactly as the caller passed it. A value of the wrong type
// can still throw after some members have been set.
template <typename V>
bool imageFromJson(const V& v, SOGImageInfo& image) {
    for (const char* key : {"image_id", "image_is_show", "image_name", "image_type", "image_solid_r",
                            "image_solid_g", "image_solid_b", "image_thumbnail_path"}) {
        if (!has(v, key)) return false;
    }
    image.id = num<uint8_t>(v, "image_id");
    image.shown = num<uint8_t>(v, "image_is_show");
    image.name = utf8StringToGb2312(paramjson::text(member(v, "image_name")));
    image.type = enumNum<uint8_t>(v, "image_type");
    image.r = num<uint8_t>(v, "image_solid_r");
    image.g = num<uint8_t>(v, "image_solid_g");
    image.b = num<uint8_t>(v, "image_solid_b");
    image.thumbnailPath = paramjson::text(member(v, "image_thumbnail_path"));
    // These three are taken together or not at all: if image_citedId is missing, image_flag and
    // image_bFromImageLib are ignored even when present. The hidden flag below stands alone.
    if (has(v, "image_flag") && has(v, "image_bFromImageLib") && has(v, "image_citedId")) {
        image.flag = num<uint8_t>(v, "image_flag");
        image.fromImageLib = num<uint8_t>(v, "image_bFromImageLib");
        image.citedId = static_cast<int32_t>(num<uint32_t>(v, "image_citedId"));
    }
    if (has(v, "image_bListHidden")) image.hiddenInList = num<uint8_t>(v, "image_bListHidden");
    return true;
}

// The reader for these keys is LoadOGVSync, not a function beside this one, so a key changed here
// has to change there too. The phase goes out as uint32_t, so -1 becomes 4294967295 and is cast
// back on load.
void writeSync(CParamJsonWriter& w, const SOGVsyncInfo& vsync) {
    const SOGVsyncSourceVideo source = vsync.source;
    w.beginObject();
    w.field("og_sync_board_idx", source.boardIdx);
    w.field("og_sync_board_type", source.boardType);
    w.field("og_sync_frame_interval", double(paramjson::copyOf(vsync.customFreq)));
    w.field("og_sync_phase", static_cast<uint32_t>(paramjson::copyOf(vsync.phase)));
    w.field("og_sync_slot", paramjson::copyOf(source.boardSlot));
    w.field("og_sync_src", vsync.mode);
    w.field("og_sync_video_idx", source.videoIdx);
    w.field("og_sync_video_type", source.videoType);
    w.endObject();
}

// The documents of the same records (the output-group file is built as one).
template void layerFromJson<json>(const json&, SOGLayerInfo&);
// The template bodies live in this source file, so other files can link only against the types
// instantiated here. Supporting another value type takes one more line for each reader.
template void layerFromJson<CParamValue>(const CParamValue&, SOGLayerInfo&);
template void preciseColorFromJson<json>(const json&, SOGPreciseColor&);
template void preciseColorFromJson<CParamValue>(const CParamValue&, SOGPreciseColor&);
template void logoFromJson<json>(const json&, SOGOsdInfo&);
template void logoFromJson<CParamValue>(const CParamValue&, SOGOsdInfo&);
template bool imageFromJson<json>(const json&, SOGImageInfo&);
template bool imageFromJson<CParamValue>(const CParamValue&, SOGImageInfo&);

// The lambdas capture by reference, which holds because documentOf calls them before it returns
// and does not store them.
json layerToJson(const SOGLayerInfo& layer) {
    return documentOf([&](CParamJsonWriter& w) { writeLayer(w, layer); });
}
json preciseColorToJson(const SOGPreciseColor& pc) {
    return documentOf([&](CParamJsonWriter& w) { writePreciseColor(w, pc); });
}
json logoToJson(const SOGOsdInfo& item) {
    return documentOf([&](CParamJsonWriter& w) { writeLogo(w, item); });
}
json imageToJson(const SOGImageInfo& image) {
    return documentOf([&](CParamJsonWriter& w) { writeImage(w, image); });
}
json syncToJson(const SOGVsyncInfo& vsync) {
    return documentOf([&](CParamJsonWriter& w) { writeSync(w, vsync); });
}

}  // namespace ogjson
