#pragma once
// Every contact with the device's file system layout and OS services goes
// through here, so that a development machine runs the service unchanged
// without being altered by it. Thread-safe.

#include <string>
#include <vector>

namespace platform {

class IShellArchiveTools;

// The data root: the value of TAMRIK_ROOT, empty on the device. Read at every
// call so that tests can point it at a fresh directory.
std::string dataRoot();

// Development mode: a data root is set. Shell commands, clock changes and
// real-time scheduling then go to stand-ins that only record what would run.
bool isDevelopmentMode();

// Maps a fixed absolute device path ("/data/local/...", "/dev/ttyS0") to the
// path to use here: the data root followed by the path.
std::string resolvePath(const std::string& devicePath);

// Reads of the device's kernel and driver files (/proc, /sys, /dev). In
// development mode they come from the data root only (the simulated device
// writes them at start, platform/SimulatedDevice.h): a file removed there is
// missing, as on a device that lacks it, and the machine's own files are
// never read in its place. The exceptions are the machine's load and memory,
// "/proc/stat" and "/proc/meminfo", which nothing simulates: the data root's
// copy when a test provides one, otherwise the machine's own.
std::string resolveKernelPath(const std::string& devicePath);

// Runs a shell command and returns its wait status (as system(3) does). In
// development mode the command is appended to "<root>/shell-commands.log"
// and the status is that of a normal exit with the code that
// "<root>/shell-exit-codes.txt" gives it: lines "<code> <text>", the first
// line whose text occurs in the command wins; 0 when none does. Unpacking,
// "cd", "source" and "cp -f" lines are played under the data root by the
// stand-in of platform/ShellStandIn.h, which unpacks with no readers: an
// unpacking line fails there with 127 (see the overload below).
int runShellCommand(const std::string& command);
// The same, for a line that may unpack: in development mode the stand-in
// unpacks with the readers the caller was handed (null: none, as above).
// On the device the line runs as it is and the readers go unused.
int runShellCommand(const std::string& command, IShellArchiveTools* archiveTools);

// Flushes every file system (sync(2)); in development mode only recorded as
// the action "sync".
void syncFileSystems();

// Runs a command and returns what it printed (popen). In development mode the
// command is recorded as above and the stand-in answers it (empty output for
// what it does not know).
std::string runShellCapture(const std::string& command);

// The commands recorded so far in development mode, oldest first.
std::vector<std::string> recordedShellCommands();

// System properties ("persist.net.eth0.mode"). In development mode they live
// in "<root>/system-properties.txt" as name=value lines.
std::string getSystemProperty(const std::string& name);
bool setSystemProperty(const std::string& name, const std::string& value);

// Real-time scheduling of the process / the calling thread. In development
// mode nothing changes and true is returned; the request is recorded.
bool setProcessRealtimeFifoMax();
bool setCurrentThreadFifoPriority(int priority, std::string* error);

// The latest second the device's clock takes (its nanosecond counter's
// end, in 2262); a later time is refused by the clock.
inline constexpr long long kLatestClockSecond = 9223372035LL;
bool clockCanHold(long long utcSeconds);

// Sets the system clock and the RTC to a UTC time (seconds since the epoch).
// In development mode the request is only recorded.
bool setSystemClock(long long utcSeconds);
bool setHardwareClock(long long utcSeconds);

// Appends one line to "<root>/platform-actions.log" (development mode only);
// the stand-ins above use it, and tests read it.
void recordAction(const std::string& line);
std::vector<std::string> recordedActions();

}  // namespace platform
