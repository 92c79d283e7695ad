// The running service and USB disks: device events through the development
// FIFO make the watcher scan the mount table once; the disk's packages then
// show in the basic block's disk bit and the disk's file list, its
// receiving-card files are listed, and the disk's removal clears both. A disk mounted before start is found by the
// start-up job's scan.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "support/BlockRead.h"
#include "support/Bytes.h"
#include "support/HostClient.h"
#include "support/ServiceFixture.h"

namespace {

using testsupport::occurrences;
using testsupport::readBlock;

const char* const kUDiskServiceMounts = "/dev/block/vold/public:8,1 /mnt/media_rw/1A2B-3C4D vfat rw 0 0\n";
const char* const kUDiskServiceDisk = "/mnt/media_rw/1A2B-3C4D";

// Reads wait until the device is ready: the first block that comes back.
std::vector<uint8_t> uDiskServiceFirstRead(testsupport::HostClient& host, uint16_t code) {
    std::vector<uint8_t> block;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (block.size() < 21 && std::chrono::steady_clock::now() < deadline) block = readBlock(host, code, {}, 2000);
    return block;
}

bool uDiskServiceBit(testsupport::HostClient& host) {
    const std::vector<uint8_t> block = uDiskServiceFirstRead(host, 0x0060);
    return block.size() > 20 && ((block[19] | (block[20] << 8)) & (1u << 12)) != 0;
}

// The package count of the disk's file list (kind 0) and whether it names the package.
std::pair<int, bool> uDiskServiceList(testsupport::HostClient& host, const std::string& name) {
    const std::vector<uint8_t> block = readBlock(host, 0x006F, {0});
    if (block.size() < 13) return {-1, false};
    return {block[12], std::search(block.begin(), block.end(), name.begin(), name.end()) != block.end()};
}

bool uDiskServiceInject(const testsupport::ServiceFixture& service, const std::string& lines) {
    const int fd = ::open(service.root().at("/uevent-inject").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool written = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    return written;
}

}  // namespace

TEST(UDiskService, DeviceEventsMountListAndRemoveADisk) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    // The start-up scan has given up: nothing is mounted yet.
    ASSERT_TRUE(service.waitForLog("waitUDiskAtStartup: no USB disk at start-up")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));
    EXPECT_FALSE(uDiskServiceBit(host));

    service.root().writeFile(std::string(kUDiskServiceDisk) + "/show.fw", "package");
    service.root().writeFile(std::string(kUDiskServiceDisk) + "/rcvbp/wall.rcvbp", "card parameters");
    service.root().writeFile("/proc/mounts", kUDiskServiceMounts);
    // Another disk is ignored; the disk and its first partition scan once.
    ASSERT_TRUE(uDiskServiceInject(service,
                                   "add@/devices/usb/host1/block/sdb\n"
                                   "add@/devices/usb/host1/block/sdb/sdb1\n"
                                   "add@/devices/usb/host0/block/sda\n"
                                   "add@/devices/usb/host0/block/sda/sda1\n"));
    ASSERT_TRUE(service.waitForLog("string match mnt/media_rw")) << service.logText();
    // The log line comes before the watcher has listed the disk.
    EXPECT_TRUE(testsupport::waitUntil([&] { return uDiskServiceBit(host); }));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return uDiskServiceList(host, "show.fw") == std::make_pair(1, true); }));
    // The receiving-card files hear of the disk too.
    EXPECT_TRUE(service.waitForLog("rcvfile m_rcvFileNameInUdisk size = 1")) << service.logText();

    ASSERT_TRUE(uDiskServiceInject(service, "remove@/devices/usb/host0/block/sda\n"));
    ASSERT_TRUE(service.waitForLog("Udisk exit")) << service.logText();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !uDiskServiceBit(host); }));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return uDiskServiceList(host, "show.fw") == std::make_pair(0, false); }));
    EXPECT_EQ(occurrences(service.logText(), "string match mnt/media_rw"), 1u);
    EXPECT_EQ(occurrences(service.logText(), "detect a uDisk"), 1u);
    EXPECT_EQ(service.stop(), 0);
}

TEST(UDiskService, ADiskMountedBeforeStartIsFoundByTheStartUpScan) {
    testsupport::ServiceFixture service;
    service.root().writeFile(std::string(kUDiskServiceDisk) + "/show.fw", "package");
    service.root().writeFile("/proc/mounts", kUDiskServiceMounts);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("string match mnt/media_rw")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));
    EXPECT_TRUE(testsupport::waitUntil([&] { return uDiskServiceBit(host); }));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return uDiskServiceList(host, "show.fw") == std::make_pair(1, true); }));
    EXPECT_EQ(service.stop(), 0);
}
