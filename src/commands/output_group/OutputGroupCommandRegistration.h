#pragma once
// Registers the host commands of class 0x10 with the frame factory. Called
// once by the composition root (and by test fixtures) before frames arrive;
// registering again is harmless.

#include <span>
#include <vector>

#include "commands/base/HostCommand.h"

void registerOutputGroupCommandClasses();

// The family's tables of rows, as registered.
std::vector<std::span<const SCommandRow>> outputGroupCommandTables();
