#include "model/state/DeviceMonitoringInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Log.h"

#include "model/ModelServices.h"
#include "platform/FileSystemStats.h"
#include "platform/Platform.h"
#include "core/loop/LoopThread.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kThermalPath = "/sys/devices/virtual/thermal/thermal_zone0/temp";
constexpr const char* kCpuFreqPath = "/sys/devices/system/cpu/cpufreq/policy0/cpuinfo_cur_freq";
constexpr const char* kHdmiStatusPath = "/sys/class/drm/card0-HDMI-A-1/status";
constexpr auto kReportPeriod = 15000999999ns;
constexpr auto kFanReportPeriod = 30001ms;

std::string fanDevicePath(uint8_t index) { return "/dev/pg_fan" + std::to_string(index + 1) + "_device"; }

uint16_t clamp16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF)); }

int absDiff(int a, int b) { return a > b ? a - b : b - a; }

}  // namespace

CDeviceMonitoringInfo::CDeviceMonitoringInfo(NowFunction now, PreviewApplier applier)
    : m_now(now ? std::move(now) : NowFunction([] { return std::chrono::steady_clock::now(); })),
      m_previewApplier(std::move(applier)) {
    m_lastReportTime = m_now();
    m_lastCheckTime = m_lastReportTime;
    initDefaults();
}

CDeviceMonitoringInfo::~CDeviceMonitoringInfo() {
    for (auto& fd : m_fanFds) {
        if (fd != -1) {
            ::close(fd);
            fd = -1;
        }
    }
}

void CDeviceMonitoringInfo::initDefaults() {
    m_current.tempState = 1;
    m_current.temperature = 3000;
    m_current.fixed.flags = 0x1F;
    m_current.fixed.values[0] = 550;
    m_current.fixed.values[1] = 150;
    m_current.fixed.values[2] = 550;
    m_current.fixed.values[3] = 0;
    m_current.usage.cpuUsage = 1000;
    m_current.usage.cpuClock = 100;
    m_current.usage.memUsed = 100;
    m_current.usage.memTotal = 200;
    m_current.usage.diskCount = 2;
    m_current.usage.disks = {{200, 400}, {200, 400}};
    m_current.fanCount = 3;
    m_current.fans = {{1, 500, 0, 0, 4000, 0}, {1, 500, 2, 0, 4500, 0}, {1, 500, 3, 0, 4000, 0}};
    for (auto fd : m_fanFds) {
        if (fd != -1) ::close(fd);
    }
    m_fanFds.assign(m_current.fanCount, -1);
    // Both records start from the same values: without this a device with no
    // fan readings would see its defaults as a change at every check.
    m_reported = m_current;
    registerFanDevices();
    m_interfaceCount = 1;
    m_interfaces.assign(1, SDeviceInterfaceEntry{});
}

void CDeviceMonitoringInfo::setPreviewApplier(PreviewApplier applier) { m_previewApplier = std::move(applier); }

void CDeviceMonitoringInfo::registerFanDevices() {
    for (size_t i = 0; i < m_current.fans.size() && i < m_fanFds.size(); ++i) {
        const std::string path = platform::resolvePath(fanDevicePath(m_current.fans[i].deviceIndex));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            logging::warn("{}: Failed to open device: {}", "registerFanDevices", path);
        }
        m_fanFds[i] = fd;
    }
}

void CDeviceMonitoringInfo::noteSourceFailure(const std::string& key, bool failed, const std::string& message) {
    bool& wasFailing = m_failingSources[key];
    if (failed && !wasFailing) logging::warn("{}", message);
    wasFailing = failed;
}

bool CDeviceMonitoringInfo::reportDue(std::chrono::nanoseconds limit) const {
    return m_now() - m_lastReportTime > limit;
}

SModelEffects CDeviceMonitoringInfo::report() {
    m_lastReportTime = m_now();
    SModelEffects effects;
    effects.upload({.codes = {kDataBlockHealth}});
    return effects;
}

uint32_t CDeviceMonitoringInfo::getTemperatureState() const {
    return static_cast<uint32_t>(m_current.tempState) | (static_cast<uint32_t>(m_current.temperature) << 8);
}

SModelEffects CDeviceMonitoringInfo::detectDeviceTempState() {
    TAMRIK_ASSERT_LOOP_THREAD();
    const int fd = ::open(platform::resolveKernelPath(kThermalPath).c_str(), O_RDONLY | O_CLOEXEC);
    noteSourceFailure("thermal-open", fd < 0, "detectDeviceTempState open file fail");
    if (fd >= 0) {
        char buf[11] = {};
        const ssize_t n = ::read(fd, buf, 10);
        ::close(fd);
        noteSourceFailure("thermal-read", n < 0, "detectDeviceTempState read file fail");
        const long value = n < 0 ? 0 : std::strtol(buf, nullptr, 10);
        m_current.tempState = static_cast<uint8_t>(value <= 0 ? 0x03 : 0x01);
        m_current.temperature = static_cast<uint16_t>(value < 0 ? -value : value);
    }
    m_lastCheckTime = m_now();
    if (reportDue(kReportPeriod) || m_current.tempState != m_reported.tempState ||
        absDiff(m_current.temperature, m_reported.temperature) >= 500) {
        return report();
    }
    return {};
}

namespace {

// The ten counters of the "cpu " line; false when the file cannot be read.
bool readCpuTimes(uint64_t out[10]) {
    std::ifstream in(platform::resolveKernelPath("/proc/stat"));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("cpu ", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        for (int i = 0; i < 10; ++i) {
            unsigned long long v = 0;
            if (!(fields >> v)) v = 0;
            out[i] = v;
        }
        return true;
    }
    std::fill(out, out + 10, 0);
    return true;
}

bool readFirstNumber(const std::string& devicePath, uint64_t& value) {
    std::ifstream in(platform::resolveKernelPath(devicePath));
    if (!in) return false;
    unsigned long long v = 0;
    in >> v;
    value = v;
    return true;
}

bool readMemInfo(uint64_t& totalKb, uint64_t& freeKb) {
    std::ifstream in(platform::resolveKernelPath("/proc/meminfo"));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        unsigned long long v = 0;
        fields >> key >> v;
        if (key == "MemTotal:") totalKb = v;
        if (key == "MemFree:") {
            freeKb = v;
            break;
        }
    }
    return true;
}

}  // namespace

SModelEffects CDeviceMonitoringInfo::detectDeviceResourceUsage() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SResourceUsage usage = m_current.usage;

    uint64_t times[10] = {};
    const bool statOk = readCpuTimes(times);
    noteSourceFailure("proc-stat", !statOk, "fail to open /proc/stat");
    if (statOk) {
        uint64_t deltas[10];
        for (int i = 0; i < 10; ++i) {
            deltas[i] = times[i] >= m_prevCpuTimes[i] ? times[i] - m_prevCpuTimes[i]
                                                      : times[i] + (UINT64_MAX - m_prevCpuTimes[i]);
        }
        unsigned __int128 busy = static_cast<unsigned __int128>(deltas[0]) + deltas[1] + deltas[2];
        unsigned __int128 total = 0;
        for (auto d : deltas) total += d;
        usage.cpuUsage = total == 0 ? 0 : clamp16(static_cast<uint64_t>(busy * 10000 / total));
        std::copy(times, times + 10, m_prevCpuTimes);
    }

    uint64_t freqKhz = 0;
    const bool freqOk = readFirstNumber(kCpuFreqPath, freqKhz);
    noteSourceFailure("cpufreq", !freqOk, std::string("fail to open ") + kCpuFreqPath);
    if (freqOk) usage.cpuClock = clamp16(freqKhz * 100 / 1000000);

    uint64_t totalKb = 0;
    uint64_t freeKb = 0;
    const bool memOk = readMemInfo(totalKb, freeKb);
    noteSourceFailure("meminfo", !memOk, "fail to open /proc/meminfo");
    if (memOk) {
        usage.memUsed = clamp16(((totalKb >= freeKb ? totalKb - freeKb : 0) * 100) >> 20);
        usage.memTotal = clamp16((totalKb * 100) >> 20);
    }

    const char* diskPaths[2] = {"/data/", "/"};
    if (usage.disks.size() < 2) usage.disks.resize(2);
    for (int i = 0; i < 2; ++i) {
        platform::FileSystemStats st;
        const bool ok = platform::statFileSystem(diskPaths[i], st);
        noteSourceFailure(std::string("statvfs ") + diskPaths[i], !ok,
                          std::string("fail to call statvfs ") + diskPaths[i]);
        if (!ok) continue;
        const uint64_t usedBlocks = st.blocks >= st.blocksAvailable ? st.blocks - st.blocksAvailable : 0;
        usage.disks[i].used = clamp16(static_cast<uint64_t>(
            (static_cast<unsigned __int128>(st.blockSize) * 100 * usedBlocks) >> 30));
        usage.disks[i].total = clamp16(static_cast<uint64_t>(
            (static_cast<unsigned __int128>(st.blockSize) * 100 * st.blocks) >> 30));
    }

    return setDeviceResourceUsage(usage);
}

SModelEffects CDeviceMonitoringInfo::setDeviceResourceUsage(const SResourceUsage& usage) {
    m_current.usage = usage;
    m_lastCheckTime = m_now();
    const SResourceUsage& r = m_reported.usage;
    const bool changed = absDiff(usage.cpuUsage, r.cpuUsage) >= 500 || absDiff(usage.cpuClock, r.cpuClock) >= 50 ||
                         absDiff(usage.memUsed, r.memUsed) >= 10 || usage.memTotal != r.memTotal ||
                         usage.diskCount != r.diskCount || usage.disks != r.disks;
    if (reportDue(kReportPeriod) || changed) return report();
    return {};
}

SModelEffects CDeviceMonitoringInfo::detectDeviceFanState() {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<SFanState> fans = m_current.fans;
    for (size_t i = 0; i < fans.size() && i < m_fanFds.size(); ++i) {
        const int fd = m_fanFds[i];
        if (fd == -1) continue;
        char buf[64] = {};
        // Back to the start so that a plain file reads the same way a device does.
        ::lseek(fd, 0, SEEK_SET);
        const ssize_t n = ::read(fd, buf, 63);
        noteSourceFailure("fan" + std::to_string(i), n < 0, "fail to read pulse count: " + std::to_string(i));
        if (n < 0) continue;
        const unsigned long pulses = std::strtoul(buf, nullptr, 10);
        fans[i].speed = static_cast<uint16_t>(pulses * 30);
        logging::debug("{}: i={}, freq={}, fanSpeed={}, maxSpeed={}.", "detectDeviceFanState", i, pulses,
                      static_cast<unsigned>(fans[i].speed), static_cast<unsigned>(fans[i].maxSpeed));
        fans[i].running = fans[i].speed >= 60 ? 1 : 0;
    }
    return setDeviceFanState(m_current.fanCount, fans);
}

SModelEffects CDeviceMonitoringInfo::setDeviceFanState(uint8_t count, const std::vector<SFanState>& fans) {
    m_current.fanCount = count;
    m_current.fans = fans;
    m_lastCheckTime = m_now();
    if (m_now() - m_lastReportTime >= kFanReportPeriod) {
        return report();
    }
    bool changed = count != m_reported.fanCount || fans.size() != m_reported.fans.size();
    for (size_t i = 0; !changed && i < fans.size(); ++i) {
        changed = fans[i].running != m_reported.fans[i].running ||
                  absDiff(fans[i].speed, m_reported.fans[i].speed) >= 500;
    }
    if (!changed) return {};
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

SModelEffects CDeviceMonitoringInfo::detectDeviceInterfaceState() {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<SDeviceInterfaceEntry> entries = m_interfaces;
    std::ifstream in(platform::resolveKernelPath(kHdmiStatusPath));
    noteSourceFailure("hdmi", !in, std::string("fail to open ") + kHdmiStatusPath + "!");
    if (in) {
        uint8_t connected = 0;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string first;
            words >> first;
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

bool CDeviceMonitoringInfo::setDeviceInterfaceInfo(const std::vector<SDeviceInterfaceEntry>& entries) {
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

uint16_t CDeviceMonitoringInfo::bytesToTenthMiB(uint64_t bytes) {
    const unsigned __int128 tenths = (static_cast<unsigned __int128>(bytes) * 10 + (1u << 19)) >> 20;
    return clamp16(static_cast<uint64_t>(std::min<unsigned __int128>(tenths, 0xFFFF)));
}
