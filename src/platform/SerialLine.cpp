/*
 * Wraps the system calls for a serial line and for the eventfd that interrupts a wait on it. A
 * line is opened, put into raw mode and, where writes must not block, made non-blocking; after a
 * short write waitSerialWritable can sleep until there is room again. Another thread ends that
 * sleep with signalWake.
 */
#include "platform/SerialLine.h"

#include <fcntl.h>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace platform {

int openSerialLine(const std::string& devicePath) {
    const std::string path = resolvePath(devicePath);
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

unsigned serialSpeed2500000() { return B2500000; }

bool setSerialRaw(int fd, unsigned speed) {
    termios options{};
    if (::tcgetattr(fd, &options) != 0) return false;
    ::cfsetispeed(&options, static_cast<speed_t>(speed));
    ::cfsetospeed(&options, static_cast<speed_t>(speed));
    options.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | PARODD | CSIZE);
    options.c_cflag |= CS8 | CREAD | CLOCAL;
    options.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE);
    options.c_iflag &= ~static_cast<tcflag_t>(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
    options.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // With VMIN and VTIME both 0, read() returns 0 at once when nothing has arrived, rather than
    // blocking.
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 0;
    ::tcflush(fd, TCIFLUSH);
    const bool applied = ::tcsetattr(fd, TCSAFLUSH, &options) == 0;
    ::tcflush(fd, TCOFLUSH);
    return applied;
}

ssize_t readSerial(int fd, uint8_t* buffer, size_t capacity) { return ::read(fd, buffer, capacity); }

ssize_t writeSerial(int fd, const uint8_t* data, size_t size) { return ::write(fd, data, size); }

bool serialLineHungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool setSerialNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int openWakeDescriptor() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void signalWake(int wakeFd) {
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof(one));
}

// One read resets the counter to 0 however many signals came: after three signalWake calls it
// takes 3, and the descriptor is no longer readable.
void clearWake(int wakeFd) {
    if (wakeFd < 0) return;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof(count));
}

int waitSerialWritable(int fd, int wakeFd) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        const int n = ::poll(p, count, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // A wake wins over a writable line. The counter is left as it is, so until clearWake the
        // next wait returns 0 at once.
        if (count == 2 && (p[1].revents & POLLIN) != 0) return 0;
        if ((p[0].revents & (POLLERR | POLLNVAL)) != 0) return -1;
        if ((p[0].revents & POLLOUT) != 0) return 1;
        if ((p[0].revents & POLLHUP) != 0) return -1;
    }
}

}  // namespace platform
