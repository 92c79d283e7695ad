#pragma once
// What the output groups need from the rest of the model beside the board
// tree: the tree itself and the device record's values, of the model a group
// is linked to (COutputGroupIdentity::linkedModel). Defined with the
// state (state/OutputGroupLinks.cpp), which sees the whole model; the groups
// never include what sits above them. Loop thread.

#include <cstdint>

class CDeviceSimulator;
class CDeviceSimulatorHelper;

namespace grouplinks {
// The board tree of the model handed in (a group's linkedModel; a blank
// tree while the model has none linked); null without a model.
CDeviceSimulator* boardTree(CDeviceSimulatorHelper* model);
const CDeviceSimulator* boardTree(const CDeviceSimulatorHelper* model);
// The device's output vsync frequency in hertz from the model's device
// record; 0 without a model.
float deviceOutputVsyncFreq(const CDeviceSimulatorHelper* model);
// Whether the model's IP-camera list knows this camera.
bool ipcKnown(const CDeviceSimulatorHelper* model, uint16_t ipcId);
}  // namespace grouplinks
