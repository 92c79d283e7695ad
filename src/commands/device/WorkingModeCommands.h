#pragma once
// How the whole processor works: the device working mode (0 normal, 1
// bypass, 2 monitoring off) and the configured fibre mode of the output
// side. Neither answers. Main loop thread.

#include <cstdint>

#include "core/FpgaParamBlocks.h"

// The FPGA parameter blocks a working-mode change from `last` to `mode`
// writes (DeviceWorkingMode always among them).
FpgaParamBlockSet workingModeParamIds(uint8_t last, uint8_t mode);

// The monitoring switch value for a working mode: all off for 2, else
// switch and receiving-card capture on.
constexpr uint32_t monitoringSwitchFor(uint8_t mode) { return mode == 2 ? 0u : 257u; }

constexpr uint8_t kBypassMode = 1;
constexpr uint8_t kFiberBoardType = 0x87;
