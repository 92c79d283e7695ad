#pragma once
// Background images of a group: creating and recolouring solid-colour
// images, pointing an image at an image-library picture (the background job
// loads and sends it), and clearing an image. Four commands only log what
// they were sent. Refusals answer 10 (group missing), 12 (no free image id)
// or 13 (a background job running); a picture answers 0.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x104003, 0x104006-0x104008, 0x10400d, 0x10400e, 0x104010.
std::span<const SCommandRow> backgroundImageRows();
