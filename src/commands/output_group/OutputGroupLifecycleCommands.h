#pragma once
// Create, remove, rename and reorder output groups (screens). Only the
// create command answers; it sends its answer itself, before the new
// group's blocks are written.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x100c01, 0x100c02, 0x100c03, 0x100c04.
std::span<const SCommandRow> outputGroupLifecycleRows();
