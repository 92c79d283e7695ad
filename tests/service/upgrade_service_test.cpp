// The host's chip upgrade start reaches the running service's upgrade
// scheduler: with nothing to upgrade it ends at once and frees the device for
// the next start.

#include <gtest/gtest.h>

#include <string>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

using testsupport::occurrences;

TEST(UpgradeService, HostStartWithNothingToUpgradeEndsAndFreesTheDevice) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));

    // One chip (slot 0x11, board 0x11, chip type 1, index 0); no package in the device.
    const std::vector<uint8_t> payload = {0, 1, 0, 0x11, 0x00, 0x11, 0, 1, 0};
    const std::string none = "all selectedBoards can't be upgraded!!!";
    for (size_t start = 1; start <= 2; ++start) {
        ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x00A1, 0x02, payload, 0)));
        ASSERT_TRUE(service.waitForLogCount(none, start)) << service.logText();
    }
    const std::string log = service.logText();
    EXPECT_EQ(occurrences(log, "!!!canNotBeUpgradedChipInfo: boardSlot17, boardType17, chipType1, chipIndex0"), 2u);
    EXPECT_EQ(occurrences(log, "some chips is upgrading!!!"), 0u);
    host.close();
    // The clean stop also checks that the start reached no unwired default.
    EXPECT_EQ(service.stop(), 0);
}
