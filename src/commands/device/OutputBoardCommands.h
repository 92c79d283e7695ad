#pragma once
// Class 0x0B: output boards and ports. A video output port is named by the
// six-byte video id (slot, board type or 255 for any, board index, video
// type, port index); a netport by its id (below 20: the netports of the
// LED boards of the fibre mode the main board reports, kept in step with
// the same id on the boards of the other mode; from 20 up: fibre-board
// netports). No command of the class ever answers. Main loop thread.

#include <cstdint>
#include <span>

#include "commands/base/HostCommand.h"

// Rows 0x0b0200 (a video output port's brightness), 0x0b3000 (netport area,
// refused: areas belong to the output groups), 0x0b3100 (netport backup
// flag), 0x0b3200 (simple layout and the netport's area in its group),
// 0x0b3300 (complex layout, at most 60 cards), 0x0b3401 (every output port
// off or on), 0x0b3402 (one netport), 0x0b3403 (netports 0 to 39 by bitmap).
std::span<const SCommandRow> outputBoardRows();
// The numbers of class 0x0B that are registered and do nothing.
std::span<const uint32_t> outputBoardStubNumbers();
