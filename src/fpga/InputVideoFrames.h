#pragma once
// Frames that carry the settings of input videos: the port EDIDs (to the
// FPGA over LAN, or to the main-board video microcontroller for the boards
// and ports it serves), colour balance, gray-range extension, picture
// adjustment and brightness, one frame per input board (per port for EDIDs
// and picture adjustment). Slot 0xFFFF selects every valid input board.
// Runs on the loop thread, which owns the model (reads it without locks).
// Each sender posts at once, except the EDIDs to the FPGA, which need a
// pause after each: the loop hands them to the FPGA driver's lane, which
// sends them with their pauses (another caller sends and pauses itself).

#include <cstdint>
#include <vector>

#include "fpga/PacedFrames.h"

class CDeviceSimulator;
class CFpgaParamLink;
class COutputGroup;
class SSecurityInfo;
class IFrameOutput;

constexpr uint16_t kAllInputBoards = 0xFFFF;

// Both paths / FPGA path only / microcontroller path only. The unused word
// is kept for the callers' argument lists.
void sendInputVideoEDID(CFpgaParamLink& driver, const CDeviceSimulator& tree, const SSecurityInfo& security,
                        uint16_t slot, uint8_t boardType, uint32_t unused, uint8_t portIndex);
void sendInputVideoEDID2Fpga(CFpgaParamLink& driver, const CDeviceSimulator& tree, const SSecurityInfo& security,
                             uint16_t slot, uint8_t boardType, uint32_t unused, uint8_t portIndex);
void sendInputVideoEDID2Mcu(CFpgaParamLink& driver, const CDeviceSimulator& tree, const SSecurityInfo& security,
                            uint16_t slot, uint8_t boardType, uint32_t unused, uint8_t portIndex);
// The FPGA path's frames with their pauses, not sent (loop thread): the
// driver sends them from its own thread.
SPacedFrames buildInputVideoEDID2Fpga(const CDeviceSimulator& tree, const SSecurityInfo& security, uint16_t slot,
                                      uint8_t boardType, uint8_t portIndex);

void sendBalance(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType);
void sendGrayRangeExtend(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType);
void sendVideoPictureAdjust(IFrameOutput& output, const CDeviceSimulator& tree,
                            const std::vector<COutputGroup*>& groups, uint16_t slot, uint8_t boardType);
void sendVideoBright(IFrameOutput& output, const CDeviceSimulator& tree, const std::vector<COutputGroup*>& groups,
                     uint16_t slot, uint8_t boardType);

// True while any output group measures its colour space: the input videos
// then get neutral picture values.
bool isAnyGroupMeasuringColour(const std::vector<COutputGroup*>& groups);
