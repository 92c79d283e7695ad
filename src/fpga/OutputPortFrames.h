#pragma once
// Frames of the LED output boards' ports (the canvas area each port shows,
// the backup state of each net port) and of an output group's subtitle OSD
// item (its parameters and its rendered picture in chunks). Runs on the
// caller's thread; reads the model without locks.

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CBasicData;
class CDeviceSimulator;
class COutputGroup;
class COutputGroupListView;
struct SOGOsdInfo;
class IFrameOutput;

// Bytes of a picture chunk; a picture may have at most seven (the chunk's
// bit offset is 16 bits).
constexpr size_t kSubtitleChunkBytes = 1344;
constexpr size_t kSubtitleMaxChunks = 7;

// One area frame / one backup frame per LED output board, posted at once.
// A board in no group shows the area of group 0 of the list.
void sendOutputPortArea(IFrameOutput& output, const CDeviceSimulator& tree, const CBasicData& device,
                        const COutputGroupListView& groupList);
void sendNetportBackup(IFrameOutput& output, const CDeviceSimulator& tree, const CBasicData& device);
// Area kind of a port type and link code.
uint8_t getPortAreaKind(uint8_t portType, uint8_t linkCode);

std::list<FrameWrapperPtr> buildSubtitleParam_ex(const std::vector<COutputGroup*>& groups, uint8_t first,
                                               uint8_t second);
std::list<FrameWrapperPtr> buildSubtitleParamEnable_ex(const std::vector<COutputGroup*>& groups);
// data holds whole pictures of (bits + 7) / 8 bytes back to back.
std::list<FrameWrapperPtr> buildSubtitleData_ex(const std::vector<COutputGroup*>& groups, const uint8_t* data,
                                              size_t length, uint32_t bitsPerPicture);

// Font size in pixels of a subtitle item.
uint32_t getFontPixelSize(const SOGOsdInfo& item);
// Scroll mode (byte 87) and value (bytes 88-90) for a vsync frequency.
struct SSubtitleScroll {
    uint8_t mode = 0;
    uint32_t value = 0;
};
SSubtitleScroll subtitleScroll(float frequency, int32_t speed, uint32_t fontPixels);
