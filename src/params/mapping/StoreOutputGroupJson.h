#pragma once
// Helpers and family mappers of the output-group and preset-scene files.
// Include only from .cpp files (nlohmann json). Readers take const values:
// an absent key and a null value read alike, and looking a key up in a value
// that is neither null nor an object raises the JSON library's type error,
// which the entry points catch.

#include <cstdint>
#include <string>
#include <vector>

#include "model/output_group/OsdTypes.h"
#include "model/output_group/OutputGroupTypes.h"
#include "params/json/ParamJson.h"

class COutputGroup;
class COutputGroupColour;
class COutputGroupLayers;
class COutputGroupPorts;
class COutputGroupPresets;
class CParamJsonWriter;
class SImageLibInfo;

namespace ogjson {

using paramjson::json;

// The member under key, or a null value.
const json& member(const json& object, const char* key);
inline bool has(const json& object, const char* key) { return !member(object, key).is_null(); }
template <typename T>
T num(const json& object, const char* key) {
    return paramjson::num<T>(member(object, key));
}
template <typename T>
T enumNum(const json& object, const char* key) {
    return paramjson::enumNum<T>(member(object, key));
}
// A float field: any number or boolean; null reads 0.
template <typename V>
float flt(const V& v) {
    return paramjson::real(v);
}
// Byte text of count bytes, and back into a zero-filled buffer by the caller.
std::string byteText(const void* bytes, uint32_t count);
using paramjson::fromByteText;
// The value is an array (null when it is not there); anything else raises
// the type error.
bool isArrayOrThrow(const json& v);

// The same on the parameter documents the preset-scene file is read from.
CParamValue member(CParamValue object, const char* key);
inline bool has(CParamValue object, const char* key) { return !member(object, key).is_null(); }
template <typename T>
T num(CParamValue object, const char* key) {
    return paramjson::num<T>(member(object, key));
}
template <typename T>
T enumNum(CParamValue object, const char* key) {
    return paramjson::enumNum<T>(member(object, key));
}

// Records shared by the output-group file and the preset-scene file,
// written straight as text (the preset-scene file) or as documents.
void writeLayer(CParamJsonWriter& w, const SOGLayerInfo& layer);
void writePreciseColor(CParamJsonWriter& w, const SOGPreciseColor& pc);
void writeLogo(CParamJsonWriter& w, const SOGOsdInfo& item);
void writeImage(CParamJsonWriter& w, const SOGImageInfo& image);
void writeSync(CParamJsonWriter& w, const SOGVsyncInfo& vsync);
// The readers take the library's values (the output-group file) and the
// parameter documents (the preset-scene file): V is json or CParamValue.
json layerToJson(const SOGLayerInfo& layer);
// Sets the members whose keys are present; the caller chooses the start.
template <typename V>
void layerFromJson(const V& v, SOGLayerInfo& layer);
json preciseColorToJson(const SOGPreciseColor& pc);
template <typename V>
void preciseColorFromJson(const V& v, SOGPreciseColor& pc);
json logoToJson(const SOGOsdInfo& item);
template <typename V>
void logoFromJson(const V& v, SOGOsdInfo& item);
json imageToJson(const SOGImageInfo& image);
// False (nothing read) when one of the eight required keys is missing.
template <typename V>
bool imageFromJson(const V& v, SOGImageInfo& image);
json syncToJson(const SOGVsyncInfo& vsync);

// Families of the output-group file, written from the live group and read
// into the temporary one.
json SaveOGLayerInfo(const COutputGroupLayers& g);
json SaveOGSplitLine(const SOGSplitLine& line, const char* prefix);
json SaveOGCustomLayerSplitLines(const COutputGroupLayers& g);
void LoadOGLayerInfo(const json& family, COutputGroupLayers& g);
void LoadOGSplitLine(const json& family, COutputGroupPorts& g);
void LoadOGCustomLayerSplitLines(const json& family, COutputGroupLayers& g);

json SaveOGPresetSceneCyclically(const COutputGroupPresets& g);
json SaveOG3DInfo(const COutputGroupColour& g);
json SaveOGSceneGroup(const COutputGroupPresets& g);
json SaveOGBitWidth(const COutputGroupColour& g);
json SaveOGFadeInOut(const COutputGroupColour& g);
json SaveOGBlackFadeTime(const COutputGroupColour& g);
json SaveOGAddedDelayCnt(const COutputGroupColour& g);
json SaveOGMiscInfo(const COutputGroup& g);
json SaveOGVSync(const COutputGroupPorts& g);
json SaveOGMutiInfo(const COutputGroupPorts& g);
json SaveOGDoubleCanvasInfo(const COutputGroupPorts& g);
json SaveOGInputSignalBackupWay(const COutputGroupPorts& g);
void LoadOGPresetSceneCyclically(const json& family, COutputGroupPresets& g);
void LoadOG3DInfo(const json& family, COutputGroupColour& g);
void LoadOGSceneGroup(const json& family, COutputGroupPresets& g);
void LoadOGBitWidth(const json& family, COutputGroupColour& g);
void LoadOGFadeInOut(const json& family, COutputGroupColour& g);
void LoadOGBlackFadeTime(const json& family, COutputGroupColour& g);
void LoadOGAddedDelayCnt(const json& family, COutputGroupColour& g);
void LoadOGMiscInfo(const json& family, COutputGroup& g);
void LoadOGVSync(const json& family, COutputGroupPorts& g);
void LoadOGMutiInfo(const json& family, COutputGroupPorts& g);
void LoadOGDoubleCanvasInfo(const json& family, COutputGroupPorts& g);
void LoadOGInputSignalBackupWay(const json& family, COutputGroupPorts& g);

json SaveOGBrightColor(const COutputGroupColour& g);
json SaveOGPreciseColor(const COutputGroupColour& g);
json SaveOGHdrInfo(const COutputGroupColour& g);
void LoadOGBrightColor(const json& family, COutputGroupColour& g);
void LoadOGPreciseColor(const json& family, COutputGroupColour& g);
void LoadOGHdrInfo(const json& family, COutputGroupColour& g);

}  // namespace ogjson

namespace ogjson {
// The image library's ids when its record can be trusted to prune
// references: the capacity is valid and the image count it reported equals
// the images it holds. False (nothing to prune by) otherwise.
bool trustedImageLibraryIds(const SImageLibInfo& lib, std::vector<int32_t>& ids);
}  // namespace ogjson
