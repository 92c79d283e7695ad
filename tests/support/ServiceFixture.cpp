/*
 * Runs the service as a child process for a test, with helpers that watch it from outside through
 * its sockets, its logs and /proc. A start builds the arguments and environment, empties the
 * console files, forks, and waits until the service shows that it is up. Log waits then go through
 * one cached copy of the log, which grows by what was appended. A stop reaps the child and only
 * then reads its report of unwired calls, since that report counts as empty while a pid is held.
 * The destructor kills what still runs and searches the console for sanitizer reports.
 */
#include "support/ServiceFixture.h"
#include "support/HttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/HostClient.h"
#include "support/OwnersToCome.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace testsupport {

namespace {

// Written by the service at a clean exit in development mode.
constexpr const char* kUnwiredCallReport = "/unwired-calls.log";

// Polls with WNOHANG, so the wait can be given up. False means either that the time ran out or
// that waitpid failed, as it does for a child already reaped; status is meaningful only after
// true. The child is looked at before the clock, so a timeout of 0 still makes one check.
bool waitForExit(pid_t pid, int timeoutMs, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

// The state letter stands two characters after the parenthesis that closes the process name, as in
// "12 (name) S 1". The name may itself hold spaces and parentheses, hence the search for the last
// one. A zombie still has its entry in /proc but counts as dead here.
bool processLives(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The service answers a heartbeat with the same bytes, so the 8 bytes read must equal those sent.
// The timeout is handed to the read only.
bool heartbeatAnswered(int port, int timeoutMs) {
    HostClient probe;
    return probe.connectTcp(port) && probe.send(kHeartbeat) && probe.read(8, timeoutMs) == kHeartbeat;
}

// One try of the start's wait, which the event wait bounds: a probe sent
// before the service reads its socket is tried again, not waited for.
constexpr int kProbeMs = 200;

// One datagram and one read: UDP may lose either, so a false answer does not prove that the
// service is down. Callers that wait for it ask again.
bool udpHeartbeatAnswered(int port, int timeoutMs) {
    HostClient probe;
    return probe.openUdp(port) && probe.send(kHeartbeat) && probe.readOnce(timeoutMs) == kHeartbeat;
}

// The number follows the 6 characters of "VmRSS:"; stol skips the blanks before it and stops at
// the unit. Returns -1 when the process is gone or has no such line, as with a zombie.
long residentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// VmHWM is the kernel's high-water mark of resident memory, so unlike VmRSS it does not fall when
// memory is given back.
long peakResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Returns -1 when the directory cannot be listed, so that a vanished process is not taken for one
// without open files. An error midway ends the count with what was seen so far.
int openDescriptorCount(pid_t pid) {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
    if (ec) return -1;
    int count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        ++count;
    }
    return count;
}

// Starts the connections without waiting for them; awaitConnected does the waiting. The caller
// owns the returned descriptors and must close them.
std::vector<int> holdConnections(int port, int count) {
    std::vector<int> fds;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // Typically the test's own descriptor limit. The list is then shorter than asked, so
        // compare its size with count.
        if (fd < 0) break;
        // Spread over loopback sources, within any one source's share.
        sockaddr_in from{};
        // The source port stays 0, which lets the kernel choose one. The source address changes
        // after every kHeldPerSource connections: the first that many take index 0, the next index
        // 1.
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, loopbackSource(static_cast<unsigned>(i) / kHeldPerSource).c_str(), &from.sin_addr);
        (void)::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from));
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));  // completes in the background
        fds.push_back(fd);
    }
    return fds;
}

// Counts the IPv4 sockets on this port in the kernel's table, leaving out the listener and those
// already in time-wait or closed. Established connections count too. An unreadable table gives 0.
int unfinishedConnections(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    int count = 0;
    // Addresses are written in hex as address:port, so "0100007F:1F90" gives 0x1F90, which is
    // 8080.
    const auto portOf = [](const std::string& address) {
        const size_t colon = address.find(':');
        return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
    };
    while (std::getline(table, line)) {
        // "sl local_address rem_address st ..."; states 0A listen, 06 time-wait, 07 closed.
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        if (state == "0A" || state == "06" || state == "07") continue;
        // Only the local side is compared: over loopback the table also holds the client's end,
        // where this port is the remote one, and each connection would count twice.
        if (portOf(local) == port) ++count;
    }
    return count;
}

// Returns true once poll reports an event on every descriptor in the same look. eachTurn runs
// before each look, so at least once, even when all are ready already. An empty list is ready at
// once.
bool awaitConnected(const std::vector<int>& fds, int timeoutMs, const std::function<void()>& eachTurn) {
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back({fd, POLLOUT, 0});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (eachTurn) eachTurn();
        const int ready = ::poll(polled.data(), polled.size(), 0);
        if (ready == static_cast<int>(polled.size())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The log is read anew at each call, and a log that does not exist yet gives no lines.
std::vector<std::string> shellLines(const ServiceFixture& service) {
    std::vector<std::string> lines;
    std::ifstream in(service.root().at("/shell-commands.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Passing the number of lines seen earlier as from limits the search to newer ones; a start past
// the end gives an empty list.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, size_t from, const std::string& needle) {
    std::vector<std::string> out;
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(needle) != std::string::npos) out.push_back(lines[i]);
    }
    return out;
}

// Waiting cases look at the log every 20 ms: reading it whole each time
// (and copying it) was most of what the test processes did. Only what was
// appended since the last look is read; a file that was replaced, shrank or
// begins otherwise (a restart empties it) is read anew.
struct ServiceFixture::SLogCache {
    // Held by withLog over both the refresh and the use of the text, so no other thread can change
    // the text while it is being read.
    std::mutex mutex;
    std::string path;
    ino_t inode = 0;
    // Its size is also the file offset at which the next read begins, so it must hold exactly the
    // file's bytes from the start.
    std::string text;

    void refresh(const std::string& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0) {
            if (fd >= 0) ::close(fd);
            // With no readable file the cache is emptied, so lines of an earlier log cannot
            // satisfy a wait.
            text.clear();
            path = file;
            inode = 0;
            return;
        }
        // Up to 64 leading bytes are compared because inode and size alone miss a file emptied and
        // refilled. With 500 bytes cached and the same file regrown to 800, both other checks pass
        // and only the beginning differs. With nothing cached yet, zero bytes are compared and the
        // check passes.
        char head[64];
        const size_t known = std::min(text.size(), sizeof head);
        const bool same = path == file && inode == status.st_ino &&
                          static_cast<uintmax_t>(status.st_size) >= text.size() &&
                          ::pread(fd, head, known, 0) == static_cast<ssize_t>(known) &&
                          text.compare(0, known, head, known) == 0;
        if (!same) {
            text.clear();
            path = file;
            inode = status.st_ino;
        }
        char buffer[65536];
        for (;;) {
            // The offset moves on as text grows. Reading ends at the end of the file or on an
            // error; lines written after that are picked up by the next refresh.
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
    }
};

ServiceFixture::ServiceFixture() : m_logCache(std::make_unique<SLogCache>()) {}

// Runs before the members are destroyed, so the data root's files can still be read. SIGKILL
// leaves the service no chance to finish its work; a test that needs a clean exit calls stop
// first.
ServiceFixture::~ServiceFixture() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitForExit(m_pid, 10000, &status);
        m_pid = -1;
    }
    if (m_started) {
        // A sanitizer report of the service, or a model walk off its loop
        // (with the walk's stack), fails the test that ran it.
        const std::string console = m_root.readFile("/service-stdout.log") + stderrText();
        // The first mark found ends the search, as the failure already carries the whole console.
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                                 "ThreadSanitizer: reported", "runtime error:",
                                 "the device model used off the main loop's thread"}) {
            if (console.find(mark) != std::string::npos) {
                ADD_FAILURE() << "the service reported \"" << mark << "\":\n" << console;
                break;
            }
        }
    }
}

// Empty when the two streams share a file: the error text is then in service-stdout.log, which the
// destructor reads anyway.
std::string ServiceFixture::stderrText() const {
    return m_separateStderr ? m_root.readFile("/service-stderr.log") : std::string();
}

std::string ServiceFixture::logPath() const { return m_root.at("/data/local/videoProcessor/logs/rotating.log"); }

// Lends the cached text without copying it. The reference is good only during the call, and use
// must not call back into withLog, logText or the log waits, since the mutex is not recursive.
// When the console goes to a descriptor of the test's, service-stdout.log stays empty, so the log
// file is read instead.
void ServiceFixture::withLog(const std::function<void(const std::string&)>& use) const {
    std::lock_guard<std::mutex> lock(m_logCache->mutex);
    // The console copy: the service flushes it at every line, its log file
    // only once a second.
    m_logCache->refresh(m_root.at(m_consoleFd >= 0 ? "/data/local/videoProcessor/logs/rotating.log"
                                                   : "/service-stdout.log"));
    use(m_logCache->text);
}

std::string ServiceFixture::logText() const {
    std::string copy;
    withLog([&](const std::string& log) { copy = log; });
    return copy;
}

// The whole log is searched, so a line written before the call matches at once. To wait for a
// further one, use waitForLogCount with one more than the count so far.
bool ServiceFixture::waitForLog(const std::string& text, int timeoutMs) const {
    return waitUntil(
        [&] {
            bool found = false;
            withLog([&](const std::string& log) { found = log.find(text) != std::string::npos; });
            return found;
        },
        timeoutMs);
}

bool ServiceFixture::waitForLogCount(const std::string& text, size_t count, int timeoutMs) const {
    return waitUntil(
        [&] {
            size_t seen = 0;
            withLog([&](const std::string& log) { seen = occurrences(log, text); });
            return seen >= count;
        },
        timeoutMs);
}

// Reads the number after the last occurrence of the marker, so the newest line wins. Blanks
// between them are skipped; anything else that is not a digit gives -1, as does a missing marker.
int ServiceFixture::numberAfter(const std::string& marker) const {
    const std::string log = logText();
    const size_t at = log.rfind(marker);
    if (at == std::string::npos) return -1;
    size_t i = at + marker.size();
    while (i < log.size() && log[i] == ' ') ++i;
    long value = 0;
    bool any = false;
    // The bound ends the loop after at most nine significant digits, so the largest result,
    // 999999999, still fits an int.
    while (i < log.size() && log[i] >= '0' && log[i] <= '9' && value < 100000000) {
        value = value * 10 + (log[i] - '0');
        ++i;
        any = true;
    }
    return any ? static_cast<int>(value) : -1;
}

// The service binds its UDP port after the TCP one, on another thread: a
// host that took the port before the line was written would send to -1.
int ServiceFixture::boundPort(const std::string& marker) const {
    int port = -1;
    // The condition stores the number it found, so the last look's result is what gets returned:
    // -1 if the line did not come in time.
    waitUntil([&] { return (port = numberAfter(marker)) >= 0; }, kEventWaitMs);
    return port;
}

int ServiceFixture::udpPort() const { return boundPort("CUdpServer/run bound udp port"); }

int ServiceFixture::tcpPort() const { return boundPort("createTcpServer with port:"); }

int ServiceFixture::freeUdpPort() { return freePort(SOCK_DGRAM); }

// The library is expected beside the service's binary. Empty when no binary is named in the
// environment.
std::string ServiceFixture::slowSyscallsLibrary() {
    const char* bin = std::getenv("TAMRIK_SERVICE_BIN");
    if (bin == nullptr || *bin == '\0') return {};
    return (std::filesystem::path(bin).parent_path() / "libtamrik_slow_syscalls.so").string();
}

// Returns true once the service has shown that it is up. On false the child may still exist: after
// a timeout m_pid stays set, and stop or the destructor ends it. Arguments, environment and paths
// are all made before the fork, because little beyond system calls may be used in the child of a
// process with several threads.
bool ServiceFixture::start(const std::vector<std::string>& args, bool passUdpPort, int timeoutMs) {
    if (m_pid > 0) return false;
    const char* bin = std::getenv("TAMRIK_SERVICE_BIN");
    if (bin == nullptr || *bin == '\0') return false;

    std::vector<std::string> argvText{bin};
    m_requestedUdpPort = 0;
    if (passUdpPort) {
        // Chosen here rather than by the service, so the port is known without reading a log. A
        // start with a console descriptor probes this port, so it needs passUdpPort.
        m_requestedUdpPort = freeUdpPort();
        argvText.push_back(std::to_string(m_requestedUdpPort));
    }
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argvText, which must not change from here until execve.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The service's device-only waits take no time here, or the share asked
    // for; its monitoring HTTP API listens on a port of its own, or on the
    // one asked for.
    std::vector<std::string> envText;
    // Variables that are set below are left out of the inherited ones, so a value from the test's
    // own environment does not stand beside the intended one. LD_PRELOAD is dropped only when it
    // is replaced.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind("TAMRIK_WAIT_PERCENT=", 0) != 0 && entry.rfind("TAMRIK_HTTP_PORT=", 0) != 0 &&
            entry.rfind("TAMRIK_HOST_LIVENESS_S=", 0) != 0 &&
            entry.rfind("TAMRIK_SHIM_", 0) != 0 && (!m_preloadSlowSyscalls || entry.rfind("LD_PRELOAD=", 0) != 0)) {
            envText.push_back(entry);
        }
    }
    if (m_preloadSlowSyscalls) {
        const std::string library = slowSyscallsLibrary();
        // The dynamic loader merely warns about a preload it cannot find and runs on, so without
        // this check the test would run with system calls at normal speed.
        if (::access(library.c_str(), R_OK) != 0) {
            ADD_FAILURE() << "the slow system calls' library is not built: " << library;
            return false;
        }
        envText.push_back("LD_PRELOAD=" + library);
        const SSlowSyscalls& calls = m_slowSyscalls;
        envText.push_back("TAMRIK_SHIM_SYNC_MS=" + std::to_string(calls.syncDelayMs));
        if (calls.syncLog) envText.emplace_back("TAMRIK_SHIM_SYNC_LOG=1");
        if (calls.datagramBindDelayMs > 0) {
            envText.push_back("TAMRIK_SHIM_DGRAM_BIND_MS=" + std::to_string(calls.datagramBindDelayMs));
        }
        // Passed as one range: first 3 and last 5 become "3-5". A first of 0 leaves the variable
        // out.
        if (calls.datagramTakenFirst > 0) {
            envText.push_back("TAMRIK_SHIM_DGRAM_TAKEN=" + std::to_string(calls.datagramTakenFirst) + "-" +
                              std::to_string(calls.datagramTakenLast));
        }
        for (const auto& [name, value] :
             {std::pair<const char*, const std::string*>{"TAMRIK_SHIM_SYNC_UNDER", &calls.syncUnder},
              {"TAMRIK_SHIM_SYNC_ENTERED", &calls.syncEntered},
              {"TAMRIK_SHIM_RENAME_MATCH", &calls.renameMatch},
              {"TAMRIK_SHIM_RENAME_RELEASE", &calls.renameRelease},
              {"TAMRIK_SHIM_RENAME_ENTERED", &calls.renameEntered}}) {
            // An empty setting is left out altogether, so the library finds the variable unset
            // rather than empty.
            if (!value->empty()) envText.push_back(std::string(name) + "=" + *value);
        }
    }
    envText.emplace_back("TAMRIK_WAIT_PERCENT=" + std::to_string(m_waitPercent));
    m_httpPort = m_requestedHttpPort > 0 ? m_requestedHttpPort : freeTcpPort();
    envText.emplace_back("TAMRIK_HTTP_PORT=" + std::to_string(m_httpPort));
    envText.insert(envText.end(), m_extraEnv.begin(), m_extraEnv.end());
    // A scenario's hosts send no heartbeats while it waits on the service,
    // and on a loaded machine a wait outlasts the device's 10 s: the
    // service would rightly drop them. A scenario about that limit sets it.
    if (std::none_of(m_extraEnv.begin(), m_extraEnv.end(),
                     [](const std::string& e) { return e.rfind("TAMRIK_HOST_LIVENESS_S=", 0) == 0; })) {
        envText.emplace_back("TAMRIK_HOST_LIVENESS_S=" + std::to_string(kScenarioHostLivenessS));
    }
    std::vector<char*> envp;
    // Taken only after the last addition to envText: a later one could move the strings and leave
    // these pointers dangling.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = m_root.at("/service-stdout.log");
    // A report is this run's only: a run that is killed writes none.
    ::unlink(m_root.at(kUnwiredCallReport).c_str());
    // Emptied here, before the child exists: were the child to do it, the
    // waits below could still match the previous run's lines.
    const std::string err = m_root.at("/service-stderr.log");
    for (const std::string& path : {out, err}) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        ::close(fd);
    }

    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child inherits TAMRIK_ROOT from the data root object.
        const int fd = m_consoleFd >= 0 ? ::dup(m_consoleFd) : ::open(out.c_str(), O_WRONLY | O_APPEND);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        // Must come after the shared redirection, which it overrides for descriptor 2 alone.
        if (m_separateStderr) {
            const int errFd = ::open(err.c_str(), O_WRONLY | O_APPEND);
            if (errFd >= 0) {
                ::dup2(errFd, 2);
                ::close(errFd);
            }
        }
        // The limits are set after the files above are opened, as a low limit could make those
        // opens fail. Soft and hard limit are equal, so an unprivileged service cannot raise its
        // own. Exit code 126 tells a refused limit from 127, a failed execve; _exit skips the exit
        // handlers and stream buffers copied from the test.
        if (m_openFileLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(m_openFileLimit), static_cast<rlim_t>(m_openFileLimit)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        // This limit holds for any regular file the service writes, its console file included.
        if (m_fileSizeLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(m_fileSizeLimit), static_cast<rlim_t>(m_fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        ::execve(bin, argv.data(), envp.data());
        ::_exit(127);
    }
    m_pid = pid;
    // Unlike m_pid, this stays set after the service has ended, so the destructor still checks the
    // console of a stopped service.
    m_started = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // With a console descriptor there is no console file to search, and the log file lags by
        // its flush interval, so an answered heartbeat is the sign instead.
        if (m_consoleFd < 0 ? logText().find("main thread enter") != std::string::npos
                            : udpHeartbeatAnswered(m_requestedUdpPort, kProbeMs)) {
            return true;
        }
        int status = 0;
        // The child ended before it was up. This call has reaped it, so the pid is forgotten at
        // once: the number may be reused, and a later kill could hit another process.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_exitStatusAtStart = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Returns the exit code, or -1 when nothing was running, a signal ended the service, or it
// outlasted the timeout and was killed. The unwired calls are checked only if it ended in time.
int ServiceFixture::stop(int timeoutMs, int signal) {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, signal);
    int status = 0;
    const bool exited = waitForExit(m_pid, timeoutMs, &status);
    if (!exited) {
        ::kill(m_pid, SIGKILL);
        waitForExit(m_pid, 10000, &status);
        m_pid = -1;
        return -1;
    }
    // Must come before the check, because unwiredCalls returns an empty map while a pid is held
    // and the check would then find nothing.
    m_pid = -1;
    checkUnwiredCalls();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ServiceFixture::wroteUnwiredCallReport() const {
    return ::access(m_root.at(kUnwiredCallReport).c_str(), F_OK) == 0;
}

// Adds one test failure for each reported operation that is not listed in ownersToCome; while that
// list is empty, any reported operation fails the test.
void ServiceFixture::checkUnwiredCalls() const {
    for (const auto& [operation, calls] : unwiredCalls()) {
        if (ownersToCome().count(operation) == 0)
            ADD_FAILURE() << operation << " reached its unwired default " << calls << " times";
    }
}

// Each entry is a layer, an operation and a count, so "a b 3" becomes the key "a b" with 3.
// Reading stops at the first entry that does not fit. Empty while the service runs, as the report
// is written at exit.
std::map<std::string, uint64_t> ServiceFixture::unwiredCalls() const {
    std::map<std::string, uint64_t> calls;
    if (m_pid > 0) return calls;
    std::istringstream report(m_root.readFile(kUnwiredCallReport));
    std::string layer;
    std::string operation;
    uint64_t count = 0;
    while (report >> layer >> operation >> count) calls[layer + " " + operation] = count;
    return calls;
}

// Linux keeps at most 15 characters of a thread's name, so longer names come back cut.
std::vector<std::string> ServiceFixture::threadNames() const {
    std::vector<std::string> names;
    if (m_pid <= 0) return names;
    std::error_code ec;
    const std::string dir = "/proc/" + std::to_string(m_pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path() / "comm");
        std::string name;
        // A thread may end between the listing and this read; it is then left out.
        if (std::getline(in, name)) names.push_back(name);
    }
    return names;
}

std::string ServiceFixture::mainThreadName() const {
    if (m_pid <= 0) return {};
    // The process's own comm entry is the name of its main thread.
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// AddressSanitizer reads its options at start-up, so this acts on services started while the
// object lives, not on the test process itself. The new option goes last because a later setting
// overrides an earlier one: "a=1" becomes "a=1:quarantine_size_mb=4".
ScopedSmallQuarantine::ScopedSmallQuarantine() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    m_had = asan != nullptr;
    m_previous = m_had ? asan : "";
    setenv("ASAN_OPTIONS", (m_previous + (m_previous.empty() ? "" : ":") + "quarantine_size_mb=4").c_str(), 1);
}

ScopedSmallQuarantine::~ScopedSmallQuarantine() {
    // An unset variable and an empty one are kept apart, so the environment returns to exactly
    // what it was.
    if (m_had) {
        setenv("ASAN_OPTIONS", m_previous.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

}  // namespace testsupport
