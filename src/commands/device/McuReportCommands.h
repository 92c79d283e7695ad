#pragma once
// Reports the chassis microcontrollers send as host frames. Main loop thread.

#include <cstdint>
#include <span>

#include "commands/base/HostCommand.h"

// The acknowledgement the cascade microcontroller gets for its USB report.
constexpr uint8_t kCascadeUsbAck[9] = {0xF3, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0xFF, 0x01};

// Row 0x004200: the cascade microcontroller's USB link state: up (byte 0)
// and down (byte 1) become the cascade bits of the device status; a change
// is pushed to hosts with the basic information. Always acknowledged to the
// cascade microcontroller; no immediate answer.
std::span<const SCommandRow> mcuReportRows();
