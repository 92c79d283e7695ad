#pragma once
// What the host command classes of classes 0x00, 0x04 and 0x0B share: the
// empty stub (a registered command that accepts its frame and answers
// nothing), the frame dump, and answers built on the request's route. Each
// command object is driven by the host parser, one frame at a time, on the
// main loop thread.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/HostToArmBaseFrame.h"

// A registered command with nothing to do: the frame is still checked and
// forwarded to the cascade when addressed there, then dropped unanswered
// (even when the request asked for an immediate answer).
template <class Base>
class CHostToArmEmptyStub : public Base {
public:
    explicit CHostToArmEmptyStub(std::string className) : Base(std::move(className)) {}
    std::vector<FrameWrapperPtr> localProcess() override { return {}; }
};

// Logs bytes at debug level in rows of 16: " 0x<row>:  xx xx ...".
void logFrameDump(const uint8_t* bytes, size_t length);

// A new answer wrapper holding bytes, on the request's route (descriptor and
// peer) and channel type, so that it leaves the way the request came.
FrameWrapperPtr makeAnswerOnRoute(const _stFrameWrapper& request, const uint8_t* bytes, size_t length,
                                  const std::string& debugName);
