#include "platform/NetworkTools.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Platform.h"

namespace platform {

bool readPropertyCommand(const std::string& name, std::string& output) {
    const std::string command = "getprop " + name;
    output.clear();
    if (isDevelopmentMode()) {
        runShellCapture(command);  // recorded only
        const std::string value = getSystemProperty(name);
        if (!value.empty()) output = value + "\n";
        return true;
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buf[128];
    const size_t n = std::fread(buf, 1, sizeof(buf), pipe);
    output.assign(buf, n);
    ::pclose(pipe);
    return true;
}

int writePropertyCommand(const std::string& commandLine, const std::string& name, const std::string& value) {
    if (isDevelopmentMode()) {
        runShellCommand(commandLine);  // recorded only
        return setSystemProperty(name, value) ? 0 : 1 << 8;
    }
    return runShellCommand(commandLine);
}

int openInterfaceSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

bool queryInterface(int fd, unsigned long request, ifreq& req) { return ::ioctl(fd, request, &req) >= 0; }

void closeInterfaceSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace platform
