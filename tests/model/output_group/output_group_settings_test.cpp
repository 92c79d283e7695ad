// Colour, picture, screen status and timing of an output group, its output
// port entries and batch fields.

#include <gtest/gtest.h>

#include <cstring>

#include "model/group_TestSupport.h"
#include "support/FpgaBlockIds.h"

using testsupport::blocksOf;

using grouptest::LogCapture;

namespace {

class GroupSettings : public grouptest::OwnModelTest {};

}  // namespace

TEST_F(GroupSettings, BrightnessAndImageQualityModes) {
    COutputGroup g(0, 1, 0, &own.state);
    // Setters here report whether the stored value changed, and 10000 is the default brightness.
    EXPECT_FALSE(g.colour().setBright(10000));
    EXPECT_TRUE(g.colour().setBright(9000));
    EXPECT_EQ(g.colour().getBright() & 0xFFFF, 9000u);

    // Mode 5 lies beyond presets 0 to 4, and mode 0 is already active, so neither call changes
    // anything.
    EXPECT_FALSE(g.colour().setImageQualityMode(5));
    EXPECT_FALSE(g.colour().setImageQualityMode(0));
    // Switching saves the live values into preset 0 and then loads preset 4, so brightness goes
    // from 9000 to 7000. Going back to mode 0 loads the saved 9000 again.
    EXPECT_TRUE(g.colour().switchImageQualityMode(4));
    EXPECT_EQ(g.colour().getBright() & 0xFFFF, 7000u);
    EXPECT_EQ(int(g.colour().getColorTemperature().temperature), 6500);
    EXPECT_EQ(int(g.colour().getPictureAdjust().hue), -3072);
    EXPECT_EQ(int(g.colour().getImageQualityModes().presets[0].bright), 9000);  // saved on leaving mode 0
    EXPECT_TRUE(g.colour().switchImageQualityMode(0));
    EXPECT_EQ(g.colour().getBright() & 0xFFFF, 9000u);
    EXPECT_EQ(int(g.colour().getPictureAdjust().hue), 0);
    EXPECT_FALSE(g.colour().switchImageQualityMode(0));

    // Mode 2 is not the active one, so its reset reports false and leaves the live brightness at
    // 9000.
    EXPECT_FALSE(g.colour().resetImageQualityMode(2));
    EXPECT_EQ(g.colour().getBright() & 0xFFFF, 9000u);
    // Enable is bit 0 and better gray is bit 1, so the flags go from 2 to 3 here and the reset
    // brings them back to 2.
    g.colour().setColorTemperatureEnable(1);
    EXPECT_TRUE(g.colour().resetImageQualityMode(0));
    EXPECT_EQ(g.colour().getBright() & 0xFFFF, 10000u);
    EXPECT_EQ(int(g.colour().getColorTemperature().flags), 2);  // enable cleared, better gray kept

    SOGImageQualityPreset values;
    values.bright = 1234;
    EXPECT_TRUE(g.colour().setImageQualityModePreset(3, values, true));
    EXPECT_EQ(int(g.colour().getImageQualityModes().presets[3].bright), 1234);
    // With false the values travel the other way: the argument is filled from the live settings,
    // where brightness has been 10000 since the reset.
    EXPECT_TRUE(g.colour().setImageQualityModePreset(3, values, false));  // from the current values
    EXPECT_EQ(int(values.bright), 10000);
}

TEST_F(GroupSettings, ColourFlagsAndRecords) {
    COutputGroup g(0, 1, 0, &own.state);
    EXPECT_TRUE(g.colour().setColorTemperatureEnable(1));
    EXPECT_FALSE(g.colour().setColorTemperatureEnable(1));
    EXPECT_FALSE(g.colour().setBetterGray(1));
    // Better gray is on by default, so clearing it takes the flags from 3 to 1 and leaves enable
    // alone.
    EXPECT_TRUE(g.colour().setBetterGray(0));
    EXPECT_EQ(int(g.colour().getColorTemperature().flags), 1);

    SOGScreenLxy lxy = g.colour().getPreciseColor().afterCaliCustom;
    EXPECT_FALSE(g.colour().setAfterCaliScreenCustomLxy(lxy));
    lxy.values[0] = 1.0f;
    EXPECT_TRUE(g.colour().setAfterCaliScreenCustomLxy(lxy));

    SOGTrimming trim = g.colour().getScreenStatus().trimming;
    trim.reserved[0] = 9;  // the reserved bytes are not compared
    EXPECT_FALSE(g.colour().setTrimming(trim));
    trim.width = 10;
    EXPECT_TRUE(g.colour().setTrimming(trim));
    SOGCameraCorrect camera;
    camera.bytes[1] = 5;
    // A difference in byte 1 alone does not count as a change, whereas one in byte 3 does.
    EXPECT_FALSE(g.colour().setCameraCorrect(camera));
    camera.bytes[3] = 5;
    EXPECT_TRUE(g.colour().setCameraCorrect(camera));

    EXPECT_TRUE(g.colour().setTestModeRGB(1, 2, 3));
    EXPECT_FALSE(g.colour().setTestModeRGB(1, 2, 3));
    EXPECT_TRUE(g.colour().setSenderTestMode(1, 1));
    EXPECT_TRUE(g.colour().isMeasuringColorSpace());
    EXPECT_TRUE(g.colour().setAutoBright(1, 100));
    EXPECT_EQ(g.colour().getAutoBright(), 1u | (100u << 8));

    const uint8_t coeff[40] = {1, 2, 3};
    g.colour().setGamutConversionCoeff(coeff, sizeof(coeff));
    uint8_t out[40] = {};
    // The filler shows which bytes the getter writes. Only 36 coefficient bytes are kept, so byte
    // 36 stays 0xEE although 40 were offered and asked for.
    std::memset(out, 0xEE, sizeof(out));
    g.colour().getGamutConversionCoeff(out, sizeof(out));
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[36], 0xEE);
    // Null buffers must be ignored in both directions; there is no result to check, only that the
    // case runs on.
    g.colour().setGamutConversionCoeff(nullptr, 36);
    g.colour().getGamutConversionCoeff(nullptr, 36);

    // A new group already has time 1000 and status 1, so these two calls return true without any
    // difference in value.
    EXPECT_TRUE(g.colour().setFadeInOutTime(1000));  // fades always report a change
    EXPECT_TRUE(g.colour().setFadeInOutStatus(1));
    EXPECT_TRUE(g.colour().set3DOutputOrder(0, 5));
    EXPECT_FALSE(g.colour().set3DOutputOrder(0, 5));
}

TEST_F(GroupSettings, RightEyeInputs) {
    LogCapture log;
    COutputGroup g(0, 1, 0, &own.state);
    EXPECT_FALSE(g.colour().set3DRightEyeInput({}));
    const std::vector<SOG3DRightEyeInput> two{{4, 0x11, 3, 0x11, 1, 2, {}}, {5, 0x11, 4, 0x11, 0, 0, {}}};
    EXPECT_TRUE(g.colour().set3DRightEyeInput(two));
    // The same list is accepted again without a comparison, so the log line appears twice. It
    // gives the number of entries but the details of the first one only, with 0x11 printed as 17.
    EXPECT_TRUE(g.colour().set3DRightEyeInput(two));
    EXPECT_EQ(log.count("COutputGroup::set3DRightEyeInput rightEyeInput.input.size() = 2,slot = 4,boardType = "
                        "17,boardIdx = 3,videoType = 17,videoIdx = 1,clipId = 2"),
              2u);
    std::vector<SOG3DRightEyeInput> stored;
    g.colour().get3DInfo(&stored);
    // Two and not four: each call replaces the list instead of adding to it.
    EXPECT_EQ(stored.size(), 2u);
}

TEST_F(GroupSettings, OutputPortEntries) {
    // The id counter is reset first because the ids expected below are exact.
    own.state.outputGroupIds().reset();
    COutputGroup g(0, 1, 0, &own.state);
    SOGOutputPortInfo e;
    e.videoIdx = 4;
    EXPECT_TRUE(g.ports().addOutputPortInfo(e, false));
    e.videoIdx = 5;
    g.ports().addOutputPortInfo(e, false);
    e.id = 42;
    // With true the entry keeps its own id 42 and takes none from the counter. With false the id
    // in the entry is ignored, so the last one gets 6657, right after 6656.
    g.ports().addOutputPortInfo(e, true);
    g.ports().addOutputPortInfo(e, false);
    const auto ports = g.ports().getOutputPorts();
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(int(ports[0].id), 6655);
    EXPECT_EQ(int(ports[1].id), 6656);
    EXPECT_EQ(int(ports[2].id), 42);
    EXPECT_EQ(int(ports[3].id), 6657);

    SOGOutputPortInfo out;
    // The video index sits at bit 40 of the key. Three entries have index 5, and the first of them
    // in list order, 6656, is returned.
    EXPECT_TRUE(g.ports().getOutputPortInfo(uint64_t(5) << 40, out));
    EXPECT_EQ(int(out.id), 6656);
    EXPECT_FALSE(g.ports().getOutputPortInfo(uint64_t(9) << 40, out));
    e.x = 100;
    EXPECT_TRUE(g.ports().setOutputPortInfo(42, e));
    EXPECT_FALSE(g.ports().setOutputPortInfo(42, e));
    EXPECT_TRUE(g.ports().removeOutputPortInfo(42));
    EXPECT_FALSE(g.ports().getOutputPortInfoById(42, out));

    const SOGOutputPortJoint joint = g.ports().getOutputPortJoint();
    EXPECT_FALSE(g.ports().setOutputPortJoint(joint));
    EXPECT_EQ(g.ports().getOutputPortCount(), 0u);  // emptied all the same
}

TEST_F(GroupSettings, VsyncAndFrequencyMultiplication) {
    LogCapture log;
    COutputGroup g(0, 1, 0, &own.state);
    // The first argument is the unit: 0 for whole hertz, 1 for hundredths and 2 for thousandths.
    // So 5994 means 59.94 Hz, and 60 Hz reads as 60, 6000 or 60000.
    EXPECT_TRUE(g.ports().setFrameInterval(1, 5994));
    EXPECT_EQ(g.ports().getFrameInterval(1), 5994);
    EXPECT_TRUE(g.ports().setFrameInterval(1, 6000));
    EXPECT_FLOAT_EQ(g.ports().getVsyncInfo().customFreq, 60.0f);
    EXPECT_EQ(g.ports().getFrameInterval(2), 60000);
    EXPECT_EQ(g.ports().getFrameInterval(0), 60);
    EXPECT_FALSE(g.ports().setFrameInterval(0, 60.0));

    EXPECT_FALSE(g.boards().calCurrentVsync());  // custom 60.0 as stored
    // A difference of 0.005 Hz is taken as the same frequency, while 0.06 Hz in the next call is a
    // change.
    EXPECT_FALSE(g.ports().setCurrentVsync(g.ports().getVsyncInfo().current, 60.005f));
    EXPECT_TRUE(g.ports().setCurrentVsync(g.ports().getVsyncInfo().current, 59.94f));
    // The current value was moved to 59.94 while the custom one is still 60, so recalculating
    // finds a difference, stores it and logs once.
    EXPECT_TRUE(g.boards().calCurrentVsync());
    EXPECT_EQ(log.count("calCurrentVsync: change current vsync!"), 1u);
    EXPECT_TRUE(g.ports().setVsyncMode(0));  // the source video is absent: 0 Hz
    EXPECT_TRUE(g.boards().calCurrentVsync());
    EXPECT_FLOAT_EQ(g.ports().getCurrentVsyncFreq(), 0.0f);
    EXPECT_TRUE(g.ports().setCurrentVsyncFreq(1, 5000));
    // 50005 thousandths are 50.005 Hz, within the tolerance of the 50.00 Hz just set in
    // hundredths.
    EXPECT_FALSE(g.ports().setCurrentVsyncFreq(2, 50005));
    EXPECT_TRUE(g.ports().setOutputVsyncFreq(0, 30));

    // Frames run from 0 to 9, so index 10 is refused by all three setters.
    EXPECT_FALSE(g.ports().setFreqMultRGB(10, 1, 2, 3));
    EXPECT_FALSE(g.ports().setFreqMultContent(10, 1));
    EXPECT_FALSE(g.ports().setFreqMultCoordinate(10, 1, 2));
    EXPECT_TRUE(g.ports().setFreqMultRGB(9, 1, 2, 3));
    EXPECT_FALSE(g.ports().setFreqMultRGB(9, 1, 2, 3));
    EXPECT_TRUE(g.ports().setFreqMultCoordinate(0, -5, 7));
    const SOGFreqMultInfo fm = g.ports().getFreqMultInfo();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&fm);
    // Colours start at byte 16 with 6 bytes a frame, so blue of frame 9 is at 16 + 54 + 4 = 74.
    // The coordinates follow at 76 with x before y, which puts y of frame 0 at 80.
    EXPECT_EQ(bytes[16 + 9 * 6 + 4], 3);  // blue of frame 9
    int32_t y = 0;
    std::memcpy(&y, bytes + 76 + 4, sizeof(y));
    EXPECT_EQ(y, 7);
}

TEST_F(GroupSettings, InputSignalBackupAndBatchFields) {
    COutputGroup g(0, 1, 0, &own.state);
    const std::vector<SOGInputSignal> signals{{5, 0x11, 0, 0x11, 1}, {3, 0x11, 0, 0x11, 0}, {5, 0x11, 0, 0x11, 1}};
    EXPECT_TRUE(g.ports().setInputSignalBackup(1, signals));
    // The signals are kept as an ordered set: the repeated slot 5 entry collapses, slot 3 sorts
    // first, and the same list again is no change.
    EXPECT_FALSE(g.ports().setInputSignalBackup(1, signals));
    std::set<SOGInputSignal> stored;
    EXPECT_EQ(g.ports().getInputSignalBackup(&stored), 1);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(int(stored.begin()->slot), 3);
    // Any state other than zero is stored as 1, as 7 followed by 1 shows. It is reported from bit
    // 8, above the enable value: 1 + 256 = 257.
    EXPECT_TRUE(g.ports().setInputSignalBackupState(7));
    EXPECT_FALSE(g.ports().setInputSignalBackupState(1));
    EXPECT_EQ(g.ports().getInputSignalBackup(), 1 | (1 << 8));

    g.setBatchMode(1);
    EXPECT_FALSE(g.isWriteImmediately());
    // Batch mode does not hold back the record itself: the values are stored at once, so repeating
    // them reports no change.
    EXPECT_TRUE(g.ports().setZeroDelayStatus(1, 2, 3));
    EXPECT_FALSE(g.ports().setZeroDelayStatus(1, 2, 3));
}
