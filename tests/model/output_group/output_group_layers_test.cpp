// Layers of an output group: default sets, replacement, the stacking move,
// close, hide, source and resource checks, and custom layer split lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "model/group_TestSupport.h"
#include "platform/Log.h"

using grouptest::Chassis;
using grouptest::layerIds;
using grouptest::LogCapture;

namespace {

// Compared as a whole, so one expectation covers both position and size of a window.
struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

Rect windowOf(const SOGLayerInfo& l) {
    return {l.x, l.y, l.width, l.height};
}

// A group whose layers are 1..n (ids), every layer shown; the ids listed in
// hidden get flag bit 6.
void fillLayers(COutputGroupLayers& g, int n, const std::vector<int32_t>& hidden = {}) {
    std::vector<SOGLayerInfo> layers;
    for (int i = 1; i <= n; ++i) {
        SOGLayerInfo l;
        l.layerId = i;
        // Bit 3 marks the source as present. With bits 6 and 7 clear the layer counts as shown; a
        // hidden one ends up as 0x48.
        l.flag = 0x08;
        if (std::find(hidden.begin(), hidden.end(), i) != hidden.end()) l.flag |= 0x40;
        layers.push_back(l);
    }
    // The whole set is replaced, so a group used again starts from the order 1..n.
    g.setOGLayers(layers);
}

// An unknown id fails the test but does not stop it; the flag of a default layer is returned then,
// because a fatal assertion cannot be used in a function that returns a value.
uint8_t flagOf(const COutputGroupLayers& g, int32_t id) {
    SOGLayerInfo l;
    EXPECT_TRUE(g.getOGLayer(id, l));
    return l.flag;
}


// GoogleTest builds a new fixture for each test, so every case has its own model. Groups and
// chassis made in a test body are destroyed before that model, which they point to.
class GroupLayers : public grouptest::OwnModelTest {};

}  // namespace

// The default set is a background, six video windows, a subtitle and a logo, in stacking order
// from the bottom and with consecutive ids.
TEST_F(GroupLayers, DefaultSetOnA1080Canvas) {
    COutputGroup g(0, 1, 0, &own.state);
    g.ports().setCanvasSize(1920, 1080);
    g.layers().buildDefaultLayers(0);
    const auto layers = g.layers().getOGLayers();
    ASSERT_EQ(layers.size(), 9u);
    EXPECT_EQ(layerIds(g), (std::vector<int32_t>{4567, 4568, 4569, 4570, 4571, 4572, 4573, 4574, 4575}));
    EXPECT_EQ(windowOf(layers[0]), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(int(layers[0].sourceType), 3);
    // Each window is half the canvas in both directions. The first starts at an eighth of it, 1920
    // / 8 = 240 and 1080 / 8 = 135, and each next one moves by a twentieth, 96 and 54: the sixth
    // lands at 240 + 5 * 96 = 720.
    const std::array<Rect, 6> video{{{240, 135, 960, 540},
                                     {336, 189, 960, 540},
                                     {432, 243, 960, 540},
                                     {528, 297, 960, 540},
                                     {624, 351, 960, 540},
                                     {720, 405, 960, 540}}};
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(windowOf(layers[i + 1]), video[i]) << i;
        // All six are closed (0x80) with the source bit 0x08 set. The last three are also hidden
        // (0x40), which gives 0xC8.
        EXPECT_EQ(int(layers[i + 1].flag), i < 3 ? 0x88 : 0xC8) << i;
        EXPECT_EQ(int(layers[i + 1].restoreX), int(layers[i + 1].x));
    }
    // The subtitle strip is placed in tenths of the canvas: a tenth in from the left, eight tenths
    // wide and one tenth high along the bottom edge.
    EXPECT_EQ(windowOf(layers[7]), (Rect{192, 972, 1536, 108}));
    EXPECT_EQ(int(layers[7].sourceType), 4);
    EXPECT_EQ(windowOf(layers[8]), (Rect{0, 0, 128, 128}));
    EXPECT_EQ(int(layers[8].sourceType), 5);
    EXPECT_EQ(int(layers[8].resoureID), 0xFFFF);
}

TEST_F(GroupLayers, DefaultSetsOnAnEmptyCanvasAndInLayoutMode1) {
    COutputGroup g(0, 1, 0, &own.state);
    // An empty canvas must not give empty windows: 3840x2160 is used in its place, and the logo
    // doubles from 128 to 256 with it.
    g.ports().setCanvasSize(0, 0);
    g.layers().buildDefaultLayers(0);
    auto layers = g.layers().getOGLayers();
    EXPECT_EQ(windowOf(layers[0]), (Rect{0, 0, 3840, 2160}));
    EXPECT_EQ(windowOf(layers[8]), (Rect{0, 0, 256, 256}));

    g.ports().setCanvasSize(1920, 1080);
    // Layout mode 1 makes the first video layer fill the canvas with capacity 2. The second keeps
    // its cascade position but is closed and hidden with the source bit clear, 0xC0.
    g.layers().buildDefaultLayers(1);
    layers = g.layers().getOGLayers();
    ASSERT_EQ(layers.size(), 9u);
    EXPECT_EQ(windowOf(layers[1]), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(int(layers[1].layerCapacity), 2);
    EXPECT_EQ(windowOf(layers[2]), (Rect{336, 189, 960, 540}));
    EXPECT_EQ(int(layers[2].flag), 0xC0);
    // Building again starts the ids over at 4567 and does not continue after 4575.
    EXPECT_EQ(layerIds(g).back(), 4575);
}

TEST_F(GroupLayers, EnsureMinLayerCountInsertsBeforeTheOsdLayers) {
    COutputGroup g(0, 1, 0, &own.state);
    g.ports().setCanvasSize(1920, 1080);
    g.layers().buildDefaultLayers(0);
    auto layers = g.layers().getOGLayers();
    // Keep the background and the two OSD layers (ids 4567, 4574, 4575),
    // renumbered so that the largest id is 4569.
    std::vector<SOGLayerInfo> three{layers[0], layers[7], layers[8]};
    three[1].layerId = 4568;
    three[2].layerId = 4569;
    g.layers().setOGLayers(three);
    // Six video layers are added to bring three up to nine. Their ids continue from the largest in
    // use, 4569 + 1 = 4570, but they go between the background and the two OSD layers, so ids no
    // longer follow the stacking order.
    EXPECT_TRUE(g.layers().ensureMinLayerCount());
    EXPECT_EQ(layerIds(g), (std::vector<int32_t>{4567, 4570, 4571, 4572, 4573, 4574, 4575, 4568, 4569}));
    SOGLayerInfo added;
    ASSERT_TRUE(g.layers().getOGLayer(4570, added));
    EXPECT_EQ(int(added.flag), 0xC8);
    // The added layers do not cascade as the default ones do: this one sits at the origin with
    // half the canvas size, closed and hidden.
    EXPECT_EQ(windowOf(added), (Rect{0, 0, 960, 540}));
    EXPECT_FALSE(g.layers().ensureMinLayerCount());
}

TEST_F(GroupLayers, SetGetAndCloseByIdAndIndex) {
    LogCapture log;
    COutputGroup g(0, 1, 0, &own.state);
    fillLayers(g.layers(), 3);
    SOGLayerInfo l;
    ASSERT_TRUE(g.layers().getOGLayer(2, l));
    // Writing back an unmodified copy is no change and returns false.
    EXPECT_FALSE(g.layers().setOGLayer(2, l, false));
    l.x = 50;
    EXPECT_TRUE(g.layers().setOGLayer(2, l, false));
    ASSERT_TRUE(g.layers().getOGLayer(2, l));
    EXPECT_EQ(int(l.x), 50);

    SOGLayerInfo fresh;
    fresh.layerId = 9;
    // An unknown id is dropped in normal use and appended only while parameters are being loaded.
    // Both calls return false, so the result does not tell whether the layer was added.
    EXPECT_FALSE(g.layers().setOGLayer(9, fresh, false));
    EXPECT_EQ(g.layers().getOGLayers().size(), 3u);
    EXPECT_FALSE(g.layers().setOGLayer(9, fresh, true));  // appended while loading, still 0
    EXPECT_EQ(layerIds(g), (std::vector<int32_t>{1, 2, 3, 9}));
    EXPECT_EQ(log.count("setOGLayer isLoadParam layerId:9"), 1u);

    EXPECT_EQ(g.layers().getLayerIdByIndex(1), 2);
    // Four layers take the indices 0 to 3; an index past the end gives id 0.
    EXPECT_EQ(g.layers().getLayerIdByIndex(4), 0);
    EXPECT_FALSE(g.layers().setOGLayerByIndex(4, fresh));  // past the end: ignored
    EXPECT_EQ(g.layers().getOGLayers().size(), 4u);

    l.boardSlot = 3;
    l.videoIdx = 2;
    l.status = 0x07;
    l.resoureID = 5;
    g.layers().setOGLayer(2, l, false);
    // Closing clears the source and the status, sets the resource to 0xFFFF for none and adds bit
    // 7 to the flag: 0x08 becomes 0x88. The layer itself stays in the list.
    EXPECT_TRUE(g.layers().closeOGLayer(2));
    ASSERT_TRUE(g.layers().getOGLayer(2, l));
    EXPECT_EQ(int(l.boardSlot), 0);
    EXPECT_EQ(int(l.videoIdx), 0);
    EXPECT_EQ(int(l.resoureID), 0xFFFF);
    EXPECT_EQ(int(l.flag), 0x88);
    EXPECT_EQ(int(l.status), 0);
    EXPECT_FALSE(g.layers().closeOGLayer(42));
}

TEST_F(GroupLayers, MoveBeforeAndAfter) {
    // Without backward the source layer lands just before the target, with it just after. Moving 1
    // to 3 in 1,2,3,4 gives 2,1,3,4 or 2,3,1,4.
    struct Case {
        int32_t src, dst;
        bool backward;
        std::vector<int32_t> expected;
    };
    const std::vector<Case> cases{
        {1, 3, false, {2, 1, 3, 4}},
        {1, 3, true, {2, 3, 1, 4}},
        {4, 2, false, {1, 4, 2, 3}},
        {4, 1, true, {1, 4, 2, 3}},
    };
    for (const auto& c : cases) {
        // A new group for each case, so that one move does not change the starting order of the
        // next.
        COutputGroup g(0, 1, 0, &own.state);
    fillLayers(g.layers(), 4);
        EXPECT_TRUE(g.layers().moveOGLayer(c.src, c.dst, false, c.backward));
        EXPECT_EQ(layerIds(g), c.expected) << c.src << "->" << c.dst << " backward " << c.backward;
    }
    COutputGroup g(0, 1, 0, &own.state);
    fillLayers(g.layers(), 4);
    // An unknown id at either end, or a layer moved onto itself, is refused and leaves the order
    // alone.
    EXPECT_FALSE(g.layers().moveOGLayer(1, 9, false, false));
    EXPECT_FALSE(g.layers().moveOGLayer(9, 1, false, false));
    EXPECT_FALSE(g.layers().moveOGLayer(2, 2, false, true));
    EXPECT_FALSE(g.layers().moveOGLayer(2, 2, true, false));
    EXPECT_EQ(layerIds(g), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(GroupLayers, MoveKeepingHiddenLayersInPlace) {
    LogCapture log;
    // Layer 2 is hidden and keeps its position 1.
    COutputGroup g(0, 1, 0, &own.state);
    fillLayers(g.layers(), 5, {2});
    // The move is worked out among the visible layers only: 1,3,4,5 becomes 1,5,3,4, and then
    // hidden layer 2 returns to index 1.
    EXPECT_TRUE(g.layers().moveOGLayer(5, 3, true, false));
    EXPECT_EQ(layerIds(g), (std::vector<int32_t>{1, 2, 5, 3, 4}));
    EXPECT_EQ(log.count("moveOGLayer hideLayerIdx 1"), 1u);
    EXPECT_EQ(log.count("moveOGLayer layerId 5 backward false"), 1u);
    // One line for each of the five layers, including those that kept their place.
    EXPECT_EQ(log.count("moveOGLayer change:layerId = "), 5u);

    COutputGroup h(0, 1, 0, &own.state);
    fillLayers(h.layers(), 5, {2});
    // The visible layers 1,3,4,5 become 3,4,1,5 with layer 1 placed after 4. Putting layer 2 back
    // at index 1 gives 3,2,4,1,5.
    EXPECT_TRUE(h.layers().moveOGLayer(1, 4, true, true));
    EXPECT_EQ(layerIds(h), (std::vector<int32_t>{3, 2, 4, 1, 5}));

    // A hidden end of the move changes nothing.
    COutputGroup k(0, 1, 0, &own.state);
    fillLayers(k.layers(), 4, {2});
    EXPECT_FALSE(k.layers().moveOGLayer(2, 4, true, false));
    EXPECT_FALSE(k.layers().moveOGLayer(1, 2, true, true));
    EXPECT_EQ(layerIds(k), (std::vector<int32_t>{1, 2, 3, 4}));
}

// Every move of a five-layer group, with every hidden set, must leave each
// layer in the result exactly once and keep hidden layers where they were
// whenever keep-hidden is asked for.
TEST_F(GroupLayers, EveryMoveIsAPermutation) {
    const logging::Level level = logging::level();
    logging::setLevel(logging::Level::warn);  // 3200 moves log every order
    const std::vector<int32_t> all{1, 2, 3, 4, 5};
    COutputGroup g(0, 1, 0, &own.state);
    // Bit i of the mask hides layer i + 1, so mask 5 hides layers 1 and 3. With 32 masks, 25 pairs
    // and two settings for each of the two flags this makes 3200 moves.
    for (int mask = 0; mask < 32; ++mask) {
        std::vector<int32_t> hidden;
        for (int i = 0; i < 5; ++i) {
            if (mask & (1 << i)) hidden.push_back(i + 1);
        }
        for (int32_t src = 1; src <= 5; ++src) {
            for (int32_t dst = 1; dst <= 5; ++dst) {
                for (int keep = 0; keep < 2; ++keep) {
                    for (int backward = 0; backward < 2; ++backward) {
                        // The layers are filled in again before each move, since the checks below
                        // assume the starting order 1 to 5.
                        fillLayers(g.layers(), 5, hidden);
                        const bool moved = g.layers().moveOGLayer(src, dst, keep != 0, backward != 0);
                        std::vector<int32_t> ids = layerIds(g);
                        const std::string where = "mask " + std::to_string(mask) + " " + std::to_string(src) +
                                                  "->" + std::to_string(dst) + " keep " + std::to_string(keep) +
                                                  " backward " + std::to_string(backward);
                        // Equal sorted lists mean that no layer was lost or doubled by the move,
                        // whatever the order.
                        std::vector<int32_t> sorted = ids;
                        std::sort(sorted.begin(), sorted.end());
                        ASSERT_EQ(sorted, all) << where;
                        // A refused move must leave the order untouched.
                        if (!moved) {
                            EXPECT_EQ(ids, all) << where;
                        }
                        if (src == dst) {
                            EXPECT_FALSE(moved) << where;
                        }
                        if (keep) {
                            for (int32_t h : hidden) {
                                // Layer h starts at index h - 1, so a hidden layer that kept its
                                // place is still found there.
                                EXPECT_EQ(ids[h - 1], h) << where;
                            }
                        }
                    }
                }
            }
        }
    }
    logging::setLevel(level);
}

TEST_F(GroupLayers, QueriesBySourceTypeAndDisplayability) {
    COutputGroup g(0, 1, 0, &own.state);
    g.layers().buildDefaultLayers(0);  // every default layer is closed until a source is set
    EXPECT_EQ(g.layers().getOGLayersBySourceType(0, false).size(), 6u);
    // The strict query leaves out closed, hidden and resource-starved layers, and all six default
    // video layers are closed.
    EXPECT_TRUE(g.layers().getOGLayersBySourceType(0, true).empty());
    auto layers = g.layers().getOGLayers();
    layers[1].flag = 0x08;                      // shown
    layers[2].flag = 0x48;                      // hidden
    layers[3].flag = 0x08;                      // out of resources
    layers[3].status = 0x01;
    layers[8].flag = 0x08;                      // the logo layer, open
    g.layers().setOGLayers(layers);
    // Of the three opened video layers one is hidden by 0x40 and one has status bit 0 set, which
    // leaves only 4568.
    const auto strict = g.layers().getOGLayersBySourceType(0, true);
    ASSERT_EQ(strict.size(), 1u);
    EXPECT_EQ(int(strict[0].layerId), 4568);
    SOGLayerInfo l;
    // The index counts displayable layers of the given type, so 0 finds 4568 and 1 finds nothing.
    ASSERT_TRUE(g.layers().getOGLayerInfo(0, l, 0));
    EXPECT_EQ(int(l.layerId), 4568);
    EXPECT_FALSE(g.layers().getOGLayerInfo(1, l, 0));
    // Only open layers count as users, and 0xFFFF is matched like any other id. The logo holds it
    // while open, so the answer turns false once that layer is closed.
    EXPECT_TRUE(g.layers().isResourceUsedByLayer(5, 0xFFFF));
    EXPECT_FALSE(g.layers().isResourceUsedByLayer(4, 0xFFFF));  // the subtitle layer is closed
    EXPECT_TRUE(g.layers().closeOGLayer(4575));
    EXPECT_FALSE(g.layers().isResourceUsedByLayer(5, 0xFFFF));
}

TEST_F(GroupLayers, SourceStateFollowsTheInputBoards) {
    Chassis chassis{own.tree};
    chassis.addInputBoard(4, {0, 1});
    COutputGroup g(0, 1, 0, &own.state);
    std::vector<SOGLayerInfo> layers(4);
    layers[0].layerId = 1;  // on the plugged board
    layers[0].boardSlot = 4;
    layers[0].boardType = 0x11;
    layers[1].layerId = 2;  // on an absent board, marked present before
    layers[1].boardSlot = 9;
    layers[1].boardType = 0x11;
    layers[1].flag = 0x08;
    layers[2].layerId = 3;  // a source that cannot be shown
    layers[2].videoType = 0x25;
    layers[3].layerId = 4;
    layers[3].sourceType = 4;
    g.layers().setOGLayers(layers);
    // The flags are rebuilt from the boards present, not merely extended: layer 1 gains 0x08,
    // layer 2 loses it as slot 9 is empty, layer 3 is closed with 0x80, and layer 4, which is no
    // video layer, gets 0x08 without a board.
    g.boards().updateLayerSourceState();
    EXPECT_EQ(int(flagOf(g.layers(), 1)), 0x08);
    EXPECT_EQ(int(flagOf(g.layers(), 2)), 0x00);
    EXPECT_EQ(int(flagOf(g.layers(), 3)), 0x80);
    EXPECT_EQ(int(flagOf(g.layers(), 4)), 0x08);
}

TEST_F(GroupLayers, ResourceCapacityFollowsTheInputSignal) {
    LogCapture log;
    Chassis chassis{own.tree};
    chassis.addInputBoard(4, {0}, 3840, 2160);  // 3840 x 2160 at 60 Hz
    COutputGroup g(0, 1, 0, &own.state);
    SOGLayerInfo l;
    l.layerId = 7;
    l.boardSlot = 4;
    l.boardType = 0x11;
    l.flag = 0x08;
    l.layerCapacity = 1;
    // Leftover status bits, to show that the check replaces them: 0x06 becomes 1, not 7.
    l.status = 0x06;
    g.layers().setOGLayers({l});
    EXPECT_TRUE(g.boards().judgeResourceCapacity());
    ASSERT_TRUE(g.layers().getOGLayer(7, l));
    EXPECT_EQ(int(l.status), 1);
    EXPECT_EQ(log.count("judgeResourceCapacity: layerIdx = 7, resourceExceed = 1"), 1u);
    // The verdict is the same as before, so nothing changes and the result is false.
    EXPECT_FALSE(g.boards().judgeResourceCapacity());
    l.layerCapacity = 2;  // the class that carries 4K
    // The copy written back still has status 1 from the first check, so the new verdict of 0 is
    // again a change.
    g.layers().setOGLayer(7, l, false);
    EXPECT_TRUE(g.boards().judgeResourceCapacity());
    ASSERT_TRUE(g.layers().getOGLayer(7, l));
    EXPECT_EQ(int(l.status), 0);
}

TEST_F(GroupLayers, InvalidOsdAndBackgroundResourcesCloseTheirLayers) {
    COutputGroup g(0, 1, 0, &own.state);
    g.layers().buildDefaultLayers(0);
    auto layers = g.layers().getOGLayers();
    layers[0].resoureID = 2;  // background image 2
    layers[7].resoureID = 1;  // subtitle 1
    layers[8].resoureID = 6;  // logo 6
    // The default layers are closed, so these three are opened first; otherwise the closed bit
    // tested below would be set from the start.
    for (size_t i : {0u, 7u, 8u}) layers[i].flag = 0x08;
    g.layers().setOGLayers(layers);
    // This id is what separates the logo from the subtitle: resource 6 has something behind it and
    // its layer stays open, while subtitle resource 1 has nothing, so its layer is closed and its
    // id goes back to 0xFFFF.
    g.osd().setOsdCitedId(6, 77);   // the logo has its picture
    SOGImageInfo image;
    g.osd().getBackgroundImage(2, image);
    image.flag = 0;
    g.osd().setBackgroundImage(2, image);

    EXPECT_TRUE(g.layers().clearInvalidLayerResources());  // the subtitle has no resource
    SOGLayerInfo l;
    g.layers().getOGLayer(4574, l);
    EXPECT_EQ(int(l.flag) & 0x80, 0x80);
    EXPECT_EQ(int(l.resoureID), 0xFFFF);
    g.layers().getOGLayer(4575, l);
    EXPECT_EQ(int(l.flag) & 0x80, 0);
    g.layers().getOGLayer(4567, l);
    // The background layer is expected to stay open even after its image was written back with
    // flag 0.
    EXPECT_EQ(int(l.flag) & 0x80, 0);
    // The invalid layer is already closed, so a second pass has nothing to do.
    EXPECT_FALSE(g.layers().clearInvalidLayerResources());
}

TEST_F(GroupLayers, CustomSplitLines) {
    own.state.outputGroupIds().reset();
    COutputGroup g(0, 1, 0, &own.state);
    const uint8_t pos[100] = {1, 2, 3};
    // The first argument is the number of lines and the second the direction, 0 being horizontal.
    // A repeat, the unknown direction 2 and a null buffer all return false.
    EXPECT_TRUE(g.ports().setSplitLinePos(3, 0, pos, sizeof(pos)));
    EXPECT_FALSE(g.ports().setSplitLinePos(3, 0, pos, sizeof(pos)));
    EXPECT_FALSE(g.ports().setSplitLinePos(3, 2, pos, sizeof(pos)));
    EXPECT_FALSE(g.ports().setSplitLinePos(3, 1, nullptr, 4));
    // Saving the same lines twice is not treated as a duplicate: each call makes a record with the
    // next id.
    EXPECT_TRUE(g.layers().saveSplitLineAsCustom());
    EXPECT_TRUE(g.layers().saveSplitLineAsCustom());
    auto records = g.layers().getCustomLayerSplitLines();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(int(records[0].id), 1);
    EXPECT_EQ(int(records[1].id), 2);
    EXPECT_EQ(int(records[0].line.horizontalCount), 3);

    // The lines are cleared first so that the value 3 at index 2 can only come from the loaded
    // record.
    g.ports().clearSplitLine();
    EXPECT_TRUE(g.layers().loadCustomLayerSplitLine(1));
    EXPECT_EQ(int(g.ports().getSplitLine().horizontal[2]), 3);
    EXPECT_TRUE(g.layers().deleteCustomLayerSplitLine(1));
    EXPECT_FALSE(g.layers().deleteCustomLayerSplitLine(1));
    // Id 2 is still in use by the second record, so adding it again is refused.
    EXPECT_FALSE(g.layers().addCustomLayerSplitLine(2));
    EXPECT_TRUE(g.layers().setCustomLayerSplitLineEnable(2, 1));
    EXPECT_FALSE(g.layers().setCustomLayerSplitLineEnable(2, 1));

    // With every id taken the oldest record gives up its id.
    COutputGroup full(1, 1, 0, &own.state);
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
    // end. Ids run from 1 to 255.
    for (int id = 1; id <= 255; ++id) full.layers().addCustomLayerSplitLine(static_cast<uint8_t>(id));
    EXPECT_TRUE(full.layers().saveSplitLineAsCustom());
    records = full.layers().getCustomLayerSplitLines();
    // The count stays at 255: the record with id 1 is dropped from the front and the new one takes
    // that id at the back, so the list now starts at 2 and ends with 1.
    ASSERT_EQ(records.size(), 255u);
    EXPECT_EQ(int(records.front().id), 2);
    EXPECT_EQ(int(records.back().id), 1);
}
