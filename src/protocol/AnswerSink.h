#pragma once
// Where the frame classes hand their answers: the router's send side their
// caller was handed (a frame object's own, CBaseFrame::answers(); a
// recorder in tests). Thread-safe.

#include "core/frames/FrameWrapper.h"

class IFrameOutput;

void sendAnswerFrame(IFrameOutput& output, const FrameWrapperPtr& answer);
