#pragma once
// How a group is built from inputs and output ports: its input-signal
// backup, its output-port joint, its list of output-port areas (add,
// delete, clear, modify, replace) and its layout enable. No other canvas is
// touched and nothing answers.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x10a600, 0x10a801, 0x10a806 to 0x10a80a, 0x10aa01.
std::span<const SCommandRow> outputPortAreaRows();
