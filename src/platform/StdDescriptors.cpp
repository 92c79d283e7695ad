/*
 * Repairs descriptors 0 to 2 at start-up and judges the room left in the descriptor table in two
 * ways: by a descriptor's number against the soft limit, and by really opening eventfds.
 */
#include "platform/StdDescriptors.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace platform {

bool ensureStandardDescriptors() {
    bool ok = true;
    // Ascending order matters: with 0 and 2 closed, 0 is filled first, so the open for 2 gets 2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() returns the lowest free descriptor: this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) ::close(opened);
            ok = false;
        }
    }
    return ok;
}

int openDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(limit.rlim_cur);
}

int descriptorHeadroom(int limit) { return std::min(kDescriptorHeadroom, limit / 4); }

// With a limit of 1024 the headroom is min(32, 256) = 32, so `times` 2 accepts descriptors up to
// 959.
bool leavesDescriptorHeadroom(int fd, int limit, int times) { return fd < limit - times * descriptorHeadroom(limit); }

bool descriptorsAvailable(int count) {
    std::vector<int> taken;
    taken.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    while (static_cast<int>(taken.size()) < count) {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0) break;
        taken.push_back(fd);
    }
    const bool enough = static_cast<int>(taken.size()) >= count;
    // Held until the count is known: one closed earlier would only be handed out again.
    for (int fd : taken) ::close(fd);
    return enough;
}

}  // namespace platform
