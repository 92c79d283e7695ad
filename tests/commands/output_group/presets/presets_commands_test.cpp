// Preset scenes, the preset-cycling block and scene groups (class 0x10):
// the load requests and their refusals, the attribute setters, capture,
// move, sort, emptying and removing, the cycling block, and the scene-group
// commands, each with its saves, uploads, FPGA writes and cycling pauses.

#include "commands/og_TestSupport.h"

#include "jobs/LoadPresetSceneWorker.h"
#include "model/state/BasicData.h"
#include "support/LogCapture.h"

using L = std::vector<std::string>;

namespace {

// Low byte first, as the payload fields are laid out: 300 (0x012C) becomes {0x2C, 0x01}.
std::vector<uint8_t> presetU16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// Bytes joined: a payload written as its fields.
std::vector<uint8_t> presetBytes(std::initializer_list<std::vector<uint8_t>> parts) {
    // The parts are appended in the order given, so a field's offset is the sum of the sizes
    // before it: in {{0}, presetU16(5), {1}} the id sits at bytes 1 and 2 and the flag at byte 3.
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Round brackets matter here: they build n zero bytes, where braces would build a list of two
// elements.
std::vector<uint8_t> presetZeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// Shared setup for the preset tests. The busy mark and the device mode live in the model and steer
// whether a load is refused, so the destructor puts both back even when a test stops early at a
// failed ASSERT.
class PresetCommands : public ogtest::OGCommandTest {
protected:
    PresetCommands() { setLoadBusy(false); }
    ~PresetCommands() override {
        setLoadBusy(false);
        model().getDeviceParam().setDeviceMode(0);
    }
    void setLoadBusy(bool busy) { model().setDeviceWorkStatus(EDeviceWorkStatus_PresetLoad, busy); }
    bool loadBusy() { return model().getDeviceWorkStatus(EDeviceWorkStatus_PresetLoad); }
    // Ids in list order, not sorted, so a test can see a move. The group must exist, since the
    // pointer is used unchecked.
    std::vector<uint16_t> presetIds(uint8_t g) {
        std::vector<uint16_t> ids;
        for (const SPresetSceneInfo& p : model().getOutputGroup(g)->presets().getPresetScenes())
            ids.push_back(p.getId());
        return ids;
    }
    // Groups 0 and 1 as a double canvas with preset 5 captured in both.
    void pairWithScenes() {
        COutputGroup* a = addGroup(0, 1);
        COutputGroup* b = addGroup(1, 2);
        pair(*a, *b);
        // Capturing straight into both groups leaves scene 5 present on each side, so a later
        // command on group 0 finds it on the partner as well.
        a->replacePresetScene(5);
        b->replacePresetScene(5);
    }
    // Reads the status as a 16-bit value, low byte first, from bytes 20 and 21: 0x0B and 0x00 give
    // 11. An answer too short for it throws from at() and fails the test instead of reading past
    // the end.
    static uint16_t answerStatus(const std::vector<uint8_t>& answer) {
        return static_cast<uint16_t>(answer.at(20) | (answer.at(21) << 8));
    }
};

// ---- loads ----

TEST_F(PresetCommands, LoadRequestsAreRefusedInOrder) {
    // One load request and its expected outcome. A row sets up its obstacle through given, and the
    // two last fields separate a refusal with a status, a silent refusal and an accepted load.
    struct Case {
        const char* name;
        std::function<void(PresetCommands&)> given;
        uint8_t sub;  // 0x1002 0x00 by id, 0x1007 0x03 by position
        std::vector<uint8_t> payload;
        int status;  // -1: no answer
        bool posted;
    };
    auto busy = [this](PresetCommands&) { setLoadBusy(true); };
    // Sets the lock together with a valid double canvas in mode 1, the combination these rows
    // test. It works on group 0, so the group has to be there before this runs.
    auto locked = [this](PresetCommands& t) {
        COutputGroup* g = model().getOutputGroup(0);
        g->ports().setDoubleCanvasValid(1);
        g->ports().setDoubleCanvasMode(1);
        g->colour().setCanvasLock(1);
        (void)t;
    };
    auto bypass = [this](PresetCommands&) { model().getDeviceParam().setDeviceMode(1); };
    // Two conditions that might be expected to stop a load but do not: the row using this expects
    // the job to be posted without an answer.
    auto notReady = [this](PresetCommands&) {
        model().setDeviceParamReady(false);
        model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, true);
    };
    auto none = [](PresetCommands&) {};
    // The rows pin down which check wins. A missing group 9 gives 13 while busy but silence when
    // idle, so busy is tested before the group is looked up. A new group holds 128 presets at
    // positions 0 to 127, so position 128 is the first one refused. An id is not checked up front:
    // 300 still posts a job.
    const Case cases[] = {
        {"busy, by id", busy, 0x00, presetBytes({{0}, presetU16(5)}), 13, false},
        {"busy, by position, group missing", busy, 0x03, presetBytes({{9}, presetU16(0)}), 13, false},
        {"busy, by id, group missing", busy, 0x00, presetBytes({{9}, presetU16(5)}), 13, false},
        {"group missing", none, 0x00, presetBytes({{9}, presetU16(5)}), -1, false},
        {"canvas locked, by id", locked, 0x00, presetBytes({{0}, presetU16(5)}), -1, false},
        {"canvas locked, by position", locked, 0x03, presetBytes({{0}, presetU16(0)}), -1, false},
        {"position at the scene count", none, 0x03, presetBytes({{0}, presetU16(128)}), -1, false},
        {"bypass mode", bypass, 0x00, presetBytes({{0}, presetU16(5)}), 11, false},
        {"bypass mode, by position", bypass, 0x03, presetBytes({{0}, presetU16(3)}), 11, false},
        {"not ready and upgrading", notReady, 0x00, presetBytes({{0}, presetU16(5)}), -1, true},
        {"an id the group lacks", none, 0x00, presetBytes({{0}, presetU16(300)}), -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a fresh group, so a canvas lock set by an earlier row is gone. Clearing
        // the groups returns effects that have to be carried out on the services as well.
        carryOutModelEffects(modelServices, model().clearOutputGroups());
        addGroup(0);
        setLoadBusy(false);
        model().getDeviceParam().setDeviceMode(0);
        model().setDeviceParamReady(true);
        model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, false);
        core.jobs.clear();
        // Has to come after the resets above, which would otherwise undo the state the row asks
        // for, and after addGroup, because the lock is set on group 0.
        c.given(*this);
        // Taken before the request, because a refused load must leave the mark as it was: still
        // set in the busy rows, still clear in the others. A posted load sets it.
        const bool busyBefore = loadBusy();
        testsupport::LogCapture log;
        // The two ways of naming a preset belong to different main types: sub type 0x03 goes with
        // 0x1007 and carries a position, 0x00 goes with 0x1002 and carries an id.
        const auto got = send(c.sub == 0x03 ? 0x1007 : 0x1002, c.sub, c.payload, 0x04);
        if (c.status < 0) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(answerStatus(got[0]), c.status);
        }
        EXPECT_EQ(core.jobs.size(), c.posted ? 1u : 0u);
        EXPECT_EQ(loadBusy(), c.posted || busyBefore);
        // Ties the log line to status 11 in both directions: the bypass rows must write it and the
        // other rows must not.
        EXPECT_EQ(log.contains("CLoadPresetSceneEvent: WorkMode is Bypass, can't load preset"), c.status == 11);
    }
    // The fixture's destructor resets the busy mark and the device mode but not the upgrade mark,
    // so that one is cleared here.
    model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, false);
}

// The bypass answer as the host reads it (request id 0x07B7).
TEST_F(PresetCommands, BypassAnswerBytes) {
    addGroup(0);
    model().getDeviceParam().setDeviceMode(1);
    // Built by hand rather than through send(), so that the request id can be chosen and then
    // found again in the answer.
    const std::vector<uint8_t> frame =
        testsupport::buildCommandFrame(0x1002, 0x00, presetBytes({{0}, presetU16(5)}), 0x04, 0x07B7);
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(frame.data(), static_cast<int64_t>(frame.size()));
    wrapper->channelType = FrameChannelType_HTA_LAN;
    parser.parse(wrapper);
    // The answer echoes the request: bytes 8 and 9 hold the id 0x07B7 low byte first, bytes 10 and
    // 11 the main type 0x1002, byte 12 the sub type. Padding to 20 puts the status 0x0B at byte
    // 20, and the whole answer is 36 bytes long.
    std::vector<uint8_t> expected = {0xEF, 0, 0, 0x24, 0, 0, 0, 0, 0xB7, 0x07, 0x02, 0x10, 0};
    expected.resize(20, 0);
    expected.push_back(0x0B);
    expected.resize(36, 0);
    ASSERT_EQ(answers.size(), 1u);
    std::vector<uint8_t> got = answers[0];
    // The expected frame has 0 at this byte, so the computed value is blanked before the two are
    // compared whole.
    got[7] = 0;  // checksum
    EXPECT_EQ(got, expected);
}

// Busy and running, then the job with the id the group holds at the position.
TEST_F(PresetCommands, LoadMarksKind19AndPostsTheJob) {
    COutputGroup* g = addGroup(0);
    g->presets().insertPresetScene(0, 7, false);  // id 7 moves to position 0
    // After the move, id 7 and position 0 name the same scene, so both requests must give a job
    // with preset id 7. A handler that passed the position on as an id would give 0 in the second
    // round.
    for (auto [sub, where] : {std::pair{uint8_t{0x00}, uint16_t{7}}, std::pair{uint8_t{0x03}, uint16_t{0}}}) {
        setLoadBusy(false);
        core.jobs.clear();
        send(sub == 0x03 ? 0x1007 : 0x1002, sub, presetBytes({{0}, presetU16(where)}), 0x04);
        ASSERT_EQ(core.jobs.size(), 1u);
        auto job = std::dynamic_pointer_cast<CLoadPresetSceneEvent>(core.jobs[0]);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->m_type, 9);
        EXPECT_EQ(job->groupIdx(), 0);
        EXPECT_EQ(job->presetId(), 7);
        EXPECT_EQ(job->origin().requestId, 0x1234);
        EXPECT_TRUE(loadBusy());
        // The progress kept for the load reads 255 as a 32-bit value: the lowest byte is 0xFF and
        // the other three are 0.
        tagSDeviceWorkProcessInfo info;
        model().getDeviceParam().getDeviceWorkProcessInfo(EDeviceWorkStatus_PresetLoad, info);
        EXPECT_EQ(info.toU32(), 255u);
        EXPECT_TRUE(answers.empty());
    }
}

// ---- one scene's attributes ----

TEST_F(PresetCommands, AttributeSettersUploadThePartnerFirstOnAChange) {
    // A setter is told apart by main and sub type, but the payloads share their start: group at
    // byte 0, preset id at bytes 1 and 2. The absent-id step below relies on that.
    struct Case {
        const char* name;
        uint16_t main;
        uint8_t sub;
        std::vector<uint8_t> payload;
    };
    // The name starts at byte 7, after the group, the id and four zero bytes. Filling up to 71
    // bytes leaves 64 for the name field, zero after the 'A'.
    std::vector<uint8_t> rename = presetBytes({{0}, presetU16(5), presetZeros(4), {'A'}});
    rename.resize(71, 0);
    const Case cases[] = {
        {"name", 0x1003, 0x00, rename},
        {"load colour flag", 0x1005, 0x00, presetBytes({{0}, presetU16(5), {1}})},
        {"attribute colour", 0x1007, 0x08, presetBytes({{0}, presetU16(5), {0x11, 0x22, 0x33, 0x44}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        carryOutModelEffects(modelServices, model().clearOutputGroups());
        pairWithScenes();
        // Drops whatever the setup recorded, so the lines checked next come from the command
        // alone.
        post.clear();
        send(c.main, c.sub, c.payload, 0x04);
        // The order is part of the check: the partner, group 1, is saved and uploaded completely
        // before group 0, although the request names group 0.
        EXPECT_EQ(lines(), (L{"save output boards", "save group 1", "upload scene 1 71 #5", "save output boards",
                              "save group 0", "upload scene 0 71 #5"}));
        if (c.main == 0x1003) {
            EXPECT_EQ(std::string(model().getOutputGroup(1)->presets().getPresetSceneName(5).data()), "A");
        }
        post.clear();
        // Sending the same bytes again shows that a setter compares with the stored value first:
        // without a change there is no save and no upload on either canvas.
        send(c.main, c.sub, c.payload, 0x04);
        EXPECT_TRUE(lines().empty()) << "unchanged";
        std::vector<uint8_t> absent = c.payload;
        absent[1] = 0x2C;  // id 300
        absent[2] = 0x01;
        send(c.main, c.sub, absent);
        EXPECT_TRUE(lines().empty()) << "absent id";
        EXPECT_TRUE(answers.empty());
    }
}

// Capture copies the scene to the partner; an absent id still pushes and
// saves the scene's block.
TEST_F(PresetCommands, CaptureStoresTheGroupsStateInBothCanvases) {
    COutputGroup* a = addGroup(0, 1);
    COutputGroup* b = addGroup(1, 2);
    pair(*a, *b);
    send(0x1007, 0x05, presetBytes({{0}, presetU16(5), {0}}), 0x04);
    EXPECT_EQ(lines(), (L{"save output boards", "save group 1", "upload scene 1 72 #5", "save output boards",
                          "save group 0", "upload scene 0 72 #5"}));
    EXPECT_TRUE(answers.empty());
    for (COutputGroup* g : {a, b}) {
        // Both start at the value that would fail the checks below, so a getter that returns true
        // without writing its result is noticed. Bit 0 of the flags marks an empty scene.
        uint8_t flags = 0xFF, saved = 0;
        ASSERT_TRUE(g->presets().getPresetSceneFlags(5, flags));
        EXPECT_EQ(flags & 1, 0) << "no longer empty";
        ASSERT_TRUE(g->presets().isPresetSceneValid(5, saved));
        EXPECT_EQ(saved, 1);
    }
    // Deleted from group 0 alone, so the partner still has preset 9. The capture that follows must
    // then save and upload group 0 only, with no copy to group 1.
    a->presets().deletePresetScene(9);
    post.clear();
    send(0x1007, 0x05, presetBytes({{0}, presetU16(9), {1}}));
    EXPECT_EQ(lines(), (L{"save output boards", "save group 0", "upload scene 0 72 #9"}));
}

// ---- order, emptying, removing ----

TEST_F(PresetCommands, MoveAndSortReorderTheList) {
    // The 128 ids are judged by a sample, the first four and the last, which is enough to tell the
    // moves apart.
    struct Case {
        const char* name;
        uint16_t main;
        uint8_t sub;
        std::vector<uint8_t> payload;
        std::vector<uint16_t> firstFour;
        uint16_t last;
        bool uploads;
    };
    // A move carries source, destination and a flag, and starts from the ids 0 to 127 in order.
    // Moving 3 relative to 0 gives 0, 3, 1, 2 with flag 1 and 3, 0, 1, 2 with flag 2. Naming 1 as
    // both source and destination sends it to the end, so the list starts 0, 2, 3, 4 and ends with
    // 1.
    const Case cases[] = {
        {"dest equal to src moves it last", 0x1007, 0x02, presetBytes({{0}, presetU16(1), presetU16(1), {0}}), {0, 2, 3, 4}, 1, true},
        {"flag 1 puts src after dest", 0x1007, 0x02, presetBytes({{0}, presetU16(3), presetU16(0), {1}}), {0, 3, 1, 2}, 127, true},
        {"flag 2 puts src before dest", 0x1007, 0x02, presetBytes({{0}, presetU16(3), presetU16(0), {2}}), {3, 0, 1, 2}, 127, true},
        {"src absent", 0x1007, 0x02, presetBytes({{0}, presetU16(300), presetU16(0), {0}}), {0, 1, 2, 3}, 127, false},
        {"sorting a sorted list still uploads", 0x1007, 0x12, presetBytes({{0}}), {0, 1, 2, 3}, 127, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        carryOutModelEffects(modelServices, model().clearOutputGroups());
        addGroup(0);
        post.clear();
        send(c.main, c.sub, c.payload, 0x04);
        const std::vector<uint16_t> ids = presetIds(0);
        EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.begin() + 4), c.firstFour);
        EXPECT_EQ(ids.back(), c.last);
        // A list change is written as one save and one upload of the group's whole scene list,
        // without the output board save that the attribute setters make.
        EXPECT_EQ(lines(), (c.uploads ? L{"save group 0", "upload scenes 0"} : L{}));
        EXPECT_TRUE(answers.empty());
    }
}

// A list change whose save the save thread does not take (the stored
// settings held back since the row's refusal asked) is not saved and says
// so, as every other save of a command does; the hosts still see the list.
TEST_F(PresetCommands, AListChangeWhoseSaveIsHeldBackSaysSo) {
    addGroup(0);
    post.clear();
    // From here the recorder turns saves down, so the upload is the only line left, and the log
    // must name the reason exactly once.
    post.refuseSaves(true);
    testsupport::LogCapture log;
    send(0x1007, 0x12, presetBytes({{0}}), 0x04);
    post.refuseSaves(false);
    EXPECT_EQ(lines(), L{"upload scenes 0"});
    EXPECT_EQ(log.count("the stored settings are held back"), 1u);
}

// Cycling is paused and resumed in every row, even where the request changes nothing, such as
// removing an absent id. Save and upload, by contrast, follow only on a real change.
TEST_F(PresetCommands, EmptyingAndRemovingPauseCyclingAndDropTheIdsFromSceneGroups) {
    struct Case {
        const char* name;
        uint8_t sub;  // of 0x1004 (remove) or 0x1007
        std::vector<uint8_t> payload;
        size_t count;
        std::vector<uint16_t> emptied;  // ids whose scene is empty afterwards
        std::vector<uint16_t> listLeft;  // the scene group's preset ids afterwards
        bool uploads;
    };
    // Only 0, 5 and 6 hold captured scenes, so emptying 1, 2 or 3 has no effect of its own. The
    // value 0xFFFF means all presets when removing, but in a list to empty it is just an id the
    // group lacks. Emptying keeps the count at 128, while removing 5 lowers it to 127.
    const Case cases[] = {
        {"remove 5", 0x00, presetBytes({{0}, presetU16(5)}), 127, {}, {0, 6}, true},
        {"remove all", 0x00, presetBytes({{0}, presetU16(0xFFFF)}), 0, {}, {}, true},
        {"remove an absent id", 0x00, presetBytes({{0}, presetU16(300)}), 128, {}, {5, 0, 6}, false},
        {"empty 5", 0x06, presetBytes({{0}, presetU16(5)}), 128, {5}, {0, 6}, true},
        {"empty several", 0x07, presetBytes({{0}, presetU16(2), presetU16(5), presetU16(6)}), 128, {5, 6}, {0}, true},
        {"a short list empties only what it carries", 0x07, presetBytes({{0}, presetU16(3), presetU16(6)}), 128, {6}, {5, 0}, true},
        {"0xFFFF in a list is an ordinary id", 0x07, presetBytes({{0}, presetU16(1), presetU16(0xFFFF)}), 128, {}, {5, 0, 6},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        carryOutModelEffects(modelServices, model().clearOutputGroups());
        COutputGroup* g = addGroup(0);
        for (uint16_t id : {0, 5, 6}) g->replacePresetScene(id);
        // The order 5, 0, 6 differs from the id order on purpose of the check: dropping 5 must
        // leave 0, 6 and dropping 6 must leave 5, 0, so the remaining steps keep their places.
        g->presets().setSceneGroupPresetList(0, {{5, 10}, {0, 10}, {6, 10}});
        post.clear();
        modelServices.cycling.clear();
        send(c.sub == 0x00 ? 0x1004 : 0x1007, c.sub, c.payload, 0x04);
        EXPECT_EQ(g->presets().getPresetSceneCount(), c.count);
        for (uint16_t id : {0, 5, 6}) {
            uint8_t flags = 0;
            // A removed preset has no flags to read, so it is skipped here; the preset count above
            // covers removal.
            if (!g->presets().getPresetSceneFlags(id, flags)) continue;
            const bool expectEmpty = std::find(c.emptied.begin(), c.emptied.end(), id) != c.emptied.end();
            EXPECT_EQ((flags & 1) != 0, expectEmpty) << "id " << id;
        }
        SOGSceneGroup sg;
        ASSERT_TRUE(g->presets().getSceneGroup(0, sg));
        std::vector<uint16_t> left;
        for (const SOGScenePreset& p : sg.presets) left.push_back(p.presetId);
        EXPECT_EQ(left, c.listLeft);
        EXPECT_EQ(modelServices.cycling, (std::vector<std::string>{"pause", "resume"}));
        EXPECT_EQ(lines(), (c.uploads ? L{"save group 0", "upload scenes 0"} : L{}));
        EXPECT_TRUE(answers.empty());
    }
}

TEST_F(PresetCommands, RemovingRepeatsOnThePartnerFirst) {
    pairWithScenes();
    send(0x1004, 0x00, presetBytes({{0}, presetU16(5)}));
    EXPECT_EQ(lines(), (L{"save group 1", "upload scenes 1", "save group 0", "upload scenes 0"}));
    EXPECT_EQ(model().getOutputGroup(1)->presets().getPresetSceneCount(), 127u);
    post.clear();
    // Preset 5 is now gone from both groups. The capture still saves and uploads the block of
    // group 0, but nothing is copied to the partner.
    send(0x1007, 0x05, presetBytes({{0}, presetU16(5), {0}}));
    EXPECT_EQ(lines(), (L{"save output boards", "save group 0", "upload scene 0 72 #5"})) << "nothing to capture into";
}

// Sub types 0x01 and 0x04 of 0x1007 are taken without a save, an upload, an answer or a cycling
// pause.
TEST_F(PresetCommands, CommandsWithoutEffectChangeNothing) {
    addGroup(0);
    for (auto [sub, payload] : {std::pair{uint8_t{0x01}, presetBytes({{0}, {1}, presetZeros(67)})},
                                std::pair{uint8_t{0x04}, presetBytes({{0}, presetU16(1), presetU16(5)})}}) {
        send(0x1007, sub, payload, 0x04);
        EXPECT_TRUE(lines().empty());
        EXPECT_TRUE(answers.empty());
    }
    EXPECT_EQ(modelServices.cycling.size(), 0u);
}

// ---- the cycling block ----

TEST_F(PresetCommands, CyclingBlockIsStoredAndReported) {
    // These rows build on each other, since the group is added once before the loop. "mode again"
    // is unchanged only because the row before it stored 7, so the order must be kept.
    struct Case {
        const char* name;
        uint8_t sub;
        std::vector<uint8_t> payload;
        bool uploads;
    };
    // 259 bytes are the group byte, the 16-bit count and 128 ids of two bytes: 1 + 2 + 256. The
    // first id is 3 and the rest are 0.
    std::vector<uint8_t> list128 = presetBytes({{0}, presetU16(128), {3, 0}});
    list128.resize(259, 0);
    std::vector<uint8_t> list129 = list128;
    // Raises just the low byte of the count, so the list claims 129 entries, one above the
    // accepted 128, and must be dropped without a save.
    list129[1] = 129;
    const Case cases[] = {
        {"mode", 0x01, {0, 7}, true},
        {"mode again", 0x01, {0, 7}, false},
        {"enable", 0x02, {0, 1}, true},
        {"interval 0", 0x03, presetBytes({{0}, {0, 0, 0, 0}}), true},
        {"list of 129", 0x04, list129, false},
        {"list of 128", 0x04, list128, true},
        {"group missing", 0x01, {9, 1}, false},
    };
    addGroup(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        post.clear();
        send(0x1006, c.sub, c.payload, 0x04);
        EXPECT_EQ(lines(), (c.uploads ? L{"save output boards", "save group 0", "upload group 0 76"} : L{}));
        EXPECT_TRUE(answers.empty());
    }
    EXPECT_TRUE(core.jobs.empty()) << "enabling the block loads nothing";
    EXPECT_EQ(model().getOutputGroup(0)->presets().getPresetSceneCyclically().count, 128);
}

// ---- scene groups ----

TEST_F(PresetCommands, NewSceneGroupsTakeTheFirstFreeIdAndOnlyTheEntriesSent) {
    COutputGroup* g = addGroup(0);
    // Builds the request for a new scene group. The header takes 1 + 3 + 32 + 8 + 2 + 4 = 50
    // bytes, and entries of 8 bytes follow. The count is passed separately from the entries, so a
    // request can claim more than it carries. A name must fit the 32-byte field.
    auto newGroup = [&](const char* name, uint16_t count, std::vector<std::vector<uint8_t>> entries) {
        std::vector<uint8_t> p = presetBytes({{0}, presetZeros(3)});
        std::vector<uint8_t> field(32, 0);
        std::copy(name, name + std::strlen(name), field.begin());
        p = presetBytes({p, field, presetZeros(8), presetU16(count), presetZeros(4)});
        for (const auto& e : entries) p = presetBytes({p, e});
        post.clear();
        send(0x1008, 0x01, p, 0x04);
    };
    newGroup("A", 1, {presetBytes({presetU16(5), presetU16(10), presetZeros(4)})});
    EXPECT_EQ(lines(), (L{"save output boards", "save group 0", "upload group 0 69,79"}));
    newGroup("", 0, {});
    EXPECT_TRUE(lines().empty()) << "an empty scene group is kept, not saved";
    // Claims three entries but sends one. The stored list must hold just {6, 20}. The new id is 3,
    // because the group came with scene group 0 and the two requests before took 1 and 2.
    newGroup("C", 3, {presetBytes({presetU16(6), presetU16(20), presetZeros(4)})});
    uint16_t count = 0;
    std::vector<uint16_t> ids;
    g->presets().getSceneGroupIds(count, ids);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0, 1, 2, 3}));
    SOGSceneGroup sg;
    ASSERT_TRUE(g->presets().getSceneGroup(3, sg));
    EXPECT_EQ(sg.presets, (std::vector<SOGScenePreset>{{6, 20}})) << "no {0, 0} steps for entries not sent";
    EXPECT_TRUE(answers.empty());

    post.clear();
    modelServices.cycling.clear();
    // The first request removes scene group 2, the second names an id that does not exist. Both
    // save, upload and pause cycling alike, so an absent id is not filtered out here.
    send(0x1008, 0x02, presetBytes({{0}, presetZeros(3), presetU16(2)}));
    send(0x1008, 0x02, presetBytes({{0}, presetZeros(3), presetU16(200)}));
    EXPECT_EQ(lines(), (L{"save output boards", "save group 0", "upload group 0 69", "save output boards",
                          "save group 0", "upload group 0 69"}));
    EXPECT_EQ(modelServices.cycling, (std::vector<std::string>{"pause", "resume", "pause", "resume"}));
    // Takes the freed id 2, the lowest one not in use, but is added at the end of the list, which
    // gives 0, 1, 3, 2.
    newGroup("D", 0, {});
    g->presets().getSceneGroupIds(count, ids);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0, 1, 3, 2}));
    // 0xFFFF removes every scene group except 0, which stays.
    send(0x1008, 0x02, presetBytes({{0}, presetZeros(3), presetU16(0xFFFF)}));
    g->presets().getSceneGroupIds(count, ids);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0}));
}

// Polling off on a double canvas in canvas mode 0 copies the group onto its
// other canvas and writes that group's blocks.
TEST_F(PresetCommands, PollingOffCopiesTheDoubleCanvas) {
    COutputGroup* a = addGroup(0, 1);
    COutputGroup* b = addGroup(1, 2);
    pair(*a, *b);
    // Switching polling on touches group 0 alone; the partner is written only when it is switched
    // off below.
    send(0x1008, 0x03, presetBytes({{0}, presetZeros(3), presetU16(0), {1}}), 0x04);
    EXPECT_EQ(lines(), (L{"save output boards", "save group 0", "upload group 0 90"}));
    post.clear();
    modelServices.cycling.clear();
    send(0x1008, 0x03, presetBytes({{0}, presetZeros(3), presetU16(0), {0}}), 0x04);
    EXPECT_EQ(lines(), (L{"fpga 23 28 37 39 70", "save output boards", "save group 1", "upload group 1 54",
                          "upload blocks 4299", "save output boards", "save group 0", "upload group 0 90"}));
    // The FPGA write is addressed to the partner, group 1, and not to the group named in the
    // request.
    EXPECT_EQ(writes().at(0).groups, (std::vector<uint8_t>{1}));
    EXPECT_EQ(modelServices.cycling, (std::vector<std::string>{"resume"}));
    post.clear();
    send(0x1008, 0x03, presetBytes({{0}, presetZeros(3), presetU16(0), {0}}));
    EXPECT_TRUE(lines().empty()) << "unchanged: resume only";
    EXPECT_TRUE(answers.empty());
}

TEST_F(PresetCommands, DwellTimesNamesAndListsOfSceneGroups) {
    // The expected list is given in full for every row, so a refused request is also shown to
    // leave the stored steps alone. Uploads and pauses are separate fields because they do not go
    // together: a new name uploads without a pause, and an unchanged list pauses without an
    // upload.
    struct Case {
        const char* name;
        uint8_t sub;
        std::vector<uint8_t> payload;
        std::vector<SOGScenePreset> presets;
        bool uploads;
        bool paused;
    };
    // A dwell time item is 10 bytes and names both the position and the preset expected there. The
    // list entry below has no position and takes 8 bytes.
    auto item = [](uint16_t position, uint16_t preset, uint16_t interval) {
        return presetBytes({presetU16(position), presetU16(preset), presetU16(interval), presetZeros(4)});
    };
    auto entry = [](uint16_t preset, uint16_t interval) { return presetBytes({presetU16(preset), presetU16(interval), presetZeros(4)}); };
    // The name starts at byte 6, after the group, three zero bytes and the scene group id; 38
    // bytes leave 32 for it.
    std::vector<uint8_t> name = presetBytes({{0}, presetZeros(3), presetU16(0), {'N'}});
    name.resize(38, 0);
    // A dwell time is stored only if the position exists and holds the preset named. With the list
    // 5, 6, item(1, 6, 30) changes the second step from 20 to 30, item(0, 6, 1) is dropped because
    // position 0 holds 5, and position 2 is past the end. A replaced list takes just the entries
    // that arrived, so a count of 4 with one entry stores one.
    const Case cases[] = {
        // A dwell time set wakes the cycling thread (a pause and resume of its own).
        {"dwell time set", 0x04, presetBytes({{0}, presetZeros(3), presetU16(0), presetU16(1), item(1, 6, 30)}), {{5, 10}, {6, 30}}, true,
         true},
        {"same dwell time still uploads", 0x04, presetBytes({{0}, presetZeros(3), presetU16(0), presetU16(1), item(0, 5, 10)}),
         {{5, 10}, {6, 20}}, true, true},
        {"later item of a position wins", 0x04,
         presetBytes({{0}, presetZeros(3), presetU16(0), presetU16(2), item(0, 5, 1), item(0, 5, 2)}), {{5, 2}, {6, 20}}, true, true},
        {"position at the list length", 0x04, presetBytes({{0}, presetZeros(3), presetU16(0), presetU16(1), item(2, 5, 1)}),
         {{5, 10}, {6, 20}}, false, false},
        {"preset differs at the position", 0x04, presetBytes({{0}, presetZeros(3), presetU16(0), presetU16(1), item(0, 6, 1)}),
         {{5, 10}, {6, 20}}, false, false},
        {"items counted but not sent", 0x04, presetBytes({{0}, presetZeros(3), presetU16(0), presetU16(3)}), {{5, 10}, {6, 20}}, false,
         false},
        {"name", 0x05, name, {{5, 10}, {6, 20}}, true, false},
        {"list replaced", 0x06, presetBytes({{0}, presetZeros(3), presetU16(0), presetU16(1), presetZeros(4), entry(7, 3)}), {{7, 3}}, true,
         true},
        {"list unchanged", 0x06, presetBytes({{0}, presetZeros(3), presetU16(0), presetU16(2), presetZeros(4), entry(5, 10), entry(6, 20)}),
         {{5, 10}, {6, 20}}, false, true},
        {"list shorter than its count", 0x06, presetBytes({{0}, presetZeros(3), presetU16(0), presetU16(4), presetZeros(4), entry(5, 10)}),
         {{5, 10}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        carryOutModelEffects(modelServices, model().clearOutputGroups());
        COutputGroup* g = addGroup(0);
        // The starting list for every row: preset 5 for 10 at position 0, preset 6 for 20 at
        // position 1. The recorders are cleared after it, so setting it up does not count.
        g->presets().setSceneGroupPresetList(0, {{5, 10}, {6, 20}});
        post.clear();
        modelServices.cycling.clear();
        send(0x1008, c.sub, c.payload, 0x04);
        SOGSceneGroup sg;
        ASSERT_TRUE(g->presets().getSceneGroup(0, sg));
        EXPECT_EQ(sg.presets, c.presets);
        EXPECT_EQ(lines(), (c.uploads ? L{"save output boards", "save group 0", "upload group 0 79"} : L{}));
        EXPECT_EQ(modelServices.cycling, (c.paused ? L{"pause", "resume"} : L{}));
        EXPECT_TRUE(answers.empty());
    }
}

}  // namespace
