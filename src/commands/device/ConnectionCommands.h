#pragma once
// Commands about the connection a host talks over. Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// The image-library peer's communication object.
constexpr uint8_t kImageLibObject = 15;

// Row 0x008200: a TCP connection says which communication object it is and
// whether it takes active uploads (bit 0) also of its own object's changes
// (bit 1). Object 15, the image-library peer, starts an image-library
// update each time. No answer.
std::span<const SCommandRow> connectionRows();
