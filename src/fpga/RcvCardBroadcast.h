#pragma once
// The receiving-card broadcast frame (command 0xCC to every port) that
// re-sends the cards' layout switch when a group's layout is disabled.
// Plain builder; any thread.

#include <list>

#include "core/FrameWrapper.h"

// A list holding the one broadcast wrapper, not yet sent.
std::list<FrameWrapperPtr> makeRcvCardBroadcastFrame();
