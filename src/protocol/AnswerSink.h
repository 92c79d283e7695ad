#pragma once
// Where the frame classes hand their answers: frameOutput().sendRawFrame
// (the router's send side in the service; a recorder in tests).
// Thread-safe.

#include "core/frames/FrameWrapper.h"

void sendAnswerFrame(const FrameWrapperPtr& answer);
