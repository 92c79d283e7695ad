#pragma once
// The audio the processor passes to its outputs. Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// Row 0x004c01: the audio source (type and input video); a change sends the
// audio-choice frames, then is saved and uploaded (DB_Audio).
// Row 0x004c02: speaker and headphone; a change is saved and uploaded
// first, then the volume frame is sent. No answer.
std::span<const SCommandRow> audioRows();
