/*
 * Runs the network set-up under a temporary data root and compares the shell commands and system
 * properties it leaves with strings built from the model's own device record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/DeviceModel.h"
#include "app/AppContext.h"
#include "app/AppServices.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "platform/Platform.h"
#include "support/TempDataRoot.h"
#include "util/Network.h"
#include "util/NetworkServices.h"

// The network set-up takes br0's settings from the device record, through the
// composition root's network service (the application context's, handed in).
TEST(NetworkRecord, SetUpAppliesTheDeviceRecordsNetworkBlock) {
    testsupport::TempDataRoot root;
    const SNetworkInfo record = getAppContext()->model().getDeviceParam().getNetworkInfo();
    ASSERT_NE(record.nw_ipAddr[0], 0) << "the default record has a static address";
    std::string mode;
    std::string staticInfo;
    buildNetworkProperties(record, mode, staticInfo);
    // rfind from position 0 can match only at the start, so npos means the static settings do not
    // begin with an all-zero address.
    EXPECT_EQ(staticInfo.rfind("0.0.0.0,0,", 0), std::string::npos) << staticInfo;

    // The count is compared with its earlier value, not with zero, so calls made before this point
    // do not matter.
    const uint64_t unwiredBefore = unwiredNetworkServices().calls("deviceNetworkInfo");
    ASSERT_TRUE(initNetwork(&getAppContext()->services(), 0));
    EXPECT_EQ(unwiredNetworkServices().calls("deviceNetworkInfo"), unwiredBefore);
    const std::vector<std::string> commands = platform::recordedShellCommands();
    // Searched for, not compared as a whole list, so other recorded commands and their order are
    // free to change.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "setprop persist.net.br0.staticinfo " + staticInfo),
              commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "setprop persist.net.br0.mode " + mode), commands.end());
    EXPECT_EQ(platform::getSystemProperty("persist.net.br0.staticinfo"), staticInfo);
    EXPECT_EQ(platform::getSystemProperty("persist.net.br0.mode"), mode);
}
