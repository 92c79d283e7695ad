#pragma once
// Frames for the receiving cards behind the LED output ports (command 0xCC,
// sent over the FPGA LAN link as transparent receiving-card frames): data
// for one net port or for all ports, and the broadcast that re-sends the
// cards' layout switch when a group's layout is disabled.
// Plain builders; any thread (main loop, worker pool, receiving-card file
// threads); the output path serialises the frames.

#include <cstddef>
#include <cstdint>
#include <list>

#include "core/frames/FrameWrapper.h"
#include "fpga/FpgaFrameLimits.h"

// Every port at once.
constexpr uint16_t kRcvAllPorts = 0xFFFF;

class CDeviceSimulator;
class IFrameOutput;

// Posts data through `output` for the receiving cards behind a net port
// (index below 40, a net port or backup net port of the tree) or behind
// every port (kRcvAllPorts). Nothing is sent for null or oversized data, an
// unknown port, a port without a board or any other index.
void sendToRcv(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t portIdx, uint8_t value,
               const uint8_t* data, size_t length, uint8_t transferMode);
// The wrapper of one receiving-card frame (null when the data does not fit);
// name is its debug text.
FrameWrapperPtr makeRcvCardFrameWrapper(uint16_t portAddress, uint8_t value, const uint8_t* data, size_t length,
                                        uint8_t transferMode, uint8_t headerFlag, const char* name);

// A list holding the one broadcast wrapper, not yet sent.
std::list<FrameWrapperPtr> makeRcvCardBroadcastFrame();

// The output-group gamma is not read back from the cards: returns at once.
void readGammaFromRcv(const void* outputGroup);
