// The service under limits a device meets: a log folder it cannot write,
// and a file-size limit (RLIMIT_FSIZE). Neither ends the process: the
// first costs only the log file, the second fails the writes that pass it
// (EFBIG), each taken as a full disk.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "util/FileUtils.h"

namespace limitsservice {

using testsupport::heartbeatAnswered;
using testsupport::processLives;

// The device-name command (0x0011), a 64-byte field.
std::vector<uint8_t> nameFrame(const std::string& name) {
    std::vector<uint8_t> field(64, 0);
    std::copy(name.begin(), name.end(), field.begin());
    return testsupport::buildCommandFrame(0x0011, 0, field, 0);
}

}  // namespace limitsservice

using namespace limitsservice;

// A regular file where the log folder should be: no user, root included,
// can create the log in it. The service starts, answers, and says once at
// critical level, on standard error, which folder failed and why.
TEST(LimitsService, AnUnwritableLogFolderCostsOnlyTheLogFile) {
    testsupport::ServiceFixture service;
    service.root().writeFile("/data/local/videoProcessor/logs", "not a folder");
    service.setSeparateStderr(true);
    ASSERT_TRUE(service.start()) << service.logText() << service.stderrText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    const int port = service.tcpPort();
    EXPECT_TRUE(testsupport::waitUntil([&] { return heartbeatAnswered(port) || !processLives(service.pid()); }));
    EXPECT_TRUE(processLives(service.pid()));
    const std::string errors = service.stderrText();
    EXPECT_EQ(testsupport::occurrences(errors, "[critical]"), 1u) << errors;
    EXPECT_NE(errors.find("the log folder " + service.root().at("/data/local/videoProcessor/logs") +
                          " cannot be written (Not a directory)"),
              std::string::npos)
        << errors;
    EXPECT_EQ(service.stop(), 0);
}

// Under a 200,000-byte file-size limit the start-up's writes (the FPGA
// capture first of all) pass the limit: the process lives on after ready,
// and a save whose package would pass it fails as on a full disk and leaves
// no partial file.
TEST(LimitsService, AFileSizeLimitFailsTheWritesPastItAndEndsNothing) {
    constexpr long kLimit = 200000;
    testsupport::ServiceFixture service;
    service.setFileSizeLimit(kLimit);
    ASSERT_TRUE(service.start()) << service.logText();
    // Ends early when the process does (the limit's signal ends it by default).
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return service.logText().find("setDeviceParamReady ready") != std::string::npos || !processLives(service.pid());
    }));
    ASSERT_TRUE(processLives(service.pid())) << service.logText();
    ASSERT_NE(service.logText().find("setDeviceParamReady ready"), std::string::npos);
    // The capture reached the limit and rotated instead of ending the process.
    EXPECT_TRUE(isRegularFile(service.root().at("/fpga-capture.log.1")));

    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    ASSERT_TRUE(host.send(nameFrame("LimitedName")));
    ASSERT_TRUE(service.waitForLog("save batch failed")) << service.logText();
    EXPECT_NE(service.logText().find("File too large"), std::string::npos);
    EXPECT_TRUE(heartbeatAnswered(service.tcpPort()));
    EXPECT_TRUE(processLives(service.pid()));
    for (const std::string& name : listDirectory(service.root().at(testsupport::kPackageDir))) {
        EXPECT_EQ(name.rfind(".tmp-", 0), std::string::npos) << name;
    }
    EXPECT_EQ(service.stop(), 0);
}
