// Preset scenes: the record (capture, validation against the boards, capacity,
// writing back, image clean-up), the group's preset list and scene groups.

#include <gtest/gtest.h>

#include <cstring>

#include "model/group_TestSupport.h"

using grouptest::Chassis;
using grouptest::layerIds;
using grouptest::LogCapture;

namespace {

// Checks preset scenes from the single record up to the group's preset list and its scene groups.
// The helpers build a layer and wrap layers into a record, which is then validated, applied to a
// group or stored under an id. A capture goes the other way, from the group's layers, images and
// colours into a record. Records are handled as copies, so a changed one takes effect in the group
// only once it is stored again with setDesignatedPresetScene. Most setters return whether
// something changed, which is not the same as whether the call succeeded.
SOGLayerInfo videoLayer(int32_t id, uint16_t slot, uint8_t videoIdx, uint8_t flag = 0x08) {
    SOGLayerInfo l;
    l.layerId = id;
    l.boardSlot = slot;
    l.boardType = 0x11;
    l.videoType = 0x11;
    l.videoIdx = videoIdx;
    l.flag = flag;
    l.layerCapacity = 1;
    l.width = 100;
    l.height = 100;
    return l;
}

// Builds a record that is not empty and holds just these layers, with the other output-group
// values at their defaults. It was never captured, so its valid flag is still 0 and its id has to
// be set by tests that need one. The version matters when layers are applied: 1 overwrites
// position by position, 2 replaces the list.
SPresetSceneInfo presetWith(const std::vector<SOGLayerInfo>& layers, uint8_t version = 2) {
    SPresetSceneInfo p;
    p.setResourceNull(false);
    p.setVersion(version);
    SPresetSceneOGInfo info;
    info.layers = layers;
    p.setPresetSceneOGInfo(info);
    return p;
}

// Keeps the list order and does not sort, because the ordering tests compare positions.
std::vector<uint16_t> presetIds(const COutputGroupPresets& g) {
    std::vector<uint16_t> ids;
    for (const auto& p : g.getPresetScenes()) ids.push_back(p.getId());
    return ids;
}


class GroupPresetList : public grouptest::OwnModelTest {};
class GroupPresetRecord : public grouptest::OwnModelTest {};
class GroupSceneGroups : public grouptest::OwnModelTest {};

}  // namespace

TEST_F(GroupPresetRecord, DefaultsAndResourceNull) {
    SPresetSceneInfo p;
    EXPECT_TRUE(p.isEmpty());
    EXPECT_EQ(p.getVersion(), 1);
    EXPECT_EQ(p.getValid(), 0);
    EXPECT_EQ(uint32_t(p.getAttributeColor()), 0xFF000000u);
    EXPECT_EQ(p.getPresetSceneOGInfo().preciseColor.enable, 1);

    p = presetWith({videoLayer(1, 3, 0)});
    p.setName("scene");
    p.setLoadColorAndBright(1);
    // presetWith has already marked the record as not empty, so there is no change to report.
    EXPECT_FALSE(p.setResourceNull(false));
    // Emptying wipes the layers, the load flag and the name along with it; a second call finds the
    // record empty and returns false.
    EXPECT_TRUE(p.setResourceNull(true));
    EXPECT_TRUE(p.getPresetSceneOGInfo().layers.empty());
    EXPECT_EQ(p.getLoadColorAndBright(), 0);
    EXPECT_EQ(p.getName()[0], 0);
    EXPECT_FALSE(p.setResourceNull(true));
}

TEST_F(GroupPresetRecord, NameIsReadWithinItsWidth) {
    SPresetSceneInfo p;
    char full[64];
    // All 64 bytes are filled and no terminating zero follows, so the name may only be read by
    // width. That is why the check uses memcmp and turns to std::string only for the short name.
    std::memset(full, 'n', sizeof(full));
    EXPECT_TRUE(p.setName(full, sizeof(full)));
    EXPECT_EQ(std::memcmp(p.getName().data(), full, 64), 0);
    EXPECT_FALSE(p.setName(full, sizeof(full)));
    EXPECT_TRUE(p.setName("short"));
    EXPECT_EQ(std::string(p.getName().data()), "short");
}

TEST_F(GroupPresetRecord, CaptureFromAGroup) {
    Chassis chassis{own.tree};
    // The two ports, 0 and 1, on the board in slot 3 are what later yields two video settings
    // under the key {3, 0x11}.
    chassis.addInputBoard(3, {0, 1});
    COutputGroup g(0, 1, 0, &own.state);
    g.colour().setBright(4321);
    g.osd().setOsdCitedId(7, 55);
    SOGImageInfo image;
    // The image is read first so that the fields not set below keep their present values when it
    // is written back.
    g.osd().getBackgroundImage(1, image);
    image.flag = 0;
    image.type = 1;
    image.r = 9;
    g.osd().setBackgroundImage(1, image);

    SOGLayerInfo bg;
    bg.layerId = 10;
    bg.sourceType = 3;
    // The resource id names an entry of the group, not a library image: background image 1 here,
    // OSD item 7 for the logo layer. The capture follows it and copies that entry into the record,
    // which is how the cited id 55 and the red value 9 get there.
    bg.resoureID = 1;
    bg.flag = 0x08;
    SOGLayerInfo logo;
    logo.layerId = 11;
    logo.sourceType = 5;
    logo.resoureID = 7;
    logo.flag = 0x08;
    // 0x88 is the usual 0x08 plus 0x80, the bit that makes the captured preset carry
    // kFlagResourceExceeded.
    SOGLayerInfo exceeded = videoLayer(12, 3, 0, 0x88);
    exceeded.status = 1;  // closed, but out of resources: still marks the preset
    g.layers().setOGLayers({bg, logo, exceeded});

    ASSERT_TRUE(g.replacePresetScene(5));
    SPresetSceneInfo p;
    ASSERT_TRUE(g.presets().getDesignatedPresetScene(5, p));
    EXPECT_EQ(p.getId(), 5);
    EXPECT_EQ(p.getValid(), 1);
    EXPECT_EQ(p.getVersion(), 2);
    EXPECT_EQ(p.getFlags(), SPresetSceneInfo::kFlagResourceExceeded);
    const SPresetSceneOGInfo info = p.getPresetSceneOGInfo();
    // The brightness sits in the low 16 bits, so the rest is masked off before comparing.
    EXPECT_EQ(info.bright & 0xFFFF, 4321u);
    EXPECT_EQ(info.layers.size(), 3u);
    EXPECT_EQ(info.logo.id, 7);
    EXPECT_EQ(info.logo.citedId, 55);
    EXPECT_EQ(info.backgroundImage.id, 1);
    EXPECT_EQ(info.backgroundImage.r, 9);
    const auto& settings = p.getVideoSettings();
    ASSERT_EQ(settings.count({3, 0x11}), 1u);
    EXPECT_EQ(settings.at({3, 0x11}).size(), 2u);

    const SPresetResourceIds ids = p.getResourceIds();
    // Two bits are set because the record holds both a logo and a background image.
    EXPECT_EQ(ids.kind, 0x02 | 0x04);
    EXPECT_EQ(ids.logoImageId, 55);
    EXPECT_EQ(ids.r, 9);

    // The group has no preset 500, and replacing does not create one.
    EXPECT_FALSE(g.replacePresetScene(500));
}

TEST_F(GroupPresetRecord, ValidityAgainstTheBoardsPresent) {
    LogCapture log;
    Chassis chassis{own.tree};
    chassis.addInputBoard(3, {0});
    chassis.addInputBoard(4, {1});
    struct Case {
        const char* what;
        SOGLayerInfo layer;
        uint8_t valid;
    };
    SOGLayerInfo unshowable = videoLayer(1, 9, 0);
    // With this video type neither the absent board in slot 9 nor the far-off x makes the preset
    // invalid.
    unshowable.videoType = 0x25;
    unshowable.x = 5000000;
    SOGLayerInfo edgeOk = videoLayer(1, 3, 0);
    // The window runs from -1048576 to -1048576 + 2097152 = 1048576, so both edges lie exactly on
    // the limit. Moving x one further left keeps the right edge inside at 1048575, so only the
    // left edge can fail edgeBad.
    edgeOk.x = -1048576;
    edgeOk.width = 2097152;
    SOGLayerInfo edgeBad = edgeOk;
    edgeBad.x = -1048577;
    SOGLayerInfo inactiveFar = videoLayer(1, 9, 0, 0x00);
    // 1048570 + 7 = 1048577, one past the limit at the bottom edge.
    inactiveFar.y = 1048570;
    inactiveFar.height = 7;
    const std::vector<Case> cases{
        {"present source", videoLayer(1, 3, 0), 1},
        {"absent board", videoLayer(1, 7, 0), 0},
        {"port on another board only", videoLayer(1, 3, 1), 0},
        {"unshowable source far away", unshowable, 1},
        {"window at the limit", edgeOk, 1},
        {"window past the limit", edgeBad, 0},
        {"inactive layer still window-checked", inactiveFar, 0},
        {"closed layer on an absent board", videoLayer(1, 7, 0, 0x88), 1},
    };
    for (const auto& c : cases) {
        SPresetSceneInfo p = presetWith({c.layer});
        // The verdict is read from getValid(); the return value of checkValid is not used as the
        // verdict.
        p.checkValid(&own.state);
        EXPECT_EQ(p.getValid(), c.valid) << c.what;
    }
    SPresetSceneInfo p = presetWith({unshowable});
    // Checking also edits the record: the layer that cannot be shown leaves with bit 0x80 set,
    // although the preset itself is valid.
    EXPECT_TRUE(p.checkValid(&own.state));
    EXPECT_EQ(int(p.getPresetSceneOGInfo().layers[0].flag) & 0x80, 0x80);
}

TEST_F(GroupPresetRecord, InputSettingsNeedTheirBoards) {
    LogCapture log;
    SPresetSceneInfo p = presetWith({});
    p.setName("night");
    std::map<PresetVideoKey, std::vector<SPresetVideoSetting>> settings;
    // The record has no layers, so validity hangs on these settings alone. The key pairs slot 3
    // with board type 0x11, and the board must be there for the preset to be valid.
    settings[{3, 0x11}].push_back(SPresetVideoSetting{});
    p.setVideoSettings(settings);
    p.setLoadColorAndBright(1);
    {
        Chassis chassis{own.tree};  // no input board
        p.checkValid(&own.state);
        EXPECT_EQ(p.getValid(), 0);
        EXPECT_EQ(log.count("invalid Preset = night, matchBoard= 0"), 1u);
    }
    Chassis chassis{own.tree};
    chassis.addInputBoard(3, {0});
    EXPECT_TRUE(p.checkValid(&own.state));
    EXPECT_EQ(p.getValid(), 1);
}

TEST_F(GroupPresetRecord, ResourceCapacity) {
    LogCapture log;
    Chassis chassis{own.tree};
    // The layer made by videoLayer has capacity 1, which this 3840 x 2160 source exceeds.
    chassis.addInputBoard(3, {0}, 3840, 2160);
    SPresetSceneInfo empty;
    EXPECT_FALSE(empty.judgeResourceCapacity(&own.state));

    SPresetSceneInfo p = presetWith({videoLayer(1, 3, 0)});
    p.setId(4);
    EXPECT_TRUE(p.judgeResourceCapacity(&own.state));
    EXPECT_EQ(p.getFlags() & SPresetSceneInfo::kFlagResourceExceeded, SPresetSceneInfo::kFlagResourceExceeded);
    EXPECT_EQ(log.count("judgeResourceCapacity: preset = 4, resourceExceed = true"), 1u);
    // The second call returns false because the bit is already set, not because the capacity
    // suffices.
    EXPECT_FALSE(p.judgeResourceCapacity(&own.state));

    COutputGroup g(0, 1, 0, &own.state);
    g.presets().setDesignatedPresetScene(4, p);
    // The record stored as 4 is no longer affected; p goes on as a second preset that still
    // carries the exceeded bit.
    p.setId(6);
    SPresetSceneOGInfo none;
    p.setPresetSceneOGInfo(none);  // no layers: the bit clears
    g.presets().setDesignatedPresetScene(6, p);
    std::vector<uint16_t> changed;
    // Only presets whose bit flips are listed. Preset 4 has its bit set already and keeps it,
    // while preset 6 has no layers left and loses it.
    EXPECT_TRUE(g.presets().judgePresetScenesResourceCapacity(changed));
    EXPECT_EQ(changed, std::vector<uint16_t>{6});
}

TEST_F(GroupPresetRecord, ApplyWritesOnlyPositionsBothHold) {
    LogCapture log;
    COutputGroup g(0, 1, 0, &own.state);
    g.layers().buildDefaultLayers(0);
    std::vector<SOGLayerInfo> many;
    for (int i = 0; i < 12; ++i) many.push_back(videoLayer(100 + i, 3, 0));
    SPresetSceneInfo v1 = presetWith(many, 1);
    // Version 1 writes only where both lists have a position: of twelve layers the first nine, 100
    // to 108, land on the nine defaults and the other three are dropped.
    v1.applyLayers(g.layers());
    auto ids = layerIds(g);
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(ids.front(), 100);
    EXPECT_EQ(ids.back(), 108);

    g.layers().buildDefaultLayers(0);
    // One layer overwrites position 0 only; position 1 keeps its default id 4568.
    presetWith({videoLayer(200, 3, 0)}, 1).applyLayers(g.layers());
    EXPECT_EQ(layerIds(g).front(), 200);
    EXPECT_EQ(layerIds(g)[1], 4568);

    // Version 2 is not bound to the existing positions, so the list grows from nine to twelve.
    presetWith(many, 2).applyLayers(g.layers());
    EXPECT_EQ(layerIds(g).size(), 12u);

    // An empty version 2 preset does not clear the group: the twelve layers stay and a log line is
    // written instead.
    presetWith({}, 2).applyLayers(g.layers());
    EXPECT_EQ(layerIds(g).size(), 12u);
    EXPECT_EQ(log.count("OGLayerInfoData empty"), 1u);
}

TEST_F(GroupPresetRecord, SaveAndLoadRoundTrip) {
    COutputGroup g(0, 1, 0, &own.state);
    g.layers().buildDefaultLayers(0);
    EXPECT_TRUE(g.replacePresetScene(2));
    const auto saved = layerIds(g);
    // Moving a layer changes the order, so the load below has something to restore.
    g.layers().moveOGLayer(4568, 4572, false, true);
    EXPECT_NE(layerIds(g), saved);
    // The load returns false even though the layers are back in their saved order, so the result
    // must not be read as a failure.
    EXPECT_FALSE(g.presets().loadPresetScene(2));
    EXPECT_EQ(layerIds(g), saved);
}

TEST_F(GroupPresetRecord, ImagesLeavingTheLibrary) {
    SOGLayerInfo logoLayer;
    logoLayer.sourceType = 5;
    logoLayer.flag = 0x08;
    SOGLayerInfo bgLayer;
    bgLayer.sourceType = 3;
    bgLayer.flag = 0x08;
    SPresetSceneInfo p = presetWith({logoLayer, bgLayer});
    SPresetSceneOGInfo info = p.getPresetSceneOGInfo();
    info.logo.fromImageLib = 1;
    info.logo.citedId = 77;
    info.logo.flag = 0x02;
    info.backgroundImage.fromImageLib = 1;
    info.backgroundImage.citedId = 78;
    info.backgroundImage.flag = 0;
    p.setPresetSceneOGInfo(info);
    p.setId(3);
    EXPECT_FALSE(p.clearImagesInList({77}));  // never saved: valid flag 0

    COutputGroup g(0, 1, 0, &own.state);
    g.presets().setDesignatedPresetScene(3, p);
    // The mapping is followed to its end, 77 to 9 to 12, rather than stopping at 9.
    g.presets().remapPresetSceneLogoImageIds({{77, 9}, {9, 12}}, 0);
    EXPECT_EQ(g.presets().getPresetSceneOGInfo(3).logo.citedId, 12);
    // With 255 as the last argument nothing is remapped and the image keeps 78.
    EXPECT_FALSE(g.presets().remapPresetSceneBackgroundImageIds({{78, 1}}, 255));
    EXPECT_EQ(g.presets().getPresetSceneOGInfo(3).backgroundImage.citedId, 78);

    SPresetSceneInfo q;
    g.presets().getDesignatedPresetScene(3, q);
    // Clean-up passes over records that were never saved, so the capture is needed for its valid
    // flag. It also replaces the output-group data in q, which is why the data still stored under
    // preset 3 is fetched back and the two layers are set again.
    q.capture(3, g);  // marks it saved; keep the image references of p
    q.setPresetSceneOGInfo(g.presets().getPresetSceneOGInfo(3));
    SPresetSceneOGInfo withLayers = q.getPresetSceneOGInfo();
    withLayers.layers = {logoLayer, bgLayer};
    q.setPresetSceneOGInfo(withLayers);
    g.presets().setDesignatedPresetScene(3, q);
    // Only 12 remains in the library. The logo cites it and survives, while the background citing
    // 78 is cleared, and its layer, at position 1, gets resource id 0xFFFF and bit 0x80.
    EXPECT_EQ(g.presets().clearPresetSceneImagesNotInLibrary({12}), std::vector<uint16_t>{3});
    const SPresetSceneOGInfo after = g.presets().getPresetSceneOGInfo(3);
    EXPECT_EQ(after.logo.citedId, 12);
    EXPECT_EQ(after.backgroundImage.citedId, 0);
    EXPECT_EQ(after.backgroundImage.flag, 1);
    EXPECT_EQ(int(after.layers[1].resoureID), 0xFFFF);
    EXPECT_EQ(int(after.layers[1].flag) & 0x80, 0x80);
    // Here the list names what to remove, so now the logo goes and is disabled as well.
    EXPECT_EQ(g.presets().clearPresetSceneImagesInList({12}), std::vector<uint16_t>{3});
    EXPECT_EQ(g.presets().getPresetSceneOGInfo(3).logo.enable, 0);
}

TEST_F(GroupPresetList, OrderingEmptyingAndDeletion) {
    COutputGroup g(0, 1, 0, &own.state);
    const auto all = g.presets().getPresetScenes();
    // Eight presets keep the expected orders below short; the full default list would work the
    // same way.
    const std::vector<SPresetSceneInfo> eight(all.begin(), all.begin() + 8);
    struct Case {
        uint16_t dst, src;
        bool after;
        std::vector<uint16_t> expected;
    };
    // The cases are (target, moved preset, after). With target 2, preset 5 lands right behind or
    // right before it; target 99 does not exist, so 5 goes to the end. The list is set anew each
    // time, as every insertion reorders it.
    for (const Case& c : {Case{2, 5, true, {0, 1, 2, 5, 3, 4, 6, 7}}, Case{2, 5, false, {0, 1, 5, 2, 3, 4, 6, 7}},
                          Case{99, 5, false, {0, 1, 2, 3, 4, 6, 7, 5}}}) {
        g.presets().setPresetScenes(eight);
        EXPECT_TRUE(g.presets().insertPresetScene(c.dst, c.src, c.after));
        EXPECT_EQ(presetIds(g.presets()), c.expected);
    }
    // A missing target is tolerated, but a missing preset to move is refused.
    EXPECT_FALSE(g.presets().insertPresetScene(1, 99, false));
    EXPECT_TRUE(g.presets().sortPresetScenes());
    EXPECT_EQ(presetIds(g.presets()), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    SPresetSceneInfo one = presetWith({videoLayer(1, 3, 0)});
    one.setId(1);
    g.presets().setDesignatedPresetScene(1, one);
    uint8_t empty = 1;
    ASSERT_TRUE(g.presets().isPresetSceneEmpty(1, empty));
    EXPECT_EQ(empty, 0);
    // 0xFFFF stands for all presets. Emptying resets their content but keeps the entries, so the
    // count is still eight; deleting with the same id removes them.
    EXPECT_TRUE(g.presets().setPresetSceneEmpty(0xFFFF, true));
    ASSERT_TRUE(g.presets().isPresetSceneEmpty(1, empty));
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(g.presets().getPresetSceneCount(), 8u);
    EXPECT_TRUE(g.presets().deletePresetScene(3));
    EXPECT_FALSE(g.presets().deletePresetScene(3));
    EXPECT_TRUE(g.presets().deletePresetScene(0xFFFF));
    EXPECT_EQ(g.presets().getPresetSceneCount(), 0u);
    // No entry is left to change, so even the id for all presets returns false.
    EXPECT_FALSE(g.presets().setPresetSceneEmpty(0xFFFF, true));
}

TEST_F(GroupPresetList, AccessorsByIdAndMissingIds) {
    LogCapture log;
    COutputGroup g(0, 1, 0, &own.state);
    EXPECT_TRUE(g.presets().setPresetSceneName(4, "four"));
    EXPECT_EQ(std::string(g.presets().getPresetSceneName(4).data()), "four");
    EXPECT_FALSE(g.presets().setPresetSceneName(4, "four"));
    // A missing id yields a name of all zeros and a log line, so a caller cannot tell it from an
    // unnamed preset by the value.
    const PresetSceneName missing = g.presets().getPresetSceneName(300);
    EXPECT_EQ(missing, PresetSceneName{});
    EXPECT_EQ(log.count("getPresetSceneName fail!"), 1u);
    EXPECT_FALSE(g.presets().setLoadColorAndBrightParam(300, 1));
    EXPECT_EQ(log.count("setLoadColorAndBrightParam fail!"), 1u);
    EXPECT_TRUE(g.presets().setLoadColorAndBrightParam(4, 1));
    EXPECT_EQ(g.presets().getPresetLoadColorAndBrightParam(4), 1);
    EXPECT_TRUE(g.presets().setPresetSceneAttributeColor(4, 0x11223344));
    EXPECT_FALSE(g.presets().setPresetSceneAttributeColor(4, 0x11223344));
    int32_t colour = 0;
    g.presets().getPresetSceneAttributeColor(4, colour);
    EXPECT_EQ(colour, 0x11223344);
    // A marker value: for a missing id the output argument is left as it was, so callers have to
    // initialise it.
    colour = 5;
    g.presets().getPresetSceneAttributeColor(300, colour);
    EXPECT_EQ(colour, 5);
    uint8_t flags = 0;
    EXPECT_FALSE(g.presets().getPresetSceneFlags(300, flags));
    // The missing preset reads as default data, in which preciseColor.enable is 1 and not 0.
    EXPECT_EQ(g.presets().getPresetSceneOGInfo(300).preciseColor.enable, 1);
    EXPECT_TRUE(g.presets().setPresetSceneEmpty(4, false));
    // One existing id is enough for true; the missing 400 is passed over. Emptying preset 4 also
    // drops the load flag set above.
    EXPECT_TRUE(g.presets().setPresetScenesEmpty({4, 400}));
    EXPECT_EQ(g.presets().getPresetLoadColorAndBrightParam(4), 0);
}

TEST_F(GroupPresetList, CyclingList) {
    COutputGroup g(0, 1, 0, &own.state);
    uint8_t list[300];
    for (size_t i = 0; i < sizeof(list); ++i) list[i] = static_cast<uint8_t>(i);
    // 129 entries of two bytes need 258 bytes and the buffer has 300, so it is the limit of 128
    // entries that refuses this.
    EXPECT_FALSE(g.presets().setPresetSceneCyclicallyList(129, list, sizeof(list)));
    EXPECT_FALSE(g.presets().setPresetSceneCyclicallyList(3, nullptr, 6));
    EXPECT_TRUE(g.presets().setPresetSceneCyclicallyList(128, list, sizeof(list)));
    const SOGPresetCyclically c = g.presets().getPresetSceneCyclically();
    EXPECT_EQ(int(c.count), 128);
    // The entries start at byte 10 of the struct and take 128 * 2 = 256 bytes; the remaining 44
    // bytes of the buffer are not needed. A field added or resized ahead of them would break this
    // check.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&c) + 10, list, 256), 0);
    EXPECT_FALSE(g.presets().setPresetSceneCyclicallyList(128, list, sizeof(list)));
    EXPECT_TRUE(g.presets().setPresetSceneCyclicallyInterval(20));
    EXPECT_FALSE(g.presets().setPresetSceneCyclicallyInterval(20));
}

TEST_F(GroupSceneGroups, CreateFillNameRemove) {
    LogCapture log;
    COutputGroup g(0, 1, 0, &own.state);
    uint16_t id = 0;
    // Group 0 exists from the start, so the first new id is 1.
    EXPECT_TRUE(g.presets().newSceneGroup(id));
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(g.presets().newSceneGroup(id));
    EXPECT_EQ(id, 2);
    EXPECT_TRUE(g.presets().deleteSceneGroup(1));
    // The lowest free id is reused, but the group is appended, so the list order becomes 0, 2, 1
    // and differs from the id order.
    EXPECT_TRUE(g.presets().newSceneGroup(id));
    EXPECT_EQ(id, 1);

    EXPECT_TRUE(g.presets().addSceneGroup(3));
    EXPECT_FALSE(g.presets().addSceneGroup(3));
    EXPECT_FALSE(g.presets().addSceneGroup(0x103));  // the same low byte
    EXPECT_EQ(log.count(" m_vectorOGPresetSceneGroup size"), 3u);

    EXPECT_TRUE(g.presets().setSceneGroupName(3, "evening"));
    EXPECT_FALSE(g.presets().setSceneGroupName(3, "evening"));
    const std::string longName(50, 'z');
    EXPECT_TRUE(g.presets().setSceneGroupName(3, longName.c_str()));
    SOGSceneGroup sg;
    ASSERT_TRUE(g.presets().getSceneGroup(3, sg));
    // The name is cut to 32 characters and fills its field without a terminating zero, so it has
    // to be read with an explicit length.
    EXPECT_EQ(std::string(sg.name, 32), std::string(32, 'z'));
    EXPECT_FALSE(g.presets().setSceneGroupName(42, "x"));

    // Preset 4 appears twice on purpose: a scene group may hold the same preset at several
    // positions.
    const std::vector<SOGScenePreset> list{{4, 10}, {5, 20}, {4, 30}};
    EXPECT_TRUE(g.presets().setSceneGroupPresetList(3, list));
    EXPECT_FALSE(g.presets().setSceneGroupPresetList(3, list));
    // Each key is a position counted from 0, and the preset id given must match the one held
    // there. Position 1 holds preset 5 and takes 99; position 2 holds 4, not 7, and keeps 30;
    // position 9 does not exist. One change is enough for true.
    EXPECT_TRUE(g.presets().setSceneGroupIntervals(3, {{1, {5, 99}}, {2, {7, 1}}, {9, {4, 1}}}));
    ASSERT_TRUE(g.presets().getSceneGroup(3, sg));
    EXPECT_EQ(sg.presets[1].interval, 99);
    EXPECT_EQ(sg.presets[2].interval, 30);

    EXPECT_FALSE(g.presets().getPollingSceneGroup(sg));
    EXPECT_TRUE(g.presets().setSceneGroupPolling(3, 1));
    EXPECT_FALSE(g.presets().setSceneGroupPolling(3, 1));
    EXPECT_TRUE(g.presets().setSceneGroupPollingState(3, 5, 1));
    ASSERT_TRUE(g.presets().getPollingSceneGroup(sg));
    EXPECT_EQ(sg.id, 3);
    EXPECT_EQ(sg.pollingPreset, 5);

    // Both entries of preset 4 go, leaving only preset 5. Removing that one too leaves the group
    // in place with an empty list.
    g.presets().removePresetFromSceneGroups(4);
    ASSERT_TRUE(g.presets().getSceneGroup(3, sg));
    ASSERT_EQ(sg.presets.size(), 1u);
    EXPECT_EQ(sg.presets[0].presetId, 5);
    g.presets().removePresetsFromSceneGroups({5});
    ASSERT_TRUE(g.presets().getSceneGroup(3, sg));
    EXPECT_TRUE(sg.presets.empty());

    uint16_t count = 0;
    std::vector<uint16_t> ids;
    g.presets().getSceneGroupIds(count, ids);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0, 2, 1, 3}));

    // 0xFFFF deletes every scene group except group 0, which remains.
    EXPECT_TRUE(g.presets().deleteSceneGroup(0xFFFF));
    const auto all = g.presets().getSceneGroups();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, 0);
}

TEST_F(GroupSceneGroups, NewIdsStayWithinOneByte) {
    COutputGroup g(0, 1, 0, &own.state);
    uint16_t id = 0;
    for (int i = 1; i <= 255; ++i) {
        ASSERT_TRUE(g.presets().newSceneGroup(id));
        EXPECT_EQ(id, i);
    }
    // Ids 1 to 255 plus the existing 0 use up all 256 values of a byte. The failed call still
    // writes 1 to id, so callers must go by the return value and not by the id.
    EXPECT_FALSE(g.presets().newSceneGroup(id));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(g.presets().getSceneGroups().size(), 256u);
}
