#pragma once
// A group's status (logged only), fade-in/out status and time, low delay,
// the canvas mode and switch mode of a double canvas, and its added delay.
// Only the canvas mode answers: 10 for a missing group or a device in
// bypass working mode, 0 otherwise.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x10b001, 0x10b101, 0x10b102, 0x10b201, 0x10b401, 0x10b402, 0x10b501.
std::span<const SCommandRow> canvasModeRows();
