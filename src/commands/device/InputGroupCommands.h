#pragma once
// Input groups and input binds: named lists of input sources the hosts keep
// in the device record. The device stores, saves and uploads them and does
// nothing else with them. Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// Rows 0x005f01-04 (input groups: add, delete, set content, rename) and
// 0x006601-04 (input binds: add, delete, set content, rename). An add takes
// the lowest free id (1-255; nothing when all are used); a list follows the
// fixed part of the payload, entries the frame does not hold read as zeros.
// Changes are saved with the basic parameters and uploaded: the count code
// and the list code after an add, the count code after a delete, the list
// code after a content or name change. No answer.
std::span<const SCommandRow> inputGroupRows();
