// The USB-disk watcher: which device events count, the 3 s wait of a disk
// without partition, the mount-table scan, the power-on scan, and its thread
// fed through the development-mode event FIFO.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Sleep.h"
#include "platform/Uevents.h"
#include "support/TempDataRoot.h"
#include "upgrade/DetectUDiskThread.h"

using namespace std::chrono_literals;

namespace udiskwatchertest {

// The two add events differ only in their last path part: the whole disk starts the 3 s wait, its
// first partition leads to a scan at once.
const char* const kDiskAdd = "add@/devices/platform/usb/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/block/sda";
const char* const kPartitionAdd = "add@/devices/platform/usb/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/block/sda/sda1";
const char* const kDiskRemove = "remove@/devices/platform/usb/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/block/sda";
const char* const kMountLine = "/dev/block/vold/public:8,1 /mnt/media_rw/1A2B-3C4D vfat rw,dirsync 0 0\n";

// What the watcher reported, on a virtual clock that its pauses move.
struct UDiskRecorder {
    // Guards events and inserted, which the watcher's thread and the test share in the FIFO test.
    // The clock and the pauses go without it, because only the fixture uses them, on the test's
    // own thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool inserted = false;
    std::chrono::milliseconds clock{0};
    std::vector<std::chrono::milliseconds> pauses;

    // The callbacks keep a pointer to this recorder, so it must outlive the watcher that holds
    // them.
    CDetectUDiskThread::SListener listener() {
        CDetectUDiskThread::SListener l;
        l.upgradeMounted = [this](const std::string& mountPoint) { add("mounted " + mountPoint, true); };
        l.upgradeRemoved = [this] { add("removed", false); };
        l.rcvFilesMounted = [this](const std::string&) { add("rcv mounted", true); };
        l.rcvFilesRemoved = [this] { add("rcv removed", false); };
        l.inserted = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return inserted;
        };
        return l;
    }
    // Also records whether a disk is present, which the watcher reads back through the inserted
    // callback; a later power-on scan depends on that answer.
    void add(std::string event, bool disk) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
        inserted = disk;
        changed.notify_all();
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

class UDiskWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A pause moves the clock instead of sleeping, so waits of many seconds pass at once and
        // their sum can be checked exactly.
        watcher.setClock([this] { return recorder.clock; });
        watcher.setSleeper([this](std::chrono::milliseconds wait) {
            recorder.pauses.push_back(wait);
            recorder.clock += wait;
        });
    }
    void mounts(const std::string& table) { root.writeFile("/proc/mounts", table); }
    // The watcher reports mount points below the temporary root, hence root.at(); the upgrade
    // callback is expected before the received-files one.
    std::vector<std::string> mountedAt(const std::string& devicePath) {
        return {"mounted " + root.at(devicePath), "rcv mounted"};
    }

    testsupport::TempDataRoot root;
    platform::ScopedWaitPercent fullWaits{100};
    // Declared before the watcher and so destroyed after it, as the watcher's callbacks and clock
    // point into it.
    UDiskRecorder recorder;
    CDetectUDiskThread watcher{recorder.listener()};
};

TEST(UDiskMountTable, FindsTheFirstUsbMountPointAndDecodesEscapes) {
    struct Case {
        const char* table;
        const char* mountPoint;  // null: none
    };
    // The doubled backslashes put the mount table's octal escapes into the text: \040 is 32, a
    // space; \011 is 9, a tab; \134 is 92, a backslash. An escape cut short, \04, stays as it is.
    // Of two USB mounts the first line wins, and a line with a single field yields nothing.
    const Case cases[] = {
        {"/dev/root / ext4 ro 0 0\n/dev/block/vold/public:8,1 /mnt/media_rw/ABCD vfat rw 0 0\n", "/mnt/media_rw/ABCD"},
        {"/dev/sda1 /mnt/media_rw/MY\\040DISK\\011x vfat rw 0 0\n", "/mnt/media_rw/MY DISK\tx"},
        {"/dev/sda1 /mnt/media_rw/back\\134slash vfat rw 0 0\n", "/mnt/media_rw/back\\slash"},
        {"/dev/sda1 /mnt/media_rw/cut\\04 vfat rw 0 0\n", "/mnt/media_rw/cut\\04"},
        {"/dev/sda1 /mnt/media_rw/first vfat rw 0 0\n/dev/sdb1 /mnt/media_rw/second vfat rw 0 0\n",
         "/mnt/media_rw/first"},
        {"/dev/root / ext4 ro 0 0\nproc /proc proc rw 0 0\n", nullptr},
        {"", nullptr},
        {"mnt/media_rw\n", nullptr},
    };
    for (const Case& c : cases) {
        const auto found = CDetectUDiskThread::findUDiskMountPoint(c.table);
        if (c.mountPoint == nullptr) {
            EXPECT_FALSE(found.has_value()) << c.table;
        } else {
            // An assertion rather than an expectation, since the next line dereferences the
            // result.
            ASSERT_TRUE(found.has_value()) << c.table;
            EXPECT_EQ(*found, c.mountPoint);
        }
    }
}

TEST_F(UDiskWatcherTest, PartitionAfterDiskScansOnceAndTheWaitThenDoesNothing) {
    mounts(kMountLine);
    watcher.parseUevent(kDiskAdd);
    EXPECT_TRUE(watcher.mountPending());
    EXPECT_EQ(watcher.scanCount(), 0u);
    watcher.parseUevent(kPartitionAdd);
    EXPECT_FALSE(watcher.mountPending());
    EXPECT_EQ(watcher.scanCount(), 1u);
    EXPECT_EQ(recorder.seen(), mountedAt("/mnt/media_rw/1A2B-3C4D"));
    // One pause for one scan: the mount was found at the first attempt, so no further attempts
    // followed.
    EXPECT_EQ(recorder.pauses, std::vector<std::chrono::milliseconds>{500ms});
    // Well past the 3 s deadline, so a wait that the partition event had left armed would show as
    // a second scan.
    recorder.clock += 10s;
    watcher.checkMountTimer();
    EXPECT_EQ(watcher.scanCount(), 1u);
}

TEST_F(UDiskWatcherTest, DiskWithoutPartitionIsScannedThreeSecondsLater) {
    mounts(kMountLine);
    watcher.parseUevent(kDiskAdd);
    // Checks both sides of the limit: nothing happens at 2999 ms, and the scan runs at exactly
    // 3000 ms.
    recorder.clock += 2999ms;
    watcher.checkMountTimer();
    EXPECT_EQ(watcher.scanCount(), 0u);
    recorder.clock += 1ms;
    watcher.checkMountTimer();
    EXPECT_FALSE(watcher.mountPending());
    EXPECT_EQ(watcher.scanCount(), 1u);
    EXPECT_EQ(recorder.seen(), mountedAt("/mnt/media_rw/1A2B-3C4D"));
}

TEST_F(UDiskWatcherTest, RemovalWithinTheWaitIsReportedAndTheWaitEndsQuietly) {
    mounts(kMountLine);
    watcher.parseUevent(kDiskAdd);
    // The mount table still lists the disk, so a scan after the removal would find it and add
    // events; the count of 0 shows that none ran.
    watcher.parseUevent(kDiskRemove);
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"removed", "rcv removed"}));
    recorder.clock += 3s;
    watcher.checkMountTimer();
    EXPECT_EQ(watcher.scanCount(), 0u);
}

TEST_F(UDiskWatcherTest, OtherDevicesAndEventsAreIgnored) {
    mounts(kMountLine);
    // Each header misses in its own way: another disk, a second partition, the removal of a
    // partition only, another action, an extra path part, a prefix before the action, and no text.
    // The table holds a valid mount, so a wrongly accepted event would be reported.
    for (const char* header : {"add@/devices/x/block/sdb", "add@/devices/x/block/sdb/sdb1", "add@/devices/x/block/sda/sda2",
                               "remove@/devices/x/block/sda/sda1", "change@/devices/x/block/sda",
                               "add@/devices/x/block/sda/extra", "xadd@/devices/x/block/sda", ""}) {
        watcher.parseUevent(header);
    }
    recorder.clock += 10s;
    watcher.checkMountTimer();
    EXPECT_FALSE(watcher.mountPending());
    EXPECT_EQ(watcher.scanCount(), 0u);
    EXPECT_TRUE(recorder.seen().empty());
}

TEST_F(UDiskWatcherTest, PartitionWithoutMountGivesUpAfterTwentyAttempts) {
    mounts("/dev/root / ext4 ro 0 0\n");
    watcher.parseUevent(kPartitionAdd);
    EXPECT_EQ(watcher.scanCount(), 20u);
    // Twenty attempts with 500 ms each make 10 s.
    EXPECT_EQ(recorder.clock, 10s);
    EXPECT_TRUE(recorder.seen().empty());
}

TEST_F(UDiskWatcherTest, PowerOnScanFindsAMountedDiskAtOnceOrTriesTwentyTimes) {
    mounts("");
    watcher.waitUDiskAtStartup();
    EXPECT_EQ(watcher.scanCount(), 20u);
    // The power-on scan waits longer between attempts than the partition scan: 20 attempts take 20
    // s, 1 s each.
    EXPECT_EQ(recorder.clock, 20s);

    mounts(kMountLine);
    watcher.waitUDiskAtStartup();
    // The count runs on across calls: 20 failed scans and the one that found the disk.
    EXPECT_EQ(watcher.scanCount(), 21u);
    EXPECT_EQ(recorder.seen(), mountedAt("/mnt/media_rw/1A2B-3C4D"));
    // A disk already known: no scan at all.
    watcher.waitUDiskAtStartup();
    EXPECT_EQ(watcher.scanCount(), 21u);
}

TEST(UDiskWatcherThread, EventsThroughTheFifoReachTheListenerAndStopJoins) {
    testsupport::TempDataRoot root;
    // No clock or sleeper is set in this test, so the percentage of 0 is what keeps the watcher's
    // waits short.
    platform::ScopedWaitPercent noWaits{0};
    // Written before the thread starts, so the mount is already there when the partition event
    // causes a scan.
    root.writeFile("/proc/mounts", kMountLine);
    UDiskRecorder recorder;
    {
        CDetectUDiskThread watcher(recorder.listener());
        ASSERT_TRUE(watcher.start());
        EXPECT_FALSE(watcher.start());
        // The FIFO appears once the thread has opened its source.
        int fd = -1;
        for (int i = 0; i < 6000 && fd < 0; ++i) {
            // Opening a FIFO for writing without blocking fails while it does not exist or has no
            // reader, so success also shows that the thread is listening. The loop allows 6000
            // tries of 10 ms, about 60 s.
            fd = ::open(platform::CUeventSource::injectPath().c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(fd, 0);
        // One event per line, all in one write: the removal is already queued while the mount is
        // being handled, and the order must still hold.
        const std::string lines = std::string(kDiskAdd) + "\n" + kPartitionAdd + "\n" + kDiskRemove + "\n";
        ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        ::close(fd);
        std::unique_lock<std::mutex> lock(recorder.mutex);
        // Two mounted and two removed events make four. The predicate is checked under the lock
        // before waiting, so events that came earlier are not missed.
        ASSERT_TRUE(recorder.changed.wait_for(lock, 60s, [&] { return recorder.events.size() >= 4; }));
        // Released before stop(), which waits for the thread: a callback in progress there needs
        // this mutex to finish.
        lock.unlock();
        // The partition event ended the disk's wait, so both add events together cost one scan.
        EXPECT_EQ(watcher.scanCount(), 1u);
        watcher.stop();
        EXPECT_FALSE(watcher.start());  // stopped for good: no thread outlives the stop
    }
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"mounted " + root.at("/mnt/media_rw/1A2B-3C4D"),
                                                         "rcv mounted", "removed", "rcv removed"}));
}

}  // namespace udiskwatchertest
