// The running service installs the command context: a command's effect
// reaches the save thread and the upload thread through it, and no
// operation of the context is left unwired.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(uint16_t mainType, Bytes payload, bool withChecksum = true) {
    testsupport::HostFrameSpec spec;
    spec.mainType = mainType;
    spec.withChecksum = withChecksum;
    return testsupport::buildHostFrame(spec, payload);
}

bool holds(const Bytes& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

using testsupport::occurrences;

}  // namespace

TEST(CommandContextService, ANameChangeReachesTheSaveAndUploadThreads) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready", 60000)) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));
    // Active uploads, of this host's own changes too (0x0082 goes without a checksum).
    ASSERT_TRUE(host.send(frame(0x0082, {1, 0, 0, 0, 0x03}, false)));
    ASSERT_TRUE(service.waitForLog("SOpInternalCommunicationObject object=1 ,activeUploadData = 1"));

    const std::string name = "ContextRoute";
    Bytes field(64, 0);
    std::copy(name.begin(), name.end(), field.begin());
    const size_t savesBefore = occurrences(service.logText(), "save basic param");
    ASSERT_TRUE(host.send(frame(0x0011, field)));
    ASSERT_TRUE(service.waitForLog("SSetDeviceName name=" + name));

    // The upload thread pushes the basic-info block holding the new name.
    bool uploaded = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!uploaded && std::chrono::steady_clock::now() < deadline) {
        const Bytes bytes = host.readOnce(1000);
        uploaded = holds(bytes, name);
    }
    EXPECT_TRUE(uploaded) << "no upload carried the new name";
    // The save thread wrote the basic parameters once more.
    EXPECT_TRUE(service.waitForLogCount("save basic param", savesBefore + 1)) << service.logText();
    host.close();
    EXPECT_EQ(service.stop(), 0);
    // No operation of the context reached its unwired default, not even one
    // whose owner is still to come.
    ASSERT_TRUE(service.wroteUnwiredCallReport());
    for (const auto& [operation, calls] : service.unwiredCalls())
        EXPECT_NE(operation.rfind("commands ", 0), 0u) << operation << " was called " << calls << " times unwired";
}
