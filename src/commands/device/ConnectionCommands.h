#pragma once
// Commands about the connection a host talks over. Main loop thread.

#include <cstdint>

// The image-library peer's communication object.
constexpr uint8_t kImageLibObject = 15;
