#include "platform/SimulatedDevice.h"

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>
#include "platform/Log.h"

#include "platform/Platform.h"
#include "platform/SimulatedChassis.h"

namespace platform {
namespace {

using nlohmann::json;

// A healthy board: 45 degrees, 1.8 GHz, a monitor on the HDMI output, fans
// turning at 3000 rpm (30 rpm per counted pulse), duty outputs at rest until
// the service sets them from the main board's temperature, and a mount table
// without a USB disk.
struct SDeviceFile {
    const char* path;
    const char* text;
};
constexpr SDeviceFile kDeviceFiles[] = {
    {"/sys/devices/virtual/thermal/thermal_zone0/temp", "45000\n"},
    {"/sys/devices/system/cpu/cpufreq/policy0/cpuinfo_cur_freq", "1800000\n"},
    {"/sys/class/drm/card0-HDMI-A-1/status", "connected\n"},
    {"/dev/pg_fan1_device", "100\n"},
    {"/dev/pg_fan2_device", "100\n"},
    {"/dev/pg_fan3_device", "100\n"},
    {"/dev/pg_fan4_device", "100\n"},
    {"/sys/class/hwmon/hwmon11/pwm1", "0\n"},
    {"/sys/class/hwmon/hwmon12/pwm1", "0\n"},
    {"/sys/class/hwmon/hwmon13/pwm1", "0\n"},
    {"/sys/class/hwmon/hwmon14/pwm1", "0\n"},
    {"/proc/mounts",
     "/dev/root / ext4 ro,relatime 0 0\n"
     "proc /proc proc rw,relatime 0 0\n"
     "sysfs /sys sysfs rw,relatime 0 0\n"
     "tmpfs /dev tmpfs rw,nosuid,relatime,mode=755 0 0\n"
     "/dev/block/by-name/userdata /data ext4 rw,nosuid,nodev,noatime 0 0\n"},
};

// The bridge as the device brings it up: up and running, a locally
// administered MAC, and no address until one is configured (the development
// machine's own network is never touched).
struct SBridge {
    bool up = true;
    bool running = true;
    std::string mac = "02:00:00:00:00:01";
    std::string inet;  // "address netmask broadcast", empty for none
};

std::string text(const json& obj, const char* key, const std::string& fallback) {
    const auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    if (!it->is_string()) {
        logging::error("chassis.json: field \"br0.{}\" must be a string", key);
        return fallback;
    }
    return it->get<std::string>();
}

bool flag(const json& obj, const char* key, bool fallback) {
    const auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    if (!it->is_boolean()) {
        logging::error("chassis.json: field \"br0.{}\" must be true or false", key);
        return fallback;
    }
    return it->get<bool>();
}

// chassis.json may describe the bridge in an object "br0" with "up",
// "running", "mac", "address", "netmask" and "broadcast"; what it leaves out
// keeps its default.
SBridge bridgeFromChassis() {
    SBridge bridge;
    std::string description;
    if (!SimulatedChassis::readText(description)) return bridge;
    const json doc = json::parse(description, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return bridge;
    const auto it = doc.find("br0");
    if (it == doc.end()) return bridge;
    if (!it->is_object()) {
        logging::error("chassis.json: field \"br0\" must be an object");
        return bridge;
    }
    bridge.up = flag(*it, "up", bridge.up);
    bridge.running = flag(*it, "running", bridge.running);
    bridge.mac = text(*it, "mac", bridge.mac);
    const std::string address = text(*it, "address", "");
    if (!address.empty()) {
        bridge.inet = address + " " + text(*it, "netmask", "255.255.255.0") + " " + text(*it, "broadcast", "0.0.0.0");
    }
    return bridge;
}

bool writeIfMissing(const std::string& path, const std::string& content) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return true;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) logging::error("simulated device: cannot write {}", path);
    return ok;
}

}  // namespace

std::string simulatedInterfaceDir(const std::string& name) { return resolvePath("/sys/class/net/" + name); }

bool provideSimulatedDeviceFiles() {
    if (!isDevelopmentMode()) return true;
    bool ok = true;
    for (const SDeviceFile& file : kDeviceFiles) ok = writeIfMissing(resolvePath(file.path), file.text) && ok;

    const std::string bridgeDir = simulatedInterfaceDir("br0");
    std::error_code ec;
    if (!std::filesystem::exists(bridgeDir, ec)) {
        const SBridge bridge = bridgeFromChassis();
        // IFF_UP | IFF_BROADCAST | IFF_MULTICAST, and IFF_RUNNING with a carrier.
        const unsigned flags = (bridge.up ? 0x1003u : 0x1002u) | (bridge.up && bridge.running ? 0x40u : 0u);
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%x\n", flags);
        ok = writeIfMissing(bridgeDir + "/flags", hex) && ok;
        ok = writeIfMissing(bridgeDir + "/address", bridge.mac + "\n") && ok;
        if (!bridge.inet.empty()) ok = writeIfMissing(bridgeDir + "/inet", bridge.inet + "\n") && ok;
    }
    return ok;
}

}  // namespace platform
