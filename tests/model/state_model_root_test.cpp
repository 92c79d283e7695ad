/*
 * Checks that the process has one device tree, shared with its run-time state, and follows an HDMI
 * status from a file into that state. The file is read into health readings, the monitoring record
 * takes them in and returns effects, and carrying these out raises the upload. The tree and state
 * outlive a single test, so no starting value may be assumed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/system/HealthReadings.h"
#include "model/DeviceModel.h"
#include "app/ProcessModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "support/TempDataRoot.h"
#include "support/FakeModelServices.h"

namespace {

TEST(StateModelRoot, OneTreeWithItsRunTimeState) {
    CDeviceSimulator* tree = getDeviceSimulator();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(getDeviceSimulator(), tree);
    ASSERT_NE(g_deviceSimulatorHelper, nullptr);
    EXPECT_EQ(g_deviceSimulatorHelper->getDeviceSimulator(), tree);
}

TEST(StateModelRoot, HdmiStateReachesThePreviewBoardPorts) {
    testsupport::TempDataRoot root;
    CDeviceSimulator* tree = getDeviceSimulator();
    CPreviewBoardSimulator* preview = tree->getPreviewBoard(true);
    ASSERT_NE(preview, nullptr);
    ASSERT_FALSE(preview->getOutputPorts().empty());

    std::vector<uint16_t> uploads;
    testsupport::FakeModelServices services;
    services.onUpload = [&](const std::vector<uint16_t>& codes) {
        uploads.insert(uploads.end(), codes.begin(), codes.end());
    };
    CDeviceMonitoringInfo& monitoring = g_deviceSimulatorHelper->getDeviceMonitoringInfo();
    // Whatever an earlier test left, one of the two states is a change.
    CHealthReadings readings;
    // If the state before was disconnected, both writes are changes; if it was connected, only the
    // second is. So code 156 is expected at least once, and the record is checked as the last
    // write, disconnected, leaves it.
    for (const char* status : {"connected\n", "disconnected\n"}) {
        root.writeFile("/sys/class/drm/card0-HDMI-A-1/status", status);
        carryOutModelEffects(monitoring.detectDeviceInterfaceState(readings.readNow().hdmi));
    }
    EXPECT_GE(std::count(uploads.begin(), uploads.end(), uint16_t{156}), 1);
    EXPECT_EQ(monitoring.getInterfaces()[0].bytes[0], 0xB0);
    EXPECT_EQ(monitoring.getInterfaces()[0].bytes[2], 0);
}

}  // namespace
