// Threads the service cannot make. One named thread is made to fail the way
// a thread or memory limit makes it fail (TAMRIK_FAIL_THREAD_LAUNCH, read by
// the service in development mode): a thread the service cannot run without
// ends the start with a line naming it and status 1; a capture thread costs
// its samples only, and the loop answers on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace threadstartsservicetest {

// The variable for the service this case starts (one process per case).
class ScopedFailingThread {
public:
    explicit ScopedFailingThread(const std::string& name) { ::setenv("TAMRIK_FAIL_THREAD_LAUNCH", name.c_str(), 1); }
    ~ScopedFailingThread() { ::unsetenv("TAMRIK_FAIL_THREAD_LAUNCH"); }
    ScopedFailingThread(const ScopedFailingThread&) = delete;
    ScopedFailingThread& operator=(const ScopedFailingThread&) = delete;
};

TEST(ThreadStartsService, AnOutputThreadThatCannotStartEndsTheStartWithALineAndStatusOne) {
    testsupport::ServiceFixture service;
    ScopedFailingThread failing("CFpgaSpiOutputThread");
    EXPECT_FALSE(service.start()) << service.logText();
    EXPECT_EQ(service.exitStatusAtStart(), 1) << service.logText();
    EXPECT_NE(service.logText().find("TamrikService could not start: CFpgaSpiOutputThread"), std::string::npos)
        << service.logText();
}

TEST(ThreadStartsService, ACaptureThreadThatCannotStartCostsItsSamplesOnly) {
    testsupport::ServiceFixture service;
    ScopedFailingThread failing("recvCaptureThread");
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("recvCaptureThread: no thread for the capture")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    // Monitoring off and on again: the capture fails again, alone.
    for (uint8_t mode : {uint8_t{2}, uint8_t{0}}) {
        std::vector<uint8_t> both = testsupport::buildCommandFrame(0x0068, 0x01, {mode}, 0);
        both.insert(both.end(), testsupport::kHeartbeat.begin(), testsupport::kHeartbeat.end());
        ASSERT_TRUE(host.send(both));
        EXPECT_EQ(host.read(8, testsupport::kEventWaitMs), testsupport::kHeartbeat) << "mode " << int(mode);
    }
    EXPECT_TRUE(service.waitForLogCount("recvCaptureThread: no thread for the capture", 2)) << service.logText();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

}  // namespace threadstartsservicetest
