/*
 * Watches for a USB disk and tells the listener where it is mounted or that it has gone. The
 * watcher thread sleeps in poll on two descriptors, the event source and an eventfd that stop
 * signals, with the mount wait as its timeout. Headers go through parseUevent, which arms the
 * wait, scans or reports a removal; checkMountTimer then runs the end of the wait if it is due.
 * m_mountPending lets either the partition event or the timeout use up the wait, and m_stopping
 * ends the loops on whichever thread they run.
 */
#include "upgrade/DetectUDiskThread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string_view>
#include <sstream>
#include <vector>

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "platform/Uevents.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

namespace {

// "<action>@<anything on one line><tail>": a plain prefix and suffix test,
// as a regular expression would recurse once per character of a long line.
bool isUevent(const std::string& header, std::string_view action, std::string_view tail) {
    // The size test keeps prefix and tail from overlapping. Since the tail must end the header,
    // ".../block/sda/sda1" does not match "/block/sda", so events of the disk and of its partition
    // stay apart.
    return header.size() >= action.size() + tail.size() && header.starts_with(action) && header.ends_with(tail) &&
           header.find_first_of("\r\n") == std::string::npos;
}

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The mount table writes a space, tab, newline and backslash in a path as
// "\040", "\011", "\012" and "\134".
std::string decodeMountField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctalDigit(field[i + 1]) && isOctalDigit(field[i + 2]) &&
            isOctalDigit(field[i + 3])) {
            // Three octal digits make one byte: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space, and
            // "\134" gives 64 + 24 + 4 = 92, a backslash.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // A zero byte or a value beyond one byte, such as "\400" = 256, is no escape here: the
            // backslash is copied and the digits follow as plain text.
            if (value > 0 && value < 256) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

}  // namespace

CDetectUDiskThread::CDetectUDiskThread(SListener listener) : m_listener(std::move(listener)) {}

CDetectUDiskThread::~CDetectUDiskThread() { stop(); }

std::chrono::milliseconds CDetectUDiskThread::now() const {
    if (m_clock) return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void CDetectUDiskThread::pause(std::chrono::milliseconds wait) {
    if (m_sleep) {
        m_sleep(wait);
    } else {
        platform::sleepFor(wait);
    }
}

bool CDetectUDiskThread::start() {
    platform::ScopedClaim claim(m_startClaim);
    // A start that comes after the service began to stop has nothing to watch for.
    if (m_stopping.load()) return false;
    if (m_started) {
        logging::error("{} event_base_new repeated call error", m_name);
        return false;
    }
    // Created before the thread, which polls it from its first round on; without it a poll with no
    // timeout would not notice a stop.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        logging::error("{} event_base_new error", m_name);
        return false;
    }
    m_started = true;
    m_thread = platform::Thread([this] { threadMain(); });
    return true;
}

void CDetectUDiskThread::stop() {
    // Set before the claim is waited for, so that scans see the stop at once and a start that gets
    // the claim later refuses.
    m_stopping.store(true);
    platform::ScopedClaim claim(m_startClaim);
    if (m_stopFd >= 0) {
        // An eventfd takes an 8-byte count. The thread does not read it back, so the descriptor
        // stays readable and the wake-up cannot be lost.
        const uint64_t one = 1;
        (void)::write(m_stopFd, &one, sizeof(one));
    }
    // The join comes before the close: the thread polls this descriptor, and a closed number could
    // be reused for another file.
    if (m_thread.joinable()) m_thread.awaitEnd();
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
        m_stopFd = -1;
    }
}

void CDetectUDiskThread::requestStop() {
    m_stopping.store(true);
    // Holding the claim keeps a stop on another thread from closing the descriptor between the
    // test and the write.
    platform::ScopedClaim claim(m_startClaim);
    if (m_stopFd >= 0) {
        const uint64_t one = 1;
        (void)::write(m_stopFd, &one, sizeof(one));
    }
}

bool CDetectUDiskThread::stopWithin(std::chrono::nanoseconds bound) {
    requestStop();
    platform::ScopedClaim claim(m_startClaim);
    // Left behind, the thread still polls the descriptor: it stays open.
    if (m_thread.joinable() && !m_thread.awaitEndWithin(bound)) return false;
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
        m_stopFd = -1;
    }
    return true;
}

void CDetectUDiskThread::threadMain() {
    ::pthread_setname_np(::pthread_self(), "UDiskWatcher");
    platform::CUeventSource source;
    // Without events, disks are found only by the power-on scan.
    if (!source.open()) return;
    std::vector<std::string> headers;
    while (!m_stopping.load()) {
        int timeout = -1;
        if (m_mountDue) {
            // A wait already past must become 0, since poll takes a negative timeout as no timeout
            // at all.
            const auto left = *m_mountDue - now();
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd fds[2] = {{source.fd(), POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (m_stopping.load() || (fds[1].revents & POLLIN) != 0) break;
        // Events whose handling fails (memory short) are dropped alone.
        workboundary::run("USB disk events", [&] {
            if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
                headers.clear();
                source.read(headers);
                // Every header read together is handled before the wait's end.
                for (const std::string& header : headers) parseUevent(header);
            }
            checkMountTimer();
        });
    }
}

void CDetectUDiskThread::armMountTimer(std::chrono::milliseconds delay) { m_mountDue = now() + delay; }

void CDetectUDiskThread::checkMountTimer() {
    if (!m_mountDue || now() < *m_mountDue) return;
    // Cleared first: a due time left in the past would give poll a timeout of 0 round after round.
    m_mountDue.reset();
    onMountTimeout();
}

void CDetectUDiskThread::parseUevent(const std::string& header) {
    logging::info("rcvString = {}", header);
    if (isUevent(header, "add@", "/block/sda")) {
        m_mountPending.store(true);
        // With a clock set from outside the wait stays at its full 3000 ms, so it fits that clock
        // unscaled.
        armMountTimer(m_clock ? kMountWait : platform::scaledWait(kMountWait));
        logging::info("detect a uDisk, match string is: {}", header);
        return;
    }
    if (isUevent(header, "add@", "/block/sda/sda1")) {
        // The partition came before the wait ended. Clearing the flag makes the timer, now due at
        // once, find nothing pending in onMountTimeout, so the scan below is the only one.
        if (m_mountPending.exchange(false)) armMountTimer(std::chrono::milliseconds(0));
        logging::info("start mounting a uDisk, match string is: {}", header);
        scanAttempts();
        return;
    }
    if (isUevent(header, "remove@", "/block/sda")) {
        // A disk pulled out during the wait is not scanned for any more; the removal is reported
        // whether or not a mount was.
        if (m_mountPending.exchange(false)) armMountTimer(std::chrono::milliseconds(0));
        logging::info("uDisk didn't exist, match string is: {}", header);
        if (m_listener.upgradeRemoved) m_listener.upgradeRemoved();
        if (m_listener.rcvFilesRemoved) m_listener.rcvFilesRemoved();
    }
}

void CDetectUDiskThread::onMountTimeout() {
    if (!m_mountPending.exchange(false)) return;
    logging::info("overtime! start mounting a uDisk");
    scanAttempts();
}

void CDetectUDiskThread::scanAttempts() {
    // Up to 20 pauses of 500 ms, about 10 s, each before its scan. On the watcher thread this
    // holds up later events until it returns.
    for (int attempt = 0; attempt < kScanAttempts && !m_stopping.load(); ++attempt) {
        pause(kScanPause);
        if (detectUDiskMountPoint()) return;
    }
}

std::optional<std::string> CDetectUDiskThread::findUDiskMountPoint(const std::string& table) {
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("mnt/media_rw") == std::string::npos) continue;
        logging::info("string match mnt/media_rw: {}\n", line);
        const size_t first = line.find(' ');
        // A matching line without a usable second field ends the search; later lines are not
        // tried.
        if (first == std::string::npos) return std::nullopt;
        const size_t second = line.find(' ', first + 1);
        const std::string field =
            line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (field.empty()) return std::nullopt;
        return decodeMountField(field);
    }
    return std::nullopt;
}

bool CDetectUDiskThread::detectUDiskMountPoint() {
    ++m_scans;
    std::string table;
    if (!platform::readMountTable(table)) {
        logging::error("Failed to open /proc/mounts");
        return false;
    }
    // A read the stop outlived reports to nobody: what it would report to may be gone.
    if (m_stopping.load()) return false;
    const std::optional<std::string> mountPoint = findUDiskMountPoint(table);
    if (!mountPoint) return false;
    // In development mode the table's device paths lie under the data root.
    const std::string path = platform::resolvePath(*mountPoint);
    if (m_listener.upgradeMounted) m_listener.upgradeMounted(path);
    if (m_listener.rcvFilesMounted) m_listener.rcvFilesMounted(path);
    return true;
}

void CDetectUDiskThread::waitUDiskAtStartup() {
    // Without an inserted callback this stays false, so all the attempts run unless a stop comes.
    auto inserted = [this] { return m_listener.inserted && m_listener.inserted(); };
    if (inserted()) return;
    for (int attempt = 0; attempt < kScanAttempts && !m_stopping.load(); ++attempt) {
        detectUDiskMountPoint();
        pause(kStartupPause);
        if (inserted()) return;
    }
    logging::info("{}: no USB disk at start-up", "waitUDiskAtStartup");
}
