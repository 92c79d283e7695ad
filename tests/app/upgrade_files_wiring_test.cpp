// The upgrade-file requests of the host commands reach the application's
// upgrade files; the chip upgrade start still waits for its owner.

#include <gtest/gtest.h>

#include "commands/base/CommandContext.h"
#include "platform/Platform.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

namespace upgradewiringtest {

SUpgradeFileRequest upgradeRequest(SUpgradeFileRequest::EOp op) {
    SUpgradeFileRequest r;
    r.op = op;
    return r;
}

TEST(UpgradeFilesWiring, CopyAndImageHandOffAreServedStartIsNot) {
    testsupport::TempDataRoot root;
    testsupport::LogCapture log;
    // No disk listed: the copy is refused by its index check.
    commandContext().upgradeFiles(upgradeRequest(SUpgradeFileRequest::EOp::CopyFromUDisk));
    EXPECT_TRUE(log.contains("select error item!"));

    root.writeFile("/data/local/frontBoardImageUpgrade/RkImg.zip", "img");
    commandContext().upgradeFiles(upgradeRequest(SUpgradeFileRequest::EOp::UpgradeRkImg));
    EXPECT_EQ(platform::recordedShellCommands().size(), 2u);

    const uint64_t before = unwiredCommandContext().calls("upgradeFiles");
    commandContext().upgradeFiles(upgradeRequest(SUpgradeFileRequest::EOp::StartUpgrade));
    EXPECT_EQ(unwiredCommandContext().calls("upgradeFiles"), before + 1);
}

}  // namespace upgradewiringtest
