#pragma once
// What the output groups need from the rest of the model beside the board
// tree: the tree itself and the device record's values. Defined with the
// state (state/OutputGroupLinks.cpp), which sees the whole model; the groups
// never include what sits above them. Loop thread.

#include <cstdint>

class CDeviceSimulator;

namespace grouplinks {
// The model's board tree, creating the model (tree and run-time state) on
// its first use.
CDeviceSimulator* boardTree();
// The device's output vsync frequency in hertz from the device record; 0
// while no model exists.
float deviceOutputVsyncFreq();
// Whether the device record's IP-camera list knows this camera.
bool ipcKnown(uint16_t ipcId);
}  // namespace grouplinks
