#pragma once
// A group's automatic brightness, colour-switch enable, gamma, and red,
// green and blue highlight and shadow (0x106D, 0x106F01 to 0x106F22), none
// mirrored to a double canvas's partner and none answered. The automatic
// brightness sends the group's frame at once (also while its batch is
// open), with no save; the colour-switch enable is only stored; the gamma is
// saved and uploaded (DB 61) with no FPGA write; highlight and shadow write
// block 49 and upload DB 61; the gamma query asks the receiving cards,
// which report nothing yet.

#include <span>

#include "commands/base/HostCommand.h"

std::span<const SCommandRow> gammaRows();
std::span<const SCommandRow> autoBrightGammaQueryRows();
