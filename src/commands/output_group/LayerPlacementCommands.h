#pragma once
// Layer placement: move a layer in the stacking order, replace whole layer
// records, clear layer sources, set window rectangles and the aspect-ratio
// lock. No command of the family answers the host.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x102704, 0x102705, 0x102706, 0x102710, 0x102713.
std::span<const SCommandRow> layerPlacementRows();
