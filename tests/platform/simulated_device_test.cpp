/*
 * Checks that platform::provideSimulatedDeviceFiles() fills a temporary data root with simulated
 * /sys, /proc and /dev files, and that interface queries are answered from them. Each test creates
 * its TempDataRoot first, writes the files that must already exist, and only then makes the
 * provide call. Bridge settings travel from /chassis.json into files under /sys/class/net/br0,
 * which queryInterface() consults on each request, so rewriting a file changes the next answer.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/NetworkTools.h"
#include "platform/SimulatedDevice.h"
#include "support/TempDataRoot.h"

using testsupport::TempDataRoot;

namespace {

ifreq requestFor(const char* name) {
    ifreq req{};
    // Copying at most IFNAMSIZ - 1 bytes into the zeroed struct keeps the name terminated, even
    // when it is cut short.
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    return req;
}

std::string dotted(const sockaddr& addr) {
    sockaddr_in in{};
    // Copied rather than cast, so the address is not read through a pointer to another type.
    std::memcpy(&in, &addr, sizeof(in));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
    return text;
}

}  // namespace

TEST(SimulatedDevice, WritesWhatIsMissingAndKeepsWhatIsThere) {
    TempDataRoot root;
    root.writeFile("/sys/devices/virtual/thermal/thermal_zone0/temp", "70000\n");
    ASSERT_TRUE(platform::provideSimulatedDeviceFiles());
    EXPECT_EQ(root.readFile("/sys/devices/virtual/thermal/thermal_zone0/temp"), "70000\n");
    EXPECT_EQ(root.readFile("/sys/devices/system/cpu/cpufreq/policy0/cpuinfo_cur_freq"), "1800000\n");
    EXPECT_EQ(root.readFile("/sys/class/drm/card0-HDMI-A-1/status"), "connected\n");
    EXPECT_EQ(root.readFile("/dev/pg_fan1_device"), "100\n");
    EXPECT_EQ(root.readFile("/sys/class/hwmon/hwmon14/pwm1"), "0\n");
    // A mount table without a USB disk.
    EXPECT_NE(root.readFile("/proc/mounts").find(" /data "), std::string::npos);
    EXPECT_EQ(root.readFile("/proc/mounts").find("mnt/media_rw"), std::string::npos);
    // The default bridge: up and running with a MAC, no address.
    EXPECT_EQ(root.readFile("/sys/class/net/br0/flags"), "0x1043\n");
    EXPECT_EQ(root.readFile("/sys/class/net/br0/address"), "02:00:00:00:00:01\n");
    EXPECT_EQ(root.readFile("/sys/class/net/br0/inet"), "");
}

TEST(SimulatedDevice, TheBridgeComesFromChassisJsonAndAnswersInterfaceQueries) {
    TempDataRoot root;
    root.writeFile("/chassis.json",
                   R"({"boards": [], "br0": {"running": false, "mac": "0a:1b:2c:3d:4e:5f",
                       "address": "127.0.0.5", "netmask": "255.0.0.0", "broadcast": "127.255.255.255"}})");
    ASSERT_TRUE(platform::provideSimulatedDeviceFiles());
    const int fd = platform::openInterfaceSocket();
    ASSERT_GE(fd, 0);

    ifreq req = requestFor("br0");
    ASSERT_TRUE(platform::queryInterface(fd, SIOCGIFFLAGS, req));
    // The JSON leaves out "up", so the default up flag stays, while "running": false clears only
    // IFF_RUNNING.
    EXPECT_TRUE(req.ifr_flags & IFF_UP);
    EXPECT_FALSE(req.ifr_flags & IFF_RUNNING);
    // The same req serves every query: the name lies outside the union that holds the answers, so
    // it survives, but each answer overwrites the last and must be checked before the next call.
    ASSERT_TRUE(platform::queryInterface(fd, SIOCGIFHWADDR, req));
    EXPECT_EQ(std::memcmp(req.ifr_hwaddr.sa_data, "\x0a\x1b\x2c\x3d\x4e\x5f", 6), 0);
    ASSERT_TRUE(platform::queryInterface(fd, SIOCGIFADDR, req));
    EXPECT_EQ(dotted(req.ifr_addr), "127.0.0.5");
    ASSERT_TRUE(platform::queryInterface(fd, SIOCGIFNETMASK, req));
    EXPECT_EQ(dotted(req.ifr_netmask), "255.0.0.0");
    ASSERT_TRUE(platform::queryInterface(fd, SIOCGIFBRDADDR, req));
    EXPECT_EQ(dotted(req.ifr_broadaddr), "127.255.255.255");

    // Edits reach the next query; a bridge without an address answers as
    // the kernel does, and a damaged file is an error, not a guess.
    root.writeFile("/sys/class/net/br0/flags", "0x1002\n");
    // 0x1002 has bit 0x1, IFF_UP, clear, unlike the default 0x1043.
    ASSERT_TRUE(platform::queryInterface(fd, SIOCGIFFLAGS, req));
    EXPECT_FALSE(req.ifr_flags & IFF_UP);
    root.writeFile("/sys/class/net/br0/inet", "");
    // Cleared first, so the value checked below must come from this query.
    errno = 0;
    EXPECT_FALSE(platform::queryInterface(fd, SIOCGIFADDR, req));
    EXPECT_EQ(errno, EADDRNOTAVAIL);
    root.writeFile("/sys/class/net/br0/address", "not a mac\n");
    EXPECT_FALSE(platform::queryInterface(fd, SIOCGIFHWADDR, req));
    platform::closeInterfaceSocket(fd);
}

TEST(SimulatedDevice, AWrongTypeInChassisJsonKeepsTheDefaultBridge) {
    TempDataRoot root;
    // Numbers stand where a boolean and a string belong.
    root.writeFile("/chassis.json", R"({"boards": [], "br0": {"up": 1, "mac": 7}})");
    ASSERT_TRUE(platform::provideSimulatedDeviceFiles());
    EXPECT_EQ(root.readFile("/sys/class/net/br0/flags"), "0x1043\n");
    EXPECT_EQ(root.readFile("/sys/class/net/br0/address"), "02:00:00:00:00:01\n");
}
