#pragma once
// Brightness on the FPGA: per output port the brightness and R, G, B gains
// (0x80; one frame per video output board, one per LED output board), and
// the automatic-brightness switches of a group and of the device (0x58). A
// port's group adds its brightness, its R, G, B gains and its
// colour-temperature white balance; a group measuring its colour space sends
// full scale. Runs on the caller's thread; reads the part of the model it is
// handed without locks and changes nothing of it: the netports take their
// groups' brightness through the model's own reaction (sendNetportBright).

#include <cstdint>
#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CBasicData;
class CDeviceSimulator;
class IFpgaWriteReactions;
class COutputGroup;
class COutputBoardSimulator;
class IFrameOutput;

// The 0x80 frames of the given boards' video outputs (11 records each; a
// board's ports beyond the 11th are left out). Record slots a board does
// not fill keep the previous board's values.
std::list<FrameWrapperPtr> outputVideoBrightFrames(const std::vector<COutputBoardSimulator*>& boards);
// Slot 0xFFFF: every valid video output board of the tree;
// otherwise the one valid board of that slot and type. Each frame is posted
// at once.
void sendOutputVideoBright(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType);

// One frame per LED output board of the tree, from the brightness
// its netports hold.
std::list<FrameWrapperPtr> buildNetportBright_ex(const CDeviceSimulator& tree);
// The one way the netport brightness goes out: the model (reactions, whose
// board tree `tree` is) applies its netport groups to its netports, then the
// frames are built from them and sent, in one turn of the caller.
void sendNetportBright(IFrameOutput& output, IFpgaWriteReactions& reactions, const CDeviceSimulator& tree);

std::list<FrameWrapperPtr> buildOGAutoBright_ex(const std::vector<COutputGroup*>& groups);
void sendOGAutoBright(IFrameOutput& output, const std::vector<COutputGroup*>& groups);
std::list<FrameWrapperPtr> buildAutoBright_ex(const CBasicData& device);
void sendAutoBright(IFrameOutput& output, const CBasicData& device);
