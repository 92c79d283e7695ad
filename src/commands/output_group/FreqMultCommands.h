#pragma once
// A group's frequency multiplication (enable, mode, multiple, and the
// content, colour and coordinate of each of its ten frames) and frame
// remapping (enable, multiple). Values are stored as sent; a frame index
// above 9 changes nothing. No other canvas is touched and nothing answers.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x108601 to 0x108608.
std::span<const SCommandRow> freqMultRows();
