#pragma once
// The USB-disk watcher. Its thread reads the kernel's device events: the
// add of disk "sda" arms a 3 s wait; the add of its first partition "sda1"
// (or the end of that wait) scans the mount table for the platform's USB
// mount area and reports the mount point; the removal of "sda" reports the
// disk gone. A disk present at power-on is found by waitUDiskAtStartup,
// which the start-up job runs.
//
// Owned by the application context, which stops (joins) the thread before
// the objects it reports to go. The event handlers run on the watcher's
// thread; detectUDiskMountPoint and waitUDiskAtStartup may also run on a
// pool thread at the same time (both then report the same mount point).
// The clock and sleeper are set before start.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include "platform/Locks.h"
#include <optional>
#include <string>
#include "platform/Thread.h"

class CDetectUDiskThread {
public:
    static constexpr std::chrono::milliseconds kMountWait{3000};
    static constexpr int kScanAttempts = 20;
    static constexpr std::chrono::milliseconds kScanPause{500};
    static constexpr std::chrono::milliseconds kStartupPause{1000};

    // Whom a mount or a removal is reported to; an empty member is skipped.
    struct SListener {
        std::function<void(const std::string&)> upgradeMounted;
        std::function<void()> upgradeRemoved;
        std::function<void(const std::string&)> rcvFilesMounted;
        std::function<void()> rcvFilesRemoved;
        // Whether the upgrade files hold a disk already.
        std::function<bool()> inserted;
    };
    using Clock = std::function<std::chrono::milliseconds()>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    explicit CDetectUDiskThread(SListener listener);
    ~CDetectUDiskThread();
    CDetectUDiskThread(const CDetectUDiskThread&) = delete;
    CDetectUDiskThread& operator=(const CDetectUDiskThread&) = delete;

    // Starts the thread once; a second call logs and returns false, and so
    // does a call after stop. The thread ends at once when the event source
    // cannot be opened.
    bool start();
    // Ends and joins the thread; scans in progress stop at their next
    // attempt. Safe to call twice.
    void stop();
    // The stop's first word, without a wait: the thread and the scans (the
    // start-up job's too) end at their next look.
    void requestStop();
    // The service's stop: as stop(), but waits at most `bound` for the
    // thread. False: it is still inside a read the kernel holds (a failing
    // disk); it is left behind, reports nothing more, and this object must
    // outlive it (the process ends without it).
    bool stopWithin(std::chrono::nanoseconds bound);

    // One scan of the mount table: true when a USB mount point was found
    // and reported.
    bool detectUDiskMountPoint();
    // The power-on scan: up to 20 scans 1 s apart until a disk is known.
    void waitUDiskAtStartup();

    // The watcher thread's steps, public so that tests drive them.
    void parseUevent(const std::string& header);
    // Runs the mount wait's end when it is due on the clock.
    void checkMountTimer();
    bool mountPending() const { return m_mountPending.load(); }
    uint64_t scanCount() const { return m_scans.load(); }

    // The clock of the mount wait (steady clock by default, the wait scaled
    // as development mode scales waits) and the pause between attempts
    // (platform::sleepFor by default).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setSleeper(Sleeper sleeper) { m_sleep = std::move(sleeper); }

    // The mount point of the first mount-table line that holds
    // "mnt/media_rw": its second field, with the table's octal escapes
    // ("\040" for a space) decoded. Empty when there is none.
    static std::optional<std::string> findUDiskMountPoint(const std::string& table);

private:
    void threadMain();
    void onMountTimeout();
    void scanAttempts();
    void armMountTimer(std::chrono::milliseconds delay);
    std::chrono::milliseconds now() const;
    void pause(std::chrono::milliseconds wait);

    SListener m_listener;
    Clock m_clock;
    Sleeper m_sleep;
    const std::string m_name = "CDetectUDiskThread";
    std::atomic<bool> m_mountPending{false};
    std::atomic<uint64_t> m_scans{0};
    std::atomic<bool> m_stopping{false};
    // The mount wait's due time on the clock; only the watcher's thread
    // (or a test driving its steps) touches it.
    std::optional<std::chrono::milliseconds> m_mountDue;
    platform::BusyClaim m_startClaim;  // start and stop one at a time (held across the join)
    bool m_started = false;
    int m_stopFd = -1;
    platform::Thread m_thread;
};
