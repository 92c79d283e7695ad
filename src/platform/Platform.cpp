#include "platform/Platform.h"
#include "platform/RtcDevice.h"
#include "platform/ShellStandIn.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include "platform/Locks.h"

#include "platform/Log.h"
#include "platform/LoopThreadMark.h"

namespace platform {
namespace {

platform::Mutex g_fileMutex;  // serialises the record and property files

// A file that cannot be opened gives an empty list, so a log not yet written reads as no entries.
// Callers hold g_fileMutex.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Opens and closes the file for each line, so a reader that takes the mutex next finds the line on
// disk. Failures are not reported to the caller.
void appendLine(const std::string& path, const std::string& line) {
    platform::LockGuard lock(g_fileMutex);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

std::string propertiesFile() { return dataRoot() + "/system-properties.txt"; }
std::string commandsFile() { return dataRoot() + "/shell-commands.log"; }
std::string actionsFile() { return dataRoot() + "/platform-actions.log"; }

std::map<std::string, std::string> readProperties() {
    std::map<std::string, std::string> props;
    for (const auto& line : readLines(propertiesFile())) {
        // The split is at the first '=', so "a=b=c" gives the value "b=c" for a. Lines without '='
        // are skipped, and of two lines with one name the later wins.
        auto eq = line.find('=');
        if (eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return props;
}

}  // namespace

// Trailing slashes are removed so that paths can be joined by plain appending: "/tmp/x//" becomes
// "/tmp/x". A lone "/" is kept, and a variable set to nothing counts as no root.
std::string dataRoot() {
    const char* root = std::getenv("TAMRIK_ROOT");
    if (root == nullptr) return {};
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

bool isDevelopmentMode() { return !dataRoot().empty(); }

std::string resolvePath(const std::string& devicePath) {
    const std::string root = dataRoot();
    if (root.empty()) return devicePath;
    // A relative path gets the missing slash; without it the root's last folder name and the path
    // would run together.
    if (devicePath.empty() || devicePath.front() != '/') return root + "/" + devicePath;
    return root + devicePath;
}

std::string resolveKernelPath(const std::string& devicePath) {
    if (!isDevelopmentMode()) return devicePath;
    std::string local = resolvePath(devicePath);
    // The machine's own load and memory are what a development run shows.
    if (devicePath != "/proc/stat" && devicePath != "/proc/meminfo") return local;
    struct stat st {};
    if (::stat(local.c_str(), &st) == 0) return local;
    return devicePath;
}

int runShellCommand(const std::string& command) { return runShellCommand(command, nullptr); }

int runShellCommand(const std::string& command, IShellArchiveTools* archiveTools) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("runShellCommand");
    if (isDevelopmentMode()) {
        logging::debug("platform: would run \"{}\"", command);
        appendLine(commandsFile(), command);
        // Exit code 3 becomes 768, which WEXITSTATUS turns back into 3.
        return standInExitCode(command, archiveTools) << 8;  // the wait status of a normal exit
    }
    return std::system(command.c_str());
}

void syncFileSystems() {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("syncFileSystems");
    if (isDevelopmentMode()) {
        recordAction("sync");
        return;
    }
    ::sync();
}

std::string runShellCapture(const std::string& command) {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("runShellCapture");
    if (isDevelopmentMode()) {
        appendLine(commandsFile(), command);
        return standInOutput(command);
    }
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A pipe that cannot be opened looks to the caller like a command that printed nothing. The
    // exit status is dropped too, so only the text tells how the command went.
    if (pipe == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

std::vector<std::string> recordedShellCommands() {
    platform::LockGuard lock(g_fileMutex);
    return readLines(commandsFile());
}

std::string getSystemProperty(const std::string& name) {
    if (isDevelopmentMode()) {
        platform::LockGuard lock(g_fileMutex);
        auto props = readProperties();
        auto it = props.find(name);
        return it == props.end() ? std::string() : it->second;
    }
    // getprop ends its output with a line end, which is stripped along with spaces so that the
    // result compares equal to the bare value.
    std::string out = runShellCapture("getprop " + name);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

bool setSystemProperty(const std::string& name, const std::string& value) {
    if (isDevelopmentMode()) {
        // The lock spans reading, changing and replacing the file; otherwise two writers could
        // each start from the same old content and one change would be lost.
        platform::LockGuard lock(g_fileMutex);
        auto props = readProperties();
        props[name] = value;
        std::error_code ec;
        std::filesystem::create_directories(dataRoot(), ec);
        const std::string path = propertiesFile();
        // The new content goes to a side file that is then renamed over the old one, so a failed
        // write leaves the previous properties in place.
        const std::string tmp = path + ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            for (const auto& [k, v] : props) out << k << '=' << v << '\n';
            // Buffered output may fail only when it is flushed, so the flush comes before the
            // check. The block then closes the file before the rename.
            out.flush();
            if (!out) return false;
        }
        return std::rename(tmp.c_str(), path.c_str()) == 0;
    }
    return runShellCommand("setprop " + name + " \"" + value + "\"") == 0;
}

bool setProcessRealtimeFifoMax() {
    if (isDevelopmentMode()) {
        recordAction("sched_setscheduler SCHED_FIFO max");
        return true;
    }
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return sched_setscheduler(getpid(), SCHED_FIFO, &param) == 0;
}

bool setCurrentThreadFifoPriority(int priority, std::string* error) {
    if (isDevelopmentMode()) {
        recordAction("pthread_setschedparam SCHED_FIFO " + std::to_string(priority));
        return true;
    }
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    param.sched_priority = priority;
    int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    // The pthread calls return the error number instead of setting errno, hence strerror(rc). On
    // success the error text is left untouched.
    if (rc != 0) {
        if (error != nullptr) *error = std::strerror(rc);
        return false;
    }
    return true;
}

// With a 32-bit time_t, 2147483648 does not survive the cast and back, so it is refused although
// it lies below kLatestClockSecond.
bool clockCanHold(long long utcSeconds) {
    // The process's own time type must hold it too (a 32-bit one ends in 2038).
    return utcSeconds >= 0 && utcSeconds <= kLatestClockSecond &&
           static_cast<long long>(static_cast<time_t>(utcSeconds)) == utcSeconds;
}

bool setSystemClock(long long utcSeconds) {
    if (isDevelopmentMode()) {
        recordAction("settimeofday " + std::to_string(utcSeconds));
        return true;
    }
    timespec ts{};
    // The cast keeps the value only for times clockCanHold accepts, so callers make that test
    // first. tv_nsec stays 0, which starts the clock on the whole second.
    ts.tv_sec = static_cast<time_t>(utcSeconds);
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

bool setHardwareClock(long long utcSeconds) {
    if (isDevelopmentMode()) {
        recordAction("rtc_set_time " + std::to_string(utcSeconds));
        return true;
    }
    return writeRtcDevice(utcSeconds);
}

void recordAction(const std::string& line) {
    // Without a data root the path would become "/platform-actions.log", at the top of the
    // device's own file system.
    if (!isDevelopmentMode()) return;
    appendLine(actionsFile(), line);
}

std::vector<std::string> recordedActions() {
    platform::LockGuard lock(g_fileMutex);
    return readLines(actionsFile());
}

}  // namespace platform
