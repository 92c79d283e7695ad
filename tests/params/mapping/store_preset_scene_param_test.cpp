// The preset-scene file: what a store writes, the round trip of a scene,
// the edge cases of a load and the refusal of wrong types.

#include <functional>

#include "params/GroupsTestSupport.h"
#include "support/LogCapture.h"

using namespace grouptest;

namespace {

// Fills the header, layers, colours, sync, image and logo with set values, so a record the loader
// drops comes back different. The caller picks the id because scenes are looked up by it.
SPresetSceneInfo richScene(uint16_t id) {
    SPresetSceneInfo scene;
    scene.setId(id);
    scene.setResourceNull(false);
    scene.setVersion(2);
    scene.setAttributeColor(0x11223344);
    scene.setLoadColorAndBright(1);
    scene.setName("Morning");
    SPresetSceneOGInfo og;
    SOGLayerInfo layer;
    layer.layerId = 4570;
    layer.resoureID = 12;
    layer.layerCapacity = 2;
    layer.x = -16;
    // The two layers are identical, id included, so a load that merged layers by id would return
    // one instead of two.
    og.layers = {layer, layer};
    og.bright = 7000;
    og.colorTemp.flags = 3;
    og.colorTemp.temperature = 6500;
    og.pictureAdjust.hue = -12;
    og.preciseColor.customOutput.wx = 0.3127f;
    // Slot 11 is the one the key OGPCACS_Wy fills, as LoadEdgeCases shows. 0.75 is exact in
    // binary, so plain equality works after the trip through JSON.
    og.preciseColor.afterCaliCustom.values[11] = 0.75f;
    og.vsync.mode = 2;
    og.vsync.customFreq = 50.0f;
    og.vsync.phase = 9;
    og.backgroundImage.id = 3;
    og.backgroundImage.type = EOGImageType_Color;
    og.backgroundImage.name = "sky";
    og.backgroundImage.r = 200;
    og.logo.id = 8;
    og.logo.type = EOGOsdType_Logo;
    og.logo.name = "brand";
    og.logo.displayWidth = 300;
    scene.setPresetSceneOGInfo(og);
    return scene;
}

}  // namespace

class PresetFile : public GroupFixture {};

// A group straight from addGroup already holds its scenes, and the store writes them even though
// nothing has been set in them.
TEST_F(PresetFile, StoreWritesEveryScene) {
    addGroup(0);
    const json doc = storePresets(0);
    ASSERT_TRUE(doc["presetSceneInfo"].is_array());
    EXPECT_EQ(doc["presetSceneInfo"].size(), size_t(COutputGroupPresets::kPresetSceneCount));
    const json& header = doc["presetSceneInfo"][0]["presetSceneHeader"];
    EXPECT_EQ(header["presetSceneHeader_resourceNullFlag"], 1);
    // 4278190080 is 0xFF000000, too large for a signed 32-bit int, hence the unsigned literal.
    EXPECT_EQ(header["presetScene_AttributeColor"], 4278190080u);
    // The name is written at a fixed length: 192 characters even for a scene the test has not
    // named.
    EXPECT_EQ(header["presetScene_name"].get<std::string>().size(), 192u);
    // A scene without layers is stored with null, not with an empty array; the "null layers" case
    // of LoadEdgeCases reads that form back.
    EXPECT_TRUE(doc["presetSceneInfo"][0]["outputGroupInfo"]["OGLayerInfo"].is_null());
}

// Separates two kinds of nothing: a null document is refused and leaves the scenes alone, while an
// empty array is a valid list of zero scenes and replaces what was there.
TEST_F(PresetFile, AGroupWithoutScenesWritesNullAndNullLoadsNothing) {
    COutputGroup* g = addGroup(0);
    g->presets().setPresetScenes({});
    EXPECT_TRUE(storePresets(0).is_null());
    // A scene must be present before the null load, otherwise a count of 0 could not tell kept
    // from cleared.
    g->presets().setPresetScenes({richScene(1)});
    EXPECT_FALSE(loadPresets(0, nullptr));
    EXPECT_EQ(g->presets().getPresetSceneCount(), 1u);
    EXPECT_TRUE(loadPresets(0, json{{"presetSceneInfo", json::array()}}));
    EXPECT_EQ(g->presets().getPresetSceneCount(), 0u);
}

TEST_F(PresetFile, AScenesRoundTrips) {
    COutputGroup* g = addGroup(0);
    // Scenes are addressed by id, not by position, so the id of slot 5 is passed both as the key
    // and inside the scene.
    ASSERT_TRUE(g->presets().setDesignatedPresetScene(g->presets().getPresetSceneIdByIdx(5), richScene(g->presets().getPresetSceneIdByIdx(5))));
    const json first = storePresets(0);
    // With the group emptied first, whatever the second store writes must have come from the
    // loaded document.
    g->presets().setPresetScenes({});
    ASSERT_TRUE(loadPresets(0, first));
    // Comparing two stores catches a value the load drops or alters, but not one the store never
    // writes, as that is absent from both. The checks below read some values from the model
    // itself.
    EXPECT_EQ(storePresets(0), first);
    SPresetSceneInfo loaded;
    ASSERT_TRUE(g->presets().getDesignatedPresetScene(g->presets().getPresetSceneIdByIdx(5), loaded));
    EXPECT_EQ(loaded.getVersion(), 2);
    EXPECT_EQ(loaded.getPresetSceneOGInfo().layers.size(), 2u);
    EXPECT_EQ(loaded.getPresetSceneOGInfo().backgroundImage.name, "sky");
    EXPECT_EQ(float(loaded.getPresetSceneOGInfo().preciseColor.afterCaliCustom.values[11]), 0.75f);
}

// Each element below becomes the single entry of presetSceneInfo and must load successfully; its
// check then looks at what the loader leaves where keys are absent.
TEST_F(PresetFile, LoadEdgeCases) {
    struct Case {
        const char* name;
        const char* element;
        std::function<void(const SPresetSceneInfo&)> check;
    };
    const std::vector<Case> cases = {
        {"no header", R"({})",
         [](const SPresetSceneInfo& s) {
             // With no header the scene still loads and counts as empty: flag set, id 0, version 1
             // and colour 0xFF000000.
             EXPECT_TRUE(s.isResourceNull());
             EXPECT_EQ(s.getId(), 0);
             EXPECT_EQ(s.getVersion(), 1);
             EXPECT_EQ(uint32_t(s.getAttributeColor()), 4278190080u);
         }},
        {"header with the empty bit cleared only", R"({"presetSceneHeader":{"presetSceneHeader_resourceNullFlag":0}})",
         [](const SPresetSceneInfo& s) {
             EXPECT_FALSE(s.isResourceNull());
             EXPECT_EQ(s.getName()[0], 0);
         }},
        {"background image without its thumbnail path",
         R"({"outputGroupInfo":{"og_imageInfo":{"image_id":4,"image_is_show":1,"image_name":"a","image_type":0,
             "image_solid_r":1,"image_solid_g":1,"image_solid_b":1,"image_flag":0,"image_bFromImageLib":0,"image_citedId":0}}})",
         [](const SPresetSceneInfo& s) {
             // One missing key, image_thumbnail_path, discards the whole image: id stays 0
             // although the file says 4, and flag stays 1 although the file says 0.
             EXPECT_EQ(s.getPresetSceneOGInfo().backgroundImage.id, 0);
             EXPECT_EQ(s.getPresetSceneOGInfo().backgroundImage.flag, 1);
         }},
        {"image flag without cited id",
         R"({"outputGroupInfo":{"og_imageInfo":{"image_id":4,"image_is_show":1,"image_name":"a","image_type":0,
             "image_solid_r":1,"image_solid_g":1,"image_solid_b":1,"image_thumbnail_path":"","image_flag":0}}})",
         [](const SPresetSceneInfo& s) {
             // Here the path is present, so id 4 is taken. The file's flag 0 is still ignored
             // without image_bFromImageLib and image_citedId, and the default 1 remains.
             EXPECT_EQ(s.getPresetSceneOGInfo().backgroundImage.id, 4);
             EXPECT_EQ(s.getPresetSceneOGInfo().backgroundImage.flag, 1);
         }},
        {"sync with only its source mode", R"({"outputGroupInfo":{"og_sync":{"og_sync_src":1}}})",
         [](const SPresetSceneInfo& s) {
             EXPECT_EQ(s.getPresetSceneOGInfo().vsync.mode, 1);
             EXPECT_EQ(int(s.getPresetSceneOGInfo().vsync.source.boardSlot), 0);
         }},
        {"precise colour calibration values apart",
         R"({"outputGroupInfo":{"OGPrciseColor":{"OGPCACS_Wy":0.5,"OGPCBCS_Wy":0.25}}})",
         [](const SPresetSceneInfo& s) {
             const SOGPreciseColor pc = s.getPresetSceneOGInfo().preciseColor;
             // The two keys differ in one letter and both fill slot 11, one in each table. The
             // unequal values 0.5 and 0.25 would expose a swap.
             EXPECT_EQ(float(pc.afterCaliCustom.values[11]), 0.5f);
             EXPECT_EQ(float(pc.beforeCaliCustom.values[11]), 0.25f);
             EXPECT_EQ(pc.enable, 1);
         }},
        {"layers with missing keys", R"({"outputGroupInfo":{"OGLayerInfo":[{"OGLayerInfo_layerId":1}]}})",
         [](const SPresetSceneInfo& s) {
             ASSERT_EQ(s.getPresetSceneOGInfo().layers.size(), 1u);
             // A layer that gives just its id is kept; its resource id falls back to 0xFFFF and
             // its capacity to 1.
             EXPECT_EQ(int(s.getPresetSceneOGInfo().layers[0].resoureID), 0xFFFF);
             EXPECT_EQ(s.getPresetSceneOGInfo().layers[0].layerCapacity, 1);
         }},
        {"null layers", R"({"outputGroupInfo":{"OGLayerInfo":null}})",
         [](const SPresetSceneInfo& s) { EXPECT_TRUE(s.getPresetSceneOGInfo().layers.empty()); }},
    };
    // One group serves the whole table, so each load must replace the previous case's scene;
    // appending would break the size check from the second case on.
    addGroup(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(loadPresets(0, json{{"presetSceneInfo", json::array({json::parse(c.element)})}}));
        const auto scenes = group(0)->presets().getPresetScenes();
        ASSERT_EQ(scenes.size(), 1u);
        c.check(scenes[0]);
    }
}

// An absent colour key does not fail the load but leaves a message; the flag, which is present,
// must leave none.
TEST_F(PresetFile, AMissingAttributeColourIsLogged) {
    addGroup(0);
    testsupport::LogCapture log;
    ASSERT_TRUE(loadPresets(0, json::parse(R"({"presetSceneInfo":[{"presetSceneHeader":{"presetSceneHeader_resourceNullFlag":0}}]})")));
    EXPECT_TRUE(log.contains("PRESETSCENEHEADER_ATTRIBUTECOLOR load error"));
    EXPECT_FALSE(log.contains("PRESETSCENEHEADER_RESOURCE_NULL_FLAG load error"));
}

// 300 entries go past 256, where an eight-bit counter would wrap. The last id checks the width
// too: 299 cut to eight bits would be 43.
TEST_F(PresetFile, TheArrayIsReadToItsEnd) {
    addGroup(0);
    json list = json::array();
    for (int i = 0; i < 300; ++i) list.push_back({{"presetSceneHeader", {{"presetSceneHeader_id", i}}}});
    ASSERT_TRUE(loadPresets(0, json{{"presetSceneInfo", list}}));
    const auto scenes = group(0)->presets().getPresetScenes();
    ASSERT_EQ(scenes.size(), 300u);
    EXPECT_EQ(scenes.back().getId(), 299);
}

// A refused document must not replace the scenes, however deep the wrong type lies, so a load has
// to settle the types before it touches the group.
TEST_F(PresetFile, NothingToLoadOrAWrongTypeLeavesTheScenes) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"no scene array", R"({"x":1})"},
        {"scene array is an object", R"({"presetSceneInfo":{}})"},
        {"root is a number", "7"},
        {"header is a string", R"({"presetSceneInfo":[{"presetSceneHeader":"x"}]})"},
        {"id is a string", R"({"presetSceneInfo":[{"presetSceneHeader":{"presetSceneHeader_id":"1"}}]})"},
        {"layer board type is a boolean",
         R"({"presetSceneInfo":[{"outputGroupInfo":{"OGLayerInfo":[{"OGLayerInfo_boardType":true}]}}]})"},
    };
    // Two scenes are set, while the documents with a bad header, id or layer list one: applying
    // that one before failing would leave a count of 1.
    addGroup(0)->presets().setPresetScenes({richScene(1), richScene(2)});
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(loadPresets(0, json::parse(text)));
        EXPECT_EQ(group(0)->presets().getPresetSceneCount(), 2u);
    }
    EXPECT_FALSE(loadPresets(5, json{{"presetSceneInfo", json::array()}}));  // no such group
}
