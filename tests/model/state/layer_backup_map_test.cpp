// The layer-backup map: its keys, its lookups, and a rebuild from the
// output-group list with its version.

#include <gtest/gtest.h>

#include "model/group_TestSupport.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/LayerBackupMap.h"

namespace {

const SVideoId kVideoA{5, 0x11, 0, 0x11, 0};
const SVideoId kVideoB{5, 0x11, 0, 0x11, 1};
const SVideoId kVideoC{6, 0x11, 1, 0x11, 0};

}  // namespace

TEST(LayerBackupMap, KeysKeepEveryGroupsPositionsApart) {
    EXPECT_EQ(CLayerBackupMap::key(0, 0), 0);
    EXPECT_EQ(CLayerBackupMap::key(0, 5), 5);
    EXPECT_EQ(CLayerBackupMap::key(1, 0), 6);
    EXPECT_EQ(CLayerBackupMap::key(40, 1), 241);
    EXPECT_EQ(CLayerBackupMap::key(255, 5), 1535);  // past a byte: no wrap
}

// Lookups after set: by key and video, and by video alone in key order.
TEST(LayerBackupMap, LookupsFindTheEntryOfKeyAndVideo) {
    CLayerBackupMap map;
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.version(), 0u);
    map.set(13, kVideoA, 0);
    map.set(6, kVideoA, 1);
    map.set(7, kVideoB, 0);
    EXPECT_FALSE(map.empty());
    EXPECT_EQ(map.version(), 0u) << "setting an entry is no rebuild";

    struct Case {
        const char* name;
        bool anyLayer;
        int32_t key;
        SVideoId video;
        bool found;
        uint8_t state;
    };
    const Case cases[] = {
        {"key and video", false, 6, kVideoA, true, 1},
        {"key and another video", false, 6, kVideoB, false, CLayerBackupMap::kNoState},
        {"key not there", false, 99, kVideoA, false, CLayerBackupMap::kNoState},
        {"second key", false, 13, kVideoA, true, 0},
        {"any layer: the lowest key", true, 0, kVideoA, true, 1},
        {"any layer: other video", true, 0, kVideoB, true, 0},
        {"any layer: video nowhere", true, 0, kVideoC, false, CLayerBackupMap::kNoState},
    };
    for (const Case& c : cases) {
        uint8_t state = 42;
        const bool found = c.anyLayer ? map.findStateAnyLayer(c.video, state) : map.findState(c.key, c.video, state);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
    }

    map.set(6, kVideoC, 0);  // the entry changes in place
    uint8_t state = 42;
    EXPECT_TRUE(map.findStateAnyLayer(kVideoA, state));
    EXPECT_EQ(state, 0) << "key 13 is now the first showing A";
    EXPECT_TRUE(map.findState(6, kVideoC, state));
}

// A rebuild puts every position of every listed group back to state 0 with
// its video (none where no video layer is), keeps other keys, and counts.
TEST(LayerBackupMap, RebuildFollowsTheGroupLayers) {
    testsupport::OwnModel own;
    COutputGroup* g0 = own.state.addOutputGroup(0, 1, 0);
    COutputGroup* g2 = own.state.addOutputGroup(2, 1, 0);
    ASSERT_NE(g0, nullptr);
    ASSERT_NE(g2, nullptr);
    g0->layers().setOGLayers({grouptest::videoLayer(100, kVideoA), grouptest::videoLayer(101, kVideoB)});
    g2->layers().setOGLayers({grouptest::videoLayer(100, kVideoC)});

    CLayerBackupMap map;
    map.set(CLayerBackupMap::key(0, 1), kVideoB, 1);  // switched before the rebuild
    map.set(100, kVideoC, 1);                          // no listed group's key
    map.rebuild(own.state.outputGroupList());
    EXPECT_EQ(map.version(), 1u);

    struct Case {
        uint8_t group;
        size_t position;
        SVideoId video;
    };
    const Case cases[] = {
        {0, 0, kVideoA}, {0, 1, kVideoB}, {0, 2, SVideoId{}}, {0, 5, SVideoId{}},
        {2, 0, kVideoC}, {2, 1, SVideoId{}}, {1, 0, kVideoA},  // group 1 is not listed: no entry
    };
    for (const Case& c : cases) {
        uint8_t state = 42;
        const bool listed = c.group != 1;
        EXPECT_EQ(map.findState(CLayerBackupMap::key(c.group, c.position), c.video, state), listed)
            << int(c.group) << "/" << c.position;
        EXPECT_EQ(state, listed ? 0 : CLayerBackupMap::kNoState) << int(c.group) << "/" << c.position;
    }
    uint8_t state = 42;
    EXPECT_TRUE(map.findState(100, kVideoC, state));
    EXPECT_EQ(state, 1) << "a key no group has is kept";

    g0->layers().setOGLayers({grouptest::videoLayer(100, kVideoB)});
    map.rebuild(own.state.outputGroupList());
    EXPECT_EQ(map.version(), 2u);
    EXPECT_TRUE(map.findState(CLayerBackupMap::key(0, 0), kVideoB, state));
    EXPECT_TRUE(map.findState(CLayerBackupMap::key(0, 1), SVideoId{}, state)) << "the position is empty now";

    // The state's own rebuild is the map's.
    const uint32_t before = own.state.layerBackupMap().version();
    own.state.updateLayerBackupMap();
    EXPECT_EQ(own.state.layerBackupMap().version(), before + 1);
    EXPECT_TRUE(own.state.layerBackupMap().findState(CLayerBackupMap::key(2, 0), kVideoC, state));
}
