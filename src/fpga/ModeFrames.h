#pragma once
// Device-wide working modes, per-group delay and frequency multiplication
// (with the netport positions of every multiplied frame), and the flash
// operation frame a host can address to any chip of any sub-board. Runs on
// the caller's thread; reads the model without locks.

#include <cstdint>
#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CBasicData;
class CDeviceSimulator;
class COutputGroup;
class IFrameOutput;

// Command 0x55 / 0x56, posted at once.
void sendDeviceWorkingMode(IFrameOutput& output, const CBasicData& device);
void sendFiberWorkingMode(IFrameOutput& output, const CBasicData& device);
// Command 0x40 per group: zero delay, low delay (forced on in bypass mode).
std::list<FrameWrapperPtr> buildZeroOrLowDelay_ex(const CBasicData& device,
                                                const std::vector<COutputGroup*>& groups);
// Command 0x35 per entry (groups without output ports skipped; a null entry
// gives zeroed settings).
std::list<FrameWrapperPtr> buildFreqMultParam_ex(const std::vector<COutputGroup*>& groups);
// Command 0x37: for frame index 0-9 (255: all ten) one frame per LED board
// of the active fibre kind; any other index gives nothing.
constexpr uint8_t kAllFreqMultFrames = 255;
std::list<FrameWrapperPtr> buildFreqMultArea_ex(const CDeviceSimulator& tree, const CBasicData& device,
                                                const std::vector<COutputGroup*>& groups, uint8_t frameIndex);
// Command 0x9E, posted at once; refused (nothing sent) for data over 3396
// bytes or a board that is not in the tree. Slot 0xFFFF addresses
// every board.
constexpr uint16_t kMaxFlashAllSpeedData = 3396;
void A2FOpFlashAllSpeed(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType,
                        uint8_t chip, uint8_t operation, uint32_t word1, uint32_t word2, uint32_t word3,
                        uint16_t dataLength, const uint8_t* data);
