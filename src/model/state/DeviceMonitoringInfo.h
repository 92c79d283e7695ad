#pragma once
// Health of the processor's own hardware: SoC temperature, CPU load and clock,
// memory and disk use, fan speeds, the HDMI connection of the preview output
// and the storage used by manual backups and the image library.
//
// Threads: the model's, the main loop: the one-second housekeeping posts the
// probes there with the last health readings (core/system/HealthReadings.h:
// the files are read on threads of their own, never here; see
// runDeviceHealthProbes), and the health data-block builder reads the
// getters there. The storage figures are set there too: a job measures the
// backup folder on its own thread and hands the bytes to a setter it runs on
// the loop. Every setter asserts the loop thread in debug builds. The value
// records are copied whole.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/system/HealthReadings.h"
#include "model/ModelEffects.h"
#include "core/loop/LoopAssert.h"
#include "platform/SteadyClock.h"

class SImageLibInfo;

#pragma pack(push, 1)
struct SDiskUsage {
    uint16_t used = 0;   // hundredths of a GiB
    uint16_t total = 0;
    bool operator==(const SDiskUsage& o) const { return used == o.used && total == o.total; }
};

struct SFanState {
    uint8_t running = 0;
    uint16_t speed = 0;  // revolutions per minute
    uint8_t deviceIndex = 0;
    uint8_t reserved0 = 0;
    uint16_t maxSpeed = 0;
    uint8_t reserved1 = 0;
};

struct SDeviceInterfaceEntry {
    uint8_t bytes[32] = {};  // byte 0 output type, byte 2 connection flag
};

struct SStorageUsage {
    uint8_t valid = 0;
    uint16_t used = 0;  // tenths of a MiB
    uint16_t total = 0;
    uint16_t remaining = 0;
};

struct SFixedHealthValues {
    uint8_t flags = 0;
    uint16_t values[4] = {};
};
#pragma pack(pop)
static_assert(sizeof(SFanState) == 8, "fan entry is 8 bytes");
static_assert(sizeof(SDeviceInterfaceEntry) == 32, "interface entry is 32 bytes");
static_assert(sizeof(SFixedHealthValues) == 9, "fixed values are 9 bytes");

struct SResourceUsage {
    uint16_t cpuUsage = 0;   // hundredths of a percent
    uint16_t cpuClock = 0;   // hundredths of a GHz
    uint16_t memUsed = 0;    // hundredths of a GiB
    uint16_t memTotal = 0;
    uint8_t diskCount = 0;
    std::vector<SDiskUsage> disks;
};

struct SHealthValues {
    uint8_t tempState = 0;
    uint16_t temperature = 0;
    SFixedHealthValues fixed;
    SResourceUsage usage;
    uint8_t fanCount = 0;
    std::vector<SFanState> fans;
};

class CDeviceMonitoringInfo {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Applies HDMI entries to the online preview board's output ports in
    // order; empty when there is no online preview board, otherwise whether
    // any port's signal info changed.
    using PreviewApplier = std::function<std::optional<bool>(const std::vector<SDeviceInterfaceEntry>&)>;

    static constexpr uint8_t kStorageManualBackUp = 2;
    static constexpr uint8_t kStorageImageLib = 3;
    static constexpr uint16_t kDataBlockHealth = 137;
    static constexpr uint16_t kDataBlockPreviewSignal = 156;

    explicit CDeviceMonitoringInfo(SteadyClock clock = SteadyClock(), PreviewApplier applier = {});
    ~CDeviceMonitoringInfo();
    CDeviceMonitoringInfo(const CDeviceMonitoringInfo&) = delete;
    CDeviceMonitoringInfo& operator=(const CDeviceMonitoringInfo&) = delete;

    void initDefaults();
    // Installed by linkModel once the board tree exists.
    void setPreviewApplier(PreviewApplier applier);

    // Each probe takes its sources' last readings and returns the health
    // block's push when the values changed enough or the report is due. A
    // source not read yet leaves its values as they are.
    SModelEffects detectDeviceTempState(const SHealthReading& thermal);
    SModelEffects detectDeviceResourceUsage(const SHealthReadings& readings);
    SModelEffects detectDeviceFanState(const std::vector<SHealthReading>& fans);
    SModelEffects detectDeviceInterfaceState(const SHealthReading& hdmi);
    // The thermal zone's last reading (the main board's figure comes from it).
    const SHealthReading& thermalReading() const { return m_thermal; }

    uint32_t getTemperatureState() const;
    SFixedHealthValues getFixedValues() const { return m_current.fixed; }
    SResourceUsage getUsageInfo() const { return m_current.usage; }
    std::pair<uint8_t, std::vector<SFanState>> getFanStates() const { return {m_current.fanCount, m_current.fans}; }
    std::vector<SDeviceInterfaceEntry> getInterfaces() const { return m_interfaces; }
    void saveReportedState() { TAMRIK_ASSERT_LOOP_THREAD(); m_reported = m_current; }
    SHealthValues getReportedState() const { return m_reported; }

    std::map<uint8_t, SStorageUsage> getStorageUsage() const { return m_storageUsage; }
    // The manual backups' figure and the image library's (the model's device
    // record's, handed in). Loop thread: the backup folder is read there.
    void updateStorageUsage(const SImageLibInfo& imageLib);
    void updateBackUpStorageUsage();
    void updateImageLibStorageUsage(const SImageLibInfo& imageLib);
    // What the manual backups hold on disk, measured on any thread but the
    // loop's (empty: the folder could not be read), and its setter, on the
    // loop (an empty measure keeps the last figure).
    static std::optional<uint64_t> measureBackUpBytes();
    void setBackUpStorageBytes(std::optional<uint64_t> bytes);
    uint32_t getBackUpRemainSize();
    // -1 when the folder could not be read.
    int32_t getManualBackUpFileCount() const;

    // Bytes to tenths of a MiB, to the nearest tenth.
    static uint16_t bytesToTenthMiB(uint64_t bytes);

private:
    // The one door of the storage setters: the entry of a kind, made with its
    // default total when new. Loop thread.
    SStorageUsage& storageEntry(uint8_t kind);
    SModelEffects setDeviceResourceUsage(const SResourceUsage& usage);
    SModelEffects setDeviceFanState(uint8_t count, const std::vector<SFanState>& fans);
    bool setDeviceInterfaceInfo(const std::vector<SDeviceInterfaceEntry>& entries);
    SModelEffects report();
    bool reportDue(std::chrono::nanoseconds limit) const;
    // Logs a failing source once when it starts failing, not every second.
    void noteSourceFailure(const std::string& key, bool failed, const std::string& message);

    TimePoint m_lastReportTime;
    TimePoint m_lastCheckTime;
    uint64_t m_prevCpuTimes[10] = {};
    uint64_t m_cpuTimesSequence = 0;  // the /proc/stat reading they came from
    SHealthValues m_reported;
    SHealthValues m_current;
    SHealthReading m_thermal;
    // The fan values last written to the log: with no host taking the
    // reports the same change is reported every second, but logged once.
    std::vector<SFanState> m_loggedFans;
    uint8_t m_loggedFanCount = 0;
    uint16_t m_interfaceCount = 0;
    std::vector<SDeviceInterfaceEntry> m_interfaces;
    std::map<uint8_t, SStorageUsage> m_storageUsage;

    SteadyClock m_clock;
    PreviewApplier m_previewApplier;
    std::map<std::string, bool> m_failingSources;
};
