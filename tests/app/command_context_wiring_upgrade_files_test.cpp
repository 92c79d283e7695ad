// The upgrade-file requests of the host commands reach the application's
// upgrade files, and the chip upgrade start its upgrade scheduler.

#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "commands/base/CommandContext.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "platform/Platform.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

namespace upgradewiringtest {

SUpgradeFileRequest upgradeRequest(SUpgradeFileRequest::EOp op) {
    SUpgradeFileRequest r;
    r.op = op;
    return r;
}

TEST(UpgradeFilesWiring, CopyImageHandOffAndStartAreServed) {
    testsupport::TempDataRoot root;
    testsupport::LogCapture log;
    // No disk listed: the copy is refused by its index check.
    getAppContext()->commandContext().upgradeFiles(upgradeRequest(SUpgradeFileRequest::EOp::CopyFromUDisk));
    EXPECT_TRUE(log.contains("select error item!"));

    root.writeFile("/data/local/frontBoardImageUpgrade/RkImg.zip", "img");
    getAppContext()->commandContext().upgradeFiles(upgradeRequest(SUpgradeFileRequest::EOp::UpgradeRkImg));
    EXPECT_EQ(platform::recordedShellCommands().size(), 2u);

    // No package and no chips: the start ends at once and frees kind 2.
    const uint64_t before = unwiredCommandContext().calls("upgradeFiles");
    getAppContext()->commandContext().upgradeFiles(upgradeRequest(SUpgradeFileRequest::EOp::StartUpgrade));
    EXPECT_EQ(unwiredCommandContext().calls("upgradeFiles"), before);
    EXPECT_TRUE(log.contains("all selectedBoards can't be upgraded!!!"));
    EXPECT_FALSE(getAppContext()->model().getDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade));
}

}  // namespace upgradewiringtest
