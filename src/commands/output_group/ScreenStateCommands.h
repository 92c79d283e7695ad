#pragma once
// The run-time state of one group's screen: output on or off with its black
// fade time, freeze, the sender test pattern and its colour, trimming, the
// trimming crosshair and the camera correction. Each writes its FPGA block
// through the group's batch when the value changed; none answers and none
// repeats its change on a linked canvas.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x101000 to 0x101600.
std::span<const SCommandRow> screenStateRows();

// Forgets the measuring colour space the colour blocks were last written
// for, as at start (tests).
void resetLastMeasuringColorSpace();
