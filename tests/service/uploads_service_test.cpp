// The running service: a TCP host registers for active uploads with 0x0082.
// The simulated device does not reach readiness here, so the frames that
// follow it are tested in-process (tests/protocol/upload_*).

#include <gtest/gtest.h>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

TEST(UploadsService, AHostRegistersForUploadsWithoutChecksumAndGetsNothingBeforeReady) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    const int port = service.numberAfter("createTcpServer with port: ");
    ASSERT_GT(port, 0);
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));

    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0082;
    spec.withChecksum = false;
    ASSERT_TRUE(host.send(testsupport::buildHostFrame(spec, {15, 0, 0, 0, 0x03})));
    EXPECT_TRUE(service.waitForLog(
        "CHostToArmFrame008200::SOpInternalCommunicationObject object=15 ,activeUploadData = 1, "
        "bUploadDataFromCurrentObject=1"));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame008200: start update imageLib!"));
    // Not ready: the registration is answered with nothing and no upload follows.
    EXPECT_TRUE(host.read(1, 300).empty());
    host.close();
    EXPECT_EQ(service.stop(), 0);
}
