#pragma once
// The device-health readings: the SoC temperature, the CPU clock, the HDMI
// connector's status, /proc/stat, /proc/meminfo, the fan pulse counters and
// the file-system statistics of "/data/" and "/". A driver or a hung mount
// can hold any of them for as long as it likes, so each source is read on a
// thread of its own (platform/KernelFiles.h, whose reads refuse the loop)
// and the loop reads only the last values: a reading that hangs costs that
// reading only. request() asks every source that is idle for one more
// reading (the one-second housekeeping calls it); a source still busy after
// kHangRequests requests is reported once ("health reading ... hangs") and
// keeps its last value until it answers again, while the others go on.
// Threads: thread-safe; one thread per source, started at the first
// request(). stop() ends them; one that still hangs is left behind (it ends
// when its read returns and touches only its own source's state).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystemStats.h"
#include "platform/KernelFiles.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

struct SHealthReading {
    bool taken = false;     // a reading has ended
    uint64_t sequence = 0;  // readings ended so far
    bool hung = false;      // reported as hanging: the last value stands
    platform::EKernelRead status = platform::EKernelRead::openFailed;
    std::string text;                // file and device sources
    platform::FileSystemStats disk;  // file-system sources
};

struct SHealthReadings {
    SHealthReading temperature;
    SHealthReading cpuFreq;
    SHealthReading hdmi;
    SHealthReading procStat;
    SHealthReading memInfo;
    std::vector<SHealthReading> fans;   // in kFanDevices' order
    std::vector<SHealthReading> disks;  // "/data/", then "/"
};

namespace healthreadings {

inline constexpr const char* kThermalPath = "/sys/devices/virtual/thermal/thermal_zone0/temp";
inline constexpr const char* kCpuFreqPath = "/sys/devices/system/cpu/cpufreq/policy0/cpuinfo_cur_freq";
inline constexpr const char* kHdmiStatusPath = "/sys/class/drm/card0-HDMI-A-1/status";
inline constexpr const char* kDiskPaths[2] = {"/data/", "/"};
// The fans' device indices: "/dev/pg_fan<index + 1>_device".
inline constexpr uint8_t kFanDevices[3] = {0, 2, 3};
std::string fanDevicePath(uint8_t index);

}  // namespace healthreadings

class CHealthReadings {
public:
    static constexpr int kHangRequests = 3;
    // Called on a source's thread before each of its readings, with the
    // source's device path (benchmarks make the readings slow with it).
    using BeforeRead = std::function<void(const std::string& devicePath)>;

    explicit CHealthReadings(BeforeRead beforeRead = {});
    ~CHealthReadings();
    CHealthReadings(const CHealthReadings&) = delete;
    CHealthReadings& operator=(const CHealthReadings&) = delete;

    // One more reading from every idle source; starts the threads first.
    void request();
    SHealthReadings snapshot() const;
    // Every source read once on the calling thread (never the loop's), then
    // the snapshot; for tests, before any request().
    SHealthReadings readNow();
    // Ends the threads; idempotent.
    void stop();
    // Sources reported as hanging so far.
    uint64_t hangsReported() const { return m_hangsReported.load(); }

    struct SSource;

private:
    void start();

    BeforeRead m_beforeRead;
    std::vector<std::shared_ptr<SSource>> m_sources;  // fixed at construction
    platform::Mutex m_mutex{"health readings"};
    std::vector<platform::Thread> m_threads GUARDED_BY(m_mutex);
    bool m_started GUARDED_BY(m_mutex) = false;
    bool m_stopped GUARDED_BY(m_mutex) = false;
    std::atomic<uint64_t> m_hangsReported{0};
};
