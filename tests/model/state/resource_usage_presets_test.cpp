// Which resources the displayed groups' presets use: cited marks on
// background images, logos and subtitles, used bits of library pictures, and
// the pushes of what changed.

#include <gtest/gtest.h>

#include "model/presets_TestSupport.h"

using namespace presettest;

namespace {

// The tests share the group built by setUpGroup: they run updatePresetSceneResourceUsage over it
// and read the marks back through the helpers below. The effects a pass returns reach m_services
// only through carryOutModelEffects, so the upload lists stay empty until then.
class PresetUsage : public PresetFixture {
protected:
    // Group 0: a preset showing library picture 12 as background, logo 20
    // and subtitle 4; the group's items besides them.
    COutputGroup& setUpGroup() {
        // The library needs these pictures, as pictureUsed answers false for an id it does not
        // find, the same as for an unused one.
        addPictures({12, 13, 20});
        COutputGroup& g = group(0);
        putImage(g, libraryPicture(3, 12));
        putOsd(g, libraryLogo(2, 20));
        putOsd(g, subtitle(4, 10, 10, 1));
        // A layer names its item by the id it has in the group, not by the library's: background
        // layer 3 leads to image 3 and through it to picture 12, logo layer 2 to picture 20.
        // Subtitle 4 brings in no picture.
        savePreset(g, 1,
                   {layer(kBackgroundLayerId, EOGLayerSourceType_BackgroundImage, 3),
                    layer(kLogoLayerId, EOGLayerSourceType_Logo, 2),
                    layer(kSubtitleLayerId, EOGLayerSourceType_Subtitle, 4)});
        putImage(g, libraryPicture(8, 13, 0));  // shown by no preset
        SOGImageInfo noResource = libraryPicture(9, 12, 0);
        noResource.flag = kOsdFlagNoResource;  // never cited
        putImage(g, noResource);
        putOsd(g, subtitle(5, 10, 10));
        return g;
    }
    static bool imageCited(const COutputGroupOsd& g, uint8_t id) {
        // False covers both an image the group does not have and one without the mark, so the
        // tests that expect false rely on setUpGroup having put the image there.
        SOGImageInfo image;
        return g.getBackgroundImage(id, image) && (image.flag & kOsdFlagCited) != 0;
    }
    static bool osdCited(const COutputGroupOsd& g, uint8_t id) {
        SOGOsdInfo item;
        return g.getOsdInfo(id, item) && (item.flag & kOsdFlagCited) != 0;
    }
    bool pictureUsed(int32_t id) {
        SImageLibImageInfo info;
        return library().getImageInfo(id, info) && (info.used & 1) != 0;
    }
    static SPresetResourceItems everything() {
        SPresetResourceItems items;
        items.flags = SPresetResourceItems::kAll;
        return items;
    }
};

}  // namespace

TEST_F(PresetUsage, FirstPassMarksWhatThePresetsUseAndPushesTheChanges) {
    COutputGroup& g = setUpGroup();
    const SModelEffects pushes = h().updatePresetSceneResourceUsage(everything(), true);
    EXPECT_FALSE(pushes.empty());
    carryOutModelEffects(m_services, pushes);

    struct Mark {
        const char* what;
        bool actual;
        bool expected;
    };
    // Each actual value is read while the table is built, so the table has to come after the pass.
    const Mark marks[] = {
        {"image 3 (picture 12)", imageCited(g.osd(), 3), true},
        {"image 8 (picture 13)", imageCited(g.osd(), 8), false},
        {"image 9 without resource", imageCited(g.osd(), 9), false},
        {"logo 2", osdCited(g.osd(), 2), true},
        {"subtitle 4", osdCited(g.osd(), 4), true},
        {"subtitle 5", osdCited(g.osd(), 5), false},
        {"picture 12", pictureUsed(12), true},
        {"picture 13", pictureUsed(13), false},
        {"picture 20", pictureUsed(20), true},
    };
    for (const Mark& m : marks) EXPECT_EQ(m.actual, m.expected) << m.what;

    using ItemIds = std::tuple<uint8_t, uint8_t, std::vector<uint32_t>, uint16_t>;
    EXPECT_EQ(m_services.groupItemIdUploads, (std::vector<ItemIds>{{0, 1, {3}, 60}}));
    using Item = std::tuple<uint8_t, uint16_t, uint16_t>;
    EXPECT_EQ(m_services.presetSceneUploads(), (std::vector<Item>{{0, 66, 2}, {0, 59, 4}}));
    using Ids = std::pair<uint16_t, std::vector<uint32_t>>;
    // These are library ids: 12 comes from image 3 and 20 from logo 2. Picture 13 stays unused and
    // is left out.
    EXPECT_EQ(m_services.idUploads, (std::vector<Ids>{{2993, {12, 20}}}));
}

TEST_F(PresetUsage, WithoutUpdateNothingIsPushed) {
    COutputGroup& g = setUpGroup();
    // The result is carried out here too, so the empty lists below show that the pass asked for no
    // upload, not that its requests were dropped.
    carryOutModelEffects(m_services, h().updatePresetSceneResourceUsage(everything(), false));
    EXPECT_TRUE(imageCited(g.osd(), 3));
    EXPECT_TRUE(m_services.groupItemIdUploads.empty());
    EXPECT_TRUE(m_services.presetSceneUploads().empty());
    EXPECT_TRUE(m_services.idUploads.empty());
}

TEST_F(PresetUsage, EverythingChangedRecomputesEveryMarkOnLaterPasses) {
    COutputGroup& g = setUpGroup();
    carryOutModelEffects(m_services, h().updatePresetSceneResourceUsage(everything(), false));
    // Marks gone wrong since the first pass, with the cache in place.
    g.osd().setBackgroundImageCited(8, true);
    g.osd().setBackgroundImageCited(3, false);
    g.osd().setOsdCited(5, true);
    library().setImageUsed(13, true);
    // The full request works the marks out again from the presets instead of relying on the stored
    // ones: image 3 gets its mark back, and image 8, subtitle 5 and picture 13 lose theirs.
    carryOutModelEffects(m_services, h().updatePresetSceneResourceUsage(everything(), false));
    EXPECT_TRUE(imageCited(g.osd(), 3));
    EXPECT_FALSE(imageCited(g.osd(), 8));
    EXPECT_FALSE(osdCited(g.osd(), 5));
    EXPECT_FALSE(pictureUsed(13));
}

TEST_F(PresetUsage, ListedPresetsAreRecomputedAndAnEmptiedOneReleasesItsResources) {
    COutputGroup& g = setUpGroup();
    // This pass sets the marks without pushing, so the uploads checked at the end come from the
    // second pass alone.
    carryOutModelEffects(m_services, h().updatePresetSceneResourceUsage(everything(), false));
    g.presets().setPresetSceneEmpty(1, true);
    SPresetResourceItems items;
    items.flags = SPresetResourceItems::kPresets;
    items.presetIds = {1};
    carryOutModelEffects(m_services, h().updatePresetSceneResourceUsage(items, true));
    EXPECT_FALSE(imageCited(g.osd(), 3));
    EXPECT_FALSE(osdCited(g.osd(), 2));
    EXPECT_FALSE(pictureUsed(12));
    using Ids = std::pair<uint16_t, std::vector<uint32_t>>;
    // Both pictures went from used to unused, as preset 1 was the one showing them, and a release
    // is pushed just as a first use is.
    EXPECT_EQ(m_services.idUploads, (std::vector<Ids>{{2993, {12, 20}}}));
}

TEST_F(PresetUsage, OneBackgroundImageAloneIsRecomputed) {
    COutputGroup& g = setUpGroup();
    carryOutModelEffects(m_services, h().updatePresetSceneResourceUsage(everything(), false));
    g.osd().setBackgroundImageCited(3, false);
    g.osd().setBackgroundImageCited(8, true);
    SPresetResourceItems items;
    items.flags = SPresetResourceItems::kBackground;
    items.backgroundId = 3;
    carryOutModelEffects(m_services, h().updatePresetSceneResourceUsage(items, true));
    EXPECT_TRUE(imageCited(g.osd(), 3));
    EXPECT_TRUE(imageCited(g.osd(), 8));  // not named: left alone
    using ItemIds = std::tuple<uint8_t, uint8_t, std::vector<uint32_t>, uint16_t>;
    EXPECT_EQ(m_services.groupItemIdUploads, (std::vector<ItemIds>{{0, 1, {3}, 60}}));
}

TEST_F(PresetUsage, PartnerItemsFollowTheGroupsMarks) {
    COutputGroup& g = setUpGroup();
    COutputGroup& partner = *h().addOutputGroup(1, 1, 2);  // not displayed itself
    putImage(partner, libraryPicture(3, 12));
    // These two settings tie group 0 to group 1. The partner is given no preset of its own, so its
    // image 3 gets the mark through group 0's preset.
    g.ports().setDoubleCanvasValid(1);
    g.ports().setDoubleCanvasMapCanvas(1);
    carryOutModelEffects(m_services, h().updatePresetSceneResourceUsage(everything(), true));
    EXPECT_TRUE(imageCited(partner.osd(), 3));
    using ItemIds = std::tuple<uint8_t, uint8_t, std::vector<uint32_t>, uint16_t>;
    EXPECT_EQ(m_services.groupItemIdUploads, (std::vector<ItemIds>{{0, 1, {3}, 60}, {1, 1, {3}, 60}}));
}

TEST_F(PresetUsage, ADeletedGroupsPresetsUseNothing) {
    setUpGroup();
    carryOutModelEffects(m_services, h().updatePresetSceneResourceUsage(everything(), false));
    EXPECT_TRUE(pictureUsed(12));
    carryOutModelEffects(m_services, h().deleteOutputGroup(0));
    // The picture is checked after a further full pass, which finds no preset left that shows
    // picture 12.
    carryOutModelEffects(m_services, h().updatePresetSceneResourceUsage(everything(), false));
    EXPECT_FALSE(pictureUsed(12));
}
