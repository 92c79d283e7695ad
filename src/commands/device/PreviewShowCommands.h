#pragma once
// What one output port of the preview board shows. Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// Row 0x006311: a port of the valid preview board shows one input video
// (showType 0) or an output group, into which a preset scene may be loaded.
// A preset to load goes to the preset-load job (its busy kind marked first,
// the preview block written, the board saved and reported by the job when
// the display changed too, whether or not the scene loads); otherwise a
// changed display writes the preview output block, a changed group choice
// the group's layer blocks, and the preview board is saved and its blocks
// uploaded. Refused while a preset load runs (13), after the action line; a
// missing group answers 10; nothing else answers.
std::span<const SCommandRow> previewShowRows();
