#pragma once
// Reports the chassis microcontrollers send as host frames. Main loop thread.

#include <cstdint>
#include <span>

#include "commands/base/HostCommand.h"

// The acknowledgement the cascade microcontroller gets for its USB report.
constexpr uint8_t kCascadeUsbAck[9] = {0xF3, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0xFF, 0x01};

// The acknowledgement of a clock report: F3 00 03 19 ... 90, 01, 16 zeros.
constexpr uint8_t kCascadeRtcAck[25] = {0xF3, 0x00, 0x03, 0x19, 0x00, 0x00, 0x00, 0x90, 0x01};

// Row 0x004100: chip versions of a microcontroller or chip, by chip type:
// 1 the main board's cascade microcontroller, 2 the front panel, 5 the
// preview board's chip, 6 and 10 main-board chips, 9 the front-panel
// keyboard. A changed record is uploaded (DB_VersionInfo) for its board;
// types 1 and 9 are then acknowledged on their line. Type 2 marks the front
// panel present every time; type 5 writes the preview-board blocks once the
// device parameters are ready. Other types change nothing.
// Row 0x004601: the real-time clock the cascade microcontroller reports; a
// new date is stored and written to the clocks (a date they cannot hold is
// refused). Always acknowledged; no save, no upload.
// Row 0x004200: the cascade microcontroller's USB link state: up (byte 0)
// and down (byte 1) become the cascade bits of the device status; a change
// is pushed to hosts with the basic information. Always acknowledged to the
// cascade microcontroller; no immediate answer.
std::span<const SCommandRow> mcuReportRows();
