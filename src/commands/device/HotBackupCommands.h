#pragma once
// Input hot backup: pairs of a master input video and the backup video
// that stands in for it, each with its enable, and a global enable. Kept in
// the device record; every change is saved, uploaded and rewrites the hot
// backup blocks of every output group. Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// Rows 0x006a01 (add a pair: lowest free id, nothing when all are used),
// 0x006a02 (one pair's enable), 0x006a03 (the global enable, a change every
// time), 0x006a04 (modify a pair), 0x006a05 (delete a pair). A missing pair
// changes nothing. The enables of pairs 4 and 5 and the global enable also
// refresh the mosaic information of the input boards with a mosaic input
// and of the preview board. No answer.
std::span<const SCommandRow> hotBackupRows();
