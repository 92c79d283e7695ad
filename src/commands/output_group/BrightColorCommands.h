#pragma once
// A group's brightness and colour adjustment (0x1050 to 0x105B): brightness,
// colour-temperature enable and value, red, green and blue gains, hue,
// saturation, bright compensation, contrast, better gray and the
// precise-colour-management enable. Each stores its value unchecked, and
// on a change writes block 27, 45 or 28 and uploads DB 61 (62 for precise
// colour), the double-canvas partner first. None answers.

#include <span>

#include "commands/base/HostCommand.h"

std::span<const SCommandRow> brightColorRows();
