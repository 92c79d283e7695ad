#pragma once
// Commands about the connection a host talks over. Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// The image-library peer's communication object.
constexpr uint8_t kImageLibObject = 15;

