// The stop writes first: a device thread held inside a read the kernel does
// not return from (a failing USB disk) neither keeps a setting the hosts were
// shown from the disk nor keeps the process from ending; and what a kill
// left of a receiving-card file import is swept at the next start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"

namespace {

std::string stopOrderDeviceName(testsupport::HostClient& host) {
    const std::vector<uint8_t> block = testsupport::readBlock(host, 0x0060);
    if (block.size() < 106 + 64) return "<short block>";
    const std::string field(block.begin() + 106, block.begin() + 106 + 64);
    return field.substr(0, field.find('\0'));
}

bool stopOrderInject(const testsupport::ServiceFixture& service, const std::string& lines) {
    const int fd = ::open(service.root().at("/uevent-inject").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool written = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    return written;
}

// The writing end of a FIFO, opened once a reader waits in it: the reader's
// open then returns and its read waits for bytes that never come.
class HeldFifo {
public:
    explicit HeldFifo(std::string path) : m_path(std::move(path)) {}
    ~HeldFifo() { release(); }
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;

    bool make() {
        ::unlink(m_path.c_str());
        return ::mkfifo(m_path.c_str(), 0600) == 0;
    }
    // True once a reader is inside the FIFO (a non-blocking open for
    // writing fails with ENXIO until then).
    bool holdReader() {
        return testsupport::waitUntil([this] {
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return m_fd >= 0;
        });
    }
    void release() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace

// A disk's first partition makes the watcher read the mount table; a failing
// disk holds that read in the kernel. A name set and answered, then SIGTERM:
// the name is on disk and the process ends cleanly without the watcher.
TEST(StopOrderService, AWatcherHeldInAReadNeitherHoldsTheStopNorLosesTheNameSet) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("waitUDiskAtStartup: no USB disk at start-up")) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();

    HeldFifo mounts(service.root().at("/proc/mounts"));
    ASSERT_TRUE(mounts.make());
    ASSERT_TRUE(stopOrderInject(service, "add@/devices/usb/host0/block/sda/sda1\n"));
    ASSERT_TRUE(service.waitForLog("start mounting a uDisk")) << service.logText();
    ASSERT_TRUE(mounts.holdReader()) << service.logText();

    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    const std::string name = "HeldDiskWall";
    std::vector<uint8_t> field(64, 0);
    std::copy(name.begin(), name.end(), field.begin());
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0011;
    ASSERT_TRUE(host.send(testsupport::buildHostFrame(spec, field)));
    ASSERT_TRUE(service.waitForLog("SSetDeviceName name=" + name)) << service.logText();
    EXPECT_EQ(stopOrderDeviceName(host), name);
    host.close();

    // The watchdog would end a stop still waiting after 60 s with status 70.
    EXPECT_EQ(service.stop(120000, SIGTERM), 0) << service.logText();
    const std::string log = service.logText();
    EXPECT_NE(log.find("the stop leaves the USB-disk watcher behind"), std::string::npos) << log;
    EXPECT_EQ(log.find("loop watchdog:"), std::string::npos) << log;
    // The saves came before the joins.
    EXPECT_LT(log.rfind("save basic param"), log.find("the stop leaves the USB-disk watcher behind")) << log;
    mounts.release();

    ::unlink(service.root().at("/proc/mounts").c_str());
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    EXPECT_EQ(stopOrderDeviceName(host), name);
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

// A kill during an import leaves its copy under a temporary name beside the
// stored files; the next start removes it and keeps every stored file.
TEST(StopOrderService, AKilledImportsCopiesAreSweptAtStart) {
    testsupport::ServiceFixture service;
    service.root().writeFile("/data/local/rcvcmd/a.rcvcmd", "stored");
    service.root().writeFile("/data/local/rcvcmd/big.rcvcmd.tmpQ1w2E3", std::string(4096, 'c'));
    service.root().writeFile("/data/local/rcvbp/b.rcvbp", "stored");
    service.root().writeFile("/data/local/rcvbp/wall.rcvbp.tmpZ9y8X7", std::string(4096, 'b'));
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    namespace fs = std::filesystem;
    EXPECT_FALSE(fs::exists(service.root().at("/data/local/rcvcmd/big.rcvcmd.tmpQ1w2E3")));
    EXPECT_FALSE(fs::exists(service.root().at("/data/local/rcvbp/wall.rcvbp.tmpZ9y8X7")));
    EXPECT_TRUE(fs::exists(service.root().at("/data/local/rcvcmd/a.rcvcmd")));
    EXPECT_TRUE(fs::exists(service.root().at("/data/local/rcvbp/b.rcvbp")));
    EXPECT_EQ(service.stop(), 0);
}
