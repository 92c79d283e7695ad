#pragma once
// How an output group is laid out and timed on the FPGA: the layout frames
// (receiving-card layout of the group's net ports switched off, loaded and
// switched on) and the vsync frames (the group takes its vertical sync from
// an input video, the device, or a custom frequency). Runs on the caller's
// thread; reads the model without locks and stores each group's chosen
// vsync source.

#include <cstdint>
#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CBasicData;
class CDeviceSimulator;
class CFpgaBatchNumbers;
class COutputGroup;
class COutputGroupListView;
class CVideoSource;
struct SOGCurrentVsyncSource;
class IFrameOutput;

constexpr uint16_t kAllNetports = 0xFFFF;
// The largest layout that fits one frame.
constexpr size_t kMaxLayoutBytes = 3428;

std::list<FrameWrapperPtr> enableLayout_ex(const CBasicData& device,
                                           const std::vector<COutputGroup*>& groups, uint8_t value);
// useStored: each net port's own stored 600-byte layout instead of data.
// A port id other than 0xFFFF or 0..39, or more than 3428 bytes, gives none;
// the net ports are those of the tree.
std::list<FrameWrapperPtr> buildLayout_ex(const CDeviceSimulator& tree, const std::vector<COutputGroup*>& groups,
                                        uint16_t portId, uint8_t layoutByte, const uint8_t* data, size_t length,
                                        bool useStored);
// Per group: layout off, the layout, layout on.
std::list<FrameWrapperPtr> updateLayout_ex(const CDeviceSimulator& tree, const CBasicData& device,
                                           const std::vector<COutputGroup*>& groups, uint16_t portId,
                                           uint8_t layoutByte, const uint8_t* data, size_t length, bool useStored);
// Posts updateLayout_ex as one serial frame.
void updateLayout(IFrameOutput& output, const CDeviceSimulator& tree, const CBasicData& device,
                  const std::vector<COutputGroup*>& groups, uint16_t portId, uint8_t layoutByte, const uint8_t* data,
                  size_t length, bool useStored);
std::list<FrameWrapperPtr> enableOGLayout_ex(const CBasicData& device,
                                             const std::vector<COutputGroup*>& groups);
void enableOGLayout(IFrameOutput& output, const CBasicData& device, const std::vector<COutputGroup*>& groups);

// Every display group of the list (and its double-canvas partner); the
// sources are looked up in the tree.
std::list<FrameWrapperPtr> buildVsync_ex(const CDeviceSimulator& tree, const CBasicData& device,
                                         const COutputGroupListView& groupList);
// Batch start, the vsync frames, batch end, posted as one serial frame; the
// batch takes the next of numbers (the driver's).
void sendVsync(IFrameOutput& output, CFpgaBatchNumbers& numbers, const CDeviceSimulator& tree, const CBasicData& device,
               const COutputGroupListView& groupList, const std::vector<COutputGroup*>& groups, bool flag);

// The first usable cell of a mosaic input (its boards looked up in the
// tree): FPGA slot, FPGA board type and index, the cell's video type
// and index.
struct SMosaicSource {
    uint16_t fpgaSlot = 0;
    uint8_t fpgaBoardType = 0;
    uint8_t fpgaBoardIdx = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
};
bool findMosaicValidInput(const CDeviceSimulator& tree, const CVideoSource* video, SMosaicSource& out);
