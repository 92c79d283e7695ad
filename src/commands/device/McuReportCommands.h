#pragma once
// Reports the chassis microcontrollers send as host frames. Main loop thread.

#include <cstdint>

// The acknowledgement the cascade microcontroller gets for its USB report.
constexpr uint8_t kCascadeUsbAck[9] = {0xF3, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0xFF, 0x01};

// The acknowledgement of a clock report: F3 00 03 19 ... 90, 01, 16 zeros.
constexpr uint8_t kCascadeRtcAck[25] = {0xF3, 0x00, 0x03, 0x19, 0x00, 0x00, 0x00, 0x90, 0x01};
