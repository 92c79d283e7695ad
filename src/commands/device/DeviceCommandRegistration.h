#pragma once
// Registers the host command classes of classes 0x00, 0x04 and 0x0B (and the
// heartbeat) with the frame factory. Called once by the composition root
// (and by test fixtures) before frames arrive; registering again is harmless.

#include <span>
#include <vector>

#include "commands/base/HostCommand.h"

void registerReadinessProbeClass();
void registerDeviceCommandClasses00();
void registerDeviceCommandClasses04();
void registerDeviceCommandClasses0b();
// All of the above.
void registerDeviceCommandClasses();

// The class-0x00 tables of rows, as registered.
std::vector<std::span<const SCommandRow>> deviceCommandTables();
// The class-0x04 (input videos) and class-0x0B (output boards) tables.
std::vector<std::span<const SCommandRow>> inputVideoCommandTables();
std::vector<std::span<const SCommandRow>> outputBoardCommandTables();
// The class-0x00 commands with a class of their own (and the heartbeat,
// 0x999900), and the readiness probe 0x000200; and the class's numbers
// registered to do nothing. Ascending.
std::vector<uint32_t> deviceOwnClassNumbers();
std::span<const uint32_t> deviceStubNumbers00();
