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

// Rows 0x040100 (name), 0x040200 (single clip on or off), 0x040300 (single
// clip rectangle), 0x040400 (EDID: the EDID job is posted for every frame;
// the handler applies the EDID and writes it to the FPGA, the job saves and
// reports the video's board), 0x040600 (gray range extension).
std::span<const SCommandRow> inputVideoRows();
// Rows 0x044000 to 0x044a00: brightness, colour temperature and its gains,
// hue, saturation, bright compensation, contrast (the four clamped to their
// ranges) and balance.
std::span<const SCommandRow> inputVideoColorRows();
// Rows 0x040701 to 0x040705 (multi-clips, which the model does not keep),
// 0x046101 and 0x046102 (mosaic add and delete, refused), 0x046103 (mosaic
// configuration of a video of type 37) and 0x048001 (freeze).
std::span<const SCommandRow> inputVideoClipRows();
// The numbers of class 0x04 that are registered and do nothing.
std::span<const uint32_t> inputVideoStubNumbers();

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
