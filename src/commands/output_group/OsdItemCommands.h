#pragma once
// OSD items and logos of a group: name, scroll, position lock, opacity,
// clearing an item's resource and giving a logo its picture from the image
// library (the OSD job loads and sends it). Four commands only log what
// they were sent. Refusals answer 10 (group missing, a text item given a
// picture) or 13 (an OSD job running); a logo picture answers 0.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x103003, 0x103004, 0x103006-0x103008, 0x10300a, 0x10300b, 0x103010,
// 0x103020, 0x103021.
std::span<const SCommandRow> osdItemRows();
