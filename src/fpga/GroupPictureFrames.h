#pragma once
// Per-output-group frames of the screen and its picture: screen enable with
// the black fade, background canvas size, the fade between canvases,
// picture adjustment (hue, saturation, compensation, contrast) and the
// added delay. Each _ex builder returns its frames for the caller to place
// between batch frames. Runs on the caller's thread; reads the model
// without locks.

#include <cstdint>
#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CBasicData;
class COutputGroup;
class IFrameOutput;
class COutputGroupListView;

// The picture-adjustment fields as the FPGA takes them. Input values are
// clamped first (hue to ±30 degrees in 1/1024 units, saturation and
// contrast to 19920, compensation to ±30), so no byte wraps and the hue
// code never reaches its sign bit by magnitude.
struct SPictureAdjustCode {
    uint8_t enable = 0;
    uint16_t hueCode = 0;
    uint8_t saturation = 0x80;
    uint8_t brightCompensation = 0;
    uint8_t contrast = 0x80;
    uint32_t cosine = 0x3FFFF;  // 18 bits
    uint32_t sine = 0;          // 18 bits
};
SPictureAdjustCode pictureAdjustCode(int32_t hue, uint32_t saturation, int32_t brightCompensation,
                                     uint32_t contrast);
// Writes bytes 21-32 of a picture-adjustment frame (command 0x8C).
namespace wire {
class ByteWriter;
}
void putPictureAdjust(wire::ByteWriter& w, const SPictureAdjustCode& code);

// One frame per entry; a null entry gives a frame with no group and zeros.
std::list<FrameWrapperPtr> enableScreen_ex(const std::vector<COutputGroup*>& groups);
// One frame per non-null group: the canvas size.
std::list<FrameWrapperPtr> buildBackground_ex(const std::vector<COutputGroup*>& groups);
// Every display group of the list (the vector is not read). value 1 uses
// the fade of the double-canvas partner.
std::list<FrameWrapperPtr> buildFadeInOut_ex(const COutputGroupListView& groupList,
                                             const std::vector<COutputGroup*>& groups, uint8_t value);
// One frame per entry; neutral values for a null entry or while the group
// measures its colour space.
std::list<FrameWrapperPtr> buildPictureAdjust_ex(const std::vector<COutputGroup*>& groups);
// One frame per non-null group whose canvas type is not 2.
std::list<FrameWrapperPtr> buildAddedDelayCnt_ex(const CBasicData& device,
                                               const std::vector<COutputGroup*>& groups);
void sendAddedDelayCnt(IFrameOutput& output, const CBasicData& device, const std::vector<COutputGroup*>& groups);
