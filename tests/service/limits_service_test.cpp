// The service under limits a device meets: a log folder it cannot write,
// and a file-size limit (RLIMIT_FSIZE). Neither ends the process: the
// first costs only the log file, the second fails the writes that pass it
// (EFBIG), each taken as a full disk.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "util/FileUtils.h"

namespace limitsservice {

using testsupport::kHeartbeat;

// Running, not ended (a zombie counts as ended).
bool serviceLives(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool heartbeatEchoed(int port) {
    testsupport::HostClient probe;
    return probe.connectTcp(port) && probe.send(kHeartbeat) && probe.read(8, 2000) == kHeartbeat;
}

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
    EXPECT_TRUE(testsupport::waitUntil([&] { return heartbeatEchoed(port) || !serviceLives(service.pid()); }));
    EXPECT_TRUE(serviceLives(service.pid()));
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
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    EXPECT_TRUE(serviceLives(service.pid()));
    // The capture reached the limit and rotated instead of ending the process.
    EXPECT_TRUE(isRegularFile(service.root().at("/fpga-capture.log.1")));

    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    ASSERT_TRUE(host.send(nameFrame("LimitedName")));
    ASSERT_TRUE(service.waitForLog("save batch failed")) << service.logText();
    EXPECT_NE(service.logText().find("File too large"), std::string::npos);
    EXPECT_TRUE(heartbeatEchoed(service.tcpPort()));
    EXPECT_TRUE(serviceLives(service.pid()));
    for (const std::string& name : listDirectory(service.root().at(testsupport::kPackageDir))) {
        EXPECT_EQ(name.rfind(".tmp-", 0), std::string::npos) << name;
    }
    EXPECT_EQ(service.stop(), 0);
}
