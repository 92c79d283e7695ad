#pragma once
// The receiving-card parameter files kept in the device: 0x8601 imports them
// from the USB disk, 0x8602 sends one to the receiving cards, 0x8603 has them
// store one, 0x8604 deletes one. The receiving-card file service does the
// work on threads of its own; none of these answers. Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// Rows 0x008601 to 0x008604.
std::span<const SCommandRow> rcvFileRows();
