#pragma once
// The output-port disable frames (0x38): a bitmap of port ordinals 0 to 79,
// one frame per valid output board carrying that board's ports' own disable
// bytes. Runs on the caller's thread; reads the model without locks.

#include <list>

#include "core/FrameWrapper.h"

std::list<FrameWrapperPtr> setDisableOutputPort_ex();
