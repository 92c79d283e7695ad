/*
 * Keeps one slot per health source, holding its lock, its last value and the flags that drive its
 * thread. A request marks idle slots pending and wakes their threads; runSource() reads with the
 * lock released and finish() stores the result, so snapshot() only copies stored values. The
 * source list is addressed by position, so makeSources(), the index constants and assemble() have
 * to agree on its order. Slots are shared with their threads, which lets stop() abandon a read
 * that has not returned.
 */
#include "core/system/HealthReadings.h"

#include <exception>

#include "platform/Log.h"

#include "core/threads/ThreadLaunch.h"
#include "core/threads/ThreadName.h"

namespace healthreadings {

// The sum is an int, so to_string gives digits: index 2 becomes /dev/pg_fan3_device.
std::string fanDevicePath(uint8_t index) { return "/dev/pg_fan" + std::to_string(index + 1) + "_device"; }

}  // namespace healthreadings

// take() runs without the mutex, so only one thread at a time may read a source: its own, or
// readNow()'s caller before the threads start.
struct CHealthReadings::SSource {
    enum class EKind { file, device, disk };

    SSource(std::string devicePath, EKind what, size_t bytes) : path(std::move(devicePath)), kind(what), maxBytes(bytes) {}

    // One reading, on the source's thread (or readAllNow's caller).
    SHealthReading take() {
        SHealthReading r;
        switch (kind) {
            case EKind::file: {
                platform::KernelText t = platform::readKernelFile(path, maxBytes);
                r.status = t.status;
                r.text = std::move(t.text);
                break;
            }
            case EKind::device: {
                // Opened once: a fan that is not there at the start stays
                // unread, as it has no driver.
                if (!deviceOpened) {
                    deviceOpened = true;
                    (void)device.open(path);
                }
                platform::KernelText t = device.read(maxBytes);
                r.status = t.status;
                r.text = std::move(t.text);
                break;
            }
            case EKind::disk:
                r.status = platform::statFileSystem(path, r.disk) ? platform::EKernelRead::ok
                                                                  : platform::EKernelRead::readFailed;
                break;
        }
        return r;
    }

    const std::string path;
    const EKind kind;
    const size_t maxBytes;
    // The source's thread's own.
    bool deviceOpened = false;
    platform::KernelFile device;

    platform::Mutex mutex{"health reading"};
    platform::Condition wake;
    bool pending GUARDED_BY(mutex) = false;
    bool busy GUARDED_BY(mutex) = false;
    bool stopping GUARDED_BY(mutex) = false;
    int missed GUARDED_BY(mutex) = 0;
    bool hangReported GUARDED_BY(mutex) = false;
    SHealthReading last GUARDED_BY(mutex);
};

namespace {

using SSource = CHealthReadings::SSource;
using EKind = SSource::EKind;

// The sources, in SHealthReadings' order.
std::vector<std::shared_ptr<SSource>> makeSources() {
    std::vector<std::shared_ptr<SSource>> s;
    // The thermal zone gives at most 10 digits; the status and /proc files
    // are read far enough for the lines the probes take.
    s.push_back(std::make_shared<SSource>(healthreadings::kThermalPath, EKind::file, 10));
    s.push_back(std::make_shared<SSource>(healthreadings::kCpuFreqPath, EKind::file, 64));
    s.push_back(std::make_shared<SSource>(healthreadings::kHdmiStatusPath, EKind::file, 256));
    s.push_back(std::make_shared<SSource>("/proc/stat", EKind::file, 4096));
    s.push_back(std::make_shared<SSource>("/proc/meminfo", EKind::file, 4096));
    for (uint8_t index : healthreadings::kFanDevices) {
        s.push_back(std::make_shared<SSource>(healthreadings::fanDevicePath(index), EKind::device, 63));
    }
    for (const char* path : healthreadings::kDiskPaths) s.push_back(std::make_shared<SSource>(path, EKind::disk, 0));
    return s;
}

// Five fixed sources come first, so the three fans sit at 5 to 7 and the disks start at 8. A
// source added before the fans in makeSources() shifts these and the fixed indices in assemble().
constexpr size_t kFirstFan = 5;
constexpr size_t kFans = std::size(healthreadings::kFanDevices);
constexpr size_t kFirstDisk = kFirstFan + kFans;

template <class Get>
SHealthReadings assemble(size_t count, Get get) {
    SHealthReadings out;
    out.temperature = get(0);
    out.cpuFreq = get(1);
    out.hdmi = get(2);
    out.procStat = get(3);
    out.memInfo = get(4);
    for (size_t i = kFirstFan; i < kFirstDisk; ++i) out.fans.push_back(get(i));
    for (size_t i = kFirstDisk; i < count; ++i) out.disks.push_back(get(i));
    return out;
}

// A reading ended: it becomes the source's last value.
void finish(SSource& s, SHealthReading r) {
    bool answeredAgain = false;
    {
        platform::LockGuard lock(s.mutex);
        s.busy = false;
        s.missed = 0;
        answeredAgain = s.hangReported;
        s.hangReported = false;
        r.taken = true;
        // Counted on from the stored value, since take() returns a fresh record with sequence 0; a
        // caller can tell a new reading from a repeated one by it.
        r.sequence = s.last.sequence + 1;
        s.last = std::move(r);
    }
    if (answeredAgain) logging::info("health reading {} answers again", s.path);
}

void runSource(const std::shared_ptr<SSource>& s, const CHealthReadings::BeforeRead& beforeRead) {
    for (;;) {
        {
            platform::UniqueLock lock(s->mutex);
            while (!s->pending && !s->stopping) s->wake.wait(lock);
            // Tested before pending is consumed, so a request still waiting at stop is dropped.
            if (s->stopping) return;
            s->pending = false;
            // Set under the same lock that clears pending, so request() sees the source as either
            // waiting or busy, with no gap between.
            s->busy = true;
        }
        // Runs after busy is set and outside the lock, so time spent here counts towards a hang
        // and does not block request() or snapshot().
        if (beforeRead) beforeRead(s->path);
        finish(*s, s->take());
    }
}

}  // namespace

CHealthReadings::CHealthReadings(BeforeRead beforeRead) : m_beforeRead(std::move(beforeRead)), m_sources(makeSources()) {}

CHealthReadings::~CHealthReadings() { stop(); }

void CHealthReadings::start() {
    platform::LockGuard lock(m_mutex);
    if (m_started || m_stopped) return;
    m_started = true;
    // Sized up front so that thread i belongs to source i even when a launch fails; stop() pairs
    // them by index and skips an empty one.
    m_threads.resize(m_sources.size());
    for (size_t i = 0; i < m_sources.size(); ++i) {
        std::shared_ptr<SSource> s = m_sources[i];
        try {
            // The thread gets its own copies of the pointer and the hook and nothing of this
            // object, which it may outlive once detached.
            m_threads[i] = threadlaunch::launch("health" + std::to_string(i), [s, before = m_beforeRead, i] {
                setThreadName("health" + std::to_string(i));
                runSource(s, before);
            });
        } catch (const std::exception& e) {
            // That source keeps its placeholder; the others are read.
            logging::error("health reading {}: no thread for it ({})", s->path, e.what());
        }
    }
}

void CHealthReadings::request() {
    start();
    for (const std::shared_ptr<SSource>& s : m_sources) {
        bool hangs = false;
        {
            platform::LockGuard lock(s->mutex);
            if (s->busy) {
                ++s->missed;
                // With kHangRequests at 3, one request starts a read and the next three that find
                // it busy raise missed to 1, 2 and 3; the third reports. hangReported then keeps
                // later requests quiet until finish() clears it.
                if (s->missed >= kHangRequests && !s->hangReported) hangs = s->hangReported = true;
            } else {
                s->pending = true;
            }
        }
        s->wake.notify_one();
        if (hangs) {
            m_hangsReported.fetch_add(1);
            logging::warn("health reading {} hangs: its last value stands, the other readings go on", s->path);
        }
    }
}

SHealthReadings CHealthReadings::snapshot() const {
    return assemble(m_sources.size(), [this](size_t i) {
        SSource& s = *m_sources[i];
        platform::LockGuard lock(s.mutex);
        // Each source is locked on its own, so the values may come from different moments. The
        // hung mark is taken from the live flag, as the stored reading never carries it.
        SHealthReading r = s.last;
        r.hung = s.hangReported;
        return r;
    });
}

SHealthReadings CHealthReadings::readNow() {
    for (const std::shared_ptr<SSource>& s : m_sources) finish(*s, s->take());
    return snapshot();
}

void CHealthReadings::stop() {
    std::vector<platform::Thread> threads;
    {
        platform::LockGuard lock(m_mutex);
        if (m_stopped) return;
        m_stopped = true;
        threads.swap(m_threads);
    }
    for (size_t i = 0; i < threads.size(); ++i) {
        SSource& s = *m_sources[i];
        bool busy = false;
        {
            platform::LockGuard lock(s.mutex);
            // Setting stopping and reading busy under one lock settles the case: a thread found
            // idle cannot begin a read afterwards, so awaitEnd() waits only for its loop to leave.
            s.stopping = true;
            busy = s.busy;
        }
        s.wake.notify_one();
        if (!threads[i].joinable()) continue;
        if (busy) {
            // Its read may never return: the stop does not wait for it.
            logging::warn("health reading {} left behind at stop", s.path);
            threads[i].detach();
        } else {
            threads[i].awaitEnd();
        }
    }
}
