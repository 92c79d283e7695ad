// The output-group file: what a store writes, that a load gives every
// family back, the load's edge cases and its refusal of wrong types.

#include <functional>

#include "fpga/FpgaParamLink.h"
#include "support/FakeParamsServices.h"
#include "params/GroupsTestSupport.h"
#include "params/mapping/BaseStoreParam.h"

using namespace grouptest;

namespace {

// A group with a non-default value in every family the file carries.
void populate(COutputGroup& g) {
    g.setName("Hall west");
    g.ports().setCanvasSize(3840, -2160);
    g.ports().setCanvasCalcFlag(1);
    g.ports().setBoxDistribution(3, 4, 128, 256);
    g.ports().setOutputPortJoint(SOGOutputPortJoint{2, 1, 1, 2});
    SOGOutputPortInfo port;
    port.id = 7000;
    port.slot = 5;
    port.boardType = 0x84;
    port.videoIdx = 3;
    port.x = -10;
    port.width = 1920;
    port.height = 1080;
    g.ports().addOutputPortInfo(port, true);
    port.id = 7000;  // a duplicate id stays a second entry
    // 1910 is -10 + 1920, so the second port starts where the first one ends. The struct is
    // reused, so both entries agree in all but x. EveryFamilyRoundTrips looks for 1910 at index 1,
    // which also shows that entries with equal ids keep their order.
    port.x = 1910;
    g.ports().addOutputPortInfo(port, true);
    SOGEdidInfo edid;
    edid.OGEDIDInfo_freq = 6000;
    edid.OGEDIDInfo_width = 1920;
    edid.OGEDIDInfo_height = 1080;
    edid.OGEDIDInfo_flag = 3;
    // The first and the last byte of the array are non-zero, so a load that loses either end makes
    // the second store differ from the first.
    edid.OGEDIDInfo_data[0] = 0xFF;
    edid.OGEDIDInfo_data[255] = 0x7E;
    g.ports().setEdidInfo(edid);
    g.layers().buildDefaultLayers(0);
    // This is a copy: the edits below reach the group when setOGLayers hands the whole list back.
    // The default layers have to be built first, because the edits need an entry at index 1.
    std::vector<SOGLayerInfo> layers = g.layers().getOGLayers();
    // A failed ASSERT returns from populate alone, not from the test that called it, which then
    // runs on with a group filled up to this point.
    ASSERT_GE(layers.size(), 9u);
    layers[1].boardSlot = 2;
    layers[1].boardType = 0x12;
    layers[1].x = -5;
    layers[1].transparency[0] = 7;
    layers[1].transparency[2] = 0x34;
    layers[1].transparency[3] = 0x12;
    layers[1].aspectRatioWidth = 16;
    g.layers().setOGLayers(layers);
    g.colour().setBright(8000);
    g.colour().setColorTemperatureEnable(1);
    g.colour().setBetterGray(1);
    g.colour().setColorTemperature(5000);
    g.colour().setRedGain(9000);
    g.colour().setHue(-200);
    g.colour().setBrightCompensation(-3);
    g.colour().setContrast(11000);
    SOGImageQualityPreset preset;
    preset.bright = 1234;
    preset.hue = -7;
    g.colour().setImageQualityModePreset(3, preset, true);
    g.colour().setImageQualityMode(3);
    // The remaining 61 bytes are zero. The calls below pass the array with its full size of 64
    // bytes, not the number of positions in use.
    uint8_t positions[64] = {1, 2, 3};
    g.ports().setSplitLineEnable(1);
    g.ports().setSplitLinePos(3, 0, positions, sizeof(positions));
    g.ports().setSplitLinePos(2, 1, positions, sizeof(positions));
    g.layers().addCustomLayerSplitLine(4);
    g.layers().setCustomLayerSplitLineEnable(4, 1);
    g.layers().setCustomLayerSplitLinePos(4, 3, 0, positions, sizeof(positions));
    g.colour().setPreciseColorEnable(1);
    g.colour().setOutputColorSpace(2);
    g.colour().setCustomOutputColorSpace(SOGChromaticity{0.7f, 0.3f, 0.2f, 0.7f, 0.1f, 0.05f, 0.3127f, 0.329f});
    SOGScreenLxy lxy;
    lxy.values[11] = 0.25f;
    g.colour().setAfterCaliScreenCustomLxy(lxy);
    // One struct serves two families, so the value is changed between the calls: 0.25 goes to the
    // after-calibration set and 0.5 to the before-calibration set. Equal values would hide a load
    // or store that swaps the two. Both are exact in binary, so the test can compare them with
    // plain doubles.
    lxy.values[11] = 0.5f;
    g.colour().setBeforeCaliScreenCustomLxy(lxy);
    g.colour().setAfterCaliScreenColorSpaceBright(900);
    g.colour().setHdrMode(2);
    g.colour().setHdrDynamicCaliEnable(1);
    g.presets().setPresetSceneCyclicallyMode(1);
    g.presets().setPresetSceneCyclicallyEnable(1);
    g.presets().setPresetSceneCyclicallyInterval(30);
    const uint16_t cycled[128] = {3, 9, 12};
    // The count is in entries and the size in bytes: 3 entries are in use, while the array of 128
    // two-byte values is passed as 256 bytes.
    g.presets().setPresetSceneCyclicallyList(3, reinterpret_cast<const uint8_t*>(cycled), sizeof(cycled));
    g.colour().set3DEnable(1);
    g.colour().set3DOutputOrder(1, 40);
    g.colour().set3DOutputMode(2, 11, 12);
    SOG3DRightEyeInput eye;
    eye.slot = 6;
    eye.boardType = 0x21;
    eye.clipId = 2;
    g.colour().set3DRightEyeInput({eye, eye});
    // The group is added under id 5 before its name, polling and list are set, as those calls find
    // it by that id.
    g.presets().addSceneGroup(5);
    g.presets().setSceneGroupName(5, "tour");
    g.presets().setSceneGroupPolling(5, 1);
    g.presets().setSceneGroupPresetList(5, {{3, 10}, {4, 25}});
    g.colour().setBitWidth(1);
    g.colour().setFadeInOutStatus(1);
    g.colour().setFadeInOutTime(500);
    g.colour().setBlackFadeTime(300);
    g.colour().setAddedDelayCnt(2);
    g.ports().setEnableLayout(1);
    g.colour().setLowDelayEnable(1);
    g.ports().setVsyncMode(2);
    g.ports().setFrameInterval(0, 59.94);
    g.ports().setVsyncSource(3, 0x12, 1, 2, 4);
    g.ports().setVsyncPhase(-100);
    g.ports().setFreqMultEnable(1);
    g.ports().setFreqMultMode(2);
    g.ports().setFreqMultMultiple(3);
    g.ports().setFrameRemappingEnable(1);
    g.ports().setFrameRemappingMultiple(4);
    g.ports().setFreqMultContent(9, 5);
    g.ports().setFreqMultRGB(2, 100, 200, 300);
    g.ports().setFreqMultCoordinate(2, 640, 480);
    g.ports().setDoubleCanvasValid(1);
    g.ports().setDoubleCanvasMapCanvas(1);
    g.ports().setDoubleCanvasMode(2);
    g.ports().setDoubleCanvasSwitchMode(1);
    SOGImageInfo colour;
    colour.id = 2;
    colour.type = EOGImageType_Color;
    colour.r = 10;
    colour.shown = 1;
    colour.name = "blue";
    g.osd().setBackgroundImages(0, {colour});
    SOGOsdInfo text;  // no resource: no file work
    text.id = 1;
    // The length is given because a plain C string would end at the embedded zero after "sub".
    // With it the name has 3 + 1 + 5 = 9 characters, and the round trip has to carry the zero and
    // what follows it.
    text.name = std::string("sub\0title", 9);
    text.textParam.content = "Welcome";
    text.textParam.fontSize = 40;
    text.displayX = -4;
    text.scrollSpeed = 12;
    SOGOsdInfo logo;  // from the image library: written without a copy
    logo.id = 9;
    logo.type = EOGOsdType_Logo;
    logo.flag = 0;
    logo.fromImageLib = 1;
    logo.citedId = 77;
    logo.name = "brand";
    logo.displayY = -8;
    // Both kinds of item sit in one list in the model. The file parts them by type: texts go under
    // og_osd and logos under og_logo_info.
    g.osd().setOsdInfos({text, logo});
    SOGInputSignal s;
    s.slot = 2;
    s.videoIdx = 1;
    g.ports().setInputSignalBackup(1, {s});
}

// The flag byte's source-present bit is recomputed on every load.
json withoutRecomputed(json doc) {
    // The document is taken by value, so the erase leaves the caller's copy whole. Both sides of a
    // comparison have to pass through here, or the flag alone would make them differ.
    for (json& l : doc["outputGroupInfo"]["OGLayerInfo"]) l.erase("OGLayerInfo_flag");
    return doc;
}

}  // namespace

class GroupFile : public GroupFixture {};

TEST_F(GroupFile, StoreWritesTheDocumentHostsRead) {
    helper()->initDoubleCanvasGroups();
    const json doc = store(0);
    const json& info = doc["outputGroupInfo"];
    // Pins the number of families. A family added to or taken out of the file has to change this
    // count as well.
    EXPECT_EQ(info.size(), 29u);
    // A group without a quick file still writes the key, with null as its value. The presence
    // check must stop the test first, because indexing a const document with a missing key is
    // undefined.
    ASSERT_TRUE(info.contains("quickfile"));
    EXPECT_TRUE(info["quickfile"].is_null());
    std::string name = "4< 45 44 20 30 ";
    // The name is a fixed field of 64 bytes, written as two characters and a space for each byte:
    // five bytes of name above and 59 zero bytes here.
    for (int i = 0; i < 59; ++i) name += "00 ";
    EXPECT_EQ(info["OGName"]["OGName_name"], name);
    EXPECT_TRUE(info["OGOutputPortSplitLine"].is_object());
    const std::string text = dumpParamJson(doc);
    // These are the digits of the float nearest to 0.3127 once widened to double. Searching the
    // dumped text, rather than comparing numbers, pins the exact form that is written.
    EXPECT_NE(text.find("\"OGPCCS_customWx\":0.3127000033855438"), std::string::npos);
    // Fifteen characters are five bytes at three characters each. Groups 0 and 1 differ in the
    // fifth byte, 30 against 31, which follows the group's index.
    EXPECT_EQ(store(1)["outputGroupInfo"]["OGName"]["OGName_name"].get<std::string>().substr(0, 15), "4< 45 44 20 31 ");
}

TEST_F(GroupFile, StoreOfAMissingGroupLeavesTheDocument) {
    // The document starts with a member of its own, so the comparison shows both that no
    // outputGroupInfo was added and that what was there stayed.
    json doc = {{"other", 1}};
    CStoreOutputGroupParam(*helper(), 4, groupDir(4)).storeParam(doc);
    EXPECT_EQ(doc, (json{{"other", 1}}));
}

TEST_F(GroupFile, FilesReadAndChangeTheModelTheyAreHanded) {
    populate(*addGroup(0));
    json doc = store(0);
    // Emptying the first model lets the later check on group(0) prove something: a load that went
    // to the wrong model would bring the group back here.
    carryOutModelEffects(unwiredModelServiceDefaults(), helper()->clearOutputGroups());
    CDeviceSimulatorHelper other;
    json untouched = {{"other", 1}};
    CStoreOutputGroupParam(other, 0, groupDir(0)).storeParam(untouched);
    EXPECT_EQ(untouched, (json{{"other", 1}}));  // other holds no group yet
    ASSERT_TRUE(CStoreOutputGroupParam(other, 0, groupDir(0)).loadParam(doc));
    ASSERT_NE(other.getOutputGroup(0), nullptr);
    EXPECT_EQ(nameOf(*other.getOutputGroup(0)), "Hall west");
    EXPECT_EQ(group(0), nullptr);
    // Two default scenes are enough, as the checks below go by the count. The list is emptied
    // again before the load, so the 2 found afterwards can come from the document alone.
    other.getOutputGroup(0)->presets().setPresetScenes(std::vector<SPresetSceneInfo>(2));
    json presets;
    CStorePresetSceneParam(other.outputGroupList(), other.getDeviceParam().getImageLibInfo(), 0).storeParam(presets);
    ASSERT_TRUE(presets.contains("presetSceneInfo"));
    EXPECT_EQ(presets["presetSceneInfo"].size(), 2u);
    other.getOutputGroup(0)->presets().setPresetScenes({});
    ASSERT_TRUE(CStorePresetSceneParam(other.outputGroupList(), other.getDeviceParam().getImageLibInfo(), 0).loadParam(presets));
    EXPECT_EQ(other.getOutputGroup(0)->presets().getPresetScenes().size(), 2u);
    // The fixture's own model still has no group 0, so its preset store leaves the document null
    // although the other model now holds scenes.
    EXPECT_TRUE(storePresets(0).is_null());
}

TEST_F(GroupFile, EveryFamilyRoundTrips) {
    populate(*addGroup(0));
    const json first = store(0);
    // The group has to go before the load. Values left in a live group could stand in for a family
    // that the load skips, and the two stores would still agree.
    carryOutModelEffects(unwiredModelServiceDefaults(), helper()->clearOutputGroups());
    ASSERT_TRUE(load(0, first));
    const json second = store(0);
    // Comparing two stores shows that the load lost nothing the first store wrote. A family
    // missing from both would pass unseen, which is why the checks below read a few values
    // directly.
    EXPECT_EQ(withoutRecomputed(first), withoutRecomputed(second));
    const COutputGroup& g = *group(0);
    EXPECT_EQ(nameOf(g), "Hall west");
    ASSERT_EQ(g.ports().getOutputPorts().size(), 2u);
    EXPECT_EQ(int(g.ports().getOutputPorts()[1].x), 1910);
    // The low byte carries the enable value given to setInputSignalBackup, here 1; the bits above
    // it are masked off.
    EXPECT_EQ(g.ports().getInputSignalBackup() & 0xFF, 1);
    EXPECT_EQ(second["outputGroupInfo"]["OGPrciseColor"]["OGPCBCS_Wy"], 0.5);
    EXPECT_EQ(second["outputGroupInfo"]["OGPrciseColor"]["OGPCACS_Wy"], 0.25);
    EXPECT_EQ(second["outputGroupInfo"]["OGBrightColor"]["OGBC_hue"], -200);
}

// A group loaded from its file has no batch open: the blocks a host held
// for it before the load are not written at a later batch's close.
TEST_F(GroupFile, ALoadedGroupDropsTheBatchAHostHeldForIt) {
    addGroup(0)->setBatchMode(1);
    addGroup(1)->setBatchMode(1);
    testsupport::FakeParamsServices params;  // the load's batch drop reaches the tests' driver
    groupParams = &params;
    CFpgaParamLink& driver = testsupport::fpgaDriver();
    // Both groups get a held block, so the checks after the load can tell a drop for group 0 from
    // a drop of everything: group 1 must still hold Gamut.
    driver.holdForBatch(0, {EFpgaParamBlock::NetportBright});
    driver.holdForBatch(1, {EFpgaParamBlock::Gamut});
    const json doc = store(0);
    ASSERT_TRUE(load(0, doc));
    EXPECT_TRUE(group(0)->isWriteImmediately());
    EXPECT_TRUE(driver.heldForBatch(0).empty());
    EXPECT_EQ(driver.heldForBatch(1), (FpgaParamBlockSet{EFpgaParamBlock::Gamut}));
    // The driver is reached by reference and outlives this test, so the block still held for group
    // 1 is dropped here and cannot reach a later test.
    driver.dropAllBatches();
}

// The larger id comes first in the file on purpose. A counter that followed the last entry would
// give 8001; following the highest one gives 9000 + 1 = 9001.
TEST_F(GroupFile, LoadedEntriesMoveTheEntryCounterPastTheirIds) {
    ASSERT_TRUE(load(0, json::parse(R"({"outputGroupInfo":{"portInfo":[
        {"portInfoHeader":{"portInfo_id":9000}},{"portInfoHeader":{"portInfo_id":8000}}]}})")));
    SOGOutputPortInfo fresh;
    // With false the group gives the entry a new id from its counter. populate passes true
    // instead, which keeps the caller's id even when it is a duplicate.
    group(0)->ports().addOutputPortInfo(fresh, false);
    const auto ports = group(0)->ports().getOutputPorts();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(int(ports[2].id), 9001);
}

TEST_F(GroupFile, LoadEdgeCases) {
    // One row of the table: info is the text placed under outputGroupInfo, and check looks at the
    // group that the load built from it.
    struct Case {
        const char* name;
        const char* info;
        std::function<void(const COutputGroup&)> check;
    };
    const std::vector<Case> cases = {
        {"empty family set", "{}",
         [](const COutputGroup& g) {
             EXPECT_EQ(g.identity().getScreenType(), 0);
             EXPECT_EQ(g.identity().getCanvasType(), 0);
             // The default name ends in the group's index: the loop below loads into group 3. It
             // stands when the name family is absent, while a family present without its key gives
             // an empty name, as the next case shows.
             EXPECT_EQ(nameOf(g), "LCD 3");
             EXPECT_EQ(g.layers().getOGLayers().size(), COutputGroupLayers::kMinLayerCount);
         }},
        {"name family without its key", R"({"OGName":{}})", [](const COutputGroup& g) { EXPECT_EQ(nameOf(g), ""); }},
        {"portInfo not an array", R"({"portInfo":5})",
         [](const COutputGroup& g) { EXPECT_EQ(g.ports().getOutputPortCount(), 0u); }},
        {"portInfo element without header", R"({"portInfo":[{},{"portInfoHeader":{"portInfo_id":7}}]})",
         [](const COutputGroup& g) { EXPECT_EQ(g.ports().getOutputPortCount(), 1u); }},
        {"portJoint partly present", R"({"portJoint":{"portJoint_canvasWidth":100}})",
         [](const COutputGroup& g) {
             EXPECT_EQ(int(g.ports().getCanvas().width), 100);
             // A key missing from a family that is present reads as 0 here, and does not stop the
             // keys beside it from being taken.
             EXPECT_EQ(int(g.ports().getCanvas().height), 0);
         }},
        {"custom split lines stop at an element without id",
         R"({"OGCustomLayerSplitLine":[{"OGCustomLayerSplitLine_id":1},{},{"OGCustomLayerSplitLine_id":2}]})",
         [](const COutputGroup& g) { EXPECT_EQ(g.layers().getCustomLayerSplitLines().size(), 1u); }},
        {"a repeated layer id keeps the last element",
         R"({"OGLayerInfo":[{"OGLayerInfo_layerId":50,"OGLayerInfo_x":1},{"OGLayerInfo_layerId":50,"OGLayerInfo_x":2}]})",
         [](const COutputGroup& g) {
             SOGLayerInfo l;
             ASSERT_TRUE(g.layers().getOGLayer(50, l));
             EXPECT_EQ(int(l.x), 2);
             // Neither element names a resource, so the field holds its "none" value 0xFFFF
             // instead of 0.
             EXPECT_EQ(int(l.resoureID), 0xFFFF);
         }},
        {"double canvas not valid", R"({"og_double_canvas":{"og_double_canvas_valid":0,"og_double_canvas_map_canvas":5}})",
         [](const COutputGroup& g) {
             EXPECT_EQ(g.ports().getDoubleCanvasInfo().valid, 0);
             // With valid at 0 the rest of the family is not taken: the 5 in the file is ignored
             // and the map canvas reads 255.
             EXPECT_EQ(g.ports().getDoubleCanvasInfo().mapCanvas, 255);
         }},
        {"frequency RGB entry without green keeps the previous green",
         R"({"og_frame_muti":{"og_frame_muti_rgb":[{},{},{"og_frame_muti_g":9},{"og_frame_muti_r":1}]}})",
         [](const COutputGroup& g) { EXPECT_EQ(int(g.ports().getFreqMultInfo().rgb[3][1]), 9); }},
        {"only the image-quality mode", R"({"OGBrightColor":{"OGBC_imageQualityMode":2}})",
         [](const COutputGroup& g) {
             EXPECT_EQ(g.colour().getImageQualityModes().mode, 2);
             EXPECT_EQ(g.colour().getBright(), 0u);
             // A preset the file does not mention gets -3072 as its hue, whereas the missing
             // brightness above reads as 0.
             EXPECT_EQ(int(g.colour().getImageQualityModes().presets[4].hue), -3072);
         }},
        {"image-quality mode out of range", R"({"OGBrightColor":{"OGBC_imageQualityMode":9}})",
         [](const COutputGroup& g) { EXPECT_EQ(g.colour().getImageQualityModes().mode, 0); }},
        {"bit width sets the test pattern", R"({"og_bit_width":{"og_bit_width_num":1}})",
         [](const COutputGroup& g) { EXPECT_EQ(int(g.colour().getScreenStatus().testRed), 1023); }},
        {"cycling list too long", R"({"OGPresetSceneCyclically":{"OGPresetSceneCyclically_cnt":129,"OGPresetSceneCyclically_interval":20}})",
         [](const COutputGroup& g) {
             // A count of 129 is one more than the 128 entries the list has room for. It is
             // refused as 0, yet the interval in the same family is still read.
             EXPECT_EQ(int(g.presets().getPresetSceneCyclically().count), 0);
             EXPECT_EQ(int(g.presets().getPresetSceneCyclically().interval), 20);
         }},
        {"background entry without cited id", R"({"og_imageInfo":{"imageInfo":[{"image_id":3,"image_is_show":1,
            "image_name":"a","image_type":1,"image_solid_r":1,"image_solid_g":2,"image_solid_b":3,
            "image_thumbnail_path":"","image_flag":0,"image_bFromImageLib":1}]}})",
         [](const COutputGroup& g) {
             const auto images = g.osd().getBackgroundImages(false);
             ASSERT_EQ(images.size(), 1u);
             // Without a cited id the entry cannot point into the image library, so the load turns
             // the file's flag 0 into 1 and its library mark 1 into 0, and keeps the entry.
             EXPECT_EQ(images[0].flag, 1);
             EXPECT_EQ(images[0].fromImageLib, 0);
         }},
        {"two logos with one id", R"({"og_osd":[],"og_logo_info":[{"og_logo_id":4,"og_logo_x":1},{"og_logo_id":4,"og_logo_x":2}]})",
         [](const COutputGroup& g) {
             ASSERT_EQ(g.osd().getOsdInfos(false).size(), 1u);
             // Here the first element wins and the repeat is dropped, the opposite of the layers
             // above, where the last element with a repeated id stays.
             EXPECT_EQ(g.osd().getOsdInfos(false)[0].displayX, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no groups, so the load has to create group 3 and no value from an
        // earlier case can satisfy a check.
        carryOutModelEffects(unwiredModelServiceDefaults(), helper()->clearOutputGroups());
        ASSERT_TRUE(load(3, json{{"outputGroupInfo", json::parse(c.info)}}));
        ASSERT_NE(group(3), nullptr);
        c.check(*group(3));
    }
}

TEST_F(GroupFile, RightEyeInputsAreReadToTheirEnd) {
    json eyes = json::array();
    // 300 entries with slots up to 299 go past what one byte can hold. An 8-bit count would stop
    // at 300 - 256 = 44 entries, and an 8-bit slot would turn 299 into 43.
    for (int i = 0; i < 300; ++i) eyes.push_back({{"OG3DInfo_rightEyeInput_slot", i}});
    ASSERT_TRUE(load(0, json{{"outputGroupInfo", {{"OG3DInfo", {{"OG3DInfo_rightEyeInput", eyes}}}}}}));
    std::vector<SOG3DRightEyeInput> loaded;
    group(0)->colour().get3DInfo(&loaded);
    ASSERT_EQ(loaded.size(), 300u);
    EXPECT_EQ(int(loaded[299].slot), 299);
}

TEST_F(GroupFile, NothingToLoadOrAWrongTypeLeavesTheLiveGroup) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"null document", "null"},
        {"no group member", R"({"x":1})"},
        {"root is an array", "[1]"},
        {"group member is an array", R"({"outputGroupInfo":[]})"},
        {"string where a number is read", R"({"outputGroupInfo":{"OGBrightColor":{"OGBC_bright":"x"}}})"},
        {"number where byte text is read", R"({"outputGroupInfo":{"OGName":{"OGName_name":5}}})"},
        {"family that is a number", R"({"outputGroupInfo":{"OGHdrInfo":3}})"},
        {"boolean board type", R"({"outputGroupInfo":{"portInfo":[{"portInfoHeader":{"portInfo_boardType":true}}]}})"},
    };
    // The name is set once, before the loop, and all cases run against this same group, so damage
    // done by one refused load would also show in those that follow.
    addGroup(0)->setName("keep");
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // The texts are all well-formed JSON, so parsing succeeds and the refusal has to come from
        // the load, which reports it by returning false.
        EXPECT_FALSE(load(0, json::parse(text)));
        EXPECT_EQ(nameOf(*group(0)), "keep");
    }
}

TEST_F(GroupFile, LibraryReferencesArePrunedOnlyByAConsistentLibrary) {
    SImageLibInfo& lib = helper()->getDeviceParam().getImageLibInfo();
    SOGImageInfo fromLibrary;
    fromLibrary.id = 1;
    fromLibrary.flag = 0;
    fromLibrary.fromImageLib = 1;
    fromLibrary.citedId = 77;
    addGroup(0)->osd().setBackgroundImages(1, {fromLibrary});
    // Stored once, before the library changes. Each case then loads the same cited id 77, even
    // after another case has pruned it from the live group.
    const json doc = store(0);
    struct Case {
        const char* name;
        int32_t valid;
        uint16_t reportedCount;
        int32_t expectedCitedId;
    };
    // The reference goes only when the capacity is valid and the reported count matches the images
    // held. The library is cleared for each case and holds 0 images: a reported 3 disagrees and
    // keeps 77, a reported 0 agrees and leaves 0.
    for (const Case& c : {Case{"capacity not valid", 0, 0, 77}, Case{"count differs from the images held", 1, 3, 77},
                          Case{"consistent empty library", 1, 0, 0}}) {
        SCOPED_TRACE(c.name);
        SImageLibState state;
        state.originImageCount = c.reportedCount;
        // Clearing comes before the count and the valid flag are set, so that the load sees the
        // values of this case.
        lib.clear();
        lib.setLibInfo(state);
        lib.setCapacityValid(c.valid);
        ASSERT_TRUE(load(0, doc));
        // Pruning resets the cited id and leaves the entry in the list; at(0) would throw if the
        // entry itself had gone.
        EXPECT_EQ(group(0)->osd().getBackgroundImages(false).at(0).citedId, c.expectedCitedId);
    }
    lib.setCapacityValid(0);
}
