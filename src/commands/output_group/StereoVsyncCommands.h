#pragma once
// A group's 3D output (enable, output order, output mode, right-eye inputs)
// and its vertical synchronisation (source mode, source video, frame
// interval, phase). The vsync commands recompute the current vsync and
// carry the other canvas of a double canvas along without writing it.
// None of them answers.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x108001 to 0x108004 and 0x108501 to 0x108504.
std::span<const SCommandRow> stereoVsyncRows();
