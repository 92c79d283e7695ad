#pragma once
// Bytes a host passes on through the device: to another host connection,
// to the front panel, to the FPGA and to the receiving cards behind the
// output ports. None answers the requester. Main loop thread.

#include <span>

#include "commands/base/HostCommand.h"

// The connection that takes the frames of row 0x00a901.
constexpr int kPassOnObject = 10;
// A pass-through from this connection leaves the receiving-card capture on.
constexpr int kMonitoringObject = 16;
constexpr int kRcvCapturePauseMs = 6000;

// Row 0x00a901: 11 bytes in a 19-byte frame to the connection registered as
// communication object 10 (nothing when there is none).
// Row 0x00a903: a head of 4 bytes (byte 1: n), n entries of 8 bytes and 4
// more, in a frame of 16 + 8n bytes to the front-panel microcontroller.
// Row 0x00cb00: the bytes after the first 16 of the payload as one FPGA
// frame (nothing for none, refused beyond the FPGA payload area).
// Row 0x00cd00: port, option and dataLen bytes for the receiving cards; the
// requester becomes the route of their answers, and the receiving-card
// capture pauses unless the requester is the monitoring peer. A frame under
// 6 payload bytes, or a dataLen beyond the frame or above one receiving-card
// frame, is refused before anything happens.
std::span<const SCommandRow> passThroughRows();
