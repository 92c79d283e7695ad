// Layer placement and attributes: the list walk and its bounds, the ids
// each change writes, and what a change leaves in the layer records.

#include "media/OsdHandle.h"
#include "params/save/SaveRequest.h"
#include "commands/og_TestSupport.h"
#include "support/LogCapture.h"
#include "support/HandedLinks.h"

using namespace ogtest;

namespace {

// Factory layout: 0 background, 1-6 input videos, 7 subtitle, 8 logo.
constexpr uint32_t kBackground = 0;
constexpr uint32_t kVideo = 1;
constexpr uint32_t kSubtitle = 7;
constexpr uint32_t kLogo = 8;

// Builds a 24-byte header followed by the values. The length at offset 12 is the distance between
// values, so the destination is read at 24 and the source at 24 plus that length. With length 4,
// the values 1,0,0,0,0,0,0,0 mean destination 1 and source 0.
std::vector<uint8_t> moveFrame(uint32_t subblockLen, std::vector<uint8_t> values) {
    std::vector<uint8_t> p(24 + values.size(), 0);
    p[4] = 1;  // list positions
    p[8] = 1;  // after the destination
    put32(p, 12, subblockLen);
    std::copy(values.begin(), values.end(), p.begin() + 24);
    return p;
}

// Each listed group is saved and uploaded in turn, but the block upload comes once, after the last
// group.
std::vector<std::string> vsyncLines(std::initializer_list<int> groups) {
    std::vector<std::string> out;
    for (int g : groups) {
        out.push_back("save output boards");
        out.push_back("save group " + std::to_string(g));
        out.push_back("upload group " + std::to_string(g) + " 85");
    }
    out.push_back("upload blocks 4299,113");
    return out;
}

// Returns a copy, so changing the result doesn't touch the group; at() throws for a position past
// the list instead of reading beyond it.
SOGLayerInfo layerAt(const COutputGroupLayers& g, uint32_t index) { return g.getOGLayers().at(index); }

// Gives the layer at a position this flag byte.
void setFlag(COutputGroup& g, uint32_t index, uint8_t flag) {
    // Layers are looked up by position but stored by layer id, so the record is read, changed and
    // put back under the id it carries. This goes straight to the model, without a command.
    SOGLayerInfo l = layerAt(g.layers(), index);
    l.flag = flag;
    g.layers().setOGLayer(l.layerId, l, false);
}

}  // namespace

TEST_F(OGCommandTest, MovingALayerReordersWritesAndUploadsTheOrder) {
    COutputGroup* g = addGroup(0);
    addGroup(1);
    const std::vector<int32_t> before = layerIds(*g);
    ASSERT_EQ(before[0], 4567);
    EXPECT_TRUE(send(0x1027, 0x04, moveFrame(4, {1, 0, 0, 0, 0, 0, 0, 0}), 0x04).empty());
    std::vector<int32_t> expected = before;
    // Placing layer 0 after position 1 comes out as a swap of the first two neighbours.
    std::swap(expected[0], expected[1]);
    EXPECT_EQ(layerIds(*g), expected);
    std::vector<std::string> want = {"fpga 23 28", "save group 0", "upload item 0/9 51"};
    // Both groups are expected here although only group 0's layers moved.
    for (const std::string& l : vsyncLines({0, 1})) want.push_back(l);
    EXPECT_EQ(lines(), want);
}

TEST_F(OGCommandTest, AMoveBuiltFromMissingBytesIsIgnored) {
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
    };
    // A missing source must not be read as 0, because position 0 is a real layer: the frame with
    // only 1,0,0,0 would then become the valid move of the test above. The length 0xFFFFFFFF
    // covers overflow, since 24 plus that wraps to 23 in 32 bits and would seem to lie inside the
    // frame.
    const Case cases[] = {
        {"entries closer than 4 bytes", moveFrame(3, {1, 0, 0, 0, 0, 0, 0, 0})},
        {"source past the payload", moveFrame(4, {1, 0, 0, 0})},
        {"source far past the payload", moveFrame(0xFFFFFFFF, {1, 0, 0, 0, 0, 0, 0, 0})},
        {"source names no layer", moveFrame(4, {1, 0, 0, 0, 40, 0, 0, 0})},
        {"no values at all", moveFrame(4, {})},
    };
    COutputGroup* g = addGroup(0);
    // Taken once for the whole loop, since no case may change the order.
    const std::vector<int32_t> before = layerIds(*g);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        send(0x1027, 0x04, c.frame);
        EXPECT_EQ(layerIds(*g), before);
        EXPECT_TRUE(lines().empty());
    }
}

// The announced count can't serve as the bound of the walk; the end of the payload has to stop it.
// One entry is sent while 0xFFFFFFFF are announced, and the result must be that of a list of one.
TEST_F(OGCommandTest, AHugeLayerCountWalksOnlyTheEntriesSent) {
    COutputGroup* g = addGroup(0);
    std::vector<uint8_t> e = entry(132, kVideo, {{60, 0x08}, {72, 10}, {80, 64}, {84, 32}});
    EXPECT_TRUE(send(0x1027, 0x05, layerList(0, 1, 132, 0xFFFFFFFF, {e}), 0x04).empty());
    const SOGLayerInfo l = layerAt(g->layers(), kVideo);
    EXPECT_EQ(int32_t{l.x}, 10);  // packed fields by value
    EXPECT_EQ(int32_t{l.width}, 64);
    EXPECT_EQ(l.flag & 0xC0, 0);
    // One write covers the list, with its block ids merged, rather than one write for each id.
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].ids, (std::set<uint8_t>{23, 24, 28}));
    EXPECT_EQ(lines().back(), "upload blocks 4299,113");

    // A list whose entries are closer than 4 bytes is ignored whole.
    post.clear();
    // A new x makes the check meaningful: with the old value, an accepted list and an ignored one
    // would look the same.
    e[72] = 11;
    send(0x1027, 0x05, layerList(0, 1, 3, 1, {e}));
    EXPECT_EQ(int32_t{layerAt(g->layers(), kVideo).x}, 10);
    EXPECT_TRUE(lines().empty());
}

TEST_F(OGCommandTest, ClearingSourcesTouchesOnlyTheEntriesSent) {
    COutputGroup* g = addGroup(0);
    // Both layers start with bit 0x80 clear, so a set bit afterwards can only come from the
    // command.
    for (uint32_t i : {kBackground, kVideo}) setFlag(*g, i, 0x08);
    // Three announced, one sent: the missing ones never name position 0.
    send(0x1027, 0x06, layerList(0, 1, 4, 3, {entry(4, kVideo)}));
    EXPECT_EQ(layerAt(g->layers(), kVideo).flag & 0x80, 0x80);
    // A cleared source is marked twice: bit 0x80 in the flag and the resource id 0xFFFF.
    EXPECT_EQ(int32_t{layerAt(g->layers(), kVideo).resoureID}, 0xFFFF);
    EXPECT_EQ(layerAt(g->layers(), kBackground).flag, 0x08);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].ids, (std::set<uint8_t>{23, 28}));

    // A background layer while no image is shown: nothing written.
    post.clear();
    send(0x1027, 0x06, layerList(0, 1, 4, 1, {entry(4, kBackground)}));
    EXPECT_EQ(layerAt(g->layers(), kBackground).flag & 0x80, 0x80);
    EXPECT_EQ(g->osd().getCurrentBackgroundImageId(), 0);
    EXPECT_TRUE(writes().empty());
}

TEST_F(OGCommandTest, ALayerShownAgainStaysInvalid) {
    struct Step {
        uint8_t frameHiden;
        uint8_t flag;
    };
    COutputGroup* g = addGroup(0);
    setFlag(*g, kVideo, 0x08);
    SOGLayerInfo l = layerAt(g->layers(), kVideo);
    // Starts at 3 so that the expected 1 shows the command resetting the capacity, not a value
    // that was there before.
    l.layerCapacity = 3;
    g->layers().setOGLayer(l.layerId, l, false);
    // Hiding sets 0x80 and 0x40, so 0x08 becomes 0xC8. Showing clears only 0x40 and leaves 0x88,
    // which is why the layer stays invalid. A value of 2 doesn't hide: the flag remains 0x88 until
    // the next 1.
    const Step steps[] = {{1, 0xC8}, {0, 0x88}, {2, 0x88}, {1, 0xC8}};
    for (const Step& s : steps) {
        SCOPED_TRACE(int{s.frameHiden});
        send(0x1027, 0x16, layerList(0, 1, 12, 1, {entry(12, kVideo, {{8, s.frameHiden}})}));
        EXPECT_EQ(layerAt(g->layers(), kVideo).flag, s.flag);
        EXPECT_EQ(layerAt(g->layers(), kVideo).layerCapacity, 1);
    }
    EXPECT_EQ(writes().back().ids, (std::set<uint8_t>{23, 28}));
}

TEST_F(OGCommandTest, EachAttributeChangeWritesItsBlocks) {
    struct Case {
        const char* what;
        uint8_t sub;
        std::vector<std::vector<uint8_t>> entries;
        // An empty list means that no write is made; a list holding one empty set means a write
        // that names no block. The cases use both, so the two must not be confused.
        std::vector<std::set<uint8_t>> writes;
        bool vsync;
    };
    // Layers of different kinds in one list still give a single write, and the video layer decides
    // its block: the subtitle alone writes 24, the subtitle with a video layer writes 23. Values
    // equal to the stored ones and positions past the list write nothing.
    const Case cases[] = {
        {"transparency of an OSD layer", 0x14, {entry(12, kSubtitle, {{8, 7}})}, {{24}}, false},
        {"transparency with a video layer", 0x14, {entry(12, kSubtitle, {{8, 7}}), entry(12, kVideo, {{8, 7}})},
         {{23}}, false},
        {"lock of a video layer", 0x12, {entry(12, kVideo, {{8, 1}})}, {{23}}, false},
        {"lock of an OSD layer", 0x12, {entry(12, kLogo, {{8, 1}})}, {{}}, false},
        {"capacity of a logo layer", 0x17, {entry(12, kLogo, {{8, 2}})}, {}, false},
        {"capacity of a video layer", 0x17, {entry(12, kVideo, {{8, 2}})}, {{23, 28}}, true},
        {"aspect ratio of the background", 0x13, {entry(20, kBackground, {{8, 1}, {12, 16}, {16, 9}})}, {{}}, false},
        {"source to an input video", 0x15, {entry(60, kLogo, {{16, 0}, {44, 3}})}, {{23, 28}}, true},
        {"nothing changed", 0x14, {entry(12, kVideo)}, {}, false},
        {"an index past the list", 0x14, {entry(12, 40, {{8, 1}})}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh factory layers for each case; otherwise a value left by an earlier case could turn
        // a change into no change.
        carryOutModelEffects(modelServices, model().clearOutputGroups());
        post.clear();
        addGroup(0);
        // The distance between entries is taken from the first one, so all entries of a case must
        // have the same length.
        EXPECT_TRUE(send(0x1027, c.sub, layerList(0, 1, static_cast<uint32_t>(c.entries[0].size()),
                                                  static_cast<uint32_t>(c.entries.size()), c.entries),
                         0x04)
                        .empty());
        std::vector<std::set<uint8_t>> ids;
        for (const auto& w : writes()) ids.push_back(w.ids);
        EXPECT_EQ(ids, c.writes);
        // The block upload is expected as the last line, so checking the end of the list is enough
        // to recognise it.
        const bool vsync = !lines().empty() && lines().back() == "upload blocks 4299,113";
        EXPECT_EQ(vsync, c.vsync);
        if (!c.writes.empty()) {
            EXPECT_TRUE(hasLine("upload group 0 54"));
        }
    }
}

// The value 2 is not zero, but its bit 0 is clear, so it unlocks: flag 0x0A loses 0x02 and becomes
// 0x08. A plain test for non-zero would have left 0x0A.
TEST_F(OGCommandTest, LockFollowsBitZeroOnly) {
    COutputGroup* g = addGroup(0);
    setFlag(*g, kVideo, 0x0A);
    send(0x1027, 0x12, layerList(0, 1, 12, 1, {entry(12, kVideo, {{8, 2}})}));
    EXPECT_EQ(layerAt(g->layers(), kVideo).flag, 0x08);
}

TEST_F(OGCommandTest, ASubtitleSourceBecomesTheOnlyEnabledSubtitle) {
    COutputGroup* g = addGroup(0);
    for (uint8_t id : {1, 2, 5}) {
        SOGOsdInfo item;
        item.type = EOGOsdType_Subtitle;
        // Items 1 and 2 start enabled and 5 disabled, so the command has to switch two off as well
        // as one on.
        item.enable = id != 5 ? 1 : 0;
        g->osd().addOsdInfo(item, id);
    }
    // Offset 16 holds the source type, 4 here against 0 for an input video, and offset 28 the id
    // of the item to show.
    send(0x1027, 0x15, layerList(0, 1, 60, 1, {entry(60, kVideo, {{16, 4}, {28, 5}})}));
    EXPECT_EQ(g->osd().getEnabledOsdIds(EOGOsdType_Subtitle), std::set<uint8_t>{5});
    EXPECT_EQ(g->osd().getCurSubtitleId(), 5);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].ids, (std::set<uint8_t>{39}));
    EXPECT_TRUE(core.jobs.empty()) << "a source change draws nothing again";

    // Its window grows: the item's display size follows and it is redrawn.
    std::vector<uint8_t> size = entry(52, kVideo, {{12, 1}, {20, 100}, {24, 50}});
    send(0x1027, 0x10, layerList(0, 1, 52, 1, {size}));
    SOGOsdInfo item;
    ASSERT_TRUE(g->osd().getOsdInfo(5, item));
    ASSERT_EQ(core.jobs.size(), 1u);
    // The pointer is borrowed from the queue, which keeps ownership, so the entry must stay in
    // core.jobs until run() has returned.
    auto* job = dynamic_cast<COsdHandle*>(core.jobs[0].get());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->osdId(), 5);
    EXPECT_EQ(job->operation(), COsdHandle::kOpRedraw);
    EXPECT_EQ(writes().back().ids, (std::set<uint8_t>{39}));
    // The subtitle job's kind is busy from the posting until the job ends.
    EXPECT_TRUE(model().getDeviceWorkStatus(EDeviceWorkStatus_SubtitleOsd));
    // As its worker does.
    const testsupport::HandedFakes fakes{.model = &modelServices, .core = &core, .protocol = &protocol};
    // The links have to be set before run(), which works through them. They are built on this
    // test's model, so the busy flag the job clears is the one checked afterwards.
    job->setLinks(ogtest::sendingTo(
        post.handedTo(testsupport::withHandedLinksOnModel<SMediaLinks>(fakes, model(), jobLoop)), core));
    job->run();
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_SubtitleOsd));
}

TEST_F(OGCommandTest, TheLayerStubsAnswerNothing) {
    addGroup(0);
    // Has to exist before the first command is sent, or the messages checked at the end would be
    // missed.
    testsupport::LogCapture log;
    const uint32_t stubs[] = {0x102000, 0x102100, 0x102200, 0x102300, 0x102400, 0x102501,
                              0x102502, 0x102503, 0x102504, 0x102601, 0x102701, 0x102702};
    for (uint32_t number : stubs) {
        SCOPED_TRACE(number);
        // Each number packs the command and its sub-command: 0x102501 splits into 0x1025 and 0x01,
        // the cast keeping the lowest byte.
        EXPECT_TRUE(send(static_cast<uint16_t>(number >> 8), static_cast<uint8_t>(number), {0, 1, 2, 3}, 0x04).empty());
    }
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(log.contains("Failed to create frame")) << "every stub is registered";
}

TEST_F(OGCommandTest, EachLayerListWritesItsOwnLines) {
    addGroup(0);
    // Position 1 of the factory layout is the layer of id 4568; the multiple
    // layers' line shows the value as sent.
    struct Case {
        uint8_t command;
        uint32_t subblockLen;
        const char* header;  // null: the command writes no header line
        const char* entry;
    };
    const Case cases[] = {
        {0x05, 132, nullptr,
         "CHostToArmFrame102705 SSetOGMultLayersData: layerId=1, sourceType=0, slot=0x0, boardType=0x0, "
         "videType=0x0, videoIdx=0, x=0, y=0, width=0, height=0, flag=0, transparency=0"},
        {0x06, 4, "CHostToArmFrame102706 set groupIdx=0,layerCnt=1", nullptr},
        {0x10, 52, "CHostToArmFrame102710: SSetOGLayerSiszeData groupIdx=0, isLayerIdx=1, subblockLen=52,layerCnt=1",
         "idx=0, layerId=4568"},
        {0x12, 12, "CHostToArmFrame102712: SSetOGLayerHeader groupIdx=0, isLayerIdx=1, subblockLen=12,layerCnt=1",
         "layerId=4568, bLock=0"},
        {0x13, 20, "CHostToArmFrame102713: SSetOGLayerHeader groupIdx=0, isLayerIdx=1, subblockLen=20,layerCnt=1",
         "SSetOGLayerAspectRatioData: layerId=4568, ratio=0, w=0, h=0"},
        {0x14, 12, "CHostToArmFrame102714: SSetOGLayerHeader groupIdx=0, isLayerIdx=1, subblockLen=12,layerCnt=1",
         "SOGLayerInfoData: layerId=4568, transparency=0"},
        {0x15, 60, "CHostToArmFrame102715: SSetOGLayerVideo groupIdx=0, isLayerIdx=1, subblockLen=60,layerCnt=1",
         "SSetOGLayerVideo: layerId=4568, slot=0x0, boardType=0x0, videType=0x0, videoIdx=0"},
        {0x16, 12, "CHostToArmFrame102716: SSetOGLayerHeader groupIdx=0, isLayerIdx=1, subblockLen=12,layerCnt=1",
         "SOGLayerInfoData: layerId=4568, frameHiden=0"},
        {0x17, 12, "CHostToArmFrame102717: SSetOGLayerHeader groupIdx=0, isLayerIdx=1, subblockLen=12,layerCnt=1",
         "SOGLayerInfoData: layerId=4568, layerCapacity=0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        // A new capture for each case, so that a line logged by an earlier command can't satisfy a
        // later check.
        testsupport::LogCapture log;
        // Apart from its position the entry carries no values, which is why the expected texts
        // show zeros for the fields sent.
        send(0x1027, k.command, layerList(0, 1, k.subblockLen, 1, {entry(k.subblockLen, kVideo)}));
        const std::vector<std::string> got = log.lines();
        // Compares whole lines, not parts of them, so a change to a single space or comma in a log
        // text fails the case.
        const auto has = [&](const char* text) { return std::find(got.begin(), got.end(), text) != got.end(); };
        if (k.header != nullptr) {
            EXPECT_TRUE(has(k.header));
        }
        if (k.entry != nullptr) {
            EXPECT_TRUE(has(k.entry));
        }
        // A null header is checked for absence, whereas a null entry is just skipped.
        if (k.header == nullptr) {
            EXPECT_FALSE(log.contains("groupIdx="));
        }
    }
}
