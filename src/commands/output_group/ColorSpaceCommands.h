#pragma once
// A group's colour space and screen calibration (0x105C to 0x1064): the
// output colour space (a mode or eight custom chromaticities), the screen's
// primaries before calibration (a mode or twelve custom Lxy values) and the
// calibration target (mode, colour space, its brightness, or twelve custom
// values). Values are stored as they arrive (floats bit for bit, compared
// as bytes); a change writes the gamut block (28) and uploads DB 62, the
// double-canvas partner first. 0x1063 is a stub. None answers.

#include <span>

#include "commands/base/HostCommand.h"

std::span<const SCommandRow> colorSpaceRows();
