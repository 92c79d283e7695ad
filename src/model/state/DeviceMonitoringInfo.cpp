/*
 * Turns readings of temperature, processor, memory, disks, fans and HDMI status into the device's
 * current health values and decides when they are worth sending. The detect methods get readings
 * already taken and do no file access themselves; a reading that was not taken leaves the last
 * value standing. Temperature, usage and fans are compared with m_reported, and a large enough
 * change or an expired period leads to report(), which queues the health block and restarts the
 * one period all three share. Interface entries take another path: they go through the preview
 * applier and are stored only when it gives an answer. The work belongs to the loop thread.
 */
#include "model/state/DeviceMonitoringInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/Log.h"

#include "model/ModelServices.h"
#include "platform/Platform.h"
#include "core/loop/LoopThread.h"

namespace {

using namespace std::chrono_literals;

using healthreadings::kCpuFreqPath;
using healthreadings::kHdmiStatusPath;
constexpr auto kReportPeriod = 15000999999ns;
constexpr auto kFanReportPeriod = 30001ms;

// Saturates instead of wrapping: 70000 becomes 65535, where a bare cast would give 4464.
uint16_t clamp16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF)); }

int absDiff(int a, int b) { return a > b ? a - b : b - a; }

}  // namespace

// The periods count from construction, so the first periodic report waits a full period unless a
// change comes sooner. The defaults are set under the loop-thread assertion, so the object has to
// be built on that thread.
CDeviceMonitoringInfo::CDeviceMonitoringInfo(SteadyClock clock, PreviewApplier applier)
    : m_clock(std::move(clock)),
      m_previewApplier(std::move(applier)) {
    m_lastReportTime = m_clock.now();
    m_lastCheckTime = m_lastReportTime;
    initDefaults();
}

CDeviceMonitoringInfo::~CDeviceMonitoringInfo() = default;

void CDeviceMonitoringInfo::initDefaults() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_current.tempState = 1;
    m_current.temperature = 3000;
    m_current.fixed.flags = 0x1F;
    m_current.fixed.values[0] = 550;
    m_current.fixed.values[1] = 150;
    m_current.fixed.values[2] = 550;
    m_current.fixed.values[3] = 0;
    // Same units as detectDeviceResourceUsage() produces: 1000 is 10 % processor load, and memory
    // and disk sizes are hundredths of a GiB, so 200 stands for 2 GiB.
    m_current.usage.cpuUsage = 1000;
    m_current.usage.cpuClock = 100;
    m_current.usage.memUsed = 100;
    m_current.usage.memTotal = 200;
    m_current.usage.diskCount = 2;
    m_current.usage.disks = {{200, 400}, {200, 400}};
    m_current.fanCount = 3;
    m_current.fans = {{1, 500, 0, 0, 4000, 0}, {1, 500, 2, 0, 4500, 0}, {1, 500, 3, 0, 4000, 0}};
    // Both records start from the same values: without this a device with no
    // fan readings would see its defaults as a change at every check.
    m_reported = m_current;
    // Set directly, not through setDeviceInterfaceInfo(), so the preview applier is not called for
    // the starting entry.
    m_interfaceCount = 1;
    m_interfaces.assign(1, SDeviceInterfaceEntry{});
}

void CDeviceMonitoringInfo::setPreviewApplier(PreviewApplier applier) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_previewApplier = std::move(applier);
}

// Warns only when a source goes from working to failing, so a source that fails at every check
// logs once. A success clears the flag without a message, and the next failure warns again. An
// unknown key starts as working because the map inserts false for it, so each source needs a key
// of its own.
void CDeviceMonitoringInfo::noteSourceFailure(const std::string& key, bool failed, const std::string& message) {
    TAMRIK_ASSERT_LOOP_THREAD();
    bool& wasFailing = m_failingSources[key];
    if (failed && !wasFailing) logging::warn("{}", message);
    wasFailing = failed;
}

// Strictly more than the limit: a report exactly that old is not yet due.
bool CDeviceMonitoringInfo::reportDue(std::chrono::nanoseconds limit) const {
    return m_clock.now() - m_lastReportTime > limit;
}

SModelEffects CDeviceMonitoringInfo::report() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_lastReportTime = m_clock.now();
    SModelEffects effects;
    effects.upload({.codes = {kDataBlockHealth}});
    return effects;
}

// Packs the state into the low byte and the temperature into the 16 bits above it: state 1 with
// 3000 gives 0x0BB801.
uint32_t CDeviceMonitoringInfo::getTemperatureState() const {
    return static_cast<uint32_t>(m_current.tempState) | (static_cast<uint32_t>(m_current.temperature) << 8);
}

SModelEffects CDeviceMonitoringInfo::detectDeviceTempState(const SHealthReading& thermal) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Kept even when the reading failed, so the stored status is that of the last attempt.
    if (thermal.taken) m_thermal = thermal;
    // A failed open and a failed read are handled differently. Without an open the last state and
    // temperature stand; with an open but no successful read the value counts as 0, which sets
    // state 0x03 and temperature 0. Each case has its own key, so each warns on its own.
    const bool opened = thermal.taken && thermal.status != platform::EKernelRead::openFailed;
    if (thermal.taken) noteSourceFailure("thermal-open", !opened, "detectDeviceTempState open file fail");
    if (opened) {
        const bool read = thermal.status == platform::EKernelRead::ok;
        noteSourceFailure("thermal-read", !read, "detectDeviceTempState read file fail");
        const long value = read ? std::strtol(thermal.text.c_str(), nullptr, 10) : 0;
        m_current.tempState = static_cast<uint8_t>(value <= 0 ? 0x03 : 0x01);
        // The field is unsigned, so a negative value is stored as its magnitude; only the state
        // 0x03 tells it from a positive one, and zero gets that state too.
        m_current.temperature = static_cast<uint16_t>(value < 0 ? -value : value);
    }
    m_lastCheckTime = m_clock.now();
    // Measured against the last reported value, not the previous check, so a slow drift adds up
    // until it counts: from 3000 reported, 3499 stays quiet and 3500 is sent.
    if (reportDue(kReportPeriod) || m_current.tempState != m_reported.tempState ||
        absDiff(m_current.temperature, m_reported.temperature) >= 500) {
        return report();
    }
    return {};
}

namespace {

bool readable(const SHealthReading& r) { return r.status == platform::EKernelRead::ok; }

// The ten counters of the "cpu " line (zeros without one).
void parseCpuTimes(const std::string& text, uint64_t out[10]) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The space after "cpu" matters: it picks the line that sums all processors and passes
        // over "cpu0", "cpu1" and so on. Counters the line lacks are filled with 0.
        if (line.rfind("cpu ", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        for (int i = 0; i < 10; ++i) {
            unsigned long long v = 0;
            if (!(fields >> v)) v = 0;
            out[i] = v;
        }
        return;
    }
    std::fill(out, out + 10, 0);
}

uint64_t firstNumber(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

void parseMemInfo(const std::string& text, uint64_t& totalKb, uint64_t& freeKb) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        unsigned long long v = 0;
        fields >> key >> v;
        if (key == "MemTotal:") totalKb = v;
        // Stopping here relies on MemTotal standing before MemFree, as it does in /proc/meminfo;
        // with the order reversed the total would stay at the caller's value.
        if (key == "MemFree:") {
            freeKb = v;
            break;
        }
    }
}

}  // namespace

SModelEffects CDeviceMonitoringInfo::detectDeviceResourceUsage(const SHealthReadings& readings) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Starts from the current values, so a source that fails or was not read keeps its last
    // figures while the others are renewed.
    SResourceUsage usage = m_current.usage;

    const SHealthReading& stat = readings.procStat;
    if (stat.taken) noteSourceFailure("proc-stat", !readable(stat), "fail to open /proc/stat");
    // A reading seen before gives no new deltas: the usage stands.
    if (stat.taken && readable(stat) && stat.sequence != m_cpuTimesSequence) {
        m_cpuTimesSequence = stat.sequence;
        uint64_t times[10] = {};
        parseCpuTimes(stat.text, times);
        uint64_t deltas[10];
        for (int i = 0; i < 10; ++i) {
            deltas[i] = times[i] >= m_prevCpuTimes[i] ? times[i] - m_prevCpuTimes[i]
                                                      : times[i] + (UINT64_MAX - m_prevCpuTimes[i]);
        }
        // The first three counters are user, nice and system time. The share is in hundredths of a
        // percent: 250 busy ticks out of 1000 give 2500, or 25 %. The 128-bit type keeps the sums
        // and the multiplication by 10000 from overflowing.
        unsigned __int128 busy = static_cast<unsigned __int128>(deltas[0]) + deltas[1] + deltas[2];
        unsigned __int128 total = 0;
        for (auto d : deltas) total += d;
        usage.cpuUsage = total == 0 ? 0 : clamp16(static_cast<uint64_t>(busy * 10000 / total));
        std::copy(times, times + 10, m_prevCpuTimes);
    }

    const SHealthReading& freq = readings.cpuFreq;
    if (freq.taken) noteSourceFailure("cpufreq", !readable(freq), std::string("fail to open ") + kCpuFreqPath);
    // A reading of 1800000 becomes 180.
    if (freq.taken && readable(freq)) usage.cpuClock = clamp16(firstNumber(freq.text) * 100 / 1000000);

    const SHealthReading& mem = readings.memInfo;
    if (mem.taken) noteSourceFailure("meminfo", !readable(mem), "fail to open /proc/meminfo");
    if (mem.taken && readable(mem)) {
        uint64_t totalKb = 0;
        uint64_t freeKb = 0;
        parseMemInfo(mem.text, totalKb, freeKb);
        // The file counts in KiB, so times 100 and shifted by 20 gives hundredths of a GiB:
        // 4194304 KiB becomes 400. A free figure above the total counts as nothing used instead of
        // wrapping below zero.
        usage.memUsed = clamp16(((totalKb >= freeKb ? totalKb - freeKb : 0) * 100) >> 20);
        usage.memTotal = clamp16((totalKb * 100) >> 20);
    }

    // The loop below writes entries 0 and 1, so both must exist whatever list was set before.
    if (usage.disks.size() < 2) usage.disks.resize(2);
    for (size_t i = 0; i < 2 && i < readings.disks.size(); ++i) {
        const SHealthReading& disk = readings.disks[i];
        const char* path = healthreadings::kDiskPaths[i];
        if (!disk.taken) continue;
        noteSourceFailure(std::string("statvfs ") + path, !readable(disk), std::string("fail to call statvfs ") + path);
        if (!readable(disk)) continue;
        const platform::FileSystemStats& st = disk.disk;
        const uint64_t usedBlocks = st.blocks >= st.blocksAvailable ? st.blocks - st.blocksAvailable : 0;
        // Bytes to hundredths of a GiB: 2621440 blocks of 4096 bytes are 10 GiB and give 1000. The
        // product is formed in 128 bits because block size, block count and 100 together can
        // exceed 64.
        usage.disks[i].used = clamp16(static_cast<uint64_t>(
            (static_cast<unsigned __int128>(st.blockSize) * 100 * usedBlocks) >> 30));
        usage.disks[i].total = clamp16(static_cast<uint64_t>(
            (static_cast<unsigned __int128>(st.blockSize) * 100 * st.blocks) >> 30));
    }

    return setDeviceResourceUsage(usage);
}

SModelEffects CDeviceMonitoringInfo::setDeviceResourceUsage(const SResourceUsage& usage) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_current.usage = usage;
    m_lastCheckTime = m_clock.now();
    const SResourceUsage& r = m_reported.usage;
    // Processor load, clock and used memory fluctuate, so they need a minimum step: 500 is five
    // percentage points of load, 10 about a tenth of a GiB. Total memory, disk count and disk
    // figures count at any difference.
    const bool changed = absDiff(usage.cpuUsage, r.cpuUsage) >= 500 || absDiff(usage.cpuClock, r.cpuClock) >= 50 ||
                         absDiff(usage.memUsed, r.memUsed) >= 10 || usage.memTotal != r.memTotal ||
                         usage.diskCount != r.diskCount || usage.disks != r.disks;
    if (reportDue(kReportPeriod) || changed) return report();
    return {};
}

SModelEffects CDeviceMonitoringInfo::detectDeviceFanState(const std::vector<SHealthReading>& readings) {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<SFanState> fans = m_current.fans;
    for (size_t i = 0; i < fans.size() && i < readings.size(); ++i) {
        const SHealthReading& r = readings[i];
        // Skipping keeps the fan's last speed and running flag, since the list began as a copy of
        // the current one.
        if (!r.taken) continue;
        if (r.status == platform::EKernelRead::openFailed) {
            // The device is opened once: one that is not there stays unread.
            noteSourceFailure("fan-open" + std::to_string(i), true,
                              fmt::format("{}: Failed to open device: {}", "registerFanDevices",
                                          platform::resolvePath(healthreadings::fanDevicePath(fans[i].deviceIndex))));
            continue;
        }
        noteSourceFailure("fan" + std::to_string(i), !readable(r), "fail to read pulse count: " + std::to_string(i));
        if (!readable(r)) continue;
        const unsigned long pulses = std::strtoul(r.text.c_str(), nullptr, 10);
        // The running flag below follows from this speed: 2 pulses give 60 and count as running, 1
        // pulse gives 30 and counts as stopped.
        fans[i].speed = static_cast<uint16_t>(pulses * 30);
        logging::debug("{}: i={}, freq={}, fanSpeed={}, maxSpeed={}.", "detectDeviceFanState", i, pulses,
                      static_cast<unsigned>(fans[i].speed), static_cast<unsigned>(fans[i].maxSpeed));
        fans[i].running = fans[i].speed >= 60 ? 1 : 0;
    }
    return setDeviceFanState(m_current.fanCount, fans);
}

SModelEffects CDeviceMonitoringInfo::setDeviceFanState(uint8_t count, const std::vector<SFanState>& fans) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_current.fanCount = count;
    m_current.fans = fans;
    m_lastCheckTime = m_clock.now();
    // Fans have a longer period than temperature and usage but share their last report time, so
    // any health report in between postpones this one.
    if (m_clock.now() - m_lastReportTime >= kFanReportPeriod) {
        return report();
    }
    bool changed = count != m_reported.fanCount || fans.size() != m_reported.fans.size();
    // The size comparison comes first: with lists of different length the loop is not entered,
    // which keeps the index inside m_reported.fans.
    for (size_t i = 0; !changed && i < fans.size(); ++i) {
        changed = fans[i].running != m_reported.fans[i].running ||
                  absDiff(fans[i].speed, m_reported.fans[i].speed) >= 500;
    }
    if (!changed) return {};
    // Decides only about the log lines, not the report: the same values may be reported again, but
    // are written to the log once.
    bool logged = count == m_loggedFanCount && fans.size() == m_loggedFans.size();
    for (size_t i = 0; logged && i < fans.size(); ++i) {
        logged = fans[i].running == m_loggedFans[i].running && fans[i].speed == m_loggedFans[i].speed;
    }
    if (!logged) {
        for (size_t i = 0; i < fans.size(); ++i) {
            logging::info("{}: index={}, bEnable={}, fanSpeed={}", "setDeviceFanState", i,
                         static_cast<unsigned>(fans[i].running), static_cast<unsigned>(fans[i].speed));
        }
        m_loggedFans = fans;
        m_loggedFanCount = count;
    }
    return report();
}

SModelEffects CDeviceMonitoringInfo::detectDeviceInterfaceState(const SHealthReading& hdmi) {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<SDeviceInterfaceEntry> entries = m_interfaces;
    if (hdmi.taken) noteSourceFailure("hdmi", !readable(hdmi), std::string("fail to open ") + kHdmiStatusPath + "!");
    if (hdmi.taken && readable(hdmi)) {
        std::istringstream in(hdmi.text);
        uint8_t connected = 0;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            // Compares the whole first word, since a search for "connected" would also match
            // "disconnected". Other lines are passed over, and text with neither word counts as
            // not connected.
            if (first == "connected") {
                connected = 1;
                break;
            }
            if (first == "disconnected") break;
        }
        if (entries.empty()) entries.resize(1);
        entries[0].bytes[0] = 0xB0;
        entries[0].bytes[2] = connected;
    }
    SModelEffects effects;
    if (setDeviceInterfaceInfo(entries)) effects.upload({.codes = {kDataBlockPreviewSignal}});
    return effects;
}

// Compares just the first three bytes of each entry, so a difference beyond them goes unnoticed.
// Once the applier answers, the entries are stored even if the answer is false; the return value,
// which decides about the upload, is the applier's own.
bool CDeviceMonitoringInfo::setDeviceInterfaceInfo(const std::vector<SDeviceInterfaceEntry>& entries) {
    TAMRIK_ASSERT_LOOP_THREAD();
    bool same = entries.size() == m_interfaces.size();
    for (size_t i = 0; same && i < entries.size(); ++i) {
        same = std::memcmp(entries[i].bytes, m_interfaces[i].bytes, 3) == 0;
    }
    if (same) return false;
    // Without an online preview board nothing is applied or stored, so the
    // change is seen again at the next check.
    const std::optional<bool> changed = m_previewApplier ? m_previewApplier(entries) : std::nullopt;
    if (!changed) return false;
    m_interfaceCount = static_cast<uint16_t>(entries.size());
    m_interfaces = entries;
    return *changed;
}

// Rounds to the nearest tenth by adding half a unit before the shift: 52429 bytes give 1, 52428
// give 0, and 1.5 MiB gives 15. The cap at 65535 is applied before narrowing to 64 bits, so no
// high bits are lost.
uint16_t CDeviceMonitoringInfo::bytesToTenthMiB(uint64_t bytes) {
    const unsigned __int128 tenths = (static_cast<unsigned __int128>(bytes) * 10 + (1u << 19)) >> 20;
    return clamp16(static_cast<uint64_t>(std::min<unsigned __int128>(tenths, 0xFFFF)));
}
