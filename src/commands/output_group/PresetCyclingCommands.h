#pragma once
// The preset-cycling block of an output group: mode, switch, interval and
// list, stored and reported to the hosts (block 76). Nothing plays them:
// scenes are played through scene-group polling. Never answered.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x100601 to 0x100604.
std::span<const SCommandRow> presetCyclingRows();
