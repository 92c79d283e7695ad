// Lists, identity and periphery commands beyond what their golden sessions
// show: the ids lists hand out, the stored bytes, the refusals of frames
// whose lengths do not hold, the mosaic refresh, the chip-version records,
// the clock report and the preview show's preset load.

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "commands/admin_TestSupport.h"
#include "commands/device/PassThroughCommands.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/FrontPanelSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/SecurityInfo.h"
#include "platform/Platform.h"
#include "support/LogCapture.h"
#include "jobs/LoadPresetSceneWorker.h"

namespace {


// Frames through the parser with every class registered, effects into one
// recording context; a fresh data root for the clocks' stand-ins.
class PeripheryCommands : public ::testing::Test {
protected:
    // The context is handed over before a test sends its first frame, so the effects of the
    // commands arrive as text lines in context.lines in the order they happen.
    PeripheryCommands() { harness.useContext(context); }
    CDeviceSimulatorHelper& model() { return context.model(); }
    // The groups go while the chassis tree, which goes before the context's
    // model, is still there: its ports let go of them first.
    void TearDown() override {
        // Without a call to chassis() there is no tree of this test whose ports could hold a
        // group.
        if (m_tree) {
            for (COutputGroup* g : model().getOutputGroups()) m_tree->unbindOutputGroup(g);
        }
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    }

    std::vector<FrameWrapperPtr> send(uint16_t mainType, uint8_t sub, const std::vector<uint8_t>& payload,
                                      uint8_t flags = 0) {
        // Lines are cleared per frame, so a check after send() sees the effects of that frame
        // alone. Kept jobs are not cleared here and add up over a test.
        context.lines.clear();
        return harness.send(admintest::frame(mainType, sub, payload, flags));
    }
    // The chassis tree of this test, in place of the model's.
    CDeviceSimulator& chassis() {
        // The tree is built at the first call and returned again by later ones, so pointers to its
        // boards stay good through the test.
        if (!m_tree) m_tree = cmdtest::makeDefaultChassisTree();
        context.tree = m_tree.get();
        return *m_tree;
    }

    testsupport::TempDataRoot root;
    readstest::ParserHarness harness;
    cmdtest::CRecordingContext context;

private:
    std::unique_ptr<CDeviceSimulator> m_tree;
};

// Builds a payload of zeros with the given bytes set. Offsets are not checked and must lie below
// size.
std::vector<uint8_t> payloadWith(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> at) {
    std::vector<uint8_t> bytes(size, 0);
    for (const auto& [offset, value] : at) bytes[offset] = value;
    return bytes;
}

// Gives a braced list its type. It also keeps the list's commas inside parentheses, where they do
// not split the arguments of EXPECT_EQ.
std::vector<std::string> peripheryEffects(std::initializer_list<std::string> l) { return l; }

}  // namespace

TEST_F(PeripheryCommands, ListsHandOutTheLowestFreeIdAndStoreMissingEntriesAsZeros) {
    CBasicData& record = model().getDeviceParam();
    record.setInputGroups({});
    record.setInputBinds({});
    // A group with three entries announced and one carried.
    std::vector<uint8_t> add = payloadWith(40, {{1, 3}, {8, 'A'}});
    // The bytes differ from the zeros around them, and the fourth is the reserved one, so the
    // comparison below shows that the entry is kept as it came.
    const std::vector<uint8_t> entry = {0x01, 0x00, 0x10, 0x07, 0x02, 0x03};
    add.insert(add.end(), entry.begin(), entry.end());
    send(0x005f, 0x01, add);
    send(0x005f, 0x01, payloadWith(40, {{8, 'B'}}));
    SInputGroupInfo first;
    ASSERT_TRUE(record.getInputGroup(1, first));
    EXPECT_STREQ(first.group_name, "A");
    // The vector takes the announced count and not the carried one, so entries 1 and 2 exist and
    // are zero. The check must stop the test before they are read.
    ASSERT_EQ(first.port_info_vector.size(), 3u);
    EXPECT_EQ(std::memcmp(&first.port_info_vector[0], entry.data(), entry.size()), 0);  // reserved byte kept
    EXPECT_EQ(uint16_t{first.port_info_vector[2].group_input_slot}, 0);
    // Removing group 1 frees its id while group 2 stays, so the next add has a gap to fill.
    send(0x005f, 0x02, {1, 0, 0, 0});
    send(0x005f, 0x01, payloadWith(40, {{8, 'C'}}));
    uint8_t count = 0;
    std::vector<uint8_t> ids;
    record.getInputGroupIds(count, ids);
    // C takes the freed id 1 but stands at the end of the list: the ids are in the order of
    // adding, not sorted.
    EXPECT_EQ(ids, (std::vector<uint8_t>{2, 1}));

    // Binds: sizes, grid and entries as sent, ids the same way.
    std::vector<uint8_t> bind = payloadWith(58 + 24, {{0, 1}, {1, 'K'}, {38, 0x80}, {39, 0x07}, {54, 2}, {56, 3},
                                                    {58, 5}, {62, 9}, {63, 4}, {66, 0x40}});
    send(0x0066, 0x01, bind);
    SInputBindInfo stored;
    ASSERT_TRUE(record.getInputBind(1, stored));
    // Bytes 38 and 39 are 0x80 and 0x07, low byte first, which gives 0x780 or 1920. The rows and
    // columns come from bytes 54 and 56.
    EXPECT_EQ(uint32_t{stored.bind_w}, 0x780u);
    EXPECT_EQ(uint16_t{stored.bind_row}, 2);
    EXPECT_EQ(uint16_t{stored.bind_col}, 3);
    // The 24 bytes after the 58-byte head make one entry. Its slot is at entry byte 0, the index
    // at 4, the clip id at 5 and the width at 8, so payload byte 66 is the width.
    ASSERT_EQ(stored.port_info_vector.size(), 1u);
    EXPECT_EQ(uint16_t{stored.port_info_vector[0].bind_input_slot}, 5);
    EXPECT_EQ(stored.port_info_vector[0].bind_input_index, 9);
    EXPECT_EQ(stored.port_info_vector[0].bind_clip_id, 4);
    EXPECT_EQ(uint32_t{stored.port_info_vector[0].bind_pos_width}, 0x40u);
    EXPECT_EQ(context.lines, peripheryEffects({"save basic", "upload blocks 130,122"}));
    record.setInputGroups({});
    record.setInputBinds({});
}

TEST_F(PeripheryCommands, HotBackupEnablesRefreshTheMosaicInputsAndThePreviewBoard) {
    CDeviceSimulator& tree = chassis();
    // Starts from the default pairs, because the id of the added pair and the cases below depend
    // on which pairs exist.
    model().getDeviceParam().setDefaults(true, true, true);
    const std::vector<CInputBoardSimulator*> inputs = tree.getInputBoardList(true);
    ASSERT_FALSE(inputs.empty());
    CInputBoardSimulator* board = inputs.front();
    // The key has the slot in the low 16 bits and the board type above them: slot 17 with type 17
    // gives 17 * 65536 + 17 = 1114129.
    const std::string boardKey = std::to_string(board->getSlot() | (board->getBoardType() << 16));
    const std::string previewKey = std::to_string(0xC0 | (0xC0 << 16));
    // The first add on the defaults (pairs 1 to 5) takes 6; no mosaic input yet.
    send(0x006a, 0x01, payloadWith(16, {{0, 1}}));
    EXPECT_EQ(context.lines, peripheryEffects({"save basic", "upload blocks 139", "fpga ids 50,64 groups -"}));
    // Pairs 1 to 5 are taken, so the new one gets 6 and stands last in the list.
    EXPECT_EQ(model().getDeviceParam().getInputHotBackupInfo().second.back().ihbInfo_backupId, 6);
    // From here on the chassis has a mosaic input. This is what adds ids 68 and 69 to the FPGA
    // writes and makes the refresh lines possible.
    board->addInputPort(0x25, 9, 9);
    // The refresh saves and reports the input board first and the preview board after it. The
    // order matters, since the lines are compared as a whole.
    const std::string refresh[] = {"save input " + std::to_string(board->getSlot()) + "/" +
                                       std::to_string(board->getBoardType()),
                                   "upload input board " + boardKey + " 15", "save preview",
                                   "upload other board " + previewKey + " 156,971"};
    struct Case {
        uint8_t sub;
        uint8_t id;
        bool mosaic;
    };
    // Enabling pair 3 refreshes nothing, while pairs 4 and 5 do, and so does command 0x03, which
    // is sent with id 0.
    const Case cases[] = {{0x02, 3, false}, {0x02, 4, true}, {0x02, 5, true}, {0x03, 0, true}};
    for (const Case& c : cases) {
        send(0x006a, c.sub, payloadWith(8, {{0, c.id}, {1, 1}}));
        std::vector<std::string> want = {"save basic", "upload blocks 139"};
        // The refresh stands between the upload of the pairs and the FPGA write. Ids 68 and 69 are
        // written in the case without a refresh too.
        if (c.mosaic) want.insert(want.end(), std::begin(refresh), std::end(refresh));
        want.push_back("fpga ids 50,64,68,69 groups -");
        EXPECT_EQ(context.lines, want) << int{c.sub} << " " << int{c.id};
    }
    // A missing pair changes nothing.
    send(0x006a, 0x02, payloadWith(8, {{0, 99}, {1, 1}}));
    send(0x006a, 0x05, payloadWith(8, {{0, 99}}));
    EXPECT_TRUE(context.lines.empty());
    model().getDeviceParam().setDefaults(true, true, true);
}

TEST_F(PeripheryCommands, PassThroughLengthsAreCheckedBeforeAnythingHappens) {
    struct Case {
        const char* what;
        uint8_t mainType;
        std::vector<uint8_t> payload;
        std::vector<std::string> lines;
    };
    // Builds the pass-through to the cards: port, two option bytes and dataLen, six bytes in all,
    // then the data. The announced and the carried length are separate so that a case can make
    // them disagree.
    auto rcv = [&](uint16_t port, uint16_t dataLen, size_t carried) {
        std::vector<uint8_t> p = {uint8_t(port), uint8_t(port >> 8), 7, 1, uint8_t(dataLen), uint8_t(dataLen >> 8)};
        p.resize(6 + carried, 0x55);
        return p;
    };
    // For 0xcd the announced length counts: 4 of 10 carried bytes are sent, 11 of 10 refuse the
    // frame, and 3433 is the most one card frame takes. For 0xcb the data is what follows 16 head
    // bytes, from 1 to 3456 bytes. A refused frame must not even pause the monitoring capture.
    const Case cases[] = {
        {"all ports", 0xcd, rcv(0xFFFF, 10, 10),
         {"monitoring capture pause 6000", "frames cards port 65535 option 7 10 bytes"}},
        {"fewer bytes than the frame carries", 0xcd, rcv(3, 4, 10),
         {"monitoring capture pause 6000", "frames cards port 3 option 7 4 bytes"}},
        {"dataLen beyond the frame", 0xcd, rcv(0xFFFF, 11, 10), {}},
        {"dataLen beyond one card frame", 0xcd, rcv(0xFFFF, 3434, 3434), {}},
        {"the largest card frame", 0xcd, rcv(0xFFFF, 3433, 3433),
         {"monitoring capture pause 6000", "frames cards port 65535 option 7 3433 bytes"}},
        {"short head", 0xcd, {0xFF, 0xFF, 0, 0, 0}, {}},
        {"no debug bytes", 0xcb, std::vector<uint8_t>(16, 0), {}},
        {"one debug byte", 0xcb, std::vector<uint8_t>(17, 0), {"frames debug 1 bytes"}},
        {"a full FPGA payload", 0xcb, std::vector<uint8_t>(16 + 3456, 0), {"frames debug 3456 bytes"}},
        {"beyond the FPGA payload", 0xcb, std::vector<uint8_t>(16 + 3457, 0), {}},
    };
    for (const Case& c : cases) {
        // A route left by the case before would make a refused frame look as if it had been sent.
        model().rcvCardGate().clear();
        EXPECT_TRUE(send(c.mainType, 0x00, c.payload).empty()) << c.what;
        EXPECT_EQ(context.lines, c.lines) << c.what;
        // The route of the cards' answers is taken only with a frame sent.
        const bool sent = !c.lines.empty() && c.mainType == 0xcd;
        EXPECT_EQ(model().rcvCardGate().owner().channel == FrameChannelType_HTA_LAN, sent) << c.what;
    }
    model().rcvCardGate().clear();
    // The monitoring peer's own pass-through leaves its capture running.
    context.requesterObject = kMonitoringObject;
    send(0xcd, 0x00, rcv(0xFFFF, 10, 10));
    EXPECT_EQ(context.lines, peripheryEffects({"frames cards port 65535 option 7 10 bytes"}));
    // The six head bytes stay behind, and the cards get just the data.
    EXPECT_EQ(context.lineFrames.back(), std::vector<uint8_t>(10, 0x55));
}

TEST_F(PeripheryCommands, ObjectTenGetsTheFrameOnlyWhileAConnectionHasTheId) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    send(0x00a9, 0x01, data);
    // The 11 data bytes go out behind an 8-byte head, which makes 19. The head's length field
    // below holds the same number, 0x13.
    ASSERT_EQ(context.lines, peripheryEffects({"connection object 10 gets 19 bytes"}));
    EXPECT_EQ(context.lineFrames.back(), (std::vector<uint8_t>{0xA9, 0x00, 0x01, 0x13, 0x00, 0x00, 0x00, 0xFF, 1, 2,
                                                               3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // No connection has id 10 any more, so the frame is dropped with a log line and the host is
    // not told.
    context.connectedObject = 255;
    testsupport::LogCapture log;
    EXPECT_TRUE(send(0x00a9, 0x01, data).empty());
    EXPECT_TRUE(context.lines.empty());
    EXPECT_TRUE(log.contains("no connection is communication object 10"));
    // The front panel: head, n entries of 8 and 4 more, missing bytes as zeros.
    send(0x00a9, 0x03, {0, 2, 0, 0, 0xAA});
    ASSERT_EQ(context.lines, peripheryEffects({"front panel 32 bytes"}));
    const std::vector<uint8_t>& panel = context.lineFrames.back();
    // The length is 8 for the frame head, 4 for the payload head, 2 entries of 8, and 4 more: 32.
    // The payload had five bytes, so all after 0xAA is filled with zeros.
    EXPECT_EQ(panel[3], 32);
    EXPECT_EQ(panel[9], 2);
    EXPECT_EQ(panel[12], 0xAA);
    EXPECT_EQ(panel[7], readstest::answerChecksum(panel));
}

TEST_F(PeripheryCommands, ClockReportsTheClocksCannotHoldAreNeverStored) {
    SSecurityInfo& security = model().getSecurityInfo();
    // Kept so that the test can put the model's time back at the end.
    const SDateTime before = security.getLeadingBlock().currentTime;
    // Reports seconds apart: the clock-setting rate limit stays out of the way.
    auto steady = std::chrono::steady_clock::now();
    // Every reading of this clock is two seconds after the last, so the loop needs no real waiting
    // between its reports.
    security.clockReportLimit().setClocks(SteadyClock([&steady] { return steady += std::chrono::seconds(2); }), nullptr);
    struct Case {
        uint16_t year;
        uint8_t month, day, hour, minute, second;
        bool stored;
    };
    // The refused rows each break one bound: month 13 and 0, the 29th of February outside a leap
    // year, hour 24, minute 60, second 60, and a year before 1970. The 2024 row is stored after
    // 2031, so a report may also move the time back.
    const Case cases[] = {
        {2031, 6, 1, 12, 0, 0, true},   {2025, 13, 1, 12, 0, 0, false}, {2025, 0, 1, 12, 0, 0, false},
        {2025, 2, 29, 12, 0, 0, false}, {2024, 2, 29, 12, 0, 0, true},  {2025, 6, 1, 24, 0, 0, false},
        {2025, 6, 1, 12, 60, 0, false}, {2025, 6, 1, 12, 0, 60, false}, {1969, 12, 31, 23, 59, 59, false},
    };
    for (const Case& c : cases) {
        // Each case is compared with the time just before it, since the accepted rows change the
        // stored one.
        const SDateTime stored = security.getLeadingBlock().currentTime;
        // The recorded actions add up over the whole test, so the check below looks at the growth:
        // two for a stored date and none for a refused one.
        const size_t actions = platform::recordedActions().size();
        send(0x0046, 0x01,
             {0, uint8_t(c.year), uint8_t(c.year >> 8), c.month, c.day, c.hour, c.minute, c.second, 0, 0, 0, 0, 0, 0,
              0, 0, 0});
        // Acknowledged every time.
        EXPECT_EQ(context.lines, peripheryEffects({"cascade 25 bytes"})) << c.year << "-" << int{c.month};
        const SDateTime now = security.getLeadingBlock().currentTime;
        EXPECT_EQ(now == stored, !c.stored) << c.year << "-" << int{c.month} << "-" << int{c.day};
        // Both clocks are written with a stored date, neither without.
        EXPECT_EQ(platform::recordedActions().size(), actions + (c.stored ? 2u : 0u)) << c.year;
    }
    security.setRtcTime(before, false);
    // The clock set above refers to the local variable steady, and the model outlives this
    // function, so the clock has to be replaced before the test returns.
    security.clockReportLimit().setClocks(SteadyClock(), nullptr);
}

TEST_F(PeripheryCommands, ChipVersionRecordsTakeTheBytesOfTheirRow) {
    CDeviceSimulator& tree = chassis();
    model().setDeviceParamReady(true);
    std::vector<uint8_t> report(32);
    // Each byte tells its own offset, so a record value shows where it came from: 0x35 is report
    // byte 21. Byte 0 is replaced by the chip type in each case.
    for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<uint8_t>(0x20 + i);
    struct Case {
        uint8_t chipType;
        CBaseBoard* board;
        uint8_t recordType, recordIdx;
        // The first two bytes of a record are its type and index, which the lookup below already
        // checks.
        std::vector<std::pair<size_t, uint8_t>> bytes;  // record offsets beyond the first two
        std::vector<std::string> lines;
    };
    // Keys are built as slot or (type << 16), so 240 with 0xF0 gives 240 * 65536 + 240 = 15728880.
    const std::string mainKey = std::to_string(240 | (0xF0 << 16));
    const std::string panelKey = std::to_string(248 | (0xF8 << 16));
    const std::string previewKey = std::to_string(0xC0 | (0xC0 << 16));
    // The rows differ in where the bytes go. Types 1 and 2 keep report byte 21 at record byte 21.
    // Type 6 has the value 1 at byte 22, which moves report bytes 22 and 23 (0x36 and 0x37) to 23
    // and 24. For the front panel the record index 0x21 is report byte 1, while the other rows
    // have small fixed ones.
    const Case cases[] = {
        {1, tree.getMainBoard(true), 2, 0, {{2, 0x22}, {21, 0x35}, {22, 0}},
         {"upload other board " + mainKey + " 240", "cascade 9 bytes"}},
        {2, tree.getFrontPanel(false), 3, 0x21, {{2, 0x22}, {21, 0x35}, {22, 0}},
         {"upload other board " + panelKey + " 240"}},
        {9, tree.getFrontPanel(false), 2, 0x21, {{21, 0x35}}, {"upload other board " + panelKey + " 240", "front panel 9 bytes"}},
        {5, tree.getPreviewBoard(true), 3, 2, {{3, 0x23}, {4, 1}, {5, 0}, {6, 1}, {7, 0x27}},
         {"upload other board " + previewKey + " 240", "fpga ids 66,67,68,69 groups -"}},
        {6, tree.getMainBoard(true), 3, 1, {{5, 0x25}, {6, 1}, {22, 1}, {23, 0x36}, {24, 0x37}},
         {"upload other board " + mainKey + " 240"}},
        {10, tree.getMainBoard(true), 3, 3, {{4, 1}, {5, 0}, {6, 1}, {21, 0x35}},
         {"upload other board " + mainKey + " 240"}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.board, nullptr) << int{c.chipType};
        report[0] = c.chipType;
        send(0x0041, 0x00, report);
        EXPECT_EQ(context.lines, c.lines) << int{c.chipType};
        const auto record = c.board->findChipVersionInfo(c.recordType, c.recordIdx);
        // The lookup returns an optional, so a record that was not made must stop the test before
        // its bytes are read.
        ASSERT_TRUE(record.has_value()) << int{c.chipType};
        for (const auto& [offset, value] : c.bytes) EXPECT_EQ(record->bytes[offset], value) << int{c.chipType} << "@" << offset;
        // The same report again: nothing, not even the acknowledgement;
        // the preview board's blocks are written again all the same.
        send(0x0041, 0x00, report);
        // Both arms go through peripheryEffects because a braced list cannot stand as an operand
        // of the conditional operator.
        EXPECT_EQ(context.lines, c.chipType == 5 ? peripheryEffects({"fpga ids 66,67,68,69 groups -"}) : peripheryEffects({}))
            << int{c.chipType};
    }
    // The front panel is marked present by every report of its own.
    model().getDeviceParam().setFrontPanelOnline(false);
    // This report was already sent in the loop, so its record does not change. The flag set below
    // therefore comes from the report's arrival and not from a new version.
    report[0] = 2;
    send(0x0041, 0x00, report);
    // The presence flag is bit 11 of the status flags, mask 0x800.
    EXPECT_NE(model().getDeviceParam().getStatusFlags() & (1u << 11), 0u);
    // Before the device parameters are ready the preview board keeps its blocks.
    model().setDeviceParamReady(false);
    report[0] = 5;
    // Without a changed byte the report would equal the stored record and cause no upload. With it
    // the upload appears, and the missing FPGA line shows that the blocks were held back.
    report[7] = 0x99;
    send(0x0041, 0x00, report);
    EXPECT_EQ(context.lines, peripheryEffects({"upload other board " + previewKey + " 240"}));
    model().setDeviceParamReady(true);
    // Chip type 4 has no row here and must leave no trace, even with the device ready again.
    report[0] = 4;
    send(0x0041, 0x00, report);
    EXPECT_TRUE(context.lines.empty());
}

TEST_F(PeripheryCommands, PreviewShowHandsAPresetLoadToTheJobAndClearsTheKindWhenItIsNotTaken) {
    chassis();
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    // The show command names group 2, so that group must exist with a layout before the first
    // frame.
    model().addOutputGroup(2, 1, 2)->initDefaultLayout();
    model().setDeviceWorkStatus(EDeviceWorkStatus_PresetLoad, false);
    // Builds a 24-byte payload. The board key is in bytes 0 to 3, the display mode at byte 8, the
    // group at 18, the load flag at 19 and the preset at 20.
    auto show = [](uint8_t group, uint8_t load, uint8_t preset, uint8_t mode) {
        return std::vector<uint8_t>{0xC0, 0, 0xC0, 0, 0, 0, 0, 0, mode, 0, 1, 0, 0, 0, 0, 0, 0, 0, group, load, preset,
                                    0, 0, 0};
    };
    send(0x0063, 0x11, show(2, 1, 7, 1));
    ASSERT_EQ(context.jobs.size(), 1u);
    const auto* load = dynamic_cast<const CLoadPresetSceneEvent*>(context.jobs.back().get());
    // The cast gives null for a job of another kind, and the checks below read through the
    // pointer.
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->groupIdx(), 2);
    EXPECT_EQ(load->presetId(), 7);
    // Mode 1 is new for the port here, so the job has to write the preview block. The second load
    // further down repeats the mode and gets false.
    EXPECT_TRUE(load->previewFlag());
    // The job keeps the request id of the frame that started it.
    EXPECT_EQ(load->origin().requestId, 0x2345);
    // The kind is set when the job is taken, and the recording context does not run the job. That
    // is why the test clears it by hand before the next load.
    EXPECT_TRUE(model().getDeviceWorkStatus(EDeviceWorkStatus_PresetLoad));
    // While it runs nothing changes, and an asking host hears 13.
    const auto refused = send(0x0063, 0x11, show(2, 1, 8, 0), 0x04);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(readstest::bytesOf(refused[0])[20], 13);
    EXPECT_TRUE(context.lines.empty());
    model().setDeviceWorkStatus(EDeviceWorkStatus_PresetLoad, false);
    // Another preset with the same display: the job writes no preview block.
    send(0x0063, 0x11, show(2, 1, 9, 1));
    ASSERT_EQ(context.jobs.size(), 2u);
    EXPECT_FALSE(dynamic_cast<const CLoadPresetSceneEvent&>(*context.jobs.back()).previewFlag());
    model().setDeviceWorkStatus(EDeviceWorkStatus_PresetLoad, false);
    context.lines.clear();
    // A job not taken leaves the kind clear, and the port's new display is
    // still written, saved and reported.
    context.acceptJobs = false;
    send(0x0063, 0x11, show(2, 1, 10, 2));
    // The kind is set before the job is offered and cleared right after the refusal, ahead of the
    // display's own write, save and report. Mode 2 differs from the stored 1, so there is a new
    // display to write.
    EXPECT_EQ(context.lines,
              peripheryEffects({"busy 19 on", "job 9", "busy 19 off", "fpga ids 67 groups -", "save preview",
                                "upload other board " + std::to_string(0xC0 | (0xC0 << 16)) + " 156,971"}));
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_PresetLoad));
    // A port or board the device does not have: nothing.
    std::vector<uint8_t> wrongBoard = show(2, 0, 0, 3);
    // Changes the type half of the board key from 0xC0 to 0xC1, which matches no board. The load
    // flag is 0, so no job could hide the result.
    wrongBoard[2] = 0xC1;
    send(0x0063, 0x11, wrongBoard);
    EXPECT_TRUE(context.lines.empty());
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

TEST_F(PeripheryCommands, IdentityAndNetportRecordsHoldTheBytesAsSent) {
    SSecurityInfo& security = model().getSecurityInfo();
    // A serial number differing only after its first zero is a change, kept whole.
    std::vector<uint8_t> serial = payloadWith(32, {{0, 'S'}, {1, 'N'}});
    send(0x0019, 0x00, serial);
    // Byte 20 lies behind the zero at byte 2. A comparison as text would find "SN" both times and
    // drop the change.
    serial[20] = 0x7F;
    send(0x0019, 0x00, serial);
    // These are the lines of the second frame alone, so they prove that it was taken as a change.
    EXPECT_EQ(context.lines, peripheryEffects({"save security", "upload blocks 103"}));
    char stored[32];
    security.getSerialNumber(stored);
    EXPECT_EQ(std::memcmp(stored, serial.data(), sizeof(stored)), 0);
    // A full custom product name has no terminator; a short frame pads with zeros.
    const std::vector<uint8_t> full(17, 'Q');
    send(0x001e, 0x02, full);
    // The bytes are compared by length, because with all 17 in use no zero ends the name.
    EXPECT_EQ(std::memcmp(security.getCustomProductType().name, full.data(), full.size()), 0);
    send(0x001e, 0x02, {'R'});
    // Both strings are built with their full 17 characters, so the 16 zeros are compared too and
    // no Q of the longer name may remain.
    EXPECT_EQ(std::string(security.getCustomProductType().name, 17), std::string("R") + std::string(16, '\0'));

    // Netport brightness: entries stop at the first group index above 9.
    CBasicData& record = model().getDeviceParam();
    record.setDefaults(true, true, true);
    // A count of 3 is followed by 4-byte entries from byte 2, the group index first and the
    // brightness two bytes later. The entries are group 1 with 0x1388, then index 10, then group 2
    // with 5.
    send(0x005a, 0x00, payloadWith(42, {{0, 3}, {2, 1}, {4, 0x88}, {5, 0x13}, {6, 10}, {8, 1}, {10, 2}, {12, 5}}));
    SNetportGroupInfo groups;
    record.getNetportGroups(groups);
    // Group 1 has 0x1388, which is 5000. Group 2 stays at its default of 10000, because the entry
    // with index 10 ended the walk before it.
    EXPECT_EQ(uint16_t{groups.groups[1].netportGroupInfo_bright}, 5000);
    EXPECT_EQ(uint16_t{groups.groups[2].netportGroupInfo_bright}, 10000);
    // Members: bit k of byte j is netport 8j + k.
    send(0x0059, 0x00, payloadWith(342, {{0, 1}, {2, 4}, {4, 0x81}, {35, 0x01}}));
    record.getNetportGroups(groups);
    // The group index 4 is at byte 2 and its 32 member bytes start at byte 4. 0x81 in the first
    // stands for netports 0 and 7, and 0x01 in the last, payload byte 35, for netport 8 * 31 =
    // 248.
    EXPECT_EQ(groups.groups[4].netportGroupInfo_content[0], 0x81);
    EXPECT_EQ(groups.groups[4].netportGroupInfo_content[31], 0x01);
    // A change of members sends the brightness frames as well, although no brightness was given.
    EXPECT_EQ(context.lines, peripheryEffects({"frames netport bright", "save basic", "upload blocks 105"}));
    record.setDefaults(true, true, true);
}
