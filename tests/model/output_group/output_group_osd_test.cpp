// OSD items and background images of an output group.

#include <gtest/gtest.h>

#include "model/group_TestSupport.h"

using grouptest::LogCapture;

namespace {

// Drives the OSD items and background images held by a COutputGroup through its osd() part. Each
// test builds its own group on own.state, changes entries by id and reads them back, so nothing
// carries over between tests. An item first gets a resource by citing an image id, and only then
// can it be cited and count as loaded. The setters return true for a change and false when the
// value is already there or the request is refused. The clean-up and remap calls work on the cited
// ids set earlier in the same test.
class GroupOsd : public grouptest::OwnModelTest {};

}  // namespace

TEST_F(GroupOsd, DefaultItemsAndImages) {
    COutputGroup g(0, 1, 0, &own.state);
    EXPECT_EQ(g.osd().getOsdIds(0, false), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(g.osd().getOsdIds(1, false), (std::vector<int32_t>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
    // With the flag true, type 1 shrinks from twelve items to ten, while the total of 16 leaves
    // type 0 at its six.
    EXPECT_EQ(g.osd().getOsdIds(1, true).size(), 10u);
    EXPECT_EQ(g.osd().getOsdInfos(true).size(), 16u);
    for (const auto& item : g.osd().getOsdInfos(false)) EXPECT_FALSE(item.hasResource()) << int(item.id);
    EXPECT_EQ(g.osd().getBackgroundImageIds(false), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(g.osd().getBackgroundImageIds(true), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // All eight default image ids are taken, so there is none to hand out and -1 comes back.
    EXPECT_EQ(g.osd().allocateBackgroundImageId(), -1);
    EXPECT_EQ(g.osd().getBackgroundMasterSwitch(), 1);
    uint8_t id = 99;
    EXPECT_FALSE(g.osd().allocateOsdId(0, id));
    EXPECT_FALSE(g.osd().allocateOsdId(2, id));
    // A reset keeps the item in the list, so id 3 stays taken and the next allocation still fails.
    EXPECT_TRUE(g.osd().resetOsdInfo(3));
    EXPECT_FALSE(g.osd().allocateOsdId(0, id));

    auto items = g.osd().getOsdInfos(false);
    // getOsdInfos hands out a list that is edited apart from the group, so the removal counts only
    // after setOsdInfos. Position 3 is item 3 here because the default ids start at 0 without
    // gaps.
    items.erase(items.begin() + 3);
    g.osd().setOsdInfos(items);
    ASSERT_TRUE(g.osd().allocateOsdId(0, id));
    EXPECT_EQ(id, 3);
    // Allocation only names the free id; adding the item is what occupies it, hence the refusal
    // the second time.
    EXPECT_TRUE(g.osd().addOsdInfo(SOGOsdInfo{}, 3));
    EXPECT_FALSE(g.osd().addOsdInfo(SOGOsdInfo{}, 3));
}

TEST_F(GroupOsd, ItemSettersCompareAndSet) {
    COutputGroup g(0, 1, 0, &own.state);
    // Citing an image is enough to give item 8 a resource and to mark it as coming from the image
    // library.
    EXPECT_TRUE(g.osd().setOsdCitedId(8, 77));
    SOGOsdInfo item;
    ASSERT_TRUE(g.osd().getOsdInfo(8, item));
    EXPECT_TRUE(item.hasResource());
    EXPECT_EQ(item.fromImageLib, 1);
    EXPECT_FALSE(g.osd().setOsdCitedId(8, 77));
    EXPECT_TRUE(g.osd().setOsdEnable(8, 1));
    EXPECT_FALSE(g.osd().setOsdEnable(8, 1));
    EXPECT_TRUE(g.osd().isOsdEnabled(8));
    EXPECT_FALSE(g.osd().setOsdEnable(40, 1));
    EXPECT_TRUE(g.osd().setOsdName(8, "logo"));
    EXPECT_FALSE(g.osd().setOsdName(8, "logo"));
    EXPECT_TRUE(g.osd().setOsdScroll(1, 1, 0, 30));
    EXPECT_FALSE(g.osd().setOsdScroll(1, 1, 0, 30));
    EXPECT_FALSE(g.osd().setOsdOpacity(8, 0, 50));  // wrong type
    EXPECT_TRUE(g.osd().setOsdOpacity(8, 1, 50));
    EXPECT_TRUE(g.osd().setOsdDisplaySize(8, 10, 20));
    EXPECT_FALSE(g.osd().setOsdDisplaySize(8, 10, 20));

    EXPECT_FALSE(g.osd().setOsdCited(9, true));  // no resource: cannot be cited
    EXPECT_TRUE(g.osd().setOsdCited(8, true));
    EXPECT_FALSE(g.osd().setOsdCited(8, true));
    EXPECT_EQ(g.osd().getEnabledOsdIds(1), std::set<uint8_t>{8});
    EXPECT_EQ(g.osd().getEnabledLoadedOsdIds(1), std::set<uint8_t>{8});
    EXPECT_TRUE(g.osd().hasOsdResource(8));

    ASSERT_TRUE(g.osd().getOsdInfo(8, item));
    EXPECT_FALSE(g.osd().setOsdInfo(8, item));
    // The comparison reaches into the nested text parameters: one changed string makes the same
    // item count as different.
    item.textParam.content = "changed";
    EXPECT_TRUE(g.osd().setOsdInfo(8, item));
}

TEST_F(GroupOsd, LibraryCleanUpAndRemap) {
    COutputGroup g(0, 1, 0, &own.state);
    g.osd().setOsdCitedId(8, 77);
    g.osd().setOsdEnable(8, 1);
    g.osd().setOsdCited(8, true);
    g.osd().setOsdCitedId(9, 78);
    // Only item 8 cites 77. It loses its image, its enable flag and its resource together, so a
    // second pass finds nothing to clear.
    EXPECT_EQ(g.osd().clearOsdImagesInList({77}), std::vector<uint8_t>{8});
    SOGOsdInfo item;
    g.osd().getOsdInfo(8, item);
    EXPECT_EQ(item.enable, 0);
    EXPECT_EQ(item.citedId, 0);
    EXPECT_EQ(item.flag, kOsdFlagNoResource);
    EXPECT_TRUE(g.osd().clearOsdImagesInList({77}).empty());

    EXPECT_FALSE(g.osd().remapOsdImageIds({{78, 5}}, 1));
    // The pairs are followed as a chain: 78 leads to 5 and 5 to 6, so the item ends at 6.
    EXPECT_TRUE(g.osd().remapOsdImageIds({{78, 5}, {5, 6}}, 2));
    g.osd().getOsdInfo(9, item);
    EXPECT_EQ(item.citedId, 6);
    // An empty library holds no image, so item 9 is cleared too; item 8 is not reported because it
    // no longer cites one.
    EXPECT_EQ(g.osd().clearOsdImagesNotInLibrary({}), std::vector<uint8_t>{9});

    EXPECT_TRUE(g.osd().setBackgroundImageCitedId(2, 90));
    EXPECT_TRUE(g.osd().setBackgroundImageShown(2, 1));
    EXPECT_TRUE(g.osd().isBackgroundImageShowable(2));
    // The two clean-ups read their list in opposite senses: here 90 is what may stay, in the next
    // call it is what must go.
    EXPECT_EQ(g.osd().clearBackgroundImagesNotInLibrary({90}), std::vector<uint8_t>{});
    EXPECT_EQ(g.osd().clearBackgroundImagesInList({90}), std::vector<uint8_t>{2});
    EXPECT_FALSE(g.osd().isBackgroundImageShowable(2));
    EXPECT_EQ(g.osd().isBackgroundImageShown(2), 0);
}

TEST_F(GroupOsd, ValidityAdjustmentOnlyLogs) {
    LogCapture log;
    COutputGroup g(0, 1, 0, &own.state);
    g.osd().setOsdEnable(0, 1);
    g.osd().setOsdEnable(1, 1);
    // Two enabled texts exceed the limit of one, yet both remain enabled afterwards: the call
    // reports and corrects nothing.
    g.osd().osdValidyAdjustment();
    EXPECT_EQ(log.count("osdValidyAdjustment: enabled osd text size 2 exceed limit 1"), 1u);
    EXPECT_EQ(log.count("enabled osd image size"), 0u);
    EXPECT_TRUE(g.osd().isOsdEnabled(0));
    EXPECT_TRUE(g.osd().isOsdEnabled(1));
}

TEST_F(GroupOsd, BackgroundImageQueries) {
    COutputGroup g(0, 1, 0, &own.state);
    uint8_t id = 0;
    EXPECT_FALSE(g.osd().getShownBackgroundImageId(id));
    SOGImageInfo image;
    image.id = 4;
    image.flag = 0;
    image.type = 1;
    image.r = 10;
    image.g = 20;
    image.b = 30;
    EXPECT_TRUE(g.osd().setBackgroundImage(4, image));
    EXPECT_FALSE(g.osd().setBackgroundImage(4, image));
    uint8_t r = 0, gr = 0, b = 0;
    ASSERT_TRUE(g.osd().getBackgroundImageColor(4, r, gr, b));
    EXPECT_EQ(gr, 20);
    g.osd().setBackgroundImageShown(4, 1);
    ASSERT_TRUE(g.osd().getShownBackgroundImageId(id));
    EXPECT_EQ(id, 4);
    ASSERT_TRUE(g.osd().hideShownBackgroundImage(id));
    EXPECT_FALSE(g.osd().getShownBackgroundImageId(id));

    // No image has id 42. The query still returns true but leaves the output alone, so true does
    // not prove that an image was delivered.
    g.osd().setCurrentBackgroundImageId(42);
    SOGImageInfo out;
    out.name = "untouched";
    EXPECT_TRUE(g.osd().getCurrentBackgroundImage(out));
    EXPECT_EQ(out.name, "untouched");
    g.osd().setCurrentBackgroundImageId(4);
    EXPECT_TRUE(g.osd().getCurrentBackgroundImage(out));
    EXPECT_EQ(out.r, 10);
    // With no images left the query does return false, and id 0 is free again.
    g.osd().setBackgroundImages(0, {});
    EXPECT_FALSE(g.osd().getCurrentBackgroundImage(out));
    EXPECT_EQ(g.osd().allocateBackgroundImageId(), 0);
}

TEST_F(GroupOsd, MatchingItemsForPresetLoading) {
    COutputGroup g(0, 1, 0, &own.state);
    g.osd().setOsdCitedId(7, 50);
    g.osd().setOsdCitedId(9, 50);
    g.osd().setOsdCitedId(10, 51);
    SOGOsdInfo wanted;
    wanted.id = 9;
    wanted.type = 1;
    wanted.flag = 0;
    wanted.fromImageLib = 1;
    wanted.citedId = 50;
    uint8_t id = 0;
    ASSERT_TRUE(g.osd().findMatchingOsd(wanted, id, false));
    EXPECT_EQ(id, 9);  // a later match with the same id wins
    // Item 12 cites nothing, so no match shares the wanted id and the first item citing 50, which
    // is 7, is taken.
    wanted.id = 12;
    ASSERT_TRUE(g.osd().findMatchingOsd(wanted, id, false));
    EXPECT_EQ(id, 7);
    wanted.citedId = 99;
    EXPECT_FALSE(g.osd().findMatchingOsd(wanted, id, false));
    wanted.flag = 1;
    EXPECT_FALSE(g.osd().findMatchingOsd(wanted, id, false));

    SOGImageInfo colour;
    colour.id = 3;
    colour.flag = 0;
    colour.type = 1;
    colour.r = 1;
    // The stored image has id 5 and the wanted one id 3; they match on colour, and a red of 2
    // instead of 1 is enough to break the match.
    g.osd().setBackgroundImage(5, SOGImageInfo{5, 0, 0, 0, "", 1, 0, 0, 1, 0, 0, ""});
    ASSERT_TRUE(g.osd().findMatchingBackgroundImage(colour, id, false));
    EXPECT_EQ(id, 5);
    colour.r = 2;
    EXPECT_FALSE(g.osd().findMatchingBackgroundImage(colour, id, false));
}
