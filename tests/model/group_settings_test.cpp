// Colour, picture, screen status and timing of an output group, its output
// port entries and batch fields.

#include <gtest/gtest.h>

#include <cstring>

#include "group_TestSupport.h"
#include "support/FpgaBlockIds.h"
#include "app/ProcessModel.h"

using testsupport::blocksOf;

using grouptest::LogCapture;

// One group runs through a fixed sequence, so each expectation rests on what the calls before it
// left. 9000 is saved into preset 0 when mode 4 is entered, comes back on the return to mode 0,
// and the reset then replaces it with 10000, which the last preset copy reads.
TEST(GroupSettings, BrightnessAndImageQualityModes) {
    COutputGroup g(0, 1, 0, getDeviceSimulatorHelper());
    EXPECT_FALSE(g.setBright(10000));
    EXPECT_TRUE(g.setBright(9000));
    // The brightness sits in the low 16 bits of the returned word, so the mask keeps the bits
    // above it out of the comparison.
    EXPECT_EQ(g.getBright() & 0xFFFF, 9000u);

    EXPECT_FALSE(g.setImageQualityMode(5));
    EXPECT_FALSE(g.setImageQualityMode(0));
    EXPECT_TRUE(g.switchImageQualityMode(4));
    EXPECT_EQ(g.getBright() & 0xFFFF, 7000u);
    EXPECT_EQ(int(g.getColorTemperature().temperature), 6500);
    EXPECT_EQ(int(g.getPictureAdjust().hue), -3072);
    EXPECT_EQ(int(g.getImageQualityModes().presets[0].bright), 9000);  // saved on leaving mode 0
    // Going back loads preset 0 again: brightness goes from 7000 to the saved 9000 and hue from
    // -3072 to 0. Asking for mode 0 once more finds it already active and returns false.
    EXPECT_TRUE(g.switchImageQualityMode(0));
    EXPECT_EQ(g.getBright() & 0xFFFF, 9000u);
    EXPECT_EQ(int(g.getPictureAdjust().hue), 0);
    EXPECT_FALSE(g.switchImageQualityMode(0));

    // Mode 2 is not the active one, so the reset is refused and the brightness stays at 9000.
    EXPECT_FALSE(g.resetImageQualityMode(2));
    EXPECT_EQ(g.getBright() & 0xFFFF, 9000u);
    g.setColorTemperatureEnable(1);
    EXPECT_TRUE(g.resetImageQualityMode(0));
    EXPECT_EQ(g.getBright() & 0xFFFF, 10000u);
    EXPECT_EQ(int(g.getColorTemperature().flags), 2);  // enable cleared, better gray kept

    SOGImageQualityPreset values;
    values.bright = 1234;
    EXPECT_TRUE(g.setImageQualityModePreset(3, values, true));
    EXPECT_EQ(int(g.getImageQualityModes().presets[3].bright), 1234);
    // With the last argument false the flow is reversed: the preset takes the group's current
    // values and the caller's struct is overwritten with them, so the 1234 in it becomes 10000.
    EXPECT_TRUE(g.setImageQualityModePreset(3, values, false));  // from the current values
    EXPECT_EQ(int(values.bright), 10000);
}

// The setters here mostly report whether the stored value changed: the first call with a new value
// gives true and the same call again gives false. The fade setters are the exception.
TEST(GroupSettings, ColourFlagsAndRecords) {
    COutputGroup g(0, 1, 0, getDeviceSimulatorHelper());
    EXPECT_TRUE(g.setColorTemperatureEnable(1));
    EXPECT_FALSE(g.setColorTemperatureEnable(1));
    // Better gray starts switched on, so setting it to 1 is no change. The enable is bit 0 and
    // better gray bit 1: the flags go from 2 to 3 with the enable, then to 1 once better gray is
    // cleared.
    EXPECT_FALSE(g.setBetterGray(1));
    EXPECT_TRUE(g.setBetterGray(0));
    EXPECT_EQ(int(g.getColorTemperature().flags), 1);

    SOGScreenLxy lxy = g.getPreciseColor().afterCaliCustom;
    EXPECT_FALSE(g.setAfterCaliScreenCustomLxy(lxy));
    lxy.values[0] = 1.0f;
    EXPECT_TRUE(g.setAfterCaliScreenCustomLxy(lxy));

    SOGTrimming trim = g.getScreenStatus().trimming;
    trim.reserved[0] = 9;  // the reserved bytes are not compared
    EXPECT_FALSE(g.setTrimming(trim));
    trim.width = 10;
    EXPECT_TRUE(g.setTrimming(trim));
    // A difference in byte 1 alone does not count as a change, while one in byte 3 does.
    SOGCameraCorrect camera;
    camera.bytes[1] = 5;
    EXPECT_FALSE(g.setCameraCorrect(camera));
    camera.bytes[3] = 5;
    EXPECT_TRUE(g.setCameraCorrect(camera));

    EXPECT_TRUE(g.setTestModeRGB(1, 2, 3));
    EXPECT_FALSE(g.setTestModeRGB(1, 2, 3));
    EXPECT_TRUE(g.setSenderTestMode(1, 1));
    EXPECT_TRUE(g.isMeasuringColorSpace());
    EXPECT_TRUE(g.setAutoBright(1, 100));
    // The mode is in the low byte and the value in the next one: 1 + 100 * 256 = 25601.
    EXPECT_EQ(g.getAutoBright(), 1u | (100u << 8));

    // The coefficient record holds 36 bytes although 40 are offered. Filling the output with 0xEE
    // first shows where the getter stops: byte 2 is copied, byte 36 keeps its filler.
    const uint8_t coeff[40] = {1, 2, 3};
    g.setGamutConversionCoeff(coeff, sizeof(coeff));
    uint8_t out[40] = {};
    std::memset(out, 0xEE, sizeof(out));
    g.getGamutConversionCoeff(out, sizeof(out));
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[36], 0xEE);
    // A null buffer must be tolerated by both calls even with the full length; getting past these
    // lines is the check.
    g.setGamutConversionCoeff(nullptr, 36);
    g.getGamutConversionCoeff(nullptr, 36);

    EXPECT_TRUE(g.setFadeInOutTime(1000));  // fades always report a change
    EXPECT_TRUE(g.setFadeInOutStatus(1));
    EXPECT_TRUE(g.set3DOutputOrder(0, 5));
    EXPECT_FALSE(g.set3DOutputOrder(0, 5));
}

TEST(GroupSettings, RightEyeInputs) {
    LogCapture log;
    COutputGroup g(0, 1, 0, getDeviceSimulatorHelper());
    EXPECT_FALSE(g.set3DRightEyeInput({}));
    const std::vector<SOG3DRightEyeInput> two{{4, 0x11, 3, 0x11, 1, 2, {}}, {5, 0x11, 4, 0x11, 0, 0, {}}};
    EXPECT_TRUE(g.set3DRightEyeInput(two));
    // Repeating the same list returns true again, so this result is not a change flag as it is for
    // other setters.
    EXPECT_TRUE(g.set3DRightEyeInput(two));
    // Each call writes one line, and the line names only the first input of the list. Types are
    // logged in decimal, so 0x11 appears as 17.
    EXPECT_EQ(log.count("COutputGroup::set3DRightEyeInput rightEyeInput.input.size() = 2,slot = 4,boardType = "
                        "17,boardIdx = 3,videoType = 17,videoIdx = 1,clipId = 2"),
              2u);
    std::vector<SOG3DRightEyeInput> stored;
    // Still two entries after two calls: the list is replaced, not appended to.
    g.get3DInfo(&stored);
    EXPECT_EQ(stored.size(), 2u);
}

TEST(GroupSettings, OutputPortEntries) {
    // The id counter is shared by the groups of the process, so without this reset the ids
    // expected below would depend on which tests ran before.
    COutputGroup::resetOutputPortIdCounter();
    COutputGroup g(0, 1, 0, getDeviceSimulatorHelper());
    SOGOutputPortInfo e;
    e.videoIdx = 4;
    EXPECT_TRUE(g.addOutputPortInfo(e, false));
    e.videoIdx = 5;
    g.addOutputPortInfo(e, false);
    // With true the entry keeps its own id 42 and the counter does not move; with false an id is
    // drawn whatever the entry carries, so the next one is 6657 and not 6658.
    e.id = 42;
    g.addOutputPortInfo(e, true);
    g.addOutputPortInfo(e, false);
    const auto ports = g.getOutputPorts();
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(int(ports[0].id), 6655);
    EXPECT_EQ(int(ports[1].id), 6656);
    EXPECT_EQ(int(ports[2].id), 42);
    EXPECT_EQ(int(ports[3].id), 6657);

    SOGOutputPortInfo out;
    // The key carries the video index from bit 40 up. Three entries have index 5, and the first in
    // list order, 6656, is the one returned.
    EXPECT_TRUE(g.getOutputPortInfo(uint64_t(5) << 40, out));
    EXPECT_EQ(int(out.id), 6656);
    EXPECT_FALSE(g.getOutputPortInfo(uint64_t(9) << 40, out));
    e.x = 100;
    EXPECT_TRUE(g.setOutputPortInfo(42, e));
    EXPECT_FALSE(g.setOutputPortInfo(42, e));
    EXPECT_TRUE(g.removeOutputPortInfo(42));
    EXPECT_FALSE(g.getOutputPortInfoById(42, out));

    // Writing back the unchanged joint returns false, yet the three entries left after 42 was
    // removed are dropped.
    const SOGOutputPortJoint joint = g.getOutputPortJoint();
    EXPECT_FALSE(g.setOutputPortJoint(joint));
    EXPECT_EQ(g.getOutputPortCount(), 0u);  // emptied all the same
}

TEST(GroupSettings, VsyncAndFrequencyMultiplication) {
    LogCapture log;
    COutputGroup g(0, 1, 0, getDeviceSimulatorHelper());
    // The first argument selects the scale: 0 is whole Hz, 1 hundredths and 2 thousandths. The
    // same 60 Hz therefore reads back as 60, 6000 or 60000.
    EXPECT_TRUE(g.setFrameInterval(1, 5994));
    EXPECT_EQ(g.getFrameInterval(1), 5994);
    EXPECT_TRUE(g.setFrameInterval(1, 6000));
    EXPECT_FLOAT_EQ(g.getVsyncInfo().customFreq, 60.0f);
    EXPECT_EQ(g.getFrameInterval(2), 60000);
    EXPECT_EQ(g.getFrameInterval(0), 60);
    EXPECT_FALSE(g.setFrameInterval(0, 60.0));

    EXPECT_FALSE(g.calCurrentVsync());  // custom 60.0 as stored
    // The comparison has a tolerance: 0.005 Hz away from 60 is no change, 0.06 Hz away is one. The
    // current rate is now 59.94 while the custom one is still 60, so the next recalculation finds
    // a change to make.
    EXPECT_FALSE(g.setCurrentVsync(g.getVsyncInfo().current, 60.005f));
    EXPECT_TRUE(g.setCurrentVsync(g.getVsyncInfo().current, 59.94f));
    EXPECT_TRUE(g.calCurrentVsync());
    EXPECT_EQ(log.count("calCurrentVsync: change current vsync!"), 1u);
    EXPECT_TRUE(g.setVsyncMode(0));  // the source video is absent: 0 Hz
    EXPECT_TRUE(g.calCurrentVsync());
    EXPECT_FLOAT_EQ(g.getCurrentVsyncFreq(), 0.0f);
    EXPECT_TRUE(g.setCurrentVsyncFreq(1, 5000));
    // 50005 thousandths is 50.005 Hz, close enough to the 50.00 Hz just set to count as unchanged.
    EXPECT_FALSE(g.setCurrentVsyncFreq(2, 50005));
    EXPECT_TRUE(g.setOutputVsyncFreq(0, 30));

    // Frame indices run from 0 to 9, so each setter refuses 10.
    EXPECT_FALSE(g.setFreqMultRGB(10, 1, 2, 3));
    EXPECT_FALSE(g.setFreqMultContent(10, 1));
    EXPECT_FALSE(g.setFreqMultCoordinate(10, 1, 2));
    EXPECT_TRUE(g.setFreqMultRGB(9, 1, 2, 3));
    EXPECT_FALSE(g.setFreqMultRGB(9, 1, 2, 3));
    EXPECT_TRUE(g.setFreqMultCoordinate(0, -5, 7));
    const SOGFreqMultInfo fm = g.getFreqMultInfo();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&fm);
    // The colour records start at byte 16 and take 6 bytes each: 16 + 9 * 6 + 4 = 74. The ten of
    // them end at 76, where the coordinates begin with a 4-byte x, which puts the first y at 80.
    // These offsets pin the layout of the struct.
    EXPECT_EQ(bytes[16 + 9 * 6 + 4], 3);  // blue of frame 9
    int32_t y = 0;
    std::memcpy(&y, bytes + 76 + 4, sizeof(y));
    EXPECT_EQ(y, 7);
}

TEST(GroupSettings, InputSignalBackupAndBatchFields) {
    COutputGroup g(0, 1, 0, getDeviceSimulatorHelper());
    const std::vector<SOGInputSignal> signals{{5, 0x11, 0, 0x11, 1}, {3, 0x11, 0, 0x11, 0}, {5, 0x11, 0, 0x11, 1}};
    EXPECT_TRUE(g.setInputSignalBackup(1, signals));
    EXPECT_FALSE(g.setInputSignalBackup(1, signals));
    // The stored signals form an ordered set: the repeated slot 5 entry collapses, leaving two,
    // and slot 3 comes first although it was given second.
    std::set<SOGInputSignal> stored;
    EXPECT_EQ(g.getInputSignalBackup(&stored), 1);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(int(stored.begin()->slot), 3);
    // Any nonzero state is kept as 1, which is why 1 after 7 changes nothing. The state is
    // returned in bit 8 above the mode: 1 + 256 = 257.
    EXPECT_TRUE(g.setInputSignalBackupState(7));
    EXPECT_FALSE(g.setInputSignalBackupState(1));
    EXPECT_EQ(g.getInputSignalBackup(), 1 | (1 << 8));

    // Batch mode turns immediate writing off, but setters still store their values at once, as the
    // refused repeat shows.
    g.setBatchMode(1);
    EXPECT_FALSE(g.isWriteImmediately());
    EXPECT_TRUE(g.setZeroDelayStatus(1, 2, 3));
    EXPECT_FALSE(g.setZeroDelayStatus(1, 2, 3));
}
