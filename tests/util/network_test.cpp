/*
 * Checks how a device's network record becomes property values and shell commands, and how
 * interfaces are queried. The command tests run on a temporary data root, where commands are
 * recorded and properties can be read back, so a test compares the exact list and its order.
 * initNetwork reads the record from the given services, compares it with the stored properties and
 * applies it only when they differ. Waits are measured by the time requested, as a difference from
 * the total at the start of the test.
 */
#include "util/Network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "platform/Platform.h"
#include "support/FakeNetworkServices.h"
#include "platform/Sleep.h"
#include "support/TempDataRoot.h"

namespace {

// The record starts zeroed, so fields not set here are zero. A dhcp value of 0 means a static
// address.
SNetworkInfo makeInfo(uint8_t dhcp, std::array<uint8_t, 4> ip, std::array<uint8_t, 4> mask, std::array<uint8_t, 4> gw) {
    SNetworkInfo info{};
    info.nw_bdhcp = dhcp;
    std::memcpy(info.nw_ipAddr, ip.data(), 4);
    std::memcpy(info.nw_mask, mask.data(), 4);
    std::memcpy(info.nw_gateway, gw.data(), 4);
    info.nw_port = 9999;
    return info;
}

// The tail of each static info text expected below, after address, prefix length and gateway.
const std::string kDns = ",8.8.8.8,114.114.114.114";

}  // namespace

TEST(Network, PropertyTexts) {
    struct Case {
        std::array<uint8_t, 4> mask;
        int prefix;
    };
    const Case cases[] = {{{255, 255, 255, 0}, 24}, {{255, 255, 255, 255}, 32}, {{255, 255, 0, 255}, 32},
                          {{128, 0, 0, 0}, 1},      {{0, 0, 0, 0}, 0},          {{255, 255, 252, 0}, 22}};
    for (const auto& c : cases) {
        std::string mode, info;
        buildNetworkProperties(makeInfo(0, {192, 168, 1, 10}, c.mask, {192, 168, 1, 1}), mode, info);
        // The mode property is the reverse of the record's flag: flag 0 (static) is written as
        // "1", flag 1 (DHCP) as "0".
        EXPECT_EQ(mode, "1");
        EXPECT_EQ(info, "192.168.1.10," + std::to_string(c.prefix) + ",192.168.1.1" + kDns);
    }
    std::string mode, info;
    buildNetworkProperties(makeInfo(1, {10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}), mode, info);
    EXPECT_EQ(mode, "0");
}

TEST(Network, RetryLoopRunsOncePlusRetries) {
    // Waits are cut to nothing, but the requested total still grows by their full length, which
    // the sum at the end relies on.
    platform::ScopedWaitPercent noWaits(0);
    const auto waitedBefore = platform::requestedSleepTotal();
    for (const auto& [retry, runs] : std::vector<std::pair<int, int>>{{-1, 1}, {0, 1}, {5, 6}}) {
        int count = 0;
        // The callback returns a wait status, not an exit code, so exit code 1 is 1 << 8. A
        // negative retry count still gives one run.
        EXPECT_FALSE(runWithRetry("false", retry, [&] {
            ++count;
            return 1 << 8;  // exit code 1
        }));
        EXPECT_EQ(count, runs) << retry;
    }
    int count = 0;
    // The first two runs return -1 and the third succeeds, so the loop stops with three of its six
    // runs unused.
    EXPECT_TRUE(runWithRetry("flaky", 5, [&] { return ++count < 3 ? -1 : 0x80; }));  // core bit alone is success
    EXPECT_EQ(count, 3);
    // 10 ms before each retry: 5 + 2 of them above.
    EXPECT_EQ(platform::requestedSleepTotal() - waitedBefore, std::chrono::milliseconds(70));
}

TEST(Network, ApplyAndInitRecordCommandsInDevelopmentMode) {
    testsupport::TempDataRoot root;
    platform::ScopedWaitPercent noWaits(0);
    const auto waitedBefore = platform::requestedSleepTotal();
    const SNetworkInfo info = makeInfo(0, {192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 1, 1});
    testsupport::FakeNetworkServices services(info);
    ASSERT_TRUE(initNetwork(&services, 0));
    const std::string staticInfo = "192.168.1.10,24,192.168.1.1" + kDns;
    const std::vector<std::string> first = {
        "getprop persist.net.br0.mode",
        "ip link set br0 down",
        "setprop persist.net.br0.mode 1",
        "setprop persist.net.br0.staticinfo " + staticInfo,
        "ip link set br0 up",
    };
    // The single getprop shows that a mode that differs settles the comparison: the static info is
    // not read. The interface goes down before its properties change and comes up after.
    EXPECT_EQ(platform::recordedShellCommands(), first);
    // br0 is given half a second between its new settings and coming up.
    EXPECT_EQ(platform::requestedSleepTotal() - waitedBefore, std::chrono::milliseconds(500));
    EXPECT_EQ(platform::getSystemProperty("persist.net.br0.staticinfo"), staticInfo);

    // The properties now hold the values: the next start does not bounce br0.
    EXPECT_TRUE(getpropIsExist("br0", info));
    ASSERT_TRUE(initNetwork(&services, 0));
    auto commands = platform::recordedShellCommands();
    // Four more commands: the direct getpropIsExist call and the second initNetwork each read the
    // mode and then the static info, and nothing is set.
    ASSERT_EQ(commands.size(), first.size() + 4);
    EXPECT_EQ(commands.back(), "getprop persist.net.br0.staticinfo");

    // DHCP ignores the static info once the mode matches.
    const SNetworkInfo dhcp = makeInfo(1, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0});
    // The stored mode is still "1" from the static setup, while this record asks for "0".
    EXPECT_FALSE(getpropIsExist("br0", dhcp));
    platform::setSystemProperty("persist.net.br0.mode", "0");
    EXPECT_TRUE(getpropIsExist("br0", dhcp));
    platform::setSystemProperty("persist.net.br0.mode", "0 ");  // trailing blank trimmed
    EXPECT_TRUE(getpropIsExist("br0", dhcp));

    applyNetworkSetting(info, "eth1");
    commands = platform::recordedShellCommands();
    // Only the last four commands belong to this call; unlike br0, eth1 is taken down and up with
    // ifconfig.
    const std::vector<std::string> eth1(commands.end() - 4, commands.end());
    EXPECT_EQ(eth1, (std::vector<std::string>{"ifconfig eth1 down", "setprop persist.net.eth1.mode 1",
                                              "setprop persist.net.eth1.staticinfo " + staticInfo,
                                              "ifconfig eth1 up"}));
    const size_t before = platform::recordedShellCommands().size();
    applyNetworkSetting(info, "wlan9");  // unknown interfaces are left alone
    EXPECT_EQ(platform::recordedShellCommands().size(), before);
    // One read for each of the two initNetwork calls; the other calls are handed the record
    // directly.
    EXPECT_EQ(services.reads, 2);
}

TEST(Network, TcpTuningCommands) {
    testsupport::TempDataRoot root;
    EXPECT_TRUE(tuneTcpSysctl());
    // The quotes keep the three numbers of tcp_rmem and tcp_wmem together as one shell argument.
    EXPECT_EQ(platform::recordedShellCommands(),
              (std::vector<std::string>{"sysctl -w net.ipv4.tcp_rmem=\"4096 87380 6291456\"",
                                        "sysctl -w net.ipv4.tcp_wmem=\"4096 16384 4194304\"",
                                        "sysctl -w net.core.rmem_max=2048000", "sysctl -w net.core.wmem_max=2048000",
                                        "sysctl -w net.core.rmem_default=2048000",
                                        "sysctl -w net.core.wmem_default=2048000",
                                        "sysctl -w net.ipv4.tcp_congestion_control=bbr"}));
}

TEST(Network, InterfaceQueries) {
    SNetworkState state;
    // A non-zero fill makes any write by the failing query visible.
    std::memset(&state, 0xAB, sizeof(state));
    EXPECT_FALSE(getNetworkState(state, "nosuchif0"));
    EXPECT_EQ(state.running, 0xAB);  // untouched on failure
    EXPECT_EQ(state.address[0], 0xAB);
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(getNetworkMacAddress(mac, "nosuchif0"));
    EXPECT_EQ(mac[0], 1);
    {
        // The cache is read under its mutex, and the block releases it before the next queries.
        platform::LockGuard lock(getNetworkStateCacheMutex());
        EXPECT_EQ(getNetworkStateCache().count("nosuchif0"), 0u);
    }

    // The loopback interface exists on every host.
    SNetworkState lo{};
    ASSERT_TRUE(getNetworkState(lo, "lo"));
    EXPECT_EQ(lo.address[0], 127);
    EXPECT_EQ(lo.netmask[0], 255);
    SNetworkState second{};
    ASSERT_TRUE(getNetworkState(second, "lo"));
    platform::LockGuard lock(getNetworkStateCacheMutex());
    // This must come before the lookup by operator[], which would insert an empty entry if "lo"
    // were missing.
    ASSERT_EQ(getNetworkStateCache().count("lo"), 1u);
    EXPECT_EQ(std::memcmp(&getNetworkStateCache()["lo"], &lo, sizeof(lo)), 0);
}

// With no services given, initNetwork takes the record from the unwired ones. Their call counter
// may already hold earlier calls, so only the growth by one is checked. The zero record means
// static mode with prefix 0.
TEST(Network, UnwiredDeviceRecordGivesAllZeroBlockAndIsCounted) {
    testsupport::TempDataRoot root;
    const uint64_t before = unwiredNetworkServices().calls("deviceNetworkInfo");
    ASSERT_TRUE(initNetwork(nullptr, 0));
    EXPECT_EQ(unwiredNetworkServices().calls("deviceNetworkInfo"), before + 1);
    EXPECT_EQ(platform::getSystemProperty("persist.net.br0.staticinfo"), "0.0.0.0,0,0.0.0.0" + kDns);
}

// The text must be a four-part dotted address whose first number is 127. Names are not resolved,
// so "localhost" is false, and so is the IPv6 form "::1".
TEST(Network, LoopbackAddressesAreThoseOfThisDevice) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},     {"127.255.1.2", true}, {"192.168.1.10", false}, {"10.0.0.127", false},
        {"0.0.0.0", false},      {"", false},           {"127.0.0", false},      {"::1", false},
        {"localhost", false},    {"128.0.0.1", false},
    };
    for (const auto& [address, loopback] : cases) EXPECT_EQ(isLoopbackAddress(address), loopback) << address;
}
