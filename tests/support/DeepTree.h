#pragma once
// A folder tree as deep as a package may make it (a file at each level,
// walked down by descriptor, so no path grows past PATH_MAX), and an
// open-file limit held a few descriptors above what the process has open,
// put back when the guard ends.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Makes top and `levels` folders below it, one inside the other, each
// holding a small file; false when any step fails.
inline bool makeDeepTree(const std::string& top, int levels) {
    if (::mkdir(top.c_str(), 0755) != 0) return false;
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; at >= 0 && i < levels; ++i) {
        const int file = ::openat(at, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const bool ok = file >= 0 && ::write(file, "x", 1) == 1 && ::close(file) == 0 && ::mkdirat(at, "d", 0755) == 0;
        const int next = ok ? ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(at);
        at = next;
    }
    if (at < 0) return false;
    ::close(at);
    return true;
}

// The soft open-file limit set so that at most `spare` more descriptors
// can be open at once: the lowest free descriptor number plus spare.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &m_previous);
        int lowestFree = 0;
        while (::fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
        rlimit lowered = m_previous;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_previous); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

private:
    rlimit m_previous{};
};

}  // namespace testsupport
