/*
 * Checks that the fan duty goes as text into those pwm files that already exist, and that no
 * preview frame is built while there are no output groups. Both tests work on the model behind
 * grouptest::helper().
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fpga/PreviewFanFrames.h"
#include "model/group_TestSupport.h"
#include "support/TempDataRoot.h"

namespace {

TEST(FanDuty, WrittenToPresentFilesOnly) {
    testsupport::TempDataRoot root;
    const std::string present[] = {"/sys/class/hwmon/hwmon11/pwm1", "/sys/class/hwmon/hwmon13/pwm1"};
    for (const auto& f : present) root.writeFile(f, "");
    CBasicData& param = grouptest::helper().getDeviceParam();
    const uint8_t before = param.getFanSpeed();

    struct Case {
        uint8_t speed;
        // The text is speed * 255 / 100 with the fraction dropped: 50 gives 127.5, written as 127.
        const char* text;
    } cases[] = {{100, "255"}, {20, "51"}, {50, "127"}};  // shorter text after longer
    for (const auto& c : cases) {
        param.setFanSpeed(c.speed);
        setFanPwm();
        for (const auto& f : present) EXPECT_EQ(root.readFile(f), c.text) << int(c.speed);
    }
    // Absent fans get no file.
    struct stat st;
    EXPECT_NE(::stat(root.at("/sys/class/hwmon/hwmon12/pwm1").c_str(), &st), 0);
    EXPECT_NE(::stat(root.at("/sys/class/hwmon/hwmon14/pwm1").c_str(), &st), 0);
    // The parameters belong to the helper, not to this test, so the old speed is put back.
    param.setFanSpeed(before);
}

TEST(PreviewInfo, NoGroupsNoFrame) {
    grouptest::helper().clearOutputGroups();
    EXPECT_TRUE(setPreviewInfo_ex().empty());
}

}  // namespace
