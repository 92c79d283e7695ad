#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "support/ServiceFixture.h"

using testsupport::ServiceFixture;

namespace {

// The operations whose owner is not built yet: they forward to their
// unwired default (docs/architecture.md lists the same).
const std::set<std::string> kOwnerNotBuilt = {
    "model releaseQuickFile",
    "protocol quickFileState",
    "params quickFilePath",
    "params registerQuickFile",
    "params exportImageLib",
    "params deleteImageLibBackUsage",
    "params importImageLib",
    "param-init postOsdRedraw",
    "param-init sendBackgroundImages",
    "param-init loadRcvFileInDevice",
    "param-init startUDiskWatcher",
};

}  // namespace

// Every upward path the running service takes is wired: the loop threads,
// the start-up job, the board-detection ticks and their frames to the FPGA.
// At exit the service writes every slot's unwired-call counters; each must
// be 0 but those of operations whose owner is still to be built.
TEST(ServiceWiring, StartingAndRunningCallsNoUnwiredOperation) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("devicesStartingInfo: start-up task")) << service.logText();
    // A detection tick has sent its requests to the simulated FPGA.
    for (int i = 0; i < 200 && service.root().readFile("/fpga-capture.log").empty(); ++i) usleep(50000);
    EXPECT_FALSE(service.root().readFile("/fpga-capture.log").empty());
    EXPECT_EQ(service.stop(), 0);
    ASSERT_EQ(access(service.root().at("/unwired-calls.log").c_str(), F_OK), 0) << "no counter report written";
    std::istringstream report(service.root().readFile("/unwired-calls.log"));
    std::string layer;
    std::string operation;
    uint64_t calls = 0;
    while (report >> layer >> operation >> calls) {
        const std::string name = layer + " " + operation;
        EXPECT_TRUE(kOwnerNotBuilt.count(name) != 0) << name << " was called " << calls << " times unwired";
    }
}
