/*
 * Reads an interface's state through ioctl queries, and stores IPv4 settings as system properties
 * between a link-down and a link-up command. initNetwork fetches the settings, compares them with
 * the stored properties and applies them only when they differ. Comparing and writing both take
 * their strings from buildNetworkProperties, so a format change reaches both. Commands run through
 * runWithRetry, which judges success from the wait status. A complete state read also goes into a
 * process-wide cache that has its own mutex.
 */
#include "util/Network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Log.h"

#include "platform/NetworkTools.h"
#include "platform/Platform.h"
#include "util/NetworkServices.h"
#include "platform/Sleep.h"
#include "platform/Locks.h"

namespace {

// Two fixed public DNS servers written into every static configuration.
const char kDns1[] = "8.8.8.8";
const char kDns2[] = "114.114.114.114";

std::string dotted(const uint8_t a[4]) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

void sleepMs(int ms) { platform::sleepFor(std::chrono::milliseconds(ms)); }

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) ++start;
    return s.substr(start);
}

// Reads one property through getprop; false when nothing could be read.
bool readProperty(const std::string& name, std::string& value) {
    if (!platform::readPropertyCommand(name, value) || value.empty()) return false;
    logging::info("{}: {} {}", "getpropIsExist", "getprop " + name, value);
    return true;
}

void setProperty(const std::string& name, const std::string& value) {
    const std::string command = "setprop " + name + " " + value;
    logging::info("intent = {}", command);
    runWithRetry(command, 5, [&] { return platform::writePropertyCommand(command, name, value); });
}

ifreq requestFor(const std::string& interfaceName) {
    ifreq req{};
    // The request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated; a longer one is cut.
    std::strncpy(req.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    return req;
}

// The address is already in network byte order, so a plain copy puts the first dotted number in
// out[0].
void copyInetAddress(const sockaddr& addr, uint8_t out[4]) {
    sockaddr_in in{};
    std::memcpy(&in, &addr, sizeof(in));
    std::memcpy(out, &in.sin_addr.s_addr, 4);
}

}  // namespace

// The retry argument counts the attempts after the first: 5 allows six runs in all, while 0 and -1
// both allow one.
bool runWithRetry(const std::string& command, int retry, const std::function<int()>& run) {
    for (;;) {
        const int status = run();
        // The mask keeps the exit code (bits 8-15) and the signal number (bits 0-6) and ignores
        // the core dump bit. Exit code 1 arrives as 0x0100 and counts as a failure.
        if (status != -1 && (status & 0xFF7F) == 0) return true;
        if (retry-- <= 0) return false;
        sleepMs(10);
        logging::info("cmdStr = {}, retry = {}", command, retry);
    }
}

bool runShellCommand(const std::string& command, int retry) {
    return runWithRetry(command, retry, [&] { return platform::runShellCommand(command); });
}

// Fails for an interface that is not up, and leaves mac untouched on every failure.
bool getNetworkMacAddress(uint8_t mac[6], const std::string& interfaceName) {
    const int fd = platform::openInterfaceSocket();
    if (fd < 0) {
        logging::error("getNetworkMacAddress socket fail");
        return false;
    }
    ifreq req = requestFor(interfaceName);
    if (!platform::queryInterface(fd, SIOCGIFFLAGS, req)) {
        logging::error("getNetworkMacAddress SIOCGIFFLAGS fail： {}, {}", interfaceName, errno);
        platform::closeInterfaceSocket(fd);
        return false;
    }
    if (!(req.ifr_flags & IFF_UP)) {
        platform::closeInterfaceSocket(fd);
        return false;
    }
    if (!platform::queryInterface(fd, SIOCGIFHWADDR, req)) {
        logging::error("getNetworkMacAddress SIOCGIFHWADDR fail： {}, {}", interfaceName, errno);
        platform::closeInterfaceSocket(fd);
        return false;
    }
    std::memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    platform::closeInterfaceSocket(fd);
    return true;
}

// The map is handed out unlocked: hold getNetworkStateCacheMutex for as long as the reference or
// an entry is in use.
std::map<std::string, SNetworkState>& getNetworkStateCache() {
    static std::map<std::string, SNetworkState> cache;
    return cache;
}

platform::Mutex& getNetworkStateCacheMutex() {
    static platform::Mutex mutex;
    return mutex;
}

// On failure the fields read before the failing query keep their new values, so state may be
// partly filled when this returns false.
bool getNetworkState(SNetworkState& state, const std::string& interfaceName) {
    const int fd = platform::openInterfaceSocket();
    if (fd < 0) {
        logging::error("getNetworkState socket fail");
        return false;
    }
    bool ok = false;
    ifreq req = requestFor(interfaceName);
    // Runs once; each break leads to the single close of the socket below.
    do {
        if (!platform::queryInterface(fd, SIOCGIFFLAGS, req)) {
            logging::error("getNetworkState SIOCGIFFLAGS fail： {}", interfaceName);
            break;
        }
        if (!(req.ifr_flags & IFF_UP)) break;
        // The flags, addresses and MAC share one union in ifreq, so each result is taken out
        // before the next query overwrites it.
        state.running = (req.ifr_flags & IFF_RUNNING) ? 1 : 0;
        if (!platform::queryInterface(fd, SIOCGIFADDR, req)) break;
        copyInetAddress(req.ifr_addr, state.address);
        if (!platform::queryInterface(fd, SIOCGIFNETMASK, req)) {
            logging::error("getNetworkState SIOCGIFNETMASK fail： {}", interfaceName);
            break;
        }
        copyInetAddress(req.ifr_netmask, state.netmask);
        if (!platform::queryInterface(fd, SIOCGIFBRDADDR, req)) {
            logging::error("getNetworkState SIOCGIFBRDADDR fail： {}", interfaceName);
            break;
        }
        copyInetAddress(req.ifr_broadaddr, state.broadcast);
        if (!platform::queryInterface(fd, SIOCGIFHWADDR, req)) {
            logging::error("getNetworkState SIOCGIFHWADDR fail： {}", interfaceName);
            break;
        }
        std::memcpy(state.mac, req.ifr_hwaddr.sa_data, 6);
        ok = true;
    } while (false);
    platform::closeInterfaceSocket(fd);
    if (ok) {
        platform::LockGuard lock(getNetworkStateCacheMutex());
        getNetworkStateCache().emplace(interfaceName, state);  // an existing entry stays
        return true;
    }
    // An interface that is up but has no IPv4 address ends here, and the caller can still get its
    // MAC although the result is false.
    getNetworkMacAddress(state.mac, interfaceName);
    return false;
}

int netmaskPrefixLength(const uint8_t mask[4]) {
    const uint32_t m = (uint32_t(mask[0]) << 24) | (uint32_t(mask[1]) << 16) | (uint32_t(mask[2]) << 8) | mask[3];
    // Without a set bit the loop below would have nothing to stop at.
    if (m == 0) return 0;
    int zeros = 0;
    while (((m >> zeros) & 1u) == 0) ++zeros;
    return 32 - zeros;
}

void buildNetworkProperties(const SNetworkInfo& info, std::string& mode, std::string& staticInfo) {
    mode = info.nw_bdhcp != 0 ? "0" : "1";
    staticInfo = dotted(info.nw_ipAddr) + "," + std::to_string(netmaskPrefixLength(info.nw_mask)) + "," +
                 dotted(info.nw_gateway) + "," + kDns1 + "," + kDns2;
}

bool getpropIsExist(const std::string& interfaceName, const SNetworkInfo& info) {
    const std::string prefix = "persist.net." + interfaceName;
    std::string modeRead, staticRead;
    if (!readProperty(prefix + ".mode", modeRead)) return false;
    if (!readProperty(prefix + ".staticinfo", staticRead)) return false;
    std::string mode, staticInfo;
    buildNetworkProperties(info, mode, staticInfo);
    // getprop ends its output with a line end: compare the values only.
    modeRead = trimmed(modeRead);
    if (modeRead != mode) return false;
    // Both modes are equal by now, so a '0' means DHCP, where the static text does not matter. It
    // must still have been readable and not empty above.
    if (modeRead.find('0') != std::string::npos || trimmed(staticRead) == staticInfo) {
        logging::info("{}: getprop persist.net exist!", "getpropIsExist");
        return true;
    }
    return false;
}

void applyNetworkSetting(const SNetworkInfo& info, const std::string& interfaceName) {
    std::string down, up;
    // A bridge gets up to six attempts to come up, the other interfaces one.
    int upRetry = -1;
    if (interfaceName == "br0") {
        down = "ip link set br0 down";
        up = "ip link set br0 up";
        upRetry = 5;
    } else if (interfaceName == "eth0" || interfaceName == "eth1") {
        down = "ifconfig " + interfaceName + " down";
        up = "ifconfig " + interfaceName + " up";
    } else {
        logging::error("applyNetworkSetting: unknown interface {}", interfaceName);
        return;
    }
    runShellCommand(down, -1);
    std::string mode, staticInfo;
    buildNetworkProperties(info, mode, staticInfo);
    setProperty("persist.net." + interfaceName + ".mode", mode);
    setProperty("persist.net." + interfaceName + ".staticinfo", staticInfo);
    sleepMs(500);
    runShellCommand(up, upRetry);
}

bool initNetwork(INetworkServices* services, int delay) {
    SNetworkInfo info{};
    if (!handedNetworkServices(services).deviceNetworkInfo(info)) info = SNetworkInfo{};
    if (getpropIsExist("br0", info)) return true;
    // The wait applies only when the settings differ and delay is exactly 1.
    if (delay == 1) sleepMs(1000);
    applyNetworkSetting(info, "br0");
    return true;
}

bool tuneTcpSysctl() {
    static const char* const kSettings[] = {
        "net.ipv4.tcp_rmem=\"4096 87380 6291456\"",
        "net.ipv4.tcp_wmem=\"4096 16384 4194304\"",
        "net.core.rmem_max=2048000",
        "net.core.wmem_max=2048000",
        "net.core.rmem_default=2048000",
        "net.core.wmem_default=2048000",
        "net.ipv4.tcp_congestion_control=bbr",
    };
    // The quotes in the first two settings keep their three numbers together as one argument. Each
    // setting gets one attempt, and one that is refused does not stop the rest.
    for (const char* setting : kSettings) runShellCommand(std::string("sysctl -w ") + setting, -1);
    return true;
}

bool isLoopbackAddress(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}
