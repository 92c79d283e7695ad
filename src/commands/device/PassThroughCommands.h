#pragma once
// Bytes a host passes on through the device: to another host connection,
// to the front panel, to the FPGA and to the receiving cards behind the
// output ports. None answers the requester. Main loop thread.

// The connection that takes the frames of row 0x00a901.
constexpr int kPassOnObject = 10;
// A pass-through from this connection leaves the receiving-card capture on.
constexpr int kMonitoringObject = 16;
constexpr int kRcvCapturePauseMs = 6000;
