#pragma once
// A group's name and canvas: the name, the canvas size (a new size starts
// the content of the group and of its other canvas over), the canvas
// auto-calculation flag and the box distribution. None of them answers.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x107000, 0x107300, 0x107301, 0x107302.
std::span<const SCommandRow> canvasRows();
