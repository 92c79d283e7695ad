// A preset scene loaded into a group: its background image, logo and
// subtitle are bound to the group's own items, made from the image library
// (with the double-canvas partner's id when the partner shows the group's),
// or the layer is closed when the resource is gone; the result names the
// picture blocks to send.

#include <gtest/gtest.h>

#include <optional>

#include "model/presets_TestSupport.h"
#include "support/FpgaBlockIds.h"

using namespace presettest;

namespace {

// Loads saved preset scenes into a group and checks what happens to the background image, logo and
// subtitle the scene refers to. The tests follow one order: give the group an item, save a preset
// that uses it, change or remove the item, then load. Saving has to come before the removal, since
// the load must recover from a reference whose item has gone. The result is read from three
// places: the picture blocks returned, the layer's resource id and closed flag, and the group's
// own record of what is shown.
class PresetApply : public PresetFixture {};

constexpr uint8_t kBackground = EOGLayerSourceType_BackgroundImage;
constexpr uint8_t kLogo = EOGLayerSourceType_Logo;
constexpr uint8_t kSubtitle = EOGLayerSourceType_Subtitle;

}  // namespace

// Image 3 cites picture 12 when the preset is saved. On loading, an image of the group that still
// cites 12 is bound as it is and needs no block. Otherwise a new image is made from the library
// picture, and if that is missing too the layer is closed.
TEST_F(PresetApply, BackgroundPictureIsBoundOrMadeFromTheLibrary) {
    struct Case {
        const char* name;
        bool inLibrary;
        bool groupKeepsImage;  // the group still has an image showing the picture
        bool shownBefore;      // the group showed a colour under the id the new image gets
        bool partnerShowsId;   // the partner shows group index + 6 in a background layer
        int32_t expectedId;
        std::set<uint8_t> expectedBlocks;
    };
    const Case cases[] = {
        {"made from the library", true, false, false, false, 6, {71}},
        {"replacing the shown image", true, false, true, false, 6, {70, 71}},
        {"partner shows the id", true, false, false, true, 7, {71}},
        {"group has a matching image", true, true, false, false, 3, {}},
        {"picture gone from the library", false, false, false, false, kLayerNoResource, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the fixture's set-up again for each row, so that images and presets of the previous
        // row do not affect the id the new image gets.
        SetUp();
        COutputGroup& g = group(0);
        putImage(g, libraryPicture(3, 12));
        savePreset(g, 1, {layer(kBackgroundLayerId, kBackground, 3)});
        if (!c.groupKeepsImage) g.osd().setBackgroundImages(1, {});
        // Puts a shown colour image under id 6, the id the new image will take. Replacing it adds
        // block 70 to the 71 expected for a plain creation.
        if (c.shownBefore) putImage(g, colourImage(6, 1, 2, 3, 1));
        if (c.partnerShowsId) {
            // Layer 200 of group 1 shows image 6, and the two settings below make group 1 the
            // partner. Id 6 then counts as taken, so the new image gets 7.
            group(1).layers().setOGLayers({layer(200, kBackground, 6)});
            g.ports().setDoubleCanvasValid(1);
            g.ports().setDoubleCanvasMapCanvas(1);
        }
        if (c.inLibrary) addPictures({12});

        // Starts as true so that the false expected afterwards has to be written by the call.
        bool loaded = true;
        EXPECT_EQ(testsupport::idsOf(h().loadOGPresetScene(0, 1, loaded)), c.expectedBlocks);
        EXPECT_FALSE(loaded);  // the group's own load reports nothing
        const SOGLayerInfo l = layerOf(g, kBackgroundLayerId);
        EXPECT_EQ(int32_t{l.resoureID}, c.expectedId);
        // The layer stays in the group with the no-resource id and the closed flag. There is no
        // image to look up, and the rest of the loop body is skipped.
        if (c.expectedId == kLayerNoResource) {
            EXPECT_NE(l.flag & kLayerFlagClosed, 0);
            continue;
        }
        SOGImageInfo image;
        ASSERT_TRUE(g.osd().getBackgroundImage(static_cast<uint8_t>(c.expectedId), image));
        EXPECT_EQ(image.citedId, 12);
        EXPECT_EQ(image.shown, 1);
        EXPECT_EQ(g.osd().getCurrentBackgroundImageId(), c.expectedId);
        // The partner gets an image under the same id 7, neither shown nor listed, yet it becomes
        // the partner's current background image id.
        if (c.partnerShowsId) {
            SOGImageInfo partnerImage;
            ASSERT_TRUE(group(1).osd().getBackgroundImage(7, partnerImage));
            EXPECT_EQ(partnerImage.shown, 0);
            EXPECT_EQ(partnerImage.hiddenInList, 1);
            EXPECT_EQ(group(1).osd().getCurrentBackgroundImageId(), 7);
        }
    }
}

// Works as for the background, with logo 2 citing picture 20 and a newly made logo getting id 16.
// Block 37 joins 38 only when the logo shown before already had id 16; a logo shown as 9 leaves
// just 38.
TEST_F(PresetApply, LogoIsBoundOrMadeFromTheLibrary) {
    struct Case {
        const char* name;
        bool inLibrary;
        bool groupKeepsLogo;
        std::optional<uint8_t> enabledLogo;  // a logo the group showed before the load
        int32_t expectedId;
        std::set<uint8_t> expectedBlocks;
    };
    const Case cases[] = {
        {"made from the library", true, false, std::nullopt, 16, {38}},
        {"replacing the logo shown under its id", true, false, 16, 16, {37, 38}},
        {"another logo was shown", true, false, 9, 16, {38}},
        {"group has a matching logo", true, true, std::nullopt, 2, {}},
        {"logo gone from the library", false, false, std::nullopt, kLayerNoResource, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        COutputGroup& g = group(0);
        putOsd(g, libraryLogo(2, 20));
        savePreset(g, 1, {layer(kLogoLayerId, kLogo, 2)});
        if (!c.groupKeepsLogo) g.osd().setOsdInfos({});
        // Comes after the wipe above, or the logo would be removed again. It cites picture 30
        // instead of 20, so it can't pass for the logo the preset wants.
        if (c.enabledLogo) putOsd(g, libraryLogo(*c.enabledLogo, 30));
        if (c.inLibrary) addPictures({20});

        bool loaded = false;
        EXPECT_EQ(testsupport::idsOf(h().loadOGPresetScene(0, 1, loaded)), c.expectedBlocks);
        const SOGLayerInfo l = layerOf(g, kLogoLayerId);
        EXPECT_EQ(int32_t{l.resoureID}, c.expectedId);
        if (c.expectedId == kLayerNoResource) {
            EXPECT_NE(l.flag & kLayerFlagClosed, 0);
            continue;
        }
        SOGOsdInfo item;
        ASSERT_TRUE(g.osd().getOsdInfo(static_cast<uint8_t>(c.expectedId), item));
        EXPECT_EQ(item.citedId, 20);
        EXPECT_EQ(item.enable, 1);
        EXPECT_EQ(g.osd().getCurLogoId(), c.expectedId);
        // With another id, the old logo must have been switched off. With the same id there is
        // nothing to check, because 16 is now the new logo and has to be enabled.
        if (c.enabledLogo && *c.enabledLogo != c.expectedId) {
            EXPECT_FALSE(g.osd().isOsdEnabled(*c.enabledLogo));
        }
    }
}

// A subtitle is not remade from the library as pictures are: once its item is gone the layer is
// closed. When the item is there, the layer takes its 300 by 40 size, and no picture block is
// named in either case.
TEST_F(PresetApply, SubtitleTakesItsItemsSizeOrIsClosed) {
    struct Case {
        const char* name;
        bool groupKeepsItem;
        int32_t expectedId;
    };
    const Case cases[] = {
        {"item with its resource", true, 4},
        {"item gone", false, kLayerNoResource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        COutputGroup& g = group(0);
        putOsd(g, subtitle(4, 300, 40, 1));
        savePreset(g, 1, {layer(kSubtitleLayerId, kSubtitle, 4)});
        if (!c.groupKeepsItem) g.osd().setOsdInfos({});

        bool loaded = false;
        EXPECT_TRUE(h().loadOGPresetScene(0, 1, loaded).empty());
        const SOGLayerInfo l = layerOf(g, kSubtitleLayerId);
        EXPECT_EQ(int32_t{l.resoureID}, c.expectedId);
        if (c.expectedId == kLayerNoResource) {
            EXPECT_NE(l.flag & kLayerFlagClosed, 0);
            continue;
        }
        EXPECT_EQ(int32_t{l.width}, 300);
        EXPECT_EQ(int32_t{l.height}, 40);
        EXPECT_TRUE(g.osd().isOsdEnabled(4));
        EXPECT_EQ(g.osd().getCurSubtitleId(), 4);
    }
}

TEST_F(PresetApply, HostileSubtitleResourceIdClosesTheLayer) {
    COutputGroup& g = group(0);
    putOsd(g, subtitle(4, 300, 40));
    // A resource id from a file that wraps onto item 4 when cut to a byte.
    savePreset(g, 1, {layer(kSubtitleLayerId, kSubtitle, 0x104)});
    bool loaded = false;
    h().loadOGPresetScene(0, 1, loaded);
    EXPECT_EQ(int32_t{layerOf(g, kSubtitleLayerId).resoureID}, kLayerNoResource);
    // Item 4 exists, so a load that shortened the id before looking it up would enable it. Staying
    // off shows that the full value was used.
    EXPECT_FALSE(g.osd().isOsdEnabled(4));
}

TEST_F(PresetApply, WhatThePresetDoesNotShowIsHidden) {
    COutputGroup& g = group(0);
    putImage(g, colourImage(3, 9, 9, 9, 1));
    putOsd(g, subtitle(4, 10, 10, 1));
    putOsd(g, libraryLogo(5, 20, 1));
    // The scene holds a single video layer, so the image, subtitle and logo put in above all have
    // to be hidden by the load.
    savePreset(g, 1, {layer(1, EOGLayerSourceType_Video, 0)});
    bool loaded = false;
    EXPECT_TRUE(h().loadOGPresetScene(0, 1, loaded).empty());
    EXPECT_EQ(g.osd().isBackgroundImageShown(3), 0);
    // Hiding does not forget the choice: image 3 remains the current id while its shown state is
    // 0.
    EXPECT_EQ(g.osd().getCurrentBackgroundImageId(), 3);
    EXPECT_FALSE(g.osd().isOsdEnabled(4));
    EXPECT_FALSE(g.osd().isOsdEnabled(5));
}

TEST_F(PresetApply, MissingGroupOrPresetChangesNothing) {
    bool loaded = true;
    EXPECT_TRUE(h().loadOGPresetScene(7, 1, loaded).empty());
    EXPECT_FALSE(loaded);
    COutputGroup& g = group(0);
    putImage(g, colourImage(3, 9, 9, 9, 1));
    // Preset 999 was not saved. The image staying shown proves that the load gives up before it
    // hides what the scene lacks.
    EXPECT_TRUE(h().loadOGPresetScene(0, 999, loaded).empty());
    EXPECT_EQ(g.osd().isBackgroundImageShown(3), 1);
}
