#pragma once
// The 8-bit byte sum behind the host frames' 7-bit checksum. Thread-safe.

#include <cstdint>

// Sum of data[from, to) modulo 256; 0 with the log "{}: param error" when the
// range is reversed or negative or data is null (an empty range gives 0).
uint8_t calcChecksum(const uint8_t* data, int from, int to);
