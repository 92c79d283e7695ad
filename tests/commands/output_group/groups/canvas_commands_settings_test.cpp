// The canvas, timing and port settings beyond what the golden sessions
// show: what a new canvas size resets, the stored values hosts read back,
// the bounds of the variable lists, and the canvas mode's gates and roles.

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/board/DeviceSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/BasicData.h"
#include "commands/og_TestSupport.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "support/LogCapture.h"

namespace ogcanvastest {


// The group's entry of a group data block (after the 32-byte block head).
std::vector<uint8_t> groupBlock(CDeviceSimulatorHelper& model, uint16_t code, uint8_t group) {
    // Callers index fixed offsets into the result, so each first asserts its size; an empty vector
    // means that the block carried no entry.
    std::vector<uint8_t> request(26, 0);
    request[18] = 1;
    request[19] = group;
    std::vector<uint8_t> block(8192, 0);
    const uint32_t length =
        CArmToHostAnswer::buildDataBlock(cmdtest::blockRequestOf(model, code, request), block.data(), 8192);
    // Also keeps the copy below valid: with a length under 32 its start would lie past its end.
    if (length <= 32) return {};
    return std::vector<uint8_t>(block.begin() + 32, block.begin() + length);
}

// Compares whole lines, so extra text before or after the expected line fails the match where a
// substring search would accept it.
bool logged(const testsupport::LogCapture& log, const std::string& text) {
    for (const std::string& line : log.lines()) {
        if (line == text) return true;
    }
    return false;
}

// A port-area frame: the 24-byte header, then the bytes given.
std::vector<uint8_t> areas(uint8_t group, uint32_t count, uint32_t length, const std::vector<uint8_t>& blocks) {
    // Count and length are written as given and never worked out from the blocks. That lets a test
    // announce more sub-blocks than it carries, or a length that differs from 32.
    std::vector<uint8_t> p(24, 0);
    p[0] = group;
    ogtest::put32(p, 8, count);
    ogtest::put32(p, 12, length);
    p.insert(p.end(), blocks.begin(), blocks.end());
    return p;
}

// A 32-byte sub-block: id, slot 3, type 0x12, video type 1, port 2, and the rectangle.
std::vector<uint8_t> area(uint32_t id, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    // The rectangle fills bytes 16 to 31 in the order x, y, width, height. Cutting a sub-block at
    // 16 therefore removes all of it, and cutting at 20 leaves only x. Negative positions pass
    // through the unsigned cast with their bits unchanged, so -1 reads back as -1.
    std::vector<uint8_t> b(32, 0);
    ogtest::put32(b, 0, id);
    b[4] = 3;
    b[6] = 0x12;
    b[7] = 9;  // the board index is never taken
    b[8] = 1;
    b[9] = 2;
    ogtest::put32(b, 16, static_cast<uint32_t>(x));
    ogtest::put32(b, 20, static_cast<uint32_t>(y));
    ogtest::put32(b, 24, w);
    ogtest::put32(b, 28, h);
    return b;
}

// The caller must keep n within the size of the bytes; nothing here checks it.
std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t n) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The helpers put a group into a state that differs from a fresh one and read back what is left of
// it. Commands themselves go through the base fixture's send.
class OGCanvasSettings : public ogtest::OGCommandTest {
protected:
    // Gives a group content a canvas change must take away.
    static void furnish(COutputGroup& g) {
        // Scene group 5 is told apart from group 0, the only one expected after a reset.
        g.presets().addSceneGroup(5);
        const uint8_t positions[] = {1, 0, 2, 0};
        g.ports().setSplitLineEnable(1);
        g.ports().setSplitLinePos(2, 0, positions, sizeof(positions));
        // Marks the presets as not empty, so that a later reset has something to undo.
        g.presets().setPresetSceneEmpty(COutputGroupPresets::kAllIds, false);
        // The layer list is emptied rather than filled: the reset is then seen by the default
        // layers coming back.
        g.layers().setOGLayers({});
    }
    static std::vector<uint16_t> sceneGroupIds(const COutputGroupPresets& g) {
        std::vector<uint16_t> ids;
        for (const SOGSceneGroup& s : g.getSceneGroups()) ids.push_back(uint16_t{s.id});
        return ids;
    }
    // This is also true for a group with no preset scenes at all, which is why the test using it
    // first asserts that it is false after furnishing.
    static bool everyPresetEmpty(const COutputGroupPresets& g) {
        for (const SPresetSceneInfo& p : g.getPresetScenes()) {
            if (!p.isResourceNull()) return false;
        }
        return true;
    }
    // Returns a copy, so a list taken before a command can still be compared after it. The group
    // has to exist, as the pointer is used unchecked.
    std::vector<SOGOutputPortInfo> ports(uint8_t group) { return model().getOutputGroup(group)->ports().getOutputPorts(); }
};

}  // namespace ogcanvastest

using namespace ogcanvastest;

// One frame to group 0 must resize and reset both canvases. The second half repeats it with the
// partner deleted, where only the addressed group may be written and uploaded.
TEST_F(OGCanvasSettings, ANewCanvasSizeResetsTheContentOfBothCanvasesAlsoWhenTheOtherHadTheSize) {
    COutputGroup* g0 = addGroup(0, 1);
    COutputGroup* g1 = addGroup(1, 2);
    pair(*g0, *g1);
    // Group 1 already has the size about to be sent. A check for a change made on each group by
    // itself would skip it and leave its old content in place.
    g1->ports().setCanvasSize(1920, 1080);
    for (COutputGroup* g : {g0, g1}) furnish(*g);
    ASSERT_FALSE(everyPresetEmpty(g0->presets()));

    // Width and height are 32-bit values with the low byte first, after the group index: 0x80,
    // 0x07 is 0x0780 = 1920, and 0x38, 0x04 is 0x0438 = 1080.
    send(0x1073, 0x00, {0x00, 0x80, 0x07, 0x00, 0x00, 0x38, 0x04, 0x00, 0x00});
    for (COutputGroup* g : {g0, g1}) {
        SCOPED_TRACE(int{g->identity().getGroupIdx()});
        EXPECT_EQ(int32_t{g->ports().getCanvas().width}, 1920);
        EXPECT_EQ(int32_t{g->ports().getCanvas().height}, 1080);
        EXPECT_EQ(sceneGroupIds(g->presets()), std::vector<uint16_t>{0});
        EXPECT_EQ(g->ports().getSplitLine().show, 0);
        EXPECT_TRUE(everyPresetEmpty(g->presets()));
        EXPECT_GE(g->layers().getOGLayers().size(), COutputGroupLayers::kMinLayerCount) << "the default layers are back";
    }
    EXPECT_EQ(writes().size(), 2u);

    // A pair whose other group is gone: the addressed group alone.
    carryOutModelEffects(modelServices, model().deleteOutputGroup(1));
    post.clear();
    // 0x0F00 by 0x0870 is 3840 by 2160. It has to differ from the stored 1920 by 1080 so that the
    // frame is a real change.
    send(0x1073, 0x00, {0x00, 0x00, 0x0F, 0x00, 0x00, 0x70, 0x08, 0x00, 0x00});
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].groups, std::vector<uint8_t>{0});
    EXPECT_TRUE(hasLine("upload content 0"));
    EXPECT_FALSE(hasLine("upload content 1"));
}

TEST_F(OGCanvasSettings, ANameOfSixtyFourBytesIsStoredWholeAndLoggedWithinThem) {
    COutputGroup* g = addGroup(0);
    std::vector<uint8_t> payload(1, 0);
    payload.insert(payload.end(), 64, 'N');
    payload.push_back('X');  // past the name: never read
    testsupport::LogCapture log;
    send(0x1070, 0x00, payload);
    const OGName name = g->getName();
    // A name of 64 bytes fills the array and leaves no room for a terminator, so the string is
    // built with an explicit size. Reading it as a C string would run past the end.
    EXPECT_EQ(std::string(name.data(), name.size()), std::string(64, 'N'));
    EXPECT_TRUE(logged(log, "CHostToArmFrame107000:SSetOGName groupIdx=0,,name=" + std::string(64, 'N')));
    EXPECT_TRUE(hasLine("upload group 0 56"));
    // Equal as text, different after the terminator: stored as text, reported.
    send(0x1070, 0x00, {0, 'A', 0, 'B'});
    // Clears the upload of the first short name, so the check below can only be met by the second
    // one.
    post.clear();
    send(0x1070, 0x00, {0, 'A', 0, 'C'});
    EXPECT_TRUE(hasLine("upload group 0 56"));
    EXPECT_EQ(std::string(g->getName().data()), "A");
    // Byte 2 was sent as C, and B before that. Reading 0 shows that nothing after the terminator
    // was copied.
    EXPECT_EQ(g->getName()[2], 0) << "kept as text, zero-padded";
}

TEST_F(OGCanvasSettings, ThreeDValuesReachTheGroupsThreeDBlock) {
    COutputGroup* g = addGroup(0);
    send(0x1080, 0x03, {0x00, 0x01, 0x10, 0x00, 0x20, 0x00});
    const SOG3DInfo info = g->colour().get3DInfo();
    EXPECT_EQ(info.outputMode, 1);
    EXPECT_EQ(uint16_t{info.rowStart}, 16);
    EXPECT_EQ(uint16_t{info.lineStart}, 32);

    // Nine entries announced, three carried: three stored, each as sent.
    std::vector<uint8_t> payload = {0x00, 0x09, 0xEE, 0xEE};
    for (uint8_t i = 0; i < 5; ++i) {
        // Each entry is 10 bytes: the slot in the first two, the video index at 5 and the reserved
        // bytes at the end. Slot and video index depend on i, so a misplaced step between entries
        // would show.
        const uint8_t entry[10] = {uint8_t(i + 1), 0, 0x12, 0, 1, i, 7, 0xA, 0xB, 0xC};
        payload.insert(payload.end(), entry, entry + 10);
    }
    send(0x1080, 0x04, payload);
    std::vector<SOG3DRightEyeInput> right;
    g->colour().get3DInfo(&right);
    ASSERT_EQ(right.size(), 3u);
    // The entry made with i = 2 has slot 2 + 1 = 3 and video index 2, and its last byte, 0xC, is
    // reserved[2].
    EXPECT_EQ(uint16_t{right[2].slot}, 3);
    EXPECT_EQ(right[2].videoIdx, 2);
    EXPECT_EQ(right[2].reserved[2], 0xC);
    const std::vector<uint8_t> block = groupBlock(model(), DB_OG3DInfo, 0);
    ASSERT_GT(block.size(), 16u);
    EXPECT_EQ(block[16], 3);
}

TEST_F(OGCanvasSettings, VsyncValuesReachBothCanvasesAndTheFrameIntervalTheBlock) {
    COutputGroup* g0 = addGroup(0, 1);
    COutputGroup* g1 = addGroup(1, 2);
    pair(*g0, *g1);
    send(0x1085, 0x01, {0x00, 0x01});
    EXPECT_EQ(g0->ports().getVsyncInfo().mode, 1);
    EXPECT_EQ(g1->ports().getVsyncInfo().mode, 1);
    // 0x6A, 0x17 is 0x176A = 5994, sent as a 32-bit value. The same four bytes are expected at
    // offsets 6 to 9 of the vsync block.
    send(0x1085, 0x03, {0x00, 0x6A, 0x17, 0x00, 0x00});
    EXPECT_EQ(g0->ports().getFrameInterval(1), 5994);
    EXPECT_EQ(g1->ports().getFrameInterval(1), 5994);
    const std::vector<uint8_t> block = groupBlock(model(), DB_OGVsyncInfo, 0);
    ASSERT_GE(block.size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 6, block.begin() + 10), (std::vector<uint8_t>{0x6A, 0x17, 0, 0}));
    // Unchanged values leave the other canvas alone even where it differs.
    g1->ports().setVsyncPhase(9);
    send(0x1085, 0x04, {0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(int32_t{g1->ports().getVsyncInfo().phase}, 9);
}

// The announced length is the step from one sub-block to the next, the announced count limits how
// many are read, and whatever lies past a sub-block or the payload reads as zero.
TEST_F(OGCanvasSettings, AreaSubBlocksAreReadWithinTheirLengthAndThePayload) {
    model().outputGroupIds().reset();
    addGroup(0);
    struct AreaCase {
        const char* name;
        uint32_t count;
        uint32_t length;
        std::vector<uint8_t> blocks;
        // The number of rectangles is also the expected number of entries; an empty list means
        // that nothing is added and nothing uploaded.
        std::vector<std::vector<int32_t>> rects;  // x, y, w, h of the entries added
    };
    // Filler that is not zero: stepping by 32 instead of the announced 40 would read 0x55 bytes as
    // the start of the second sub-block and spoil its rectangle.
    const std::vector<uint8_t> extra(8, 0x55);
    // In the cut case the second sub-block keeps 20 of its 32 bytes. Bytes 16 to 19 still hold x =
    // 9, while y, width and height fall past the end and give 9, 0, 0, 0.
    const AreaCase cases[] = {
        {"length 16: only the head, the rectangle reads zero", 2, 16,
         concat({head(area(1, 5, 6, 7, 8), 16), head(area(1, 5, 6, 7, 8), 16)}),
         {{0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"length 40: sub-blocks 40 apart, bytes 32 to 39 ignored", 2, 40,
         concat({area(1, -1, 2, 3, 4), extra, area(1, 5, 6, 7, 8), extra}), {{-1, 2, 3, 4}, {5, 6, 7, 8}}},
        {"length 0 adds nothing", 3, 0, area(1, 5, 6, 7, 8), {}},
        {"a sub-block cut by the payload end reads zero past it", 2, 32,
         concat({area(1, 5, 6, 7, 8), head(area(1, 9, 10, 11, 12), 20)}),
         {{5, 6, 7, 8}, {9, 0, 0, 0}}},
        {"a count of 0 adds nothing", 0, 32, area(1, 5, 6, 7, 8), {}},
    };
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Adding appends to the stored list, so it is emptied first to let the count below belong
        // to this case alone.
        model().getOutputGroup(0)->ports().clearOutputPorts();
        post.clear();
        send(0x10A8, 0x06, areas(0, c.count, c.length, c.blocks));
        const auto entries = ports(0);
        ASSERT_EQ(entries.size(), c.rects.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(int32_t{entries[i].x}, c.rects[i][0]);
            EXPECT_EQ(int32_t{entries[i].y}, c.rects[i][1]);
            EXPECT_EQ(int32_t{entries[i].width}, c.rects[i][2]);
            EXPECT_EQ(int32_t{entries[i].height}, c.rects[i][3]);
            // The sub-blocks carry 9 at the board index; 0 here shows that it was ignored.
            EXPECT_EQ(entries[i].boardIdx, 0);
        }
        EXPECT_EQ(hasLine("upload group 0 53"), !c.rects.empty());
    }
}

TEST_F(OGCanvasSettings, AreasAreAddedWithNewIdsModifiedAndDeletedByIdAndReplaced) {
    model().outputGroupIds().reset();
    addGroup(0);
    // Both areas carry the same id, 77, and still become two entries, since an add gives out its
    // own ids.
    send(0x10A8, 0x06, areas(0, 2, 32, concat({area(77, 1, 1, 10, 10), area(77, 2, 2, 20, 20)})));
    auto entries = ports(0);
    ASSERT_EQ(entries.size(), 2u);
    const int32_t first = entries[0].id;
    EXPECT_EQ(int32_t{entries[1].id}, first + 1) << "ids from the counter, the sent ones ignored";

    struct EditCase {
        const char* name;
        uint8_t sub;
        std::vector<uint8_t> blocks;
        uint32_t count;
        bool reports;
        size_t entriesAfter;
    };
    // The cases build on one another and must stay in this order. Two entries remain through the
    // three modifies, the first delete leaves one, the next delete needs that id to be gone
    // already, and the replace ends with two.
    const EditCase cases[] = {
        {"modify an unknown id", 0x09, area(5, 0, 0, 1, 1), 1, false, 2},
        {"modify repeating the stored values", 0x09, area(uint32_t(first), 1, 1, 10, 10), 1, false, 2},
        {"modify the height only", 0x09, area(uint32_t(first), 1, 1, 10, 99), 1, true, 2},
        {"delete the same id twice", 0x07, concat({area(uint32_t(first), 0, 0, 0, 0), area(uint32_t(first), 0, 0, 0, 0)}),
         2, true, 1},
        {"delete an id no entry has", 0x07, area(uint32_t(first), 0, 0, 0, 0), 1, false, 1},
        {"replace by two", 0x0A, concat({area(0, 3, 3, 3, 3), area(0, 4, 4, 4, 4)}), 2, true, 2},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        post.clear();
        send(0x10A8, c.sub, areas(0, c.count, 32, c.blocks));
        EXPECT_EQ(hasLine("upload group 0 53"), c.reports);
        // Among these cases only the replace, sub 0x0A, brings the item upload; a modify or a
        // delete uploads block 53 alone.
        EXPECT_EQ(hasLine("upload item 0/8 51"), c.reports && c.sub == 0x0A) << "only add and replace count";
        EXPECT_EQ(ports(0).size(), c.entriesAfter);
        // Checked inside the loop because the next case deletes this entry. The match is on the
        // case's name, so renaming the case means renaming it here too, or the checks no longer
        // run.
        if (std::string(c.name) == "modify the height only") {
            EXPECT_EQ(int32_t{ports(0)[0].height}, 99);
            EXPECT_EQ(int32_t{ports(0)[0].id}, first);
        }
    }
    entries = ports(0);
    // The first entry has the x of the first area sent, so a replace keeps the order of the frame
    // and again numbers the entries in a row.
    EXPECT_EQ(int32_t{entries[0].x}, 3);
    EXPECT_EQ(int32_t{entries[1].id}, int32_t{entries[0].id} + 1);
}

TEST_F(OGCanvasSettings, TheJointKeepsEightBitCountsAndOnlyANewJointEmptiesTheAreas) {
    COutputGroup* g = addGroup(0);
    std::vector<uint8_t> joint(20, 0);
    // 300 is 0x12C, and its low eight bits are 0x2C = 44. In the same way the line count 0x102 is
    // kept as 2, while 3 fits unchanged.
    ogtest::put32(joint, 4, 300);
    joint[8] = 1;
    ogtest::put32(joint, 12, 0x102);
    ogtest::put32(joint, 16, 3);
    send(0x10A8, 0x06, areas(0, 1, 32, area(0, 1, 1, 1, 1)));
    send(0x10A8, 0x01, joint);
    const SOGOutputPortJoint stored = g->ports().getOutputPortJoint();
    EXPECT_EQ(stored.portCount, 44);
    EXPECT_EQ(stored.jointFlag, 1);
    EXPECT_EQ(stored.lineCount, 2);
    EXPECT_EQ(stored.columnCount, 3);
    EXPECT_EQ(g->ports().getOutputPortCount(), 0u);
    // Puts an area back, so the repeated joint below has something it could wrongly remove.
    send(0x10A8, 0x06, areas(0, 1, 32, area(0, 1, 1, 1, 1)));
    post.clear();
    // The stored port count is 44 while the frame says 300 again. The joint counts as the same
    // only if the frame's value is cut to eight bits before the comparison.
    send(0x10A8, 0x01, joint);
    EXPECT_EQ(g->ports().getOutputPortCount(), 1u) << "the same joint keeps the areas";
    EXPECT_TRUE(lines().empty());
}

TEST_F(OGCanvasSettings, BackupSignalsAreAnOrderedSetOfTheWholeSignalsSent) {
    COutputGroup* g = addGroup(0);
    struct BackupCase {
        const char* name;
        std::vector<uint8_t> payload;
        uint16_t way;
        size_t signals;
    };
    // A signal takes six bytes after the 16-bit count. In the second case 14 bytes follow the
    // count: two whole signals and two bytes over, which are dropped. The third case announces
    // five signals and carries one, but its way yields none, not even those stored by the case
    // before.
    const BackupCase cases[] = {
        {"the same signal twice is one", {0, 3, 0, 0, 2, 0, 2, 0, 0x12, 0, 1, 3, 2, 0, 0x12, 0, 1, 3}, 3, 1},
        {"a count of 0xFFFF takes the two whole signals present",
         {0, 3, 0, 0, 0xFF, 0xFF, 2, 0, 0x12, 0, 1, 3, 4, 0, 0x12, 0, 1, 3, 9, 9}, 3, 2},
        {"another way lists no signal", {0, 1, 0, 0, 5, 0, 2, 0, 0x12, 0, 1, 3}, 1, 0},
    };
    for (const BackupCase& c : cases) {
        SCOPED_TRACE(c.name);
        send(0x10A6, 0x00, c.payload);
        std::set<SOGInputSignal> signals;
        // Only the low byte of the returned value is compared with the way.
        EXPECT_EQ(g->ports().getInputSignalBackup(&signals) & 0xFF, c.way);
        EXPECT_EQ(signals.size(), c.signals);
    }
}

TEST_F(OGCanvasSettings, TheCanvasModeAnswersTenForAMissingGroupOrBypassAndZeroOtherwise) {
    COutputGroup* g0 = addGroup(0, 1);
    addGroup(2, 0);  // no double canvas
    struct ModeCase {
        const char* name;
        std::vector<uint8_t> payload;
        bool bypass;
        uint8_t status;
    };
    // 0xFF is this table's own marker for no answer expected. It also picks the frame flag: such a
    // case is sent with 0x00, the others with 0x04, which asks for the answer.
    const ModeCase cases[] = {
        {"missing group", {5, 1}, false, 10},
        {"bypass", {0, 1}, true, 10},
        {"no valid double canvas", {2, 1}, false, 0},
        {"without the flag nothing is sent", {5, 1}, false, 0xFF},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        model().getDeviceParam().setDeviceMode(c.bypass ? 1 : 0);
        post.clear();
        const auto answers = send(0x10B4, 0x01, c.payload, c.status == 0xFF ? 0x00 : 0x04);
        // Bypass is lifted straight after the frame, before any check, because a failing fatal
        // assertion would leave the test at that point.
        model().getDeviceParam().setDeviceMode(0);
        if (c.status == 0xFF) {
            EXPECT_TRUE(answers.empty());
        } else {
            ASSERT_EQ(answers.size(), 1u);
            ASSERT_GE(answers[0].size(), 22u);
            EXPECT_EQ(answers[0][20], c.status);
        }
        EXPECT_TRUE(writes().empty());
    }
    // The bypass case addressed group 0 with mode 1. The mode still being 0 shows that it was
    // refused before anything was stored.
    EXPECT_EQ(g0->ports().getDoubleCanvasInfo().canvasMode, 0);
}

// The frame goes to group 0 both times, while the canvas type decides who is written: the group
// with type 2 gets the write and the content upload, the other only upload 52.
TEST_F(OGCanvasSettings, TheCanvasModeWritesTheShowingCanvasByCanvasType) {
    for (uint8_t addressedType : {uint8_t{2}, uint8_t{1}}) {
        SCOPED_TRACE(int{addressedType});
        carryOutModelEffects(modelServices, model().clearOutputGroups());
        COutputGroup* g0 = addGroup(0, addressedType);
        COutputGroup* g1 = addGroup(1, addressedType == 2 ? 1 : 2);
        pair(*g0, *g1);
        post.clear();
        send(0x10B4, 0x01, {0x00, 0x01});
        ASSERT_FALSE(writes().empty());
        // With group 0 as type 2 the target is 0 itself; with group 0 as type 1 its partner is
        // type 2 and the target is 1.
        const uint8_t target = addressedType == 2 ? 0 : 1;
        EXPECT_EQ(writes()[0].groups, std::vector<uint8_t>{target});
        EXPECT_TRUE(hasLine("upload content " + std::to_string(target)));
        EXPECT_TRUE(hasLine("upload group " + std::to_string(1 - target) + " 52"));
        // The mode is read from group 1, which was not addressed, so it must have been mirrored
        // across the pair.
        EXPECT_EQ(g1->ports().getDoubleCanvasInfo().canvasMode, 1);
    }
}

TEST_F(OGCanvasSettings, TheCanvasModeClearsThePreviewPortsWhateverTheModeDid) {
    std::unique_ptr<CDeviceSimulator> tree = cmdtest::makeDefaultChassisTree();
    ASSERT_NE(tree, nullptr);
    CPreviewBoardSimulator* preview = tree->getPreviewBoard(true);
    ASSERT_NE(preview, nullptr);
    // Without this the loops over the ports could run zero times and the test would pass without
    // checking anything.
    ASSERT_FALSE(preview->getOutputPorts().empty());
    // The context only borrows the tree, which this test owns. The pointer is set back to null
    // after the command so that it does not outlive the tree.
    context.tree = tree.get();
    COutputGroup* g0 = addGroup(0, 1);
    COutputGroup* g1 = addGroup(1, 2);
    pair(*g0, *g1);
    // All four fields get values other than zero, so reading 0 below can only come from the
    // clearing.
    SVideoOutputDisplayInfo display;
    display.displayMode = 1;
    display.videoIdx = 4;
    SPreviewPresetInfo presetInfo;
    presetInfo.loadPreset = 1;
    presetInfo.presetId = 7;
    for (CVideoOutputPortSimulator* port : preview->getOutputPorts()) {
        port->setDisplayInfo(display);
        port->setPreviewPresetInfo(presetInfo);
    }
    send(0x10B4, 0x01, {0x00, 0x02});
    context.tree = nullptr;
    for (CVideoOutputPortSimulator* port : preview->getOutputPorts()) {
        EXPECT_EQ(port->getDisplayInfo(), 0u);
        EXPECT_EQ(port->getPreviewPresetInfo(), 0u);
    }
    // The preview's write comes last, after those of the canvas mode. It carries block 67 alone
    // and is addressed to no group.
    ASSERT_GE(writes().size(), 2u);
    EXPECT_EQ(writes().back().ids, (std::set<uint8_t>{67}));
    EXPECT_TRUE(writes().back().groups.empty());
}

// Busy work, a device not ready and an upgrade hold none of these back;
// bypass mode only the canvas mode (answered 10).
TEST_F(OGCanvasSettings, NoStateGatesTheseCommandsButBypassTheCanvasMode) {
    struct GateCase {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything; the model
        // comes in as an argument.
        void (*set)(CDeviceSimulatorHelper& model, bool on);
        bool bypass;
    };
    const GateCase gates[] = {
        {"busy preset load", [](CDeviceSimulatorHelper& m, bool on) { m.setDeviceWorkStatus(19, on); }, false},
        {"not ready", [](CDeviceSimulatorHelper& m, bool on) { m.setDeviceParamReady(!on); }, false},
        {"upgrading",
         [](CDeviceSimulatorHelper& m, bool on) { m.setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, on); }, false},
        {"bypass mode", [](CDeviceSimulatorHelper& m, bool on) { m.getDeviceParam().setDeviceMode(on ? 1 : 0); }, true},
    };
    struct CommandCase {
        uint16_t mainType;
        uint8_t sub;
        std::vector<uint8_t> payload;
        const char* upload;
    };
    // Each payload has to change a fresh group, since several of these commands upload nothing for
    // a value already stored. The last one expects group 1 because group 0 has canvas type 2 and
    // its partner gets upload 52.
    const CommandCase commands[] = {
        {0x1073, 0x00, {0, 1, 0, 0, 0, 1, 0, 0, 0}, "upload content 0"},
        {0x1080, 0x01, {0, 1}, "upload group 0 83"},
        {0x1085, 0x01, {0, 1}, "upload group 0 85"},
        {0x1086, 0x03, {0, 3}, "upload group 0 86"},
        {0x10A8, 0x08, {0}, "upload group 0 53"},
        {0x10B1, 0x01, {0, 1}, "upload group 0 87"},
        {0x10B4, 0x01, {0, 1}, "upload group 1 52"},
    };
    for (const GateCase& gate : gates) {
        for (const CommandCase& command : commands) {
            SCOPED_TRACE(std::string(gate.name) + " " + std::to_string(command.mainType) + "/" +
                         std::to_string(command.sub));
            COutputGroup* g0 = addGroup(0, 2);
            COutputGroup* g1 = addGroup(1, 1);
            pair(*g0, *g1);
            gate.set(model(), true);
            // Cleared after the pairing and the gate, so only what the command itself uploads is
            // counted.
            post.clear();
            send(command.mainType, command.sub, command.payload);
            gate.set(model(), false);
            // The single refused pairing in the table: bypass mode with the canvas mode command.
            // Bypass lets the other six commands through.
            const bool refused = gate.bypass && command.mainType == 0x10B4;
            EXPECT_EQ(hasLine(command.upload), !refused);
            // The same values are sent again under the next gate. With the old groups still there
            // they would count as unchanged and the expected uploads would not come.
            carryOutModelEffects(modelServices, model().clearOutputGroups());
        }
    }
}

TEST_F(OGCanvasSettings, TheLayoutEnableIsBitZeroOfItsByteAndReadsBackInTheMiscBlock) {
    COutputGroup* g = addGroup(0);
    // 0xFE has bit 0 clear and stores 0 although the byte is not zero; 0x03 stores 1, not 3. The
    // final 0x00 shows the enable going back from 1 to 0.
    for (uint8_t sent : {uint8_t{0xFE}, uint8_t{0x03}, uint8_t{0x00}}) {
        SCOPED_TRACE(int{sent});
        send(0x10AA, 0x01, {0x00, sent});
        EXPECT_EQ(g->ports().getEnableLayout(), sent & 1);
        const std::vector<uint8_t> block = groupBlock(model(), DB_OG3DMisc, 0);
        ASSERT_GT(block.size(), 4u);
        // Only bit 0 of byte 4 is compared; the test says nothing about the other bits of that
        // byte.
        EXPECT_EQ(block[4] & 1, sent & 1);
    }
}
