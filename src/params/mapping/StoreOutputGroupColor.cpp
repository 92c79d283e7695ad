// Output-group file: brightness and colour, precise colour, HDR.

#include "platform/Log.h"

#include "model/output_group/OutputGroup.h"
#include "params/mapping/StoreOutputGroupJson.h"
#include "util/JsonTeardown.h"
#include "util/JsonObject.h"

namespace ogjson {

namespace {

// Suffixes of the preset keys, indexed by mode number. Reordering or renaming them would make
// existing files load into the wrong preset or fall back to defaults.
const char* const kModeNames[kImageQualityModeCount] = {"standard", "eyeCare", "document", "video", "meeting"};

// What a newly reset group holds for each image-quality preset.
SOGImageQualityPreset presetDefault(int mode) {
    // One row per mode, in the order of kModeNames. The index is not checked, so mode must lie
    // between 0 and kImageQualityModeCount - 1.
    struct Row {
        uint16_t bright, colorTemp, saturation, contrast;
        int16_t hue;
    };
    static const Row rows[kImageQualityModeCount] = {{10000, 6500, 10000, 10000, 0},
                                                     {6000, 5500, 10000, 10000, 0},
                                                     {4000, 5500, 10000, 9000, 0},
                                                     {7000, 6000, 11000, 11000, 0},
                                                     {7000, 6500, 10000, 10000, -3072}};
    // Members without a column in the table, such as colorTempEnable and brightCompensation, keep
    // the struct's own defaults.
    SOGImageQualityPreset p;
    p.bright = rows[mode].bright;
    p.temperature = rows[mode].colorTemp;
    p.redGain = p.greenGain = p.blueGain = 10000;
    p.hue = rows[mode].hue;
    p.saturation = rows[mode].saturation;
    p.contrast = rows[mode].contrast;
    return p;
}

// Builds the flat key of one preset value: "bright" with mode 1 gives "OGBC_bright_eyeCare".
// Saving and loading both go through here, so the two sides cannot drift apart.
std::string presetKey(const char* value, int mode) { return std::string("OGBC_") + value + "_" + kModeNames[mode]; }

}  // namespace

json SaveOGBrightColor(const COutputGroupColour& g) {
    // The three records are copied first and the family is written from the copies.
    const SOGColorTemperature ct = g.getColorTemperature();
    const SOGPictureAdjust pa = g.getPictureAdjust();
    const SOGImageQuality iq = g.getImageQualityModes();
    json j = json::object();
    CJsonRelease jGoes(j);
    // Keeps the low 16 bits, the width the loader reads back: 0x12710 would be stored as 0x2710,
    // which is 10000.
    j["OGBC_bright"] = static_cast<uint16_t>(g.getBright() & 0xFFFF);
    // Stored as one value; the loader takes it apart again, bit 0 for the colour temperature
    // switch and bit 1 for better gray.
    j["OGBC_flag"] = ct.flags;
    j["OGBC_colorTemp"] = paramjson::copyOf(ct.temperature);
    j["OGBC_r"] = paramjson::copyOf(ct.redGain);
    j["OGBC_g"] = paramjson::copyOf(ct.greenGain);
    j["OGBC_b"] = paramjson::copyOf(ct.blueGain);
    j["OGBC_hue"] = paramjson::copyOf(pa.hue);
    j["OGBC_saturation"] = paramjson::copyOf(pa.saturation);
    j["OGBC_brightCompensation"] = paramjson::copyOf(pa.brightCompensation);
    j["OGBC_contrast"] = paramjson::copyOf(pa.contrast);
    j["OGBC_imageQualityMode"] = iq.mode;
    for (int m = 0; m < kImageQualityModeCount; ++m) {
        const SOGImageQualityPreset p = iq.presets[m];
        j[presetKey("bright", m)] = paramjson::copyOf(p.bright);
        j[presetKey("enable", m)] = static_cast<int32_t>(paramjson::copyOf(p.colorTempEnable));
        j[presetKey("colorTemp", m)] = paramjson::copyOf(p.temperature);
        j[presetKey("r", m)] = paramjson::copyOf(p.redGain);
        j[presetKey("g", m)] = paramjson::copyOf(p.greenGain);
        j[presetKey("b", m)] = paramjson::copyOf(p.blueGain);
        j[presetKey("hue", m)] = paramjson::copyOf(p.hue);
        j[presetKey("saturation", m)] = paramjson::copyOf(p.saturation);
        j[presetKey("brightCompensation", m)] = paramjson::copyOf(p.brightCompensation);
        j[presetKey("contrast", m)] = paramjson::copyOf(p.contrast);
    }
    jGoes.keep();  // returned whole
    return j;
}

// Missing keys are treated in two ways: a preset value falls back to presetDefault, while the
// group's own values further down read as 0. An absent family changes nothing.
void LoadOGBrightColor(const json& family, COutputGroupColour& g) {
    if (family.is_null()) return;
    for (int m = 0; m < kImageQualityModeCount; ++m) {
        SOGImageQualityPreset p = presetDefault(m);
        // Reads one 16-bit value of the current preset. A missing key and an explicit null both
        // give def; a value of the wrong type throws. The temporary key string may die after the
        // lookup, because the result refers into family and not to the key.
        auto read16 = [&](const char* value, uint16_t def) {
            const json& v = member(family, presetKey(value, m).c_str());
            return v.is_null() ? def : paramjson::num<uint16_t>(v);
        };
        const json& enable = member(family, presetKey("enable", m).c_str());
        // A second copy, so that p stays the source of the defaults while out is filled.
        SOGImageQualityPreset out = p;
        out.bright = read16("bright", p.bright);
        out.colorTempEnable = enable.is_null() ? uint32_t(p.colorTempEnable) : paramjson::num<uint32_t>(enable);
        out.temperature = read16("colorTemp", p.temperature);
        out.redGain = read16("r", p.redGain);
        out.greenGain = read16("g", p.greenGain);
        out.blueGain = read16("b", p.blueGain);
        // The signed value passes through read16 as unsigned and is cast back. The default of mode
        // 4 shows it: -3072 becomes 62464 and then -3072 again.
        out.hue = static_cast<int16_t>(read16("hue", static_cast<uint16_t>(paramjson::copyOf(p.hue))));
        out.saturation = read16("saturation", p.saturation);
        out.brightCompensation =
            static_cast<int16_t>(read16("brightCompensation", static_cast<uint16_t>(paramjson::copyOf(p.brightCompensation))));
        out.contrast = read16("contrast", p.contrast);
        g.setImageQualityModePreset(static_cast<uint8_t>(m), out, true);
    }
    // The presets are in place before the mode is chosen, and the group's own brightness and
    // colour come after it, so those are the last values written.
    g.setImageQualityMode(num<uint8_t>(family, "OGBC_imageQualityMode"));
    g.setBright(num<uint16_t>(family, "OGBC_bright"));
    // Splits the stored flags: 3 turns both switches on, 2 turns on better gray alone. Higher bits
    // are ignored.
    const uint8_t flag = num<uint8_t>(family, "OGBC_flag");
    g.setColorTemperatureEnable(flag & 1);
    g.setBetterGray((flag >> 1) & 1);
    g.setColorTemperature(num<uint16_t>(family, "OGBC_colorTemp"));
    g.setRedGain(num<uint16_t>(family, "OGBC_r"));
    g.setGreenGain(num<uint16_t>(family, "OGBC_g"));
    g.setBlueGain(num<uint16_t>(family, "OGBC_b"));
    g.setContrast(num<uint16_t>(family, "OGBC_contrast"));
    // Signed in the group but read as 16 unsigned bits, so the cast brings negative values back,
    // as with the presets above.
    g.setHue(static_cast<int16_t>(num<uint16_t>(family, "OGBC_hue")));
    g.setSaturation(num<uint16_t>(family, "OGBC_saturation"));
    g.setBrightCompensation(static_cast<int16_t>(num<uint16_t>(family, "OGBC_brightCompensation")));
    logging::debug("LoadOGBrightColor");
}

json SaveOGPreciseColor(const COutputGroupColour& g) { return preciseColorToJson(g.getPreciseColor()); }

void LoadOGPreciseColor(const json& family, COutputGroupColour& g) {
    if (family.is_null()) return;
    // A missing key reads 0, not the group's reset value.
    SOGPreciseColor pc;
    // The whole record is read before the first setter runs, so a type error here leaves g as it
    // was.
    preciseColorFromJson(family, pc);
    g.setPreciseColorEnable(pc.enable);
    g.setOutputColorSpace(pc.outputColorSpace);
    g.setCustomOutputColorSpace(pc.customOutput);
    g.setBeforeCaliScreenLxyMode(pc.beforeCaliLxyMode);
    g.setBeforeCaliScreenCustomLxy(pc.beforeCaliCustom);
    g.setAfterCaliScreenLxyMode(pc.afterCaliLxyMode);
    g.setAfterCaliScreenColorSpace(pc.afterCaliColorSpace);
    g.setAfterCaliScreenColorSpaceBright(pc.afterCaliColorSpaceBright);
    g.setAfterCaliScreenCustomLxy(pc.afterCaliCustom);
    logging::debug("LoadOGPreciseColor");
}

// The group holds both values in one 16-bit number, mode in the low byte and the calibration
// switch in the high byte: 0x0102 is stored as mode 2 and switch 1. The loader sets the two
// separately.
json SaveOGHdrInfo(const COutputGroupColour& g) {
    const uint16_t hdr = g.getHdrInfo();
    return jsonteardown::object("OGHdrInfo_mode", hdr & 0xFF, "OGHdrInfo_dynamicCaliEnable", (hdr >> 8) & 0xFF);
}

void LoadOGHdrInfo(const json& family, COutputGroupColour& g) {
    if (family.is_null()) return;
    g.setHdrMode(num<uint8_t>(family, "OGHdrInfo_mode"));
    g.setHdrDynamicCaliEnable(num<uint8_t>(family, "OGHdrInfo_dynamicCaliEnable"));
    logging::debug("LoadOGHdrInfo");
}

}  // namespace ogjson
