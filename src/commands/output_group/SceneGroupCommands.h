#pragma once
// Scene groups: named playlists of an output group's preset scenes, each
// entry with its dwell time, that the cycling thread plays while polling is
// on. Create, delete, name, list, dwell times, polling. Never answered.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x100801 to 0x100806.
std::span<const SCommandRow> sceneGroupRows();
