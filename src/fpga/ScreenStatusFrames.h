#pragma once
// The screen status of output groups on the FPGA: test patterns and their
// colour, output bit width, trimming and crosshair, camera correction
// window, screen enable, layer transparency and freeze (of a whole screen or
// of each input video). Every builder returns its frames for the caller to
// place between batch frames; sendDisableOutputPort posts its own. Runs on
// the caller's thread; reads the model without locks.

#include <cstdint>
#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CDeviceSimulator;
class COutputGroup;
class CInputBoardSimulator;
class CInputPortSimulator;
class IFrameOutput;

// A null entry gives a frame with no group (flag 0, group 0) and zero values.
std::list<FrameWrapperPtr> buildTestMode_ex(const std::vector<COutputGroup*>& groups);
std::list<FrameWrapperPtr> buildTestModeRgb_ex(const std::vector<COutputGroup*>& groups);
// Null entries are skipped.
std::list<FrameWrapperPtr> buildOGOutputBitWidth_ex(const std::vector<COutputGroup*>& groups);
// The display groups of the device (the group list's displayed()).
std::list<FrameWrapperPtr> buildTrimming_ex(const std::vector<COutputGroup*>& displayed);
std::list<FrameWrapperPtr> buildCameraCorrect_ex(const std::vector<COutputGroup*>& displayed);
std::list<FrameWrapperPtr> disableScreen_ex(const std::vector<COutputGroup*>& groups, uint8_t value);
// Three frames per group: background, subtitle OSD and logo opacity.
std::list<FrameWrapperPtr> buildAlpha_ex(const std::vector<COutputGroup*>& groups);
std::list<FrameWrapperPtr> buildFreezeScreen_ex(const std::vector<COutputGroup*>& groups, uint8_t value);
// Every display group (the group list's displayed()) times every input
// video of the tree.
std::list<FrameWrapperPtr> buildVideoFreeze_ex(const CDeviceSimulator& tree,
                                               const std::vector<COutputGroup*>& displayed);
// The FPGA's index of an input video (254 where the FPGA has none).
uint8_t getFpgaVideoIndex(const CInputBoardSimulator& board, const CInputPortSimulator& port);

// Posts the port-disable frames of every output board of the model's tree.
void sendDisableOutputPort(IFrameOutput& output, const CDeviceSimulator& tree);
