// The common frame of the group setting commands beyond what the golden
// sessions show: the info line exactly as written, the frame dump, the
// fields hosts read back in the group's data blocks, and the states that
// gate other commands but not these.

#include <string>
#include <vector>

#include "model/state/BasicData.h"
#include "og_TestSupport.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "support/LogCapture.h"

namespace ogpicture {

// The group's entry of a group data block (after the 32-byte block head).
std::vector<uint8_t> groupEntry(uint16_t code, uint8_t group) {
    std::vector<uint8_t> request(26, 0);
    request[18] = 1;
    request[19] = group;
    std::vector<uint8_t> block(4096, 0);
    const uint32_t length = CArmToHostAnswer::buildDataBlock(CBlockRequest(code, request), block.data(), 4096);
    // A block no longer than its 32-byte head carries no entry. The empty result then makes the
    // caller's size assertion fail before any byte is read out of range.
    if (length <= 32) return {};
    return std::vector<uint8_t>(block.begin() + 32, block.begin() + length);
}

// Compares whole lines, so extra text before or after the expected words fails the match; a search
// for a contained piece would let it pass.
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
    // Values travel low byte first and the line shows their signedness: 00 F4 is 0xF400, printed
    // as the signed -3072, and 9C FF is -100, while FF FF for saturation stays the unsigned 65535.
    // The last row names group 9, which was not added, and still expects its line.
    const LineCase cases[] = {
        {0x56, {0x00, 0x00, 0xF4}, "groupIdx=0,hue=-3072"},
        {0x58, {0x00, 0x9C, 0xFF}, "groupIdx=0,brightCompensation=-100"},
        {0x57, {0x00, 0xFF, 0xFF}, "groupIdx=0,saturation=65535"},
        {0x50, {0x00, 0xFF, 0xFF}, "CHostToArmFrame105000:SSetOGBright groupIdx=0,brightness=65535"},
        {0x5B, {0x09, 0x02}, "CHostToArmFrame105b00:SEnableOGPreciseColorManagement groupIdx=9,flag=2"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        // A new capture for each case, so a line logged by an earlier command cannot satisfy a
        // later one.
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
    // The line count stands for "not found", since no index can reach it. A missing row or info
    // line therefore fails the comparisons below.
    size_t first = lines.size();
    size_t second = lines.size();
    size_t info = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        // Matches by prefix and keeps the earliest hit, as the first row's bytes are not what is
        // tested here. The second row is compared whole: it starts at byte 16, so it holds just
        // the three payload bytes, and 88 13 is 0x1388, the 5000 of the info line.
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
    // Both commands name group 0 only. Group 1 must show the same values because the two are
    // linked as a double canvas.
    send(0x1053, 0x00, {0x00, 0x88, 0x13});
    send(0x1056, 0x00, {0x00, 0x00, 0xF4});
    for (uint8_t group : {0, 1}) {
        SCOPED_TRACE(int{group});
        const std::vector<uint8_t> entry = groupEntry(DB_OGColorAndBrightInfo, group);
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
    // The setters are plain function pointers, so the lambdas in the table can capture nothing.
    // Each must undo with false what it did with true, or its state leaks into the next case.
    struct GateCase {
        const char* name;
        void (*set)(bool on);
        bool acts;
        uint8_t group;
    };
    const GateCase cases[] = {
        {"missing group", [](bool) {}, false, 7},
        {"busy preset load", [](bool on) { ogtest::model().setDeviceWorkStatus(19, on); }, true, 0},
        {"bypass mode", [](bool on) { ogtest::model().getDeviceParam().setDeviceMode(on ? 1 : 0); }, true, 0},
        {"not ready", [](bool on) { ogtest::model().setDeviceParamReady(!on); }, true, 0},
        {"upgrading",
         [](bool on) { ogtest::model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, on); }, true, 0},
    };
    uint16_t brightness = 1000;
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        addGroup(0);
        c.set(true);
        // Drops what the set-up recorded, so the upload and write checks see the command's effects
        // alone.
        post.clear();
        // A different value for each case, 1001 for the first and 1005 for the last, so a
        // brightness left from an earlier round cannot pass for a new one.
        ++brightness;
        const auto answers = send(0x1050, 0x00, {c.group, uint8_t(brightness), uint8_t(brightness >> 8)}, 0x04);
        c.set(false);
        EXPECT_TRUE(answers.empty());
        EXPECT_EQ(hasLine("upload group 0 61"), c.acts);
        // A command that acts makes exactly one FPGA write; the one for group 7, where only group
        // 0 exists, makes none and uploads nothing.
        EXPECT_EQ(writes().size(), c.acts ? 1u : 0u);
        if (c.acts) EXPECT_EQ(ogtest::model().getOutputGroup(0)->getBright(), brightness);
        model().clearOutputGroups();
    }
}
