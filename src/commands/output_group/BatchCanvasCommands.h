#pragma once
// Batches of a group's FPGA writes, the canvas lock and the canvas switch of
// a double canvas. Only the canvas switch answers, and only while a switch
// is already running (status 13).

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x101700, 0x101900, 0x101a00.
std::span<const SCommandRow> batchCanvasRows();
