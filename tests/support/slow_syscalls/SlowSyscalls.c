// Slow or held system calls for the service scenarios, preloaded into the
// service (LD_PRELOAD; ServiceFixture::slowSyscalls). It links nothing of the
// project and is built without the sanitizers: in a sanitizer build the
// runtime is in the executable, whose interceptors reach these definitions
// as the next ones (dlsym RTLD_NEXT), and these reach the C library's.
//
//   TAMRIK_SHIM_SYNC_MS=N          each fsync and fdatasync waits N ms first
//   TAMRIK_SHIM_SYNC_UNDER=DIR     ... only for a descriptor of a path under DIR
//   TAMRIK_SHIM_SYNC_ENTERED=FILE  made, when absent, as a slowed sync begins (its path
//                                  written): removed, it comes back at the next
//   TAMRIK_SHIM_SYNC_LOG=1         each slowed sync writes "slow sync: PATH" to standard
//                                  error first (the console, beside the log's lines)
//   TAMRIK_SHIM_RENAME_MATCH=TEXT  a rename whose source holds TEXT (ends with it:
//                                  "TEXT$") is held
//                                  inside the call until released:
//   TAMRIK_SHIM_RENAME_RELEASE=P   the file P appears, or, when P is a FIFO,
//                                  a byte is written to it; every rename held
//                                  then goes on, and none is held after
//   TAMRIK_SHIM_RENAME_ENTERED=F   made (the source's path written) when a
//                                  rename is held
//   TAMRIK_SHIM_DGRAM_BIND_MS=N    each bind of a datagram socket waits N ms first
//   TAMRIK_SHIM_DGRAM_TAKEN=A-B    a datagram bind to a port A..B then fails as one
//                                  another program holds does (EADDRINUSE): other
//                                  services of a parallel run take and free those
//                                  ports at any time
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void* slowNext(const char* name) { return dlsym(RTLD_NEXT, name); }

static const char* slowEnv(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
}

static void slowSleepMs(long ms) {
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Writes `text` to a new file at `path` (the marker the test waits for).
static void slowMark(const char* path, const char* text) {
    const int saved = errno;
    char tmp[PATH_MAX];
    if (snprintf(tmp, sizeof(tmp), "%s.part", path) < (int)sizeof(tmp)) {
        const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t written = write(fd, text, strlen(text));
            (void)written;
            close(fd);
            // Whole when it appears; the C library's rename, never held here.
            int (*realRename)(const char*, const char*) = (int (*)(const char*, const char*))slowNext("rename");
            if (realRename != NULL) realRename(tmp, path);
        }
    }
    errno = saved;
}

// The path a descriptor names, or "".
static void slowFdPath(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

static int slowUnder(const char* path, const char* dir) {
    const size_t n = strlen(dir);
    return strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/' || dir[n - 1] == '/');
}

static void slowSync(int fd) {
    const char* msText = slowEnv("TAMRIK_SHIM_SYNC_MS");
    if (msText == NULL) return;
    const long ms = strtol(msText, NULL, 10);
    if (ms <= 0) return;
    const int saved = errno;
    char path[PATH_MAX];
    slowFdPath(fd, path, sizeof(path));
    const char* under = slowEnv("TAMRIK_SHIM_SYNC_UNDER");
    if (under == NULL || slowUnder(path, under)) {
        const char* entered = slowEnv("TAMRIK_SHIM_SYNC_ENTERED");
        if (entered != NULL && access(entered, F_OK) != 0) slowMark(entered, path);
        if (slowEnv("TAMRIK_SHIM_SYNC_LOG") != NULL) {
            char line[PATH_MAX + 32];
            const int n = snprintf(line, sizeof(line), "slow sync: %s\n", path);
            if (n > 0) {
                ssize_t written = write(2, line, (size_t)n < sizeof(line) ? (size_t)n : sizeof(line) - 1);
                (void)written;
            }
        }
        slowSleepMs(ms);
    }
    errno = saved;
}

int fsync(int fd) {
    static int (*next)(int) = NULL;
    if (next == NULL) next = (int (*)(int))slowNext("fsync");
    slowSync(fd);
    return next(fd);
}

int fdatasync(int fd) {
    static int (*next)(int) = NULL;
    if (next == NULL) next = (int (*)(int))slowNext("fdatasync");
    slowSync(fd);
    return next(fd);
}

static int g_released = 0;

static int slowReleased(const char* release) {
    if (__atomic_load_n(&g_released, __ATOMIC_SEQ_CST)) return 1;
    struct stat st;
    if (stat(release, &st) != 0) return 0;
    if (S_ISFIFO(st.st_mode)) {
        // Opened once the test writes: the byte is the release.
        const int fd = open(release, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        char byte = 0;
        const ssize_t n = read(fd, &byte, 1);
        close(fd);
        if (n != 1) return 0;
    }
    __atomic_store_n(&g_released, 1, __ATOMIC_SEQ_CST);
    return 1;
}

// TEXT anywhere in the path; "TEXT$": the path ends with TEXT.
static int slowMatches(const char* path, const char* match) {
    const size_t n = strlen(match);
    if (n > 1 && match[n - 1] == '$') {
        const size_t len = strlen(path);
        return len >= n - 1 && strncmp(path + len - (n - 1), match, n - 1) == 0;
    }
    return strstr(path, match) != NULL;
}

// Holds the calling thread while a matching rename waits for its release.
static void heldRename(int dirFd, const char* source) {
    const char* match = slowEnv("TAMRIK_SHIM_RENAME_MATCH");
    const char* release = slowEnv("TAMRIK_SHIM_RENAME_RELEASE");
    if (match == NULL || release == NULL || source == NULL) return;
    char full[2 * PATH_MAX + 2];
    if (source[0] != '/' && dirFd != AT_FDCWD) {
        char dir[PATH_MAX];
        slowFdPath(dirFd, dir, sizeof(dir));
        snprintf(full, sizeof(full), "%s/%s", dir, source);
    } else {
        snprintf(full, sizeof(full), "%s", source);
    }
    if (!slowMatches(full, match) || __atomic_load_n(&g_released, __ATOMIC_SEQ_CST)) return;
    const int saved = errno;
    const char* entered = slowEnv("TAMRIK_SHIM_RENAME_ENTERED");
    if (entered != NULL) slowMark(entered, full);
    while (!slowReleased(release)) slowSleepMs(10);
    errno = saved;
}

int rename(const char* oldPath, const char* newPath) {
    static int (*next)(const char*, const char*) = NULL;
    if (next == NULL) next = (int (*)(const char*, const char*))slowNext("rename");
    heldRename(AT_FDCWD, oldPath);
    return next(oldPath, newPath);
}

int renameat(int oldDir, const char* oldPath, int newDir, const char* newPath) {
    static int (*next)(int, const char*, int, const char*) = NULL;
    if (next == NULL) next = (int (*)(int, const char*, int, const char*))slowNext("renameat");
    heldRename(oldDir, oldPath);
    return next(oldDir, oldPath, newDir, newPath);
}

int renameat2(int oldDir, const char* oldPath, int newDir, const char* newPath, unsigned int flags) {
    static int (*next)(int, const char*, int, const char*, unsigned int) = NULL;
    if (next == NULL) next = (int (*)(int, const char*, int, const char*, unsigned int))slowNext("renameat2");
    heldRename(oldDir, oldPath);
    return next(oldDir, oldPath, newDir, newPath, flags);
}

int bind(int fd, const struct sockaddr* address, socklen_t length) {
    static int (*next)(int, const struct sockaddr*, socklen_t) = NULL;
    if (next == NULL) next = (int (*)(int, const struct sockaddr*, socklen_t))slowNext("bind");
    const char* msText = slowEnv("TAMRIK_SHIM_DGRAM_BIND_MS");
    int type = 0;
    socklen_t size = sizeof(type);
    const char* takenText = slowEnv("TAMRIK_SHIM_DGRAM_TAKEN");
    if ((msText == NULL && takenText == NULL) || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
        type != SOCK_DGRAM) {
        return next(fd, address, length);
    }
    if (msText != NULL) {
        const int saved = errno;
        slowSleepMs(strtol(msText, NULL, 10));
        errno = saved;
    }
    if (takenText != NULL && address != NULL && address->sa_family == AF_INET &&
        length >= (socklen_t)sizeof(struct sockaddr_in)) {
        char* dash = NULL;
        const long from = strtol(takenText, &dash, 10);
        const long to = dash != NULL && *dash == '-' ? strtol(dash + 1, NULL, 10) : from;
        const long port = ntohs(((const struct sockaddr_in*)address)->sin_port);
        if (port >= from && port <= to) {
            errno = EADDRINUSE;
            return -1;
        }
    }
    return next(fd, address, length);
}
