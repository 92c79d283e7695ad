#pragma once
// Flash operations and firmware upgrades: 0x9E01 to 0x9E07 pass one flash
// operation for a chip of a sub-board to the FPGA; 0xA101 copies an upgrade
// file from the USB disk, 0xA102 starts the upgrade of the chips selected,
// 0xA104 hands the whole-board image to the update service. None answers;
// the upgrade service reports through its uploads. Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// Rows 0x009E01 to 0x009E07, 0x00A101, 0x00A102, 0x00A104.
std::span<const SCommandRow> flashRows();
