#pragma once
// Device-wide brightness: the automatic brightness and the netport groups
// (up to ten sets of LED netports sharing one brightness). Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// Row 0x005600: the automatic brightness (enable, value) is stored and the
// main board's frame sent every time; nothing saved or uploaded.
// Rows 0x005700-0x005a00: the groups on or off, their names, members and
// brightness. A list holds groupCnt entries (1-10; above 10 logged and
// nothing stored); entries stop at the first group index above 9. A change
// rewrites the whole device's netport brightness (not for names), is saved
// with the basic parameters and uploads DB_NetportGroup. No answer.
std::span<const SCommandRow> netportGroupRows();
