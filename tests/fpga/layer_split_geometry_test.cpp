/*
 * Checks the rectangle arithmetic behind the layer split on plain values, with no device model set
 * up. The first test covers joining and subtracting rectangles, the second cuts whole layer stacks
 * into pieces, and the third maps a window of a layer back to the matching part of its source
 * clip. Results go into containers or rectangles passed by the caller, so the tests fill these
 * beforehand to tell replaced, emptied and untouched output apart.
 */
#include <gtest/gtest.h>

#include "fpga/LayerSplitGeometry.h"

namespace {

// Slot 7 and the id are markers: the split test looks for them in the pieces to see that a whole
// record was copied.
SOGLayerInfo layerAt(const SRect& r, int32_t id = 1) {
    SOGLayerInfo l;
    l.layerId = id;
    l.boardSlot = 7;
    l.x = r.x;
    l.y = r.y;
    l.width = r.width;
    l.height = r.height;
    return l;
}

std::vector<SRect> windows(const std::vector<SOGLayerInfo>& v) {
    std::vector<SRect> out;
    for (const auto& l : v) out.push_back(layerWindow(l));
    return out;
}

TEST(LayerSplitGeometry, RectangleFunctions) {
    EXPECT_EQ(getOverlay({}), (SRect{0, 0, 0, 0}));
    // Disjoint, equal areas: the second one wins.
    EXPECT_EQ(getOverlay({{0, 0, 10, 10}, {100, 100, 10, 10}}), (SRect{100, 100, 10, 10}));
    EXPECT_EQ(mergeRects({0, 0, 100, 50}, {50, 0, 100, 50}), (SRect{0, 0, 150, 50}));
    EXPECT_EQ(mergeRects({10, 10, 5, 5}, {0, 0, 100, 100}), (SRect{0, 0, 100, 100}));
    // The first two join to {0, 0, 150, 50}. The third only touches that along y 50, yet is still
    // joined, unlike the pair with a gap above.
    EXPECT_EQ(getOverlay({{0, 0, 100, 50}, {50, 0, 100, 50}, {0, 50, 150, 50}}), (SRect{0, 0, 150, 100}));

    std::vector<SRect> out{{1, 1, 1, 1}};
    // The first rectangle is cut out of the second. Here it covers it, so nothing remains and the
    // old entry in out is gone too.
    subtractRect({0, 0, 100, 100}, {10, 10, 20, 20}, out);
    EXPECT_TRUE(out.empty());
    subtractRect({500, 500, 10, 10}, {10, 10, 20, 20}, out);
    EXPECT_EQ(out, (std::vector<SRect>{{10, 10, 20, 20}}));
    // A cut in the middle: top, bottom, left, right in that order.
    subtractRect({10, 10, 10, 10}, {0, 0, 30, 30}, out);
    // Top and bottom take the full width of 30, left and right just the 10 rows between, so the
    // parts never overlap: 300 + 300 + 100 + 100 is 900 less the 100 cut out.
    EXPECT_EQ(out, (std::vector<SRect>{{0, 0, 30, 10}, {0, 20, 30, 10}, {0, 10, 10, 10}, {20, 10, 10, 10}}));
}

TEST(LayerSplitGeometry, SplitTable) {
    struct Case {
        const char* name;
        int32_t w, h;
        std::vector<SRect> layers;  // bottom first
        std::map<int32_t, std::vector<SRect>> expect;
    };
    // Width 1921 rounds up to two pieces of 961, the second starting at 960, so column 960 is in
    // both. Pieces are not clipped to the canvas, as x -100 shows. A layer covered in part is
    // first reduced to what is visible, {0, 500, 1000, 500}, and then halved.
    const std::vector<Case> cases = {
        {"full canvas cut across the width", 1920, 1080, {{0, 0, 1920, 1080}},
         {{0, {{0, 0, 960, 1080}, {960, 0, 960, 1080}}}}},
        {"odd width shares a column", 1921, 1080, {{0, 0, 1921, 1080}},
         {{0, {{0, 0, 961, 1080}, {960, 0, 961, 1080}}}}},
        {"off the left edge cut across the height", 1920, 1080, {{-100, 0, 500, 1080}},
         {{0, {{-100, 0, 500, 540}, {-100, 540, 500, 540}}}}},
        {"outside the canvas stored twice", 1920, 1080, {{3000, 0, 100, 100}},
         {{0, {{3000, 0, 100, 100}, {3000, 0, 100, 100}}}}},
        {"covered completely", 1920, 1080, {{100, 100, 200, 200}, {0, 0, 1920, 1080}},
         {{0, {}}, {1, {{0, 0, 960, 1080}, {960, 0, 960, 1080}}}}},
        {"upper half covered", 1000, 1000, {{0, 0, 1000, 1000}, {0, 0, 1000, 500}},
         {{0, {{0, 500, 500, 500}, {500, 500, 500, 500}}}, {1, {{0, 0, 500, 500}, {500, 0, 500, 500}}}}},
    };
    for (const auto& c : cases) {
        std::vector<SOGLayerInfo> layers;
        for (const auto& r : c.layers) layers.push_back(layerAt(r, static_cast<int32_t>(layers.size()) + 10));
        // The stale key 99 must disappear, or the size check below fails.
        LayerPieceMap pieces{{99, {}}};
        getSplitLayers(c.w, c.h, layers, pieces);
        ASSERT_EQ(pieces.size(), c.expect.size()) << c.name;
        for (const auto& [idx, rects] : c.expect) {
            // A covered layer keeps an entry with an empty list. The key is tested first because
            // pieces[idx] would insert a missing one and hide its absence.
            ASSERT_TRUE(pieces.count(idx)) << c.name;
            EXPECT_EQ(windows(pieces[idx]), rects) << c.name << " layer " << idx;
            for (const auto& piece : pieces[idx]) {
                EXPECT_EQ(static_cast<int32_t>(piece.layerId), idx + 10) << c.name;  // the rest of the record is kept
                EXPECT_EQ(static_cast<int>(piece.boardSlot), 7) << c.name;
            }
        }
    }
}

TEST(LayerSplitGeometry, MapLayerArea) {
    SRect in{-1, -1, -1, -1}, out{-1, -1, -1, -1};
    mapLayerArea(in, out, {0, 0, 3840, 2160}, {960, 0, 960, 1080}, {0, 0, 1920, 1080}, false);
    // The clip is twice the layer's size, so the window's x 960 and width 960 become 1920 and 1920
    // in the source.
    EXPECT_EQ(in, (SRect{1920, 0, 1920, 2160}));
    EXPECT_EQ(out, (SRect{960, 0, 960, 1080}));

    mapLayerArea(in, out, {0, 0, 3840, 2160}, {960, 0, 960, 1080}, {0, 0, 1920, 1080}, true);
    // With the last argument true, both results are half of those above.
    EXPECT_EQ(in, (SRect{960, 0, 960, 1080}));
    EXPECT_EQ(out, (SRect{480, 0, 480, 540}));

    // No overlap: both outputs untouched.
    const SRect before = in;
    mapLayerArea(in, out, {0, 0, 3840, 2160}, {5000, 0, 10, 10}, {0, 0, 1920, 1080}, false);
    EXPECT_EQ(in, before);

    // Hostile sizes saturate rather than overflow: the second pixel of a
    // two-pixel layer takes the upper half of a clip as large as can be.
    mapLayerArea(in, out, {0, 0, INT32_MAX, INT32_MAX}, {1, 1, 1000, 1000}, {0, 0, 2, 2}, false);
    // Half of 2147483647 is 1073741823.5, which rounds to 1 << 30.
    EXPECT_EQ(in, (SRect{1 << 30, 1 << 30, 1 << 30, 1 << 30}));
    EXPECT_EQ(out, (SRect{1, 1, 1, 1}));
}

}  // namespace
