/*
 * Checks how the fan speed reaches the pwm files and how the preview frame names its source. The
 * fan case writes through a temporary data root, so the /sys paths land there and can be read
 * back. The preview case builds a chassis on the case's own model, sets what the preview port
 * shows and decodes the frame built from the board tree and the output groups. That frame needs at
 * least one group, so the empty result is checked before a group is added.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "color_TestSupport.h"
#include "fpga/PreviewFanFrames.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/group_TestSupport.h"
#include "support/TempDataRoot.h"
#include "model/DeviceModel.h"

namespace {

namespace {

class FanDuty : public grouptest::OwnModelTest {};
class PreviewInfo : public grouptest::OwnModelTest {};

}  // namespace

TEST_F(FanDuty, WrittenToPresentFilesOnly) {
    testsupport::TempDataRoot root;
    const std::string present[] = {"/sys/class/hwmon/hwmon11/pwm1", "/sys/class/hwmon/hwmon13/pwm1"};
    for (const auto& f : present) root.writeFile(f, "");
    CBasicData& param = model().getDeviceParam();
    const uint8_t before = param.getFanSpeed();

    // The speed is a percentage scaled to 0..255 and cut to a whole number: 50 gives 127.5 and is
    // written as 127. If the old text were not truncated, 51 written over 255 would read 515.
    struct Case {
        uint8_t speed;
        const char* text;
    } cases[] = {{100, "255"}, {20, "51"}, {50, "127"}};  // shorter text after longer
    for (const auto& c : cases) {
        param.setFanSpeed(c.speed);
        setFanPwm(model().getDeviceParam());
        for (const auto& f : present) EXPECT_EQ(root.readFile(f), c.text) << int(c.speed);
    }
    // Absent fans get no file.
    struct stat st;
    EXPECT_NE(::stat(root.at("/sys/class/hwmon/hwmon12/pwm1").c_str(), &st), 0);
    EXPECT_NE(::stat(root.at("/sys/class/hwmon/hwmon14/pwm1").c_str(), &st), 0);
    param.setFanSpeed(before);
}

TEST_F(PreviewInfo, SourceOfThePreviewOutput) {
    grouptest::Chassis chassis{own.tree};
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    EXPECT_TRUE(buildPreviewInfo_ex(model().boardTree(), model().getOutputGroups()).empty());  // no group
    CPreviewBoardSimulator* preview = chassis.tree()->getPreviewBoard(true);
    ASSERT_NE(preview, nullptr);
    CVideoOutputPortSimulator* port = preview->findOutputPort(0);
    ASSERT_NE(port, nullptr);
    CInputBoardSimulator* board = chassis.addInputBoard(4, {0, 1, 2});
    ASSERT_NE(board, nullptr);
    COutputGroup* g = model().newOutputGroup(1, 1);
    ASSERT_NE(g, nullptr);

    // An empty result becomes an empty byte string, so the size checks fail cleanly instead of
    // front() being called on an empty list.
    auto frameOf = [this] {
        const auto frames = colortest::fpgaFrames(buildPreviewInfo_ex(model().boardTree(), model().getOutputGroups()));
        return frames.empty() ? colortest::Bytes{} : frames.front();
    };
    SVideoOutputDisplayInfo info;
    info.displayMode = 1;
    info.slot = 4;
    info.boardType = 0x11;
    info.videoIdx = 2;
    port->setDisplayInfo(info);
    colortest::Bytes f = frameOf();
    ASSERT_EQ(f.size(), 43u);
    // Slot 4 in the display info is sent as that board's FPGA slot, low byte first, and byte 27
    // carries the video index.
    EXPECT_EQ(f[22] | f[23] << 8, board->getFpgaSlot());
    EXPECT_EQ(f[27], 2);
    EXPECT_EQ(f[4], 0);

    // Display mode 0: the main board, code 6.
    info.displayMode = 0;
    port->setDisplayInfo(info);
    f = frameOf();
    ASSERT_EQ(f.size(), 43u);
    EXPECT_EQ(colortest::Bytes(f.begin() + 22, f.begin() + 28), (colortest::Bytes{0xF0, 0x00, 0, 0, 0, 6}));
    // A valid double canvas in a canvas mode other than 0: code 6 whatever is shown.
    info.displayMode = 1;
    port->setDisplayInfo(info);
    // Display mode 1 alone gave index 2 in byte 27 above, so the 6 here comes from the double
    // canvas.
    g->ports().setDoubleCanvasValid(1);
    g->ports().setDoubleCanvasMode(1);
    EXPECT_EQ(frameOf()[27], 6);
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

}  // namespace
