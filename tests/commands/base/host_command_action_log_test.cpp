// The action lines of the host commands: a refused request still writes its
// line first, each command puts its line and its frame dump in its own
// order, and the multi-line texts read field by field as written.

#include <algorithm>
#include <cstring>

#include "commands/screen_TestSupport.h"
#include "support/LogCapture.h"

using namespace screentest;

namespace {

constexpr size_t kNoLine = static_cast<size_t>(-1);

// The busy kinds the refusals below read, beyond the screen commands' own.
constexpr int32_t kOtherBusyKinds[] = {EDeviceWorkStatus_PresetLoad, EDeviceWorkStatus_CanvasSwitch,
                                       EDeviceWorkStatus_FactoryReset};

struct CommandActionLog : ScreenCommandTest {
    CommandActionLog() { doubleCanvas(); }
    ~CommandActionLog() override { clearKinds(); }
    void clearKinds() {
        clearBusyKinds(model());
        for (int32_t kind : kOtherBusyKinds) model().setDeviceWorkStatus(kind, false);
    }
    // Everything logged while the frame ran, every level.
    std::vector<std::string> logOf(uint32_t number, const std::vector<uint8_t>& payload, int32_t busyKind = -1) {
        clearKinds();
        if (busyKind >= 0) model().setDeviceWorkStatus(busyKind, true);
        testsupport::LogCapture log;
        send(number, payload);
        return log.lines();
    }
};

// The first line holding the text, or kNoLine.
size_t lineWith(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return i;
    }
    return kNoLine;
}

// A subtitle text item with a value in each field the logs show apart.
std::vector<uint8_t> textItem(uint8_t group) {
    std::vector<uint8_t> p(1188, 0);
    p[0] = group;
    p[4] = 1;
    std::memcpy(&p[6], "Sans", 4);
    put16(p, 70, 50);
    p[72] = 8;  // font colour: bit width, original gray, red
    p[73] = 1;
    put16(p, 74, 255);
    p[81] = 2;     // back colour transparent
    p[88] = 0x26;  // custom display size, align 1, font size flag
    put16(p, 90, 640);
    put16(p, 92, 360);
    std::memcpy(&p[100], "Hello", 5);
    put16(p, 1144, 1920);
    put16(p, 1146, 200);
    std::memcpy(&p[1156], "Title", 5);
    return p;
}

}  // namespace

TEST_F(CommandActionLog, ARefusedRequestStillWritesItsActionLineFirst) {
    std::vector<uint8_t> show(24, 0);
    show[0] = 0xC0;
    show[2] = 0xC0;
    std::vector<uint8_t> backUpName(32, 0);
    backUpName[0] = 'a';
    struct Case {
        uint32_t number;
        std::vector<uint8_t> payload;
        int32_t busy;         // kind set before, -1 none
        const char* action;   // the command's own line
        const char* refusal;  // the refusal's line, null: a silent refusal
    };
    const Case cases[] = {
        {0x100200, {0, 5, 0}, EDeviceWorkStatus_PresetLoad,
         "CHostToArmFrame100200:SLoadPresetScene groupIdx=0, presetSceneIdx=5", nullptr},
        {0x100200, {9, 5, 0}, -1, "CHostToArmFrame100200:SLoadPresetScene groupIdx=9, presetSceneIdx=5", nullptr},
        {0x100703, {0, 200, 0}, -1, "CHostToArmFrame100703:SLoadPresetSceneByIdx groupIdx=0,presetSceneIdx = 200",
         nullptr},
        {0x103001, textItem(9), -1, "CHostToArmFrame103001 SSetOGSubtitleTextParam: groupIdx=9,id=0",
         "CHostToArmFrame103001 SSetOGOsdTextParam: invalid param!"},
        {0x103001, textItem(0), EDeviceWorkStatus_SubtitleOsd,
         "CHostToArmFrame103001 SSetOGSubtitleTextParam: groupIdx=0,id=0",
         "CHostToArmFrame103001 SSetOGOsdTextParam: busy!"},
        {0x103003, {9, 2}, -1, "CHostToArmFrame103003 SSetOGSubtitleName: groupIdx=9,id=2,name=",
         "CHostToArmFrame103003 SSetOGOsdName: invalid param!"},
        {0x103020, {0, 3, 0}, EDeviceWorkStatus_LogoOsd,
         "CHostToArmFrame103020 SDeleteSubtileAndLogoResource: groupIdx=0, id=3",
         "CHostToArmFrame103020 SDeleteSubtileAndLogoResource: busy!"},
        {0x103021, {9, 6, 1}, EDeviceWorkStatus_LogoOsd,
         "CHostToArmFrame103021 load osd logo resource groupIdx:9, id:6, type:1, citedId:0",
         "CHostToArmFrame103021: Osd is busy!"},
        {0x104008, {9, 4}, -1, "CHostToArmFrame104008 SDeleteBGImageResource: groupIdx=9, id=4",
         "CHostToArmFrame104008 SDeleteBGImageResource: invalid param!"},
        {0x104010, {9, 1}, EDeviceWorkStatus_BkgImage,
         "CHostToArmFrame104010 load backgroup image resource groupIdx:9, id:1, citedId:0",
         "CHostToArmFrame104010: BackgroundImage is busy!"},
        {0x101a00, {0, 1}, EDeviceWorkStatus_CanvasSwitch,
         "CHostToArmFrame101a00:SwitchOGCanvas groupIdx=0, switchEffect=1", nullptr},
        {0x006311, show, EDeviceWorkStatus_PresetLoad, "CHostToArmFrame006311:1962 bOneShowSwitch:0 showType:0",
         "CHostToArmFrame006311: a preset scene load is running"},
        {0x005100, {0x01, 0}, EDeviceWorkStatus_FactoryReset,
         "CHostToArmFrame005100: bSaveIp=1, bSaveLayout=0, bSaveEdid=0, bSaveUserInfo=0, bSaveImageLib=0",
         "The device is undergoing reset factory operations"},
        {0x002002, backUpName, -1, "CHostToArmFrame002002 fileNum:0 RemainSize:0",
         "The data backup capacity has reached its maximum value"},
        {0x002004, {1, 0, 0, 0, 7}, -1, "CHostToArmFrame002004 backUpType:1 backUpFileId:7",
         "CHostToArmFrame002004: a backup job is unfinished, restore dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const std::vector<std::string> lines = logOf(c.number, c.payload, c.busy);
        const size_t action = lineWith(lines, c.action);
        EXPECT_NE(action, kNoLine);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(c.action) != std::string::npos; }),
                  1)
            << "one action line";
        if (c.refusal != nullptr) {
            const size_t refusal = lineWith(lines, c.refusal);
            EXPECT_NE(refusal, kNoLine);
            EXPECT_GT(refusal, action);
        }
        EXPECT_TRUE(context.jobs.empty()) << "refused: nothing posted";
    }
}

// Some commands log their line before the frame dump, others after it.
TEST_F(CommandActionLog, TheActionLineAndTheFrameDumpComeInTheCommandsOrder) {
    struct Case {
        uint32_t number;
        std::vector<uint8_t> payload;
        const char* action;
        bool dumpFirst;
    };
    const Case cases[] = {
        {0x001c01, {2, 0, 0}, "CHostToArmFrame001c01:SFileImportNotice, filetype:2", false},
        {0x101a00, {9, 1}, "CHostToArmFrame101a00:SwitchOGCanvas groupIdx=9, switchEffect=1", false},
        {0x101700, {9, 1}, "CHostToArmFrame101700:SetOGBatch groupIdx=9, batchStart=1", false},
        {0x100300, {9, 1}, "CHostToArmFrame100300:SModifyPresetSceneName groupIdx=9, name=", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const std::vector<std::string> lines = logOf(c.number, c.payload);
        const size_t action = lineWith(lines, c.action);
        const size_t dump = lineWith(lines, " 0x00: ");
        EXPECT_NE(dump, kNoLine);
        if (action == kNoLine) {
            ADD_FAILURE() << "no action line";
        } else if (c.dumpFirst) {
            EXPECT_LT(dump, action);
        } else {
            EXPECT_EQ(dump, action + 1);
        }
    }
}

TEST_F(CommandActionLog, MultiLineActionLogsReadAsWritten) {
    std::vector<uint8_t> members(342, 0);
    members[0] = 1;  // one entry: group 3, members 0x00 to 0x1f
    members[2] = 3;
    for (uint8_t i = 0; i < 32; ++i) members[4 + i] = i;
    const std::string colours =
        "fontSize=50,\t\tfontColor.bitWidth = 8, fontColor.flag.member.originalGray = 1, fontColor.r = 255, "
        "fontColor.g = 0, fontColor.b = 0,\t\tbackColor.bitWidth = 0, backColor.flag.member.originalGray = 0,";
    struct Case {
        uint32_t number;
        std::vector<uint8_t> payload;
        std::vector<std::string> lines;  // from the first one on
    };
    const Case cases[] = {
        // The text check writes "width" twice; the second value is the height.
        {0x103001,
         textItem(9),
         {"CHostToArmFrame103001 SSetOGSubtitleTextParam: groupIdx=9,id=0,fontEffect=0,faceName=Sans",
          "CHostToArmFrame103001 SSetOGSubtitleTextParam: " + colours +
              " backColor.flag.member.transparent = 1, backColor.r = 0, backColor.g = 0, backColor.b = 0,",
          "CHostToArmFrame103001 SSetOGSubtitleTextParam: customPictureSize.width = 640, customPictureSize.width = "
          "360, spacing = 0, content = Hello",
          "CHostToArmFrame103001 SSetOGOsdTextParam: invalid param!"}},
        {0x10300c,
         textItem(9),
         {"CHostToArmFrame10300c SSetOGSubtitle: groupIdx=9, id=0, enable=1, bold=0, italic=0, underline=0, opacity=0",
          "CHostToArmFrame10300c SSetOGSubtitle: faceName=Sans",
          "CHostToArmFrame10300c SSetOGSubtitle: " + colours +
              "  backColor.flag.member.transparent = 1, backColor.r = 0, backColor.g = 0, backColor.b = "
              "0\t\tverticalTextDirection = 0, customDisplaySize = 1, align = 1, fontSizeFlag = 1,",
          "CHostToArmFrame10300c SSetOGSubtitle: customPictureSize.width = 640, customPictureSize.height = 360, "
          "spacing = 0, content = Hello",
          "CHostToArmFrame10300c SSetOGSubtitle: enableScroll = 0, scrollDirection = 0, scrollSpeed = 0, posLock=0, "
          "displayPos.x = 0, displayPos.y = 0,\t\tdisplayPos.width = 1920, displayPos.height = 200, name = Title",
          "CHostToArmFrame10300c SSetOGSubtitle: invalid param!"}},
        {0x005900,
         members,
         {"groupIdx=3", " 0x00:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
          " 0x01:  10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        const std::vector<std::string> lines = logOf(c.number, c.payload);
        const auto first = std::find(lines.begin(), lines.end(), c.lines.front());
        if (first == lines.end()) {
            ADD_FAILURE() << "no first line";
            continue;
        }
        const auto n = static_cast<long>(std::min<size_t>(c.lines.size(), static_cast<size_t>(lines.end() - first)));
        EXPECT_EQ(std::vector<std::string>(first, first + n), c.lines);
    }
}
