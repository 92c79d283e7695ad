/*
 * Runs getprop and setprop for device properties and answers SIOCGIF* queries about network
 * interfaces. Each path first asks isDevelopmentMode: there the property calls log the command
 * through Platform and then use its property file, while on the device they start a shell child
 * and wait for it. An interface query goes to the ioctl unless the simulated device has a folder
 * for that interface, in which case small text files supply the answer and the socket goes unused.
 * Callers open the socket, fill ifr_name, query, then close.
 */
#include "platform/NetworkTools.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/KernelFiles.h"
#include "platform/Platform.h"
#include "platform/SimulatedDevice.h"
#include "platform/LoopThreadMark.h"

namespace platform {

bool readPropertyCommand(const std::string& name, std::string& output) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("readPropertyCommand");
    const std::string command = "getprop " + name;
    output.clear();
    if (isDevelopmentMode()) {
        runShellCapture(command);  // recorded only
        // The captured output above is dropped; the value comes from the property store, so a
        // value written by writePropertyCommand is read back here.
        const std::string value = getSystemProperty(name);
        if (!value.empty()) output = value + "\n";
        return true;
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buf[128];
    // One read takes at most 128 bytes, and fread waits until it has them or the command ends. A
    // command that prints nothing still gives true with an empty output.
    const size_t n = std::fread(buf, 1, sizeof(buf), pipe);
    output.assign(buf, n);
    ::pclose(pipe);
    return true;
}

int writePropertyCommand(const std::string& commandLine, const std::string& name, const std::string& value) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("writePropertyCommand");
    if (isDevelopmentMode()) {
        runShellCommand(commandLine);  // recorded only
        // A failed store is reported as the wait status of exit code 1, that is 1 << 8 = 256, the
        // same form runShellCommand returns.
        return setSystemProperty(name, value) ? 0 : 1 << 8;
    }
    return runShellCommand(commandLine);
}

int openInterfaceSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

namespace {

// A bridge file holds one short line; empty when it cannot be read.
std::string firstLine(const std::string& devicePath) {
    const KernelText read = readInterfaceStandIn(devicePath, 256);
    if (read.status != EKernelRead::ok) return {};
    return read.text.substr(0, read.text.find('\n'));
}

bool setInet(sockaddr& out, const std::string& dotted) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, dotted.c_str(), &addr.sin_addr) != 1) return false;
    std::memcpy(&out, &addr, sizeof(addr));
    return true;
}

bool parseMac(const std::string& text, sockaddr& out) {
    unsigned b[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
    out = sockaddr{};
    out.sa_family = 1;  // ARPHRD_ETHER
    for (int i = 0; i < 6; ++i) {
        // %x takes more than two digits, so "1ff:0:0:0:0:0" passes the sscanf and is refused here.
        if (b[i] > 0xFF) return false;
        out.sa_data[i] = static_cast<char>(b[i]);
    }
    return true;
}

// The simulated device's interface, read from its files at every query so
// that an edit reaches the service as a change on the device would. The
// errors are the kernel's for the same situations. dir: the interface's
// folder as on the device.
bool querySimulatedInterface(const std::string& dir, unsigned long request, ifreq& req) {
    switch (request) {
        case SIOCGIFFLAGS: {
            const std::string flags = firstLine(dir + "/flags");
            char* end = nullptr;
            const unsigned long value = std::strtoul(flags.c_str(), &end, 16);
            // Base 16 accepts the 0x prefix: "0x1003" gives 4099. Text without a leading hex
            // number leaves end at the start and ends in EINVAL below.
            if (flags.empty() || end == flags.c_str()) break;
            req.ifr_flags = static_cast<short>(value);
            return true;
        }
        case SIOCGIFHWADDR:
            if (parseMac(firstLine(dir + "/address"), req.ifr_hwaddr)) return true;
            break;
        case SIOCGIFADDR:
        case SIOCGIFNETMASK:
        case SIOCGIFBRDADDR: {
            std::istringstream words(firstLine(dir + "/inet"));
            std::string address, netmask, broadcast;
            if (!(words >> address >> netmask >> broadcast)) {
                errno = EADDRNOTAVAIL;
                return false;
            }
            const std::string& wanted = request == SIOCGIFADDR ? address : request == SIOCGIFNETMASK ? netmask : broadcast;
            sockaddr& out = request == SIOCGIFADDR ? req.ifr_addr : request == SIOCGIFNETMASK ? req.ifr_netmask : req.ifr_broadaddr;
            if (setInet(out, wanted)) return true;
            break;
        }
        default:
            break;
    }
    errno = EINVAL;
    return false;
}

}  // namespace

bool queryInterface(int fd, unsigned long request, ifreq& req) {
    if (isDevelopmentMode()) {
        // A name may fill all IFNAMSIZ bytes without a terminator, so its length is bounded here.
        const std::string name(req.ifr_name, ::strnlen(req.ifr_name, IFNAMSIZ));
        std::error_code ec;
        if (std::filesystem::is_directory(simulatedInterfaceDir(name), ec)) {
            return querySimulatedInterface("/sys/class/net/" + name, request, req);
        }
    }
    return ::ioctl(fd, request, &req) >= 0;
}

void closeInterfaceSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace platform
