#pragma once
// What the basic-information block (0x0060) reads from the device's
// interfaces and files (the bridge's flags, the SoC temperature), read at
// most once a second: hosts may read that block thousands of times a second
// on the loop, and the values change slowly. Thread-safe.

#include <chrono>
#include <cstdint>

#include "platform/SteadyClock.h"

class CDeviceSimulatorHelper;

namespace devicereadings {

using Clock = std::chrono::steady_clock;

// How old a reading may be before the next block reads the device again.
constexpr std::chrono::seconds kMaxAge{1};

// Whether the bridge interface runs, and the SoC temperature as the block
// carries it, each from a reading at most kMaxAge old.
bool bridgeRunning();
int32_t socTemperature(const CDeviceSimulatorHelper& model);

// Reads of the device made so far (each interface query or file read counts one).
uint64_t deviceReads();
// Tests drive the readings' clock; forgets the readings. One clock for the
// process, as the readings are: every host's blocks share them.
void setClock(SteadyClock clock);

}  // namespace devicereadings
