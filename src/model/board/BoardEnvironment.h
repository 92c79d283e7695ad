#pragma once
// What the boards need from outside the board tree: the links to the rest of
// the model that board records and plug events use (slot ranges come from the
// main board of the tree a board belongs to). What they need from above the model (FPGA
// parameter writes, parameter loaders, monitoring) they return as effects
// (model/ModelEffects.h) for the caller to carry out.

#include <cstdint>

#include "model/ModelEffects.h"

class CDeviceSimulator;
class CDeviceSimulatorHelper;
class CInputPortSimulator;

// Output-group values that a main-board record carries for output group 0.
struct SMainBoardGroupTiming {
    uint8_t curMultiple = 0;
    float outputFreq = 0.0f;  // hundredths of a hertz
    uint8_t frameCnt = 0;
    uint8_t condition = 0;
    uint8_t effectLayer = 0;
    uint8_t inputSignalBackup = 0;
};

// Output group 0's values that the preview source list shows for the
// loop-back videos (types 0x40, 0x41).
struct SPreviewLoopback {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t colourFlags = 0;
    uint16_t frameRate = 0;
    uint8_t vsyncBytes[7] = {};  // source entry bytes 30-36 as the vsync block gives them
};

// The board tree's links to the rest of the model (device record, run-time
// state, output groups). Each works on the run-time state it is handed: a
// board hands its tree's (CSubBoardSimulator::runTimeState, linked by the
// composer), and does nothing while that is null. Defined with the state
// (state/BoardGroupLinks.cpp): the boards never include what sits above them.
// Loop thread.
namespace boardlinks {
uint8_t curFiberMode(const CDeviceSimulatorHelper* state);
bool setCurFiberMode(CDeviceSimulatorHelper* state, uint8_t mode);
// The main board's output vsync (multiple and frequency in hertz) into the
// device record; true when it changed.
bool setCurVsyncInfo(CDeviceSimulatorHelper* state, uint8_t multiple, float freq);
void requestResourceRecheck(CDeviceSimulatorHelper* state);
void clearFpgaLayerList(CDeviceSimulatorHelper* state);
void addFpgaLayerRecord(CDeviceSimulatorHelper* state, const uint8_t* record7);
// Output groups showing a port (bit g for group g).
uint32_t outputGroupBits(const CDeviceSimulatorHelper* state, const CInputPortSimulator* port);
// Output group 0's loop-back values; false when there is none.
bool group0Loopback(const CDeviceSimulatorHelper* state, SPreviewLoopback& out);
// Output group 0 and its double-canvas partner; true when group 0 changed.
bool applyGroupTiming(CDeviceSimulatorHelper* state, const SMainBoardGroupTiming& timing);
// After an input board change: every group's layer source states, then the
// uploads of the layer blocks.
SModelEffects updateLayerSourceStates(CDeviceSimulatorHelper* state);
// After an input board plug: cycling paused, every preset scene checked
// against the boards present, the preset blocks uploaded, cycling resumed.
SModelEffects validatePresetScenes(CDeviceSimulatorHelper* state);
// The tree is going: the state lets go of it when it is the state's tree.
void forgetTree(CDeviceSimulatorHelper* state, const CDeviceSimulator* tree);
}  // namespace boardlinks
