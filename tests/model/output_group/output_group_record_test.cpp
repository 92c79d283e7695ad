// The output group record: defaults after construction and the resets,
// names, assignment and the partial copies of the double canvas.

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "model/group_TestSupport.h"
#include "support/FakeModelServices.h"

using grouptest::Chassis;
using grouptest::layerIds;
using grouptest::LogCapture;

namespace {

// The name field has a fixed width and a full one holds no terminator, so the length is bounded by
// strnlen instead of reading on to a zero byte.
std::string nameOf(const COutputGroup& g) {
    const OGName n = g.getName();
    return std::string(n.data(), strnlen(n.data(), n.size()));
}


class GroupRecord : public grouptest::OwnModelTest {};

}  // namespace

// The first argument is the number in the name and the second picks the prefix: 0 gives LCD, while
// both 1 and the out-of-the-ordinary 9 give LED.
TEST_F(GroupRecord, NamesFollowScreenTypeAndIndex) {
    EXPECT_EQ(nameOf(COutputGroup(3, 1, 0)), "LED 3");
    EXPECT_EQ(nameOf(COutputGroup(0, 0, 0)), "LCD 0");
    EXPECT_EQ(nameOf(COutputGroup(7, 9, 0)), "LED 7");
}

TEST_F(GroupRecord, FreshGroupHoldsEveryDefault) {
    // The chassis gets no input boards here, which is why the vsync source further down is still
    // an empty one.
    Chassis chassis{own.tree};
    COutputGroup g(0, 1, 0, &own.state);

    const auto presets = g.presets().getPresetScenes();
    ASSERT_EQ(presets.size(), 128u);
    for (size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].getId(), i);
        EXPECT_TRUE(presets[i].isEmpty());
        EXPECT_EQ(uint32_t(presets[i].getAttributeColor()), 0xFF000000u);
        EXPECT_EQ(presets[i].getVersion(), 1);
    }
    EXPECT_EQ(g.presets().getPresetSceneIdByIdx(127), 127);
    // One past the last index answers 0, which is also the id of the first preset, so a caller
    // cannot tell the two apart from the result alone.
    EXPECT_EQ(g.presets().getPresetSceneIdByIdx(128), 0);
    const auto scenes = g.presets().getSceneGroups();
    ASSERT_EQ(scenes.size(), 1u);
    // The unary plus promotes narrow integers, so a failure prints a number instead of a
    // character, and it hands the macro a temporary instead of a reference to the field.
    EXPECT_EQ(+scenes[0].id, 0);
    EXPECT_TRUE(scenes[0].presets.empty());

    const SOGOutputPortJoint joint = g.ports().getOutputPortJoint();
    EXPECT_EQ(+joint.portCount, 0);
    EXPECT_EQ(+joint.jointFlag, 1);
    EXPECT_EQ(+joint.lineCount, 1);
    EXPECT_EQ(+joint.columnCount, 0);
    const SOGCanvas canvas = g.ports().getCanvas();
    EXPECT_EQ(+canvas.width, 3840);
    EXPECT_EQ(+canvas.height, 2160);
    EXPECT_EQ(+canvas.autoCalc, 0);
    EXPECT_EQ(+canvas.boxRows, 1);
    EXPECT_EQ(+canvas.boxColumns, 1);
    EXPECT_EQ(+canvas.boxWidth, 64);
    EXPECT_EQ(+canvas.boxHeight, 64);
    const SOGEdidInfo edid = g.ports().getEdidInfo();
    EXPECT_EQ(+edid.OGEDIDInfo_freq, 6000);
    EXPECT_EQ(+edid.OGEDIDInfo_width, 1920);
    EXPECT_EQ(+edid.OGEDIDInfo_height, 1080);
    EXPECT_EQ(+edid.OGEDIDInfo_flag, 0x0200);

    EXPECT_EQ(g.colour().getBright(), 10000u);
    EXPECT_EQ(g.colour().getBrightExtra(), 4000);
    const SOGColorTemperature ct = g.colour().getColorTemperature();
    EXPECT_EQ(+ct.flags, 2);
    EXPECT_EQ(+ct.temperature, 6500);
    EXPECT_EQ(+ct.redGain, 10000);
    EXPECT_EQ(+ct.blueGain, 10000);
    const SOGPictureAdjust pa = g.colour().getPictureAdjust();
    EXPECT_EQ(+pa.hue, 0);
    EXPECT_EQ(+pa.saturation, 10000);
    EXPECT_EQ(+pa.contrast, 10000);
    EXPECT_EQ(+pa.blackLevel, 10000);
    EXPECT_EQ(+pa.gamma, 0);
    EXPECT_EQ(+pa.redHighLight, 10000);
    EXPECT_EQ(+pa.blueShadow, 10000);
    const SOGImageQuality iq = g.colour().getImageQualityModes();
    // Mode 0 is the group's own setting; presets 1 to 4 start with ready values that are copied
    // into the live colour values when that mode is switched on.
    EXPECT_EQ(+iq.mode, 0);
    EXPECT_EQ(+iq.presets[1].bright, 6000);
    EXPECT_EQ(+iq.presets[2].contrast, 9000);
    EXPECT_EQ(+iq.presets[3].saturation, 11000);
    EXPECT_EQ(+iq.presets[4].hue, -3072);
    const SOGPreciseColor pc = g.colour().getPreciseColor();
    EXPECT_EQ(+pc.enable, 0);
    EXPECT_FLOAT_EQ(+pc.customOutput.rx, 0.64f);
    EXPECT_FLOAT_EQ(+pc.customOutput.wy, 0.329f);
    EXPECT_FLOAT_EQ(+pc.beforeCaliCustom.values[0], 244.0f);
    EXPECT_FLOAT_EQ(+pc.afterCaliCustom.values[11], 0.3295f);
    EXPECT_EQ(+pc.afterCaliColorSpaceBright, 1000);
    EXPECT_EQ(g.colour().getHdrInfo(), 0);
    // Two values share one word: the low byte is the first argument of setAutoBright, here 0, and
    // the second starts at bit 8, here 255.
    EXPECT_EQ(g.colour().getAutoBright(), 255u << 8);

    const SOGVsyncInfo vsync = g.ports().getVsyncInfo();
    // In mode 2 the current frequency follows customFreq, so both start at 60 Hz without any input
    // video.
    EXPECT_EQ(+vsync.mode, 2);
    EXPECT_FLOAT_EQ(+vsync.customFreq, 60.0f);
    EXPECT_EQ(+vsync.current.mode, 2);
    EXPECT_FLOAT_EQ(+vsync.currentFreq, 60.0f);
    EXPECT_EQ(vsync.source, SOGVsyncSourceVideo{});

    const SOG3DInfo d3 = g.colour().get3DInfo();
    EXPECT_EQ(+d3.leftEyeFirst, 1);
    EXPECT_EQ(+d3.delayTime, 97100u);
    // Status 1 sits in the low byte and the time of 1000 above it: 1 + 1000 * 256 = 256001.
    EXPECT_EQ(g.colour().getFadeInOut(), 1u | (1000u << 8));
    EXPECT_EQ(g.colour().getBlackFadeTime(), 0);
    const SOGScreenStatus ss = g.colour().getScreenStatus();
    EXPECT_EQ(+ss.testRed, 255);
    EXPECT_EQ(+ss.testParams[0], 256);
    EXPECT_EQ(+ss.testParams[1], 8);
    EXPECT_EQ(+ss.testParams[2], 818);
    EXPECT_EQ(+g.presets().getPresetSceneCyclically().interval, 10);
    EXPECT_EQ(g.osd().getBackgroundMasterSwitch(), 1);
    EXPECT_EQ(g.osd().getOsdInfos(false).size(), 18u);
    EXPECT_EQ(g.osd().getBackgroundImages(false).size(), 8u);
    EXPECT_TRUE(g.layers().getOGLayers().empty());
    EXPECT_EQ(+g.ports().getDoubleCanvasInfo().mapCanvas, 255);
    EXPECT_TRUE(g.isWriteImmediately());
}

TEST_F(GroupRecord, CanvasTypeSetsLockAndDoubleCanvas) {
    struct Case {
        uint8_t canvasType;
        uint8_t lock;
        uint8_t valid;
    };
    // Type 0 has neither property, type 1 is locked and has a valid double canvas, and type 2 has
    // the double canvas without the lock. The type is streamed as int so that a failure names its
    // row readably.
    for (const Case c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 0, 1}}) {
        COutputGroup g(0, 1, c.canvasType, &own.state);
        EXPECT_EQ(+g.colour().getScreenStatus().canvasLock, c.lock) << int(c.canvasType);
        EXPECT_EQ(+g.ports().getDoubleCanvasInfo().valid, c.valid) << int(c.canvasType);
    }
}

TEST_F(GroupRecord, VsyncSourceIsTheFirstInputVideo) {
    Chassis chassis{own.tree};
    {
        // This group lives in its own scope and is gone before boards are added; the group checked
        // afterwards is built with the boards in place.
        COutputGroup g(0, 1, 0, &own.state);
        EXPECT_EQ(g.ports().getVsyncInfo().source, SOGVsyncSourceVideo{});
    }
    chassis.addInputBoard(5, {1});  // no video index 0: not a source
    // Slot 5 comes first but offers only video index 1, so the search passes it over and settles
    // on index 0 of slot 6.
    chassis.addInputBoard(6, {0, 1});
    COutputGroup g(0, 1, 0, &own.state);
    const SOGVsyncSourceVideo src = g.ports().getVsyncInfo().source;
    EXPECT_EQ(+src.boardSlot, 6);
    // boardSlot is the position in the chassis, while boardIdx counts from the first input slot,
    // so the two differ by kFirstInputSlot.
    EXPECT_EQ(+src.boardIdx, 6 - Chassis::kFirstInputSlot);
    EXPECT_EQ(+src.boardType, 0x11);
    EXPECT_EQ(+src.videoType, 0x11);
    EXPECT_EQ(+src.videoIdx, 0);
}

TEST_F(GroupRecord, ResetToDefaultDropsLayersResetToFactoryBuildsThem) {
    Chassis chassis{own.tree};
    COutputGroup g(0, 1, 0, &own.state);
    g.resetToFactory(false);
    // Nine layers with consecutive ids come from the factory reset itself, since nothing in this
    // case adds a layer.
    EXPECT_EQ(layerIds(g), (std::vector<int32_t>{4567, 4568, 4569, 4570, 4571, 4572, 4573, 4574, 4575}));
    EXPECT_EQ(g.presets().getPresetSceneCount(), 128u);
    g.resetToDefault();
    EXPECT_TRUE(g.layers().getOGLayers().empty());
    // Presets are not dropped along with the layers: both resets leave the full table of 128.
    EXPECT_EQ(g.presets().getPresetSceneCount(), 128u);
}

TEST_F(GroupRecord, ResetToFactoryKeepsPortsJointAndMapCanvasWhenAsked) {
    COutputGroup g(0, 1, 1, &own.state);
    // The joint has to be set before the port is added, because setOutputPortJoint empties the
    // port list even when the joint is unchanged.
    g.ports().setOutputPortJoint({2, 1, 1, 2});
    SOGOutputPortInfo port;
    port.videoIdx = 3;
    g.ports().addOutputPortInfo(port, false);
    g.ports().setDoubleCanvasMapCanvas(1);
    g.colour().setBright(5000);

    // With true the ports, the joint and the map canvas survive, while the brightness set above
    // goes back to its default. That shows the flag limits the reset instead of skipping it.
    g.resetToFactory(true);
    const SOGOutputPortJoint joint = g.ports().getOutputPortJoint();
    EXPECT_EQ(+joint.portCount, 2);
    EXPECT_EQ(+joint.columnCount, 2);
    // One entry against a portCount of 2: the joint's count is stored as given and not derived
    // from the list.
    EXPECT_EQ(g.ports().getOutputPortCount(), 1u);
    EXPECT_EQ(+g.ports().getDoubleCanvasInfo().mapCanvas, 1);
    EXPECT_EQ(g.colour().getBright(), 10000u);

    // resetToDefault has no such flag, so what the factory reset kept is lost here.
    g.resetToDefault();
    EXPECT_EQ(g.ports().getOutputPortCount(), 0u);
    EXPECT_EQ(+g.ports().getDoubleCanvasInfo().mapCanvas, 255);
}

TEST_F(GroupRecord, SetNameComparesAndCopiesWithinTheField) {
    COutputGroup g(0, 1, 0, &own.state);
    // The result tells whether the name changed, and "LED 0" is already the name given at
    // construction.
    EXPECT_FALSE(g.setName("LED 0"));
    EXPECT_TRUE(g.setName("Main wall"));
    EXPECT_EQ(nameOf(g), "Main wall");

    char full[64];
    std::memset(full, 'x', sizeof(full));
    // All 64 bytes are text and no terminator follows, so both the setter and the comparison below
    // must go by length.
    EXPECT_TRUE(g.setName(full, sizeof(full)));
    const OGName stored = g.getName();
    EXPECT_EQ(std::memcmp(stored.data(), full, 64), 0);

    // A longer text is cut at the field's width; nothing past it is read.
    const std::string longer(100, 'y');
    EXPECT_TRUE(g.setName(longer));
    EXPECT_EQ(std::string(g.getName().data(), 64), std::string(64, 'y'));
    // The comparison works on the cut text as well: the 100 characters match the 64 stored ones,
    // so this is no change.
    EXPECT_FALSE(g.setName(longer));
}

TEST_F(GroupRecord, AssignmentKeepsLiveOnlyFields) {
    COutputGroup live(0, 1, 0, &own.state);
    // The live and loaded groups get different values for the logo id and the scaler layer count
    // (9 against 2, 4 against 1), so the checks can tell which side won.
    live.osd().setCurLogoId(9);
    live.setScalerLayerCount(4);
    COutputGroup loaded(0, 1, 0, &own.state);
    loaded.colour().setBright(1234);
    loaded.osd().setCurLogoId(2);
    loaded.setScalerLayerCount(1);
    loaded.layers().buildDefaultLayers(0);
    loaded.setName("loaded");

    live = loaded;
    EXPECT_EQ(live.colour().getBright(), 1234u);
    EXPECT_EQ(live.layers().getOGLayers().size(), 9u);
    EXPECT_EQ(nameOf(live), "loaded");
    EXPECT_EQ(live.osd().getCurLogoId(), 9);
    EXPECT_EQ(live.getScalerLayerCount(), 4);
}

// The families of a group reach each other by references bound when the
// group is built; an assignment copies records, never those references.
// The families are members reached by name, never bases: a group cannot be
// handed where a family is taken, so a caller says which family it uses.
TEST_F(GroupRecord, FamiliesAreMembersReachedByName) {
    static_assert(!std::is_base_of_v<COutputGroupIdentity, COutputGroup>);
    static_assert(!std::is_base_of_v<COutputGroupColour, COutputGroup>);
    static_assert(!std::is_base_of_v<COutputGroupOsd, COutputGroup>);
    static_assert(!std::is_base_of_v<COutputGroupPorts, COutputGroup>);
    static_assert(!std::is_base_of_v<COutputGroupLayers, COutputGroup>);
    static_assert(!std::is_base_of_v<COutputGroupPresets, COutputGroup>);
    static_assert(!std::is_base_of_v<COutputGroupBoards, COutputGroup>);
    // This also rules out a conversion operator, which the base class checks above would not
    // notice.
    static_assert(!std::is_convertible_v<COutputGroup&, const COutputGroupColour&>);
    // A family has no default construction, so it cannot be made without being given what it works
    // on.
    static_assert(!std::is_constructible_v<COutputGroupColour>);

    // Three different values for index, screen type and canvas type, so that swapped arguments
    // would show.
    COutputGroup g(3, 1, 2);
    const COutputGroup& view = g;
    EXPECT_EQ(+view.identity().getGroupIdx(), 3);
    EXPECT_EQ(+view.identity().getScreenType(), 1);
    EXPECT_EQ(+view.identity().getCanvasType(), 2);
    // The const and the plain accessor must lead to the same object, not to a copy.
    EXPECT_EQ(&view.colour(), &g.colour());
    EXPECT_EQ(&view.layers(), &g.layers());
}

TEST_F(GroupRecord, FamiliesWorkOnTheirOwnGroupAfterAssignment) {
    own.state.outputGroupIds().reset();
    COutputGroup source(0, 1, 0, &own.state);
    source.layers().buildDefaultLayers(0);
    COutputGroup g(1, 1, 0, &own.state);
    g = source;

    // Building layers reads the canvas through the ports family. If the assignment had carried
    // over the source's references, the new layers would be 3840 wide instead of 1000.
    ASSERT_TRUE(g.ports().setCanvasSize(1000, 500));
    g.layers().buildDefaultLayers(0);
    EXPECT_EQ(+g.layers().getOGLayers().front().width, 1000);
    EXPECT_EQ(+source.layers().getOGLayers().front().width, 3840);

    const uint8_t pos[64] = {7, 8};
    ASSERT_TRUE(g.ports().setSplitLinePos(2, 0, pos, sizeof(pos)));
    // Saving reads the split line from the ports and loading writes it back there, so this round
    // trip checks the link between layers and ports in both directions. The clear in between makes
    // sure the count of 2 comes from the saved copy.
    ASSERT_TRUE(g.layers().saveSplitLineAsCustom());
    g.ports().clearSplitLine();
    ASSERT_TRUE(g.layers().loadCustomLayerSplitLine(g.layers().getCustomLayerSplitLines().front().id));
    EXPECT_EQ(+g.ports().getSplitLine().horizontalCount, 2);
    EXPECT_EQ(+source.ports().getSplitLine().horizontalCount, 0);

    ASSERT_TRUE(g.replacePresetScene(5));
    // The layers are emptied so that the nine found after loading can only come from preset 5.
    ASSERT_TRUE(g.layers().clearOGLayers());
    g.presets().loadPresetScene(5);
    EXPECT_EQ(g.layers().getOGLayers().size(), 9u);
    EXPECT_EQ(+g.layers().getOGLayers().front().width, 1000);
    EXPECT_EQ(+source.layers().getOGLayers().front().width, 3840);
}

TEST_F(GroupRecord, DisplaySettingsAndLayoutCopies) {
    COutputGroup src(0, 1, 1, &own.state);
    src.colour().setBright(3000);
    src.ports().setCanvasSize(1920, 1080);
    src.layers().buildDefaultLayers(0);
    src.osd().setCurSubtitleId(3);
    src.ports().setVsyncPhase(77);
    src.setName("source");

    COutputGroup display(1, 1, 2, &own.state);
    // Colour, canvas, layers and the current subtitle are taken over; the target keeps its own
    // name and its vsync phase.
    display.copyDisplaySettings(src);
    EXPECT_EQ(display.colour().getBright(), 3000u);
    EXPECT_EQ(+display.ports().getCanvas().width, 1920);
    EXPECT_EQ(display.layers().getOGLayers().size(), 9u);
    EXPECT_EQ(display.osd().getCurSubtitleId(), 3);
    EXPECT_EQ(+display.ports().getVsyncInfo().phase, 0);  // timing is per canvas
    EXPECT_EQ(nameOf(display), "LED 1");

    COutputGroup layout(1, 1, 2, &own.state);
    // A fresh target is used, as the one above already holds the source's brightness and could not
    // show that copyLayout leaves colour alone.
    layout.copyLayout(src);
    EXPECT_EQ(+layout.ports().getCanvas().width, 1920);
    EXPECT_EQ(layout.layers().getOGLayers().size(), 9u);
    EXPECT_EQ(layout.colour().getBright(), 10000u);  // colour is not part of the layout
}

TEST_F(GroupRecord, ReleaseQuickFileGoesThroughTheModelService) {
    std::vector<uint8_t> released;
    {
        testsupport::FakeModelServices services;
        // releaseQuickFile only returns the effects to perform; carryOutModelEffects hands them to
        // the service. The list is copied out because the fake ends with this scope.
        carryOutModelEffects(services, COutputGroup(4, 1, 0).releaseQuickFile());
        released = services.quickFileReleases;
    }
    // The counter may already hold calls from elsewhere, so the check is on the difference and not
    // on an absolute count.
    const uint64_t unwiredBefore = unwiredModelServices().calls("releaseQuickFile");
    carryOutModelEffects(unwiredModelServiceDefaults(), COutputGroup(5, 1, 0).releaseQuickFile());
    EXPECT_EQ(released, std::vector<uint8_t>{4});
    EXPECT_EQ(unwiredModelServices().calls("releaseQuickFile"), unwiredBefore + 1);
}
