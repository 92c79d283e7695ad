#pragma once
// Layer attributes: lock, transparency, source, hide or show, and the
// scaler capacity of listed layers. No command of the family answers the
// host.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x102712, 0x102714, 0x102715, 0x102716, 0x102717.
std::span<const SCommandRow> layerAttributeRows();
