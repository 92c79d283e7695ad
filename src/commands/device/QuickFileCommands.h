#pragma once
// The quick file of an output group (its complex layout): 0x0801 releases
// it, 0x0802 writes a piece, 0x0803 checks a range's CRC, 0x0804 reads a
// range back; each posts a quick-file job and never answers. Main loop
// thread.

#include <span>

#include "commands/base/HostCommand.h"

// Rows 0x000801 to 0x000804.
std::span<const SCommandRow> quickFileRows();
