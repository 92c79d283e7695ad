#pragma once
// Where the frame classes hand their answers: the router's raw-frame output
// (CFrameRouter::sendRawFrame). Tests put a recorder in its place.
// Thread-safe.

#include <functional>

#include "core/FrameWrapper.h"

void sendAnswerFrame(const FrameWrapperPtr& answer);
// An empty function restores the router.
void setAnswerSink(std::function<void(const FrameWrapperPtr&)> sink);
