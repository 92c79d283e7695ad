#pragma once
// A group's HDR mode and dynamic calibration, output bit width, image-quality
// mode (switch and factory reset) and black level (0x1067 to 0x106B; 0x106C
// is a stub). HDR writes the gamut block (28) and uploads DB 63; the bit
// width writes block 4 (and the test pattern, 32, when the test colour
// follows the new width) with DB 87 (and 75), then the preview board's
// source and layer lists; an image-quality mode brings a whole set of
// brightness and colour values, so both the brightness block (27) and the
// picture-adjustment block (45) are written, with DB 61; the black level
// writes block 48 with DB 61. The double-canvas partner goes first. None
// answers.

#include <span>

#include "commands/base/HostCommand.h"

std::span<const SCommandRow> pictureQualityRows();
std::span<const SCommandRow> bitWidthRows();
