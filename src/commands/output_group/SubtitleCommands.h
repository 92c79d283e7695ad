#pragma once
// Subtitle text items: a parameter check, a new-subtitle check, the display
// size, storing a subtitle's parameters after measuring the text it would
// draw, and measuring alone with the share of the drawing limit the text
// would use. Storing commands post the OSD job, which draws and sends the
// item. Statuses: 10 group or item missing, 12 a size limit exceeded, 13 an
// OSD text job running, 15 a display size below the minimum.

#include <span>

#include "commands/output_group/OutputGroupCommand.h"

// Rows 0x103001, 0x103002, 0x103005, 0x10300c, 0x10300d.
std::span<const SCommandRow> subtitleRows();
