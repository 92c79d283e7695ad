#pragma once
// The device files a development machine lacks. On the device the kernel and
// the board drivers provide the chip's thermal zone, the fan pulse counters
// and duty outputs, the cpufreq and HDMI status files, the mount table (where
// a USB disk appears) and the br0 bridge; the health and network readers
// read them there and warn when one is missing.
// In development mode the simulated device provides the same files under the
// data root, written once at start when missing (like chassis.json), so the
// readers see a healthy device and a developer can edit a value while the
// service runs to try the reactions by hand. The machine's own files are
// never read in their place (platform::resolveKernelPath). Called once at
// start, before the loop runs.

#include <string>

namespace platform {

// Writes every missing simulated device file under the data root. Existing
// files are kept: they are the developer's or a test's. Does nothing outside
// development mode. False (one log line per file) when a file could not be
// written.
bool provideSimulatedDeviceFiles();

// The folder under the data root that stands for one network interface,
// "<root>/sys/class/net/<name>": "flags" (hex, as the kernel shows it),
// "address" (the MAC, "aa:bb:cc:dd:ee:ff") and, when the interface has an
// IPv4 address, "inet" ("address netmask broadcast", dotted).
std::string simulatedInterfaceDir(const std::string& name);

}  // namespace platform
