#pragma once
// Class 0x04: the settings of one input video. Every command names its video
// by the six-byte video id at the start of its payload (slot, board type or
// 255 for any, board index, video type, video index); the video is the port
// with that video index on the first valid input board of that slot (and
// type). Only slot, type and video index take part in the lookup. A missing
// video ends a command silently after its action log. No command of the
// class ever answers, not even when the host asks. Main loop thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "commands/base/HostCommand.h"

class CInputPortSimulator;

namespace inputvideo {

// The six-byte video id of payload bytes 0-5.
struct SVideoRef {
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t boardIdx = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
};

SVideoRef readVideoRef(const CCommandCall& c);
// "slot=0x.., boardType=0x.., boardIdx=0x.., videoType=0x.., videoIdx=0x..".
std::string videoRefText(const SVideoRef& v);
// The video's port, when the port and its video source are there.
CInputPortSimulator* findInputPort(CCommandCall& c, const SVideoRef& v);
// A text field: the bytes before the first zero, at most the field.
std::string fieldText(const uint8_t* field, size_t width);
// Byte 2 of the misc record is 1: the device runs in bypass mode.
bool isBypassMode(CCommandCall& c);
// The groups with a layer on the port's video, as indices.
std::vector<uint8_t> groupsShowing(CCommandCall& c, const CInputPortSimulator& port);

}  // namespace inputvideo
