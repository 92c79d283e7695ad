#pragma once
// Split lines over a group's canvas: the layers' and the output ports'
// show flags and positions, and the saved custom layer split lines (save,
// delete, load). The device only stores and reports them: nothing reaches
// the FPGA, nothing is answered, no linked canvas is mirrored.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x100900, 0x100a00, 0x100b01-0x100b03, 0x100d01, 0x100d02.
std::span<const SCommandRow> splitLineRows();
