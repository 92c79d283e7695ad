#pragma once
// How much one FPGA frame carries: constants only, for the code that checks
// a host's bytes before it hands them on (a host command may include this).

#include <cstddef>

// The payload area of one FPGA frame (SFrame::payload).
constexpr size_t kFpgaPayloadMax = 3456;
// The most data one receiving-card frame carries.
constexpr size_t kRcvMaxData = 3433;
