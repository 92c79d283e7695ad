#pragma once
// Where the frame classes hand their answers: protocolServices().sendAnswer
// (the router's raw-frame output in the service; a recorder in tests).
// Thread-safe.

#include "core/FrameWrapper.h"

void sendAnswerFrame(const FrameWrapperPtr& answer);
