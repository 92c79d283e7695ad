// Output-group file: preset cycling, 3D, scene groups, bit width, fades,
// delay, vsync, frequency multiplication, double canvas and input-signal
// backup.

#include <set>

#include "platform/Log.h"

#include "model/output_group/OutputGroup.h"
#include "params/mapping/StoreOutputGroupJson.h"
#include "util/JsonTeardown.h"
#include "util/JsonObject.h"

namespace ogjson {

using paramjson::copyOf;

// The list goes out as text made from the whole fixed array, and the count travels in its own key.
// The loader needs both to tell how much of the list is in use.
json SaveOGPresetSceneCyclically(const COutputGroupPresets& g) {
    const SOGPresetCyclically c = g.getPresetSceneCyclically();
    json j = json::object();
    CJsonRelease jGoes(j);
    j["OGPresetSceneCyclically_mode"] = c.mode;
    j["OGPresetSceneCyclically_enable"] = c.enable;
    j["OGPresetSceneCyclically_interval"] = static_cast<uint32_t>(c.interval);
    j["OGPresetSceneCyclically_cnt"] = copyOf(c.count);
    j["OGPresetSceneCyclically_idx"] = byteText(c.list, sizeof(c.list));
    jGoes.keep();  // returned whole
    return j;
}

// A null family changes nothing. Otherwise the setters run in any case, even for keys that are
// missing, and the interval alone has an explicit default of 10.
void LoadOGPresetSceneCyclically(const json& family, COutputGroupPresets& g) {
    if (family.is_null()) return;
    g.setPresetSceneCyclicallyMode(num<uint8_t>(family, "OGPresetSceneCyclically_mode"));
    g.setPresetSceneCyclicallyEnable(num<uint8_t>(family, "OGPresetSceneCyclically_enable"));
    const json& interval = member(family, "OGPresetSceneCyclically_interval");
    g.setPresetSceneCyclicallyInterval(interval.is_null() ? 10 : static_cast<int32_t>(paramjson::num<uint32_t>(interval)));
    // The buffer starts zeroed, so bytes that fromByteText does not write are handed on as 0 and
    // not as stack leftovers.
    uint8_t list[256] = {};
    fromByteText(member(family, "OGPresetSceneCyclically_idx"), list, sizeof(list));
    // The third argument is the full 256-byte size of the buffer; the number of entries in use is
    // the first one.
    g.setPresetSceneCyclicallyList(num<uint16_t>(family, "OGPresetSceneCyclically_cnt"), list, sizeof(list));
    logging::debug("LoadOGPresetSceneCyclically");
}

// get3DInfo returns the fixed part and fills the right-eye list through the pointer. Each input
// becomes an object of its own in an array.
json SaveOG3DInfo(const COutputGroupColour& g) {
    std::vector<SOG3DRightEyeInput> rightEye;
    const SOG3DInfo d = g.get3DInfo(&rightEye);
    json j = json::object();
    CJsonRelease jGoes(j);
    j["OG3DInfo_bEnable"] = d.enable;
    j["OG3DInfo_left"] = d.leftEyeFirst;
    j["OG3DInfo_delayTime"] = copyOf(d.delayTime);
    j["OG3DInfo_mode"] = d.outputMode;
    j["OG3DInfo_rowStart"] = copyOf(d.rowStart);
    j["OG3DInfo_lineStart"] = copyOf(d.lineStart);
    for (const SOG3DRightEyeInput& e : rightEye) {
        json r = json::object();
        const CJsonRelease rGoes(r);
        r["OG3DInfo_rightEyeInput_slot"] = copyOf(e.slot);
        r["OG3DInfo_rightEyeInput_boardType"] = e.boardType;
        r["OG3DInfo_rightEyeInput_boardIdx"] = e.boardIdx;
        r["OG3DInfo_rightEyeInput_inputType"] = e.videoType;
        r["OG3DInfo_rightEyeInput_inputIdx"] = e.videoIdx;
        r["OG3DInfo_rightEyeInput_clipId"] = e.clipId;
        // Indexing creates the member as null, and the first push_back turns it into an array.
        // With no right-eye inputs the key is therefore never written, and LoadOG3DInfo then
        // leaves the group's list alone.
        j["OG3DInfo_rightEyeInput"].push_back(std::move(r));
    }
    jGoes.keep();  // returned whole
    return j;
}

void LoadOG3DInfo(const json& family, COutputGroupColour& g) {
    if (family.is_null()) return;
    if (has(family, "OG3DInfo_bEnable")) g.set3DEnable(num<uint8_t>(family, "OG3DInfo_bEnable"));
    g.set3DOutputOrder(num<uint8_t>(family, "OG3DInfo_left"), num<uint32_t>(family, "OG3DInfo_delayTime"));
    // The order here is mode, lineStart, rowStart. The last two are both uint16_t, so swapping
    // them would compile without a warning.
    g.set3DOutputMode(num<uint8_t>(family, "OG3DInfo_mode"), num<uint16_t>(family, "OG3DInfo_lineStart"),
                      num<uint16_t>(family, "OG3DInfo_rowStart"));
    const json& list = member(family, "OG3DInfo_rightEyeInput");
    // An absent list keeps the group's present inputs, while an empty array replaces them with
    // none.
    if (isArrayOrThrow(list)) {
        // Every element is read, however long the list.
        std::vector<SOG3DRightEyeInput> inputs;
        for (const json& e : list) {
            SOG3DRightEyeInput r;
            r.slot = num<uint16_t>(e, "OG3DInfo_rightEyeInput_slot");
            r.boardType = enumNum<uint8_t>(e, "OG3DInfo_rightEyeInput_boardType");
            r.boardIdx = num<uint8_t>(e, "OG3DInfo_rightEyeInput_boardIdx");
            r.videoType = enumNum<uint8_t>(e, "OG3DInfo_rightEyeInput_inputType");
            r.videoIdx = num<uint8_t>(e, "OG3DInfo_rightEyeInput_inputIdx");
            r.clipId = num<uint8_t>(e, "OG3DInfo_rightEyeInput_clipId");
            inputs.push_back(r);
        }
        // The list is applied in one call after all its elements have been read, so an element
        // that throws leaves the group's old inputs in place. The enable, order and mode settings
        // above have been applied by then.
        g.set3DRightEyeInput(inputs);
    }
    logging::debug("LoadOG3DInfo");
}

// The family starts as null and becomes an array at the first push_back. With no scene groups the
// result stays null, which LoadOGSceneGroup accepts as nothing to load.
json SaveOGSceneGroup(const COutputGroupPresets& g) {
    json family;
    CJsonRelease familyGoes(family);
    for (const SOGSceneGroup& s : g.getSceneGroups()) {
        json j = json::object();
        const CJsonRelease jGoes(j);
        j["og_scene_group_id"] = s.id;
        j["og_scene_group_flag"] = s.flags;
        j["og_scene_group_name"] = byteText(s.name, sizeof(s.name));
        j["og_scene_group_id_list"] = json::array();
        for (const SOGScenePreset& p : s.presets) {
            // The key og_scene_group_id_list is used at two levels: outside it names the array,
            // inside it holds one preset's id. A group with preset 3 at interval 10 has one
            // element with og_scene_group_id_list 3 and og_scene_group_id_interval 10.
            j["og_scene_group_id_list"].push_back(
                jsonteardown::object("og_scene_group_id_list", p.presetId, "og_scene_group_id_interval", p.interval));
        }
        family.push_back(std::move(j));
    }
    familyGoes.keep();  // returned whole
    return family;
}

// Groups are created and filled one after another, so those before a throwing entry stay in g.
// Null loads nothing, and a non-array throws.
void LoadOGSceneGroup(const json& family, COutputGroupPresets& g) {
    if (!isArrayOrThrow(family)) return;
    for (const json& e : family) {
        // An entry without an id ends the whole loop, so groups after it are not read. The preset
        // loop below differs: it skips the one bad element and goes on.
        if (!has(e, "og_scene_group_id")) break;
        const uint16_t id = num<uint16_t>(e, "og_scene_group_id");
        // The group is added first because the setters that follow address it by this id.
        g.addSceneGroup(id);
        if (has(e, "og_scene_group_name")) {
            // A fresh zeroed buffer for each group keeps one group's name from leaving characters
            // in the next.
            char name[32] = {};
            fromByteText(member(e, "og_scene_group_name"), name, sizeof(name));
            g.setSceneGroupName(id, name, sizeof(name));
        }
        if (has(e, "og_scene_group_flag")) g.setSceneGroupPolling(id, num<uint8_t>(e, "og_scene_group_flag"));
        std::vector<SOGScenePreset> presets;
        const json& list = member(e, "og_scene_group_id_list");
        if (isArrayOrThrow(list)) {
            for (const json& p : list) {
                if (!has(p, "og_scene_group_id_list")) continue;
                SOGScenePreset preset;
                preset.presetId = num<uint16_t>(p, "og_scene_group_id_list");
                const json& interval = member(p, "og_scene_group_id_interval");
                // A preset without an interval gets 10, the same default as the preset cycling
                // above.
                preset.interval = interval.is_null() ? 10 : paramjson::num<uint16_t>(interval);
                presets.push_back(preset);
            }
        }
        // Runs even when the list is absent, so such a group is given an empty preset list.
        g.setSceneGroupPresetList(id, presets);
    }
    logging::debug("LoadOGSceneGroup");
}

json SaveOGBitWidth(const COutputGroupColour& g) { return jsonteardown::object("og_bit_width_num", g.getBitWidth()); }

// Does two things with one key: it sets the bit width and also sends a matching level to the test
// mode, so loading a bit width replaces the test-mode RGB values as well.
void LoadOGBitWidth(const json& family, COutputGroupColour& g) {
    if (!has(family, "og_bit_width_num")) return;
    const uint8_t code = num<uint8_t>(family, "og_bit_width_num");
    g.setBitWidth(code);
    // The level is the largest value of the chosen depth: code 0 gives 2^8 - 1 = 255, code 1 gives
    // 2^10 - 1 = 1023, and each other code, such as 2 or 7, gives 2^12 - 1 = 4095. Using it for r,
    // g and b alike makes the colour neutral.
    const uint16_t v = code == 0 ? 255 : code == 1 ? 1023 : 4095;
    g.setTestModeRGB(v, v, v);
    logging::debug("LoadOGBitWidth");
}

// The getter packs both settings into one number, with the status in bits 0 to 7 and the time in
// bits 8 to 23. For example, 0x01F401 splits into status 1 and time 0x01F4 = 500. Higher bits are
// not saved.
json SaveOGFadeInOut(const COutputGroupColour& g) {
    const uint32_t fade = g.getFadeInOut();
    return jsonteardown::object("og_fade_in_out_status", fade & 0xFF, "og_fade_in_out_time", (fade >> 8) & 0xFFFF);
}

void LoadOGFadeInOut(const json& family, COutputGroupColour& g) {
    // Both keys are required: a file with only the status or only the time leaves both settings
    // unchanged. The loader uses two setters, so nothing has to be packed again.
    if (!has(family, "og_fade_in_out_status") || !has(family, "og_fade_in_out_time")) return;
    g.setFadeInOutStatus(num<uint8_t>(family, "og_fade_in_out_status"));
    g.setFadeInOutTime(num<uint16_t>(family, "og_fade_in_out_time"));
    logging::debug("LoadOGFadeInOut");
}

json SaveOGBlackFadeTime(const COutputGroupColour& g) {
    return jsonteardown::object("og_black_fade_time", g.getBlackFadeTime());
}

void LoadOGBlackFadeTime(const json& family, COutputGroupColour& g) {
    // Without the key the group keeps its present time; no default is applied.
    if (!has(family, "og_black_fade_time")) return;
    g.setBlackFadeTime(num<uint16_t>(family, "og_black_fade_time"));
    logging::debug("LoadOGBlackFadeTime");
}

json SaveOGAddedDelayCnt(const COutputGroupColour& g) {
    return jsonteardown::object("og_added_delay_cnt", g.getAddedDelayCnt());
}

void LoadOGAddedDelayCnt(const json& family, COutputGroupColour& g) {
    if (has(family, "og_added_delay_cnt")) g.setAddedDelayCnt(num<uint8_t>(family, "og_added_delay_cnt"));
}

// Joins one setting from the ports and one from the colour part of the group, which is why this
// pair takes the whole COutputGroup.
json SaveOGMiscInfo(const COutputGroup& g) {
    return jsonteardown::object("og_enable_layout", g.ports().getEnableLayout(),
                                "og_msic_info_low_delay_enable", g.colour().getLowDelayEnable());
}

void LoadOGMiscInfo(const json& family, COutputGroup& g) {
    if (has(family, "og_enable_layout")) g.ports().setEnableLayout(num<uint8_t>(family, "og_enable_layout"));
    // The spelling "msic" is part of the file format. Changing it on one side only would make this
    // test false, and the setting would be skipped without an error. The same holds for "muti" and
    // "muutiple" further down.
    if (has(family, "og_msic_info_low_delay_enable")) {
        g.colour().setLowDelayEnable(num<uint8_t>(family, "og_msic_info_low_delay_enable"));
    }
}

json SaveOGVSync(const COutputGroupPorts& g) { return syncToJson(g.getVsyncInfo()); }

// Mode, interval and phase are set only when their keys are there, but the source is set on each
// call with a non-null family, from whatever num and enumNum yield for its five keys.
void LoadOGVSync(const json& family, COutputGroupPorts& g) {
    if (family.is_null()) return;
    if (has(family, "og_sync_src")) g.setVsyncMode(num<uint8_t>(family, "og_sync_src"));
    const json& interval = member(family, "og_sync_frame_interval");
    if (!interval.is_null()) {
        // nlohmann's arithmetic conversion accepts true as 1, so a boolean is refused here before
        // flt sees it.
        if (interval.is_boolean()) throw json::type_error::create(302, "type must be number, but is boolean", &interval);
        g.setFrameInterval(0, flt(interval));
    }
    // Undoes the unsigned form from writeSync: 4294967295 becomes a phase of -1.
    if (has(family, "og_sync_phase")) g.setVsyncPhase(static_cast<int32_t>(num<uint32_t>(family, "og_sync_phase")));
    g.setVsyncSource(num<uint16_t>(family, "og_sync_slot"), enumNum<uint8_t>(family, "og_sync_board_type"),
                     num<uint8_t>(family, "og_sync_board_idx"), enumNum<uint8_t>(family, "og_sync_video_type"),
                     num<uint8_t>(family, "og_sync_video_idx"));
    logging::debug("LoadOGVSync");
}

// Content, colour and coordinates go into three parallel arrays, where element i of each belongs
// to frame i. They must keep the same order and length, because the loader matches them by index
// alone.
json SaveOGMutiInfo(const COutputGroupPorts& g) {
    const SOGFreqMultInfo f = g.getFreqMultInfo();
    json j = json::object();
    CJsonRelease jGoes(j);
    j["og_frame_muti_enable"] = f.enable;
    j["og_frame_muti_mode"] = f.mode;
    j["og_frame_mutiple"] = f.multiple;
    j["og_frame_muti_enable_frame"] = f.frameRemappingEnable;
    j["og_frame_muti_muutiple"] = f.frameRemappingMultiple;
    // Unlike the right-eye list of SaveOG3DInfo, these are created as arrays up front, so the keys
    // exist whatever the loop adds.
    j["og_frame_muti_content"] = json::array();
    j["og_frame_muti_rgb"] = json::array();
    j["og_frame_muti_coordinate"] = json::array();
    for (int i = 0; i < kFreqMultFrames; ++i) {
        j["og_frame_muti_content"].push_back(f.content[i]);
        j["og_frame_muti_rgb"].push_back(jsonteardown::object("og_frame_muti_r", copyOf(f.rgb[i][0]),
                                                              "og_frame_muti_g", copyOf(f.rgb[i][1]),
                                                              "og_frame_muti_b", copyOf(f.rgb[i][2])));
        j["og_frame_muti_coordinate"].push_back(
            jsonteardown::object("og_frame_muti_x", static_cast<uint32_t>(copyOf(f.xy[i][0])),
                                 "og_frame_muti_y", static_cast<uint32_t>(copyOf(f.xy[i][1]))));
    }
    jGoes.keep();  // returned whole
    return j;
}

namespace {

// Entry i of an array member, or null.
const json& entry(const json& family, const char* key, size_t i) {
    // The static null gives the returned reference something lasting to point at when there is no
    // element.
    static const json kNull;
    const json& list = member(family, key);
    // The type test comes first, so size() is asked of real arrays only. A list shorter than the
    // frame count simply yields null for the rest; with two elements, i = 2 gives null.
    if (!isArrayOrThrow(list) || i >= list.size()) return kNull;
    return list[i];
}

}  // namespace

void LoadOGMutiInfo(const json& family, COutputGroupPorts& g) {
    if (family.is_null()) return;
    if (has(family, "og_frame_muti_enable")) g.setFreqMultEnable(num<uint8_t>(family, "og_frame_muti_enable"));
    if (has(family, "og_frame_muti_mode")) g.setFreqMultMode(num<uint8_t>(family, "og_frame_muti_mode"));
    if (has(family, "og_frame_mutiple")) g.setFreqMultMultiple(num<uint8_t>(family, "og_frame_mutiple"));
    if (has(family, "og_frame_muti_enable_frame")) {
        g.setFrameRemappingEnable(num<uint8_t>(family, "og_frame_muti_enable_frame"));
    }
    if (has(family, "og_frame_muti_muutiple")) {
        g.setFrameRemappingMultiple(num<uint8_t>(family, "og_frame_muti_muutiple"));
    }
    // These live outside the loop on purpose of the result they give: a component missing for one
    // frame repeats the previous frame's value. If frame 0 has r = 100 and frame 1 has no r, frame
    // 1 also gets 100. Before any value is seen they are 0.
    uint16_t r = 0, gr = 0, b = 0;
    uint32_t x = 0, y = 0;
    // The counter is a uint8_t, so kFreqMultFrames has to stay at 255 or below for the loop to
    // end.
    for (uint8_t i = 0; i < kFreqMultFrames; ++i) {
        const json& content = entry(family, "og_frame_muti_content", i);
        // Content is set only when the file has it, whereas colour and coordinates are set for
        // each frame, even if all their keys are missing.
        if (!content.is_null()) g.setFreqMultContent(i, paramjson::num<uint8_t>(content));
        const json& rgb = entry(family, "og_frame_muti_rgb", i);
        if (has(rgb, "og_frame_muti_r")) r = num<uint16_t>(rgb, "og_frame_muti_r");
        if (has(rgb, "og_frame_muti_g")) gr = num<uint16_t>(rgb, "og_frame_muti_g");
        if (has(rgb, "og_frame_muti_b")) b = num<uint16_t>(rgb, "og_frame_muti_b");
        g.setFreqMultRGB(i, r, gr, b);
        const json& xy = entry(family, "og_frame_muti_coordinate", i);
        if (has(xy, "og_frame_muti_x")) x = num<uint32_t>(xy, "og_frame_muti_x");
        if (has(xy, "og_frame_muti_y")) y = num<uint32_t>(xy, "og_frame_muti_y");
        g.setFreqMultCoordinate(i, static_cast<int32_t>(x), static_cast<int32_t>(y));
    }
    logging::debug("LoadOGMutiInfo");
}

json SaveOGDoubleCanvasInfo(const COutputGroupPorts& g) {
    const SOGDoubleCanvasInfo d = g.getDoubleCanvasInfo();
    return jsonteardown::object("og_double_canvas_valid", d.valid,
                                "og_double_canvas_map_canvas", d.mapCanvas,
                                "og_double_canvas_canvas_mode", d.canvasMode,
                                "og_double_canvas_switch_mode", d.switchMode);
}

// The valid key opens the way to the other three. If it is absent they are ignored; if it is
// present they are read whatever its value, so 0 still restores the map and the modes.
void LoadOGDoubleCanvasInfo(const json& family, COutputGroupPorts& g) {
    if (family.is_null()) return;
    if (has(family, "og_double_canvas_valid")) {
        g.setDoubleCanvasValid(num<uint8_t>(family, "og_double_canvas_valid"));
        if (has(family, "og_double_canvas_map_canvas")) {
            g.setDoubleCanvasMapCanvas(num<uint8_t>(family, "og_double_canvas_map_canvas"));
        }
        if (has(family, "og_double_canvas_canvas_mode")) {
            g.setDoubleCanvasMode(num<uint8_t>(family, "og_double_canvas_canvas_mode"));
        }
        if (has(family, "og_double_canvas_switch_mode")) {
            g.setDoubleCanvasSwitchMode(num<uint8_t>(family, "og_double_canvas_switch_mode"));
        }
    }
    logging::debug("LoadOGDoubleCanvasInfo");
}

// The signals come out of a std::set, so they are unique and written in the set's sort order, and
// the same signals give the same array each time.
json SaveOGInputSignalBackupWay(const COutputGroupPorts& g) {
    std::set<SOGInputSignal> signals;
    const uint16_t way = g.getInputSignalBackup(&signals);
    json j = json::object();
    CJsonRelease jGoes(j);
    // Only the low byte is kept, to match the uint8_t the loader reads: 0x0102 is saved as 2.
    j["ogInputSignalBackup_BackWay"] = way & 0xFF;
    j["ogInputSignalBackup_signalArray"] = json::array();
    for (const SOGInputSignal& s : signals) {
        j["ogInputSignalBackup_signalArray"].push_back(jsonteardown::object(
            "ogInputSignalBackup_signalSlot", copyOf(s.slot),
            "ogInputSignalBackup_signalBoardType", s.boardType,
            "ogInputSignalBackup_signalBoardIdx", s.boardIdx,
            "ogInputSignalBackup_signalVideoType", s.videoType,
            "ogInputSignalBackup_signalVideoIdx", s.videoIdx));
    }
    jGoes.keep();  // returned whole
    return j;
}

// Way and signals are applied together at the end, so a value that throws while being read leaves
// the group's backup settings untouched.
void LoadOGInputSignalBackupWay(const json& family, COutputGroupPorts& g) {
    if (family.is_null()) return;
    const uint8_t way = num<uint8_t>(family, "ogInputSignalBackup_BackWay");
    std::vector<SOGInputSignal> signals;
    const json& list = member(family, "ogInputSignalBackup_signalArray");
    if (isArrayOrThrow(list)) {
        for (const json& e : list) {
            SOGInputSignal s;
            s.slot = num<uint16_t>(e, "ogInputSignalBackup_signalSlot");
            s.boardType = enumNum<uint8_t>(e, "ogInputSignalBackup_signalBoardType");
            s.boardIdx = num<uint8_t>(e, "ogInputSignalBackup_signalBoardIdx");
            s.videoType = enumNum<uint8_t>(e, "ogInputSignalBackup_signalVideoType");
            s.videoIdx = num<uint8_t>(e, "ogInputSignalBackup_signalVideoIdx");
            signals.push_back(s);
        }
    }
    // Also reached when the list is absent, in which case an empty vector is passed. LoadOG3DInfo,
    // by contrast, skips its setter then.
    g.setInputSignalBackup(way, signals);
    logging::debug("LoadOGInputSignalBackupWay");
}

}  // namespace ogjson
