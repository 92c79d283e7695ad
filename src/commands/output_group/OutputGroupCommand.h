#pragma once
// What the class-0x10 commands share beside the command pattern: the
// double-canvas partner lookup and the reading of a fixed-width name. Most
// of the family's rows never answer, not even when the request asks for an
// immediate answer. Main loop thread, like every command.

#include <cstdint>
#include <span>
#include <string>

#include "commands/base/HostCommand.h"

class COutputGroup;
class CDeviceSimulatorHelper;

// The linked group of a valid double canvas, when a group has its index.
COutputGroup* doubleCanvasPartner(CDeviceSimulatorHelper& model, const COutputGroup& group);

// A fixed text field as text: up to its first zero byte, never past width.
std::string fixedText(std::span<const uint8_t> bytes, size_t width);
