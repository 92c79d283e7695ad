#pragma once
// Starts the real TamrikService binary (path from TAMRIK_SERVICE_BIN) with a
// fresh data root and a free UDP port, waits until its main loop runs, and
// stops it with SIGINT. Its console output goes to "<root>/service-stdout.log",
// from which its log is read (the console gets every line at once). The
// service's device-only waits (among them the first reports' wait before
// the start-up job) are shortened to nothing unless a test asks for a share
// of them. A sanitizer report in its output fails the running test when the
// fixture goes. Every clean stop checks the service's unwired-calls report:
// an operation that reached its unwired default fails the running test
// unless its owner is still to be built (support/OwnersToCome.h).

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDataRoot.h"
#include "support/Waits.h"

namespace testsupport {

// Where the service keeps its parameter packages, under the data root.
constexpr const char* kPackageDir = "/data/local/videoProcessor/saveParam";

// How many times `what` occurs in text.
size_t occurrences(const std::string& text, const std::string& what);

// Running, not ended (a zombie counts as ended).
bool processLives(pid_t pid);
// A heartbeat sent on a new TCP connection to the port comes back within timeoutMs.
// The host liveness a scenario's service runs with (TAMRIK_HOST_LIVENESS_S;
// setEnv before start() sets another): twice the event wait.
constexpr int kScenarioHostLivenessS = 2 * kEventWaitMs / 1000;

bool heartbeatAnswered(int port, int timeoutMs = kEventWaitMs);
// A heartbeat datagram sent to the UDP port comes back within timeoutMs.
bool udpHeartbeatAnswered(int port, int timeoutMs = kEventWaitMs);

// A process's resident memory in KiB (VmRSS), or -1.
long residentKb(pid_t pid);
// The most resident memory a process has had, in KiB (VmHWM), or -1.
long peakResidentKb(pid_t pid);
// The descriptors a process holds open now, or -1.
int openDescriptorCount(pid_t pid);

// Opens `count` loopback connections to the port that are never read from
// or written to (each only holds a descriptor of the server); the caller
// closes them. They come from loopback sources of their own
// (loopbackSource), kHeldPerSource from each: no source passes its share.
inline constexpr int kHeldPerSource = 16;
std::vector<int> holdConnections(int port, int count);
// Waits until every one of those connections is established (or has
// failed or been closed), running `eachTurn` every 20 ms meanwhile; false
// when some are still under way after the timeout (a full backlog drops
// connection requests, which the client sends again a second or more later).
bool awaitConnected(const std::vector<int>& fds, int timeoutMs, const std::function<void()>& eachTurn = nullptr);
// The server's ends of the TCP connections on `port` in this network
// namespace (the kernel's table, /proc/net/tcp) not yet over: half-open,
// queued, held or closing, not listening nor in TIME_WAIT. Closing held
// connections does not end them at once: those a full accept queue held
// back half-open come in one by one as the handshake is answered again,
// and the server accepts each (a descriptor) before it sees it closed. A
// client's end whose server end is gone may linger; it is not counted.
int unfinishedConnections(int port);

// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// service is many times slower and holds more memory of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// While it lives, services started get a small sanitizer quarantine, so
// that freed memory counts as freed and peak memory shows what a scenario's
// queues really held; the previous options come back when it goes.
class ScopedSmallQuarantine {
public:
    ScopedSmallQuarantine();
    ~ScopedSmallQuarantine();
    ScopedSmallQuarantine(const ScopedSmallQuarantine&) = delete;
    ScopedSmallQuarantine& operator=(const ScopedSmallQuarantine&) = delete;

private:
    bool m_had = false;
    std::string m_previous;
};

// System calls the next start makes slow or holds, through a library
// preloaded into the service (tests/support/slow_syscalls/SlowSyscalls.c,
// built beside the service binary): the real calls, slowed or held inside.
struct SSlowSyscalls {
    // Each fsync and fdatasync waits this long first (0: none is slowed) ...
    int syncDelayMs = 0;
    // ... only for a descriptor of a path under this directory ("": any).
    std::string syncUnder;
    // Made, when absent, as a slowed sync begins ("": none).
    std::string syncEntered;
    // Each slowed sync writes "slow sync: <path>" to the console first,
    // among the log's lines.
    bool syncLog = false;
    // A rename whose source holds this text ("": none) is held inside the
    // call until `renameRelease` appears (or, a FIFO, is written a byte);
    // `renameEntered` is made when one is held. None is held after.
    std::string renameMatch;
    std::string renameRelease;
    std::string renameEntered;
    // Each bind of a datagram socket waits this long first (0: none).
    int datagramBindDelayMs = 0;
    // Datagram binds to a port in [first, last] then fail as when another
    // program holds it (0: none).
    int datagramTakenFirst = 0;
    int datagramTakenLast = 0;
};

class ServiceFixture {
public:
    ServiceFixture();
    ~ServiceFixture();  // kills a service still running
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    // Starts the service with the arguments; with passUdpPort a free UDP
    // port is put first. True once "main thread enter" is in the log.
    bool start(const std::vector<std::string>& args = {}, bool passUdpPort = true, int timeoutMs = kEventWaitMs);
    // The exit status of a service that ended before its main loop ran (a
    // start that returned false); -1 when it did not end that way.
    int exitStatusAtStart() const { return m_exitStatusAtStart; }
    // The signal (SIGINT unless given), then waits for the exit; the exit
    // status, or -1 when it did not exit normally in time (it is then
    // killed). After a clean exit the unwired-calls report is checked
    // against the owners to come.
    int stop(int timeoutMs = 30000, int signal = SIGINT);
    // The last run's unwired-calls report: "<layer> <operation>" and its
    // calls; empty when the run wrote none (it was killed, or still runs).
    std::map<std::string, uint64_t> unwiredCalls() const;
    bool wroteUnwiredCallReport() const;
    // Fails the running test for every operation of the report whose owner
    // is not among the owners to come (stop() calls it).
    void checkUnwiredCalls() const;
    // The share (0-100 %) of its device-only waits that the next start
    // takes; 0 unless set.
    void setWaitPercent(int percent) { m_waitPercent = percent; }
    // The TCP port of the monitoring HTTP API for the next start (a free one
    // unless set).
    void setHttpPort(int port) { m_requestedHttpPort = port; }
    // The HTTP port of the last start.
    int httpPort() const { return m_httpPort; }
    // The open-descriptor limit (RLIMIT_NOFILE) the next start runs with
    // (0: the test's own).
    void setOpenFileLimit(int limit) { m_openFileLimit = limit; }
    // The file-size limit (RLIMIT_FSIZE, bytes) the next start runs with
    // (0: the test's own). It holds for the service's console copy too.
    void setFileSizeLimit(long bytes) { m_fileSizeLimit = bytes; }
    // The next start writes standard error to "<root>/service-stderr.log"
    // instead of the console copy; stderrText() reads it.
    void setSeparateStderr(bool separate) { m_separateStderr = separate; }
    // The next start writes standard output and error to this descriptor
    // (a pipe the test holds) instead of the console copy; the log is then
    // read from the log file, and the start is known by a UDP heartbeat
    // answered on the UDP port passed (a pipe nobody reads may cost lines).
    void setConsoleDescriptor(int fd) { m_consoleFd = fd; }
    // An environment variable for the next start (TAMRIK_LOG_QUEUE_LINES...).
    void setEnv(const std::string& name, const std::string& value) { m_extraEnv.push_back(name + "=" + value); }
    std::string stderrText() const;
    // The next starts preload the slow system calls (until cleared).
    void setSlowSyscalls(const SSlowSyscalls& calls) {
        m_slowSyscalls = calls;
        m_preloadSlowSyscalls = true;
    }
    void clearSlowSyscalls() { m_preloadSlowSyscalls = false; }
    // The preloaded library: beside the service binary.
    static std::string slowSyscallsLibrary();

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    const TempDataRoot& root() const { return m_root; }

    // The rotating log file; logText() is the console copy of the same lines.
    std::string logPath() const;
    std::string logText() const;
    // Polls the log until the text appears; false after the timeout.
    bool waitForLog(const std::string& text, int timeoutMs = kEventWaitMs) const;
    // Polls the log until the text appears count times; false after the timeout.
    bool waitForLogCount(const std::string& text, size_t count, int timeoutMs = kEventWaitMs) const;
    // The number after the last occurrence of marker in the log, or -1.
    int numberAfter(const std::string& marker) const;

    // The UDP port the service bound for hosts (from its log, waiting for
    // the line up to the event wait), or -1.
    int udpPort() const;
    // The TCP port the host server bound (likewise), or -1.
    int tcpPort() const;
    // The port asked for on the command line (0 when none was passed).
    int requestedUdpPort() const { return m_requestedUdpPort; }
    // The names of the service's threads (/proc/<pid>/task/*/comm).
    std::vector<std::string> threadNames() const;
    // The name of the main thread (/proc/<pid>/comm).
    std::string mainThreadName() const;

    static int freeUdpPort();

private:
    struct SLogCache;
    int boundPort(const std::string& marker) const;
    // Runs `use` on the log's text brought up to date, under the cache's lock.
    void withLog(const std::function<void(const std::string&)>& use) const;

    TempDataRoot m_root;
    pid_t m_pid = -1;
    int m_exitStatusAtStart = -1;
    int m_requestedUdpPort = 0;
    int m_waitPercent = 0;
    int m_requestedHttpPort = 0;
    int m_httpPort = 0;
    int m_openFileLimit = 0;
    long m_fileSizeLimit = 0;
    bool m_separateStderr = false;
    int m_consoleFd = -1;
    std::vector<std::string> m_extraEnv;
    SSlowSyscalls m_slowSyscalls;
    bool m_preloadSlowSyscalls = false;
    bool m_started = false;
    // The log as read so far: each look reads only what was appended since.
    std::unique_ptr<SLogCache> m_logCache;
};

// The shell commands the service's stand-in recorded ("/shell-commands.log"
// of its data root), one a line.
std::vector<std::string> shellLines(const ServiceFixture& service);
// The lines holding `needle`, in order, from line `from` on.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, size_t from, const std::string& needle);

}  // namespace testsupport
