// A peer that fills the descriptor table while the service starts: the
// service runs with a low open-file limit, a host opens many connections
// around start-up and holds them; the start-up ends, the process lives, and
// once the peer leaves a new host is answered.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/HostClient.h"
#include "support/ServiceFixture.h"

namespace descriptorsflood {

using testsupport::heartbeatAnswered;
using testsupport::processLives;
constexpr int kOpenFileLimit = 96;
constexpr int kFloodConnections = 400;

}  // namespace descriptorsflood

using namespace descriptorsflood;

TEST(DescriptorsServiceTest, PeerThatFillsTheTableAroundStartUpNeitherEndsTheServiceNorLocksHostsOut) {
    testsupport::ServiceFixture service;
    service.setOpenFileLimit(kOpenFileLimit);
    // A share of the wait for the first FPGA reports keeps the start-up's
    // threads and event bases to come while the flood is in place.
    service.setWaitPercent(10);
    ASSERT_TRUE(service.start());
    const int port = service.numberAfter("createTcpServer with port: ");
    ASSERT_GT(port, 0);
    std::vector<int> flood = testsupport::holdConnections(port, kFloodConnections);
    ASSERT_EQ(flood.size(), static_cast<size_t>(kFloodConnections));

    EXPECT_TRUE(testsupport::waitUntil([&] {
        return service.logText().find("setDeviceParamReady ready") != std::string::npos || !processLives(service.pid());
    }));
    EXPECT_TRUE(processLives(service.pid())) << service.logText();
    EXPECT_NE(service.logText().find("setDeviceParamReady ready"), std::string::npos);

    for (int fd : flood) ::close(fd);
    EXPECT_TRUE(testsupport::waitUntil([&] { return heartbeatAnswered(port) || !processLives(service.pid()); }));
    EXPECT_TRUE(heartbeatAnswered(port));
    EXPECT_EQ(service.stop(), 0);
}
