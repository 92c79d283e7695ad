#pragma once
// The preset scenes of an output group: load one by id or by position (a
// job, work kind 19), rename one, set its load-colour flag and attribute
// colour, capture the group's state into one, move one, sort them by id,
// empty or remove one or many. Only the two loads answer, and only their
// refusals (busy 13, bypass mode 11). Changes are repeated on the group's
// double-canvas partner, whose upload goes first.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x100200, 0x100300, 0x100400, 0x100500, 0x100701 to 0x100708, 0x100712.
std::span<const SCommandRow> presetSceneRows();
