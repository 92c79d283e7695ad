#pragma once
// Identity and small records of the device: serial number, custom product
// type, a keyed entry and the device's output EDID. Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// Rows 0x001900 (serial number, 32 bytes), 0x001e01 (custom product type
// on or off) and 0x001e02 (its 17-byte name): stored as sent; a change is
// saved with the security parameters and uploaded (DB_VPMiscellaneous,
// DB_CustomProductType). No dump, no answer.
// Row 0x006200: a keyed 5-byte entry of the device record, stored only.
// Row 0x006500: the device EDID; block 21 of every output group is written
// and DB_OutputEDID saved and uploaded every time. No answer.
std::span<const SCommandRow> deviceRecordRows();
