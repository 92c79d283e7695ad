// The common frame of the group setting commands beyond what the golden
// sessions show: the info line exactly as written, the frame dump, the
// fields hosts read back in the group's data blocks, and the states that
// gate other commands but not these.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "model/state/BasicData.h"
#include "commands/og_TestSupport.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "support/LogCapture.h"

namespace ogpicture {

// The group's entry of a group data block (after the 32-byte block head).
std::vector<uint8_t> groupEntry(CDeviceSimulatorHelper& model, uint16_t code, uint8_t group) {
    std::vector<uint8_t> request(26, 0);
    request[18] = 1;
    request[19] = group;
    std::vector<uint8_t> block(4096, 0);
    const uint32_t length =
        CArmToHostAnswer::buildDataBlock(cmdtest::blockRequestOf(model, code, request), block.data(), 4096);
    if (length <= 32) return {};
    return std::vector<uint8_t>(block.begin() + 32, block.begin() + length);
}

bool hasExactLine(const testsupport::LogCapture& log, const std::string& text) {
    for (const std::string& line : log.lines()) {
        if (line == text) return true;
    }
    return false;
}

class OGPictureSettings : public ogtest::OGCommandTest {};

}  // namespace ogpicture

using namespace ogpicture;

TEST_F(OGPictureSettings, InfoLinesAreTheRowTextFilledInFieldOrder) {
    addGroup(0);
    struct LineCase {
        uint8_t command;
        std::vector<uint8_t> payload;
        const char* line;
    };
    const LineCase cases[] = {
        {0x56, {0x00, 0x00, 0xF4}, "groupIdx=0,hue=-3072"},
        {0x58, {0x00, 0x9C, 0xFF}, "groupIdx=0,brightCompensation=-100"},
        {0x57, {0x00, 0xFF, 0xFF}, "groupIdx=0,saturation=65535"},
        {0x50, {0x00, 0xFF, 0xFF}, "CHostToArmFrame105000:SSetOGBright groupIdx=0,brightness=65535"},
        {0x5B, {0x09, 0x02}, "CHostToArmFrame105b00:SEnableOGPreciseColorManagement groupIdx=9,flag=2"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::LogCapture log;
        send(static_cast<uint16_t>(0x1000 | c.command), 0x00, c.payload);
        EXPECT_TRUE(hasExactLine(log, c.line));
    }
}

TEST_F(OGPictureSettings, TheWholeFrameIsDumpedInRowsOfSixteenBeforeTheInfoLine) {
    addGroup(0);
    testsupport::LogCapture log;
    send(0x1053, 0x00, {0x00, 0x88, 0x13});
    const std::vector<std::string> lines = log.lines();
    size_t first = lines.size();
    size_t second = lines.size();
    size_t info = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(" 0x00:", 0) == 0 && first == lines.size()) first = i;
        if (lines[i] == " 0x01:  00 88 13") second = i;
        if (lines[i] == "CHostToArmFrame105300:SSetOGR groupIdx=0,r=5000") info = i;
    }
    ASSERT_LT(info, lines.size());
    ASSERT_LT(second, lines.size()) << "the 19-byte frame's second row holds its last three bytes";
    EXPECT_LT(first, second);
    EXPECT_LT(second, info);
}

TEST_F(OGPictureSettings, HostsReadTheNewValuesInTheGroupsColourBlock) {
    COutputGroup* g0 = addGroup(0);
    COutputGroup* g1 = addGroup(1);
    pair(*g0, *g1);
    send(0x1053, 0x00, {0x00, 0x88, 0x13});
    send(0x1056, 0x00, {0x00, 0x00, 0xF4});
    for (uint8_t group : {0, 1}) {
        SCOPED_TRACE(int{group});
        const std::vector<uint8_t> entry = groupEntry(model(), DB_OGColorAndBrightInfo, group);
        ASSERT_GE(entry.size(), 18u);
        EXPECT_EQ(entry[6], 0x88);
        EXPECT_EQ(entry[7], 0x13);
        EXPECT_EQ(entry[16], 0x00);
        EXPECT_EQ(entry[17], 0xF4);
    }
}

// The gates of other class-0x10 commands (busy work, bypass mode, a device
// not ready, an upgrade) do not hold these back; only a missing group does.
TEST_F(OGPictureSettings, NoStateGatesTheSettingsButAMissingGroup) {
    struct GateCase {
        const char* name;
        void (*set)(CDeviceSimulatorHelper& model, bool on);
        bool acts;
        uint8_t group;
    };
    const GateCase gates[] = {
        {"missing group", [](CDeviceSimulatorHelper&, bool) {}, false, 7},
        {"busy preset load", [](CDeviceSimulatorHelper& m, bool on) { m.setDeviceWorkStatus(19, on); }, true, 0},
        {"bypass mode",
         [](CDeviceSimulatorHelper& m, bool on) { m.getDeviceParam().setDeviceMode(on ? 1 : 0); }, true, 0},
        {"not ready", [](CDeviceSimulatorHelper& m, bool on) { m.setDeviceParamReady(!on); }, true, 0},
        {"upgrading",
         [](CDeviceSimulatorHelper& m, bool on) { m.setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, on); }, true, 0},
    };
    // One command of each family file: its payload with a 16-bit value at an
    // offset, and the upload a change brings.
    struct CommandCase {
        uint16_t mainType;
        uint8_t sub;
        size_t length;
        size_t valueAt;
        const char* upload;
        size_t writes;
    };
    const CommandCase commands[] = {
        {0x1050, 0x00, 3, 1, "upload group 0 61", 1},  // brightness
        {0x1062, 0x00, 3, 1, "upload group 0 62", 1},  // calibration target brightness
        {0x106B, 0x00, 8, 6, "upload group 0 61", 1},  // black level
        {0x106F, 0x10, 6, 4, "upload group 0 61", 1},  // red highlight
        {0x106F, 0x02, 6, 4, "upload group 0 61", 0},  // gamma: no FPGA write
    };
    uint16_t value = 1000;
    for (const GateCase& gate : gates) {
        for (const CommandCase& command : commands) {
            SCOPED_TRACE(std::string(gate.name) + " " + std::to_string(command.mainType) + "/" +
                         std::to_string(command.sub));
            addGroup(0);
            gate.set(model(), true);
            post.clear();
            ++value;
            std::vector<uint8_t> payload(command.length, 0);
            payload[0] = gate.group;
            payload[command.valueAt] = static_cast<uint8_t>(value);
            payload[command.valueAt + 1] = static_cast<uint8_t>(value >> 8);
            const auto answers = send(command.mainType, command.sub, payload, 0x04);
            gate.set(model(), false);
            EXPECT_TRUE(answers.empty());
            EXPECT_EQ(hasLine(command.upload), gate.acts);
            EXPECT_EQ(writes().size(), gate.acts ? command.writes : 0u);
            carryOutModelEffects(modelServices, model().clearOutputGroups());
        }
    }
}

namespace ogpicture {

std::vector<uint8_t> floatsPayload(uint8_t group, std::initializer_list<float> values) {
    std::vector<uint8_t> p{group};
    for (float v : values) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return p;
}

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

}  // namespace ogpicture

TEST_F(OGPictureSettings, CustomChromaticitiesAreStoredAndComparedBitForBit) {
    COutputGroup* g = addGroup(0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    send(0x105D, 0x00, floatsPayload(0, {0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f}));
    // Only wy differs: the whole block of eight is stored.
    send(0x105D, 0x00, floatsPayload(0, {0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.75f}));
    SOGChromaticity cs = g->colour().getPreciseColor().customOutput;
    EXPECT_TRUE(sameBits(cs.rx, 0.5f) && sameBits(cs.by, 0.25f) && sameBits(cs.wx, 0.5f) && sameBits(cs.wy, 0.75f));

    struct BitCase {
        const char* name;
        std::vector<uint8_t> payload;
        bool changes;
    };
    const BitCase cases[] = {
        {"0.0 then -0.0 count as different",
         floatsPayload(0, {0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, -0.0f}), true},
        {"a not-a-number is stored", floatsPayload(0, {nan, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, -0.0f}), true},
        {"the same not-a-number again is equal",
         floatsPayload(0, {nan, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, -0.0f}), false},
        {"a frame ending after wx sets wy to 0.0", floatsPayload(0, {nan, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f}),
         true},
    };
    for (const BitCase& c : cases) {
        SCOPED_TRACE(c.name);
        post.clear();
        send(0x105D, 0x00, c.payload);
        EXPECT_EQ(hasLine("upload group 0 62"), c.changes);
    }
    cs = g->colour().getPreciseColor().customOutput;
    EXPECT_TRUE(std::isnan(cs.rx));
    EXPECT_TRUE(sameBits(cs.wy, 0.0f));
}

TEST_F(OGPictureSettings, AnImageQualityModeKeepsTheLeftModesValuesAndBringsItsOwn) {
    COutputGroup* g = addGroup(0);
    send(0x1050, 0x00, {0x00, 0x40, 0x1F});  // brightness 8000 in the standard mode
    send(0x106A, 0x01, {0x00, 0x00, 0x00, 0x00, 0x03});
    const std::vector<uint8_t> video = groupEntry(model(), DB_OGColorAndBrightInfo, 0);
    ASSERT_GE(video.size(), 27u);
    EXPECT_EQ(video[1], 0x58);  // 7000
    EXPECT_EQ(video[2], 0x1B);
    EXPECT_EQ(video[18], 0xF8);  // saturation 11000
    EXPECT_EQ(video[19], 0x2A);
    EXPECT_EQ(video[22], 0xF8);  // contrast 11000
    EXPECT_EQ(video[23], 0x2A);
    EXPECT_EQ(video[26], 3);
    send(0x106A, 0x01, {0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(g->colour().getBright(), 8000u);
    // A frame of four payload bytes selects mode 0, the current one: nothing.
    post.clear();
    send(0x106A, 0x01, {0x00, 0x00, 0x00, 0x00});
    EXPECT_TRUE(lines().empty());
    // The reset of the current mode brings the factory values back, even unchanged.
    send(0x106A, 0x02, {0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(g->colour().getBright(), 10000u);
    EXPECT_EQ(writes().size(), 1u);
}

TEST_F(OGPictureSettings, ABitWidthSetsTheTestColoursLevel) {
    COutputGroup* g0 = addGroup(0);
    COutputGroup* g1 = addGroup(1);
    pair(*g0, *g1);
    struct WidthCase {
        uint8_t code;
        uint8_t low;
        uint8_t high;
    };
    for (const WidthCase c : {WidthCase{1, 0xFF, 0x03}, WidthCase{7, 0xFF, 0x0F}, WidthCase{0, 0xFF, 0x00}}) {
        SCOPED_TRACE(int{c.code});
        send(0x1069, 0x00, {0x00, c.code});
        for (uint8_t group : {0, 1}) {
            const std::vector<uint8_t> status = groupEntry(model(), DB_OGScreenStatus, group);
            ASSERT_GE(status.size(), 14u);
            EXPECT_EQ(std::vector<uint8_t>(status.begin() + 8, status.begin() + 14),
                      (std::vector<uint8_t>{c.low, c.high, c.low, c.high, c.low, c.high}));
            const std::vector<uint8_t> misc = groupEntry(model(), DB_OG3DMisc, group);
            ASSERT_GE(misc.size(), 19u);
            EXPECT_EQ(misc[18], c.code);
        }
    }
    // The level already in place: block 4 and DB 87 alone.
    g0->colour().setBitWidth(0);
    g1->colour().setBitWidth(0);
    g0->colour().setTestModeRGB(1023, 1023, 1023);
    post.clear();
    send(0x1069, 0x00, {0x00, 0x01});
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(writes()[1].ids, (std::set<uint8_t>{4}));
    EXPECT_TRUE(hasLine("upload group 0 87"));
    EXPECT_TRUE(hasLine("upload group 1 87"));
}

TEST_F(OGPictureSettings, ShortPayloadsReadAsZerosAndValuesPassUnchecked) {
    COutputGroup* g = addGroup(0);
    send(0x106F, 0x02, {0x00, 0x00, 0x00, 0x00, 0x34});  // gamma, high byte missing
    EXPECT_EQ(int32_t{g->colour().getPictureAdjust().gamma}, 0x34);
    send(0x106B, 0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21});  // black level, high byte missing
    EXPECT_EQ(uint16_t{g->colour().getPictureAdjust().blackLevel}, 0x21u);
    send(0x106F, 0x20, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF});
    EXPECT_EQ(int32_t{g->colour().getPictureAdjust().redShadow}, 65535);
    send(0x106F, 0x01, {0x00, 0x00, 0x00, 0x00, 0xFF});
    EXPECT_EQ(int32_t{g->colour().getPictureAdjust().colorSwitchEnable}, 255);
    send(0x1050, 0x00, {0x00, 0x30});  // brightness, high byte missing
    EXPECT_EQ(g->colour().getBright(), 0x30u);
    send(0x1069, 0x00, {0x00, 0x07});
    EXPECT_EQ(g->colour().getBitWidth(), 7);
}

// While the stored settings are held back a change would be undone when the
// package loads: a group setting (a table row) and a new group are refused
// before anything changes, the host that asked gets status 10, and the log
// says why; once the hold ends the same setting takes.
TEST_F(OGPictureSettings, WhileTheStoredSettingsAreHeldBackChangesAreRefusedBeforeTheyApply) {
    COutputGroup* g = addGroup(0);
    const uint32_t bright = g->colour().getBright();
    context.held = true;
    testsupport::LogCapture log;
    const auto refused = send(0x1050, 0x00, {0, 0x2A, 0}, 0x04);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0][20] | (refused[0][21] << 8), 10);
    std::vector<uint8_t> create(84, 0);
    create[0] = 1;
    const auto notCreated = send(0x100c, 0x01, create, 0x04);
    ASSERT_EQ(notCreated.size(), 1u);
    EXPECT_EQ(notCreated[0][20] | (notCreated[0][21] << 8), 10);
    EXPECT_EQ(model().getOutputGroup(1), nullptr);
    EXPECT_EQ(g->colour().getBright(), bright);
    EXPECT_EQ(lines(), (std::vector<std::string>{"answer", "answer"}));
    EXPECT_TRUE(log.contains("the stored settings are held back"));
    context.held = false;
    send(0x1050, 0x00, {0, 0x2A, 0});
    EXPECT_EQ(g->colour().getBright(), 0x2Au);
}

// A brightness frame asks whether the stored settings are held once, by its
// row's refusal; its saves go to the save thread without asking again.
TEST_F(OGPictureSettings, ABrightnessFrameAsksOnceWhetherTheStoredSettingsAreHeld) {
    addGroup(0);
    context.heldAsks = 0;
    send(0x1050, 0x00, {0, 0x2A, 0});
    EXPECT_EQ(context.heldAsks, 1);
    const std::vector<std::string> got = lines();
    EXPECT_EQ(std::count(got.begin(), got.end(), "save output boards"), 1) << "the saves still go";
    EXPECT_EQ(std::count(got.begin(), got.end(), "save group 0"), 1);
}
