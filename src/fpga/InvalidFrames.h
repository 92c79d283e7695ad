#pragma once
// The frames that blank the outputs before the start-up write: 256 all-zero
// invalid frames, and the net-port disable bitmap (0x38) over every valid
// LED output board, one identical frame per distinct board type. Runs on the
// loop thread (reads the board tree).

#include <cstdint>
#include <list>

#include "core/FrameWrapper.h"

constexpr size_t kInvalidFrameCount = 256;

std::list<FrameWrapperPtr> setInvalidFrame();
// value 1 disables every LED net port, 0 enables them; no frame without a
// valid LED output board.
std::list<FrameWrapperPtr> disableNetport_ex(uint8_t value);
