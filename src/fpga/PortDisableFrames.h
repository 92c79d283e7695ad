#pragma once
// The output-port disable frames (0x38): a bitmap of port ordinals 0 to 79,
// one frame per valid output board carrying that board's ports' own disable
// bytes; the all-zero invalid frames. Runs on the caller's thread; reads the
// board tree it is handed without locks.

#include <list>

#include "core/frames/FrameWrapper.h"

class CDeviceSimulator;

constexpr size_t kInvalidFrameCount = 256;

std::list<FrameWrapperPtr> buildDisableOutputPort_ex(const CDeviceSimulator& tree);
// Every LED output port set to `value` (1 = disabled): one identical frame
// per distinct board type of the valid LED output boards.
std::list<FrameWrapperPtr> disableNetport_ex(const CDeviceSimulator& tree, uint8_t value);
// 256 all-zero frames of 1418 bytes (command 0x00).
std::list<FrameWrapperPtr> buildInvalidFrame();
