#pragma once
// Frames that tell the FPGA how to switch input videos by itself: the
// master/backup pairs of input hot backup, the mosaic video stitched from
// several inputs, and each group's input-signal backup way. One frame per
// output group; the lists are placed by the caller (usually between batch
// frames). Runs on the caller's thread; reads the model without locks.

#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CBasicData;
class CDeviceSimulator;
class COutputGroup;
class COutputGroupListView;

// Command 0x52, 111 bytes: up to five pairs; enables 0 while hot backup is
// off globally or the device is in bypass mode.
std::list<FrameWrapperPtr> buildInputVideoHotBackup_ex(const CDeviceSimulator& tree, const CBasicData& device,
                                                       const std::vector<COutputGroup*>& groups);
// Command 0x53, 58 bytes: the device's mosaic video, at most four cells; a
// group shows it when its layers in the list name it.
std::list<FrameWrapperPtr> buildInputVideoSplice_ex(const CDeviceSimulator& tree, const COutputGroupListView& groupList,
                                                    const std::vector<COutputGroup*>& groups);
// Command 0x43, 21 bytes: groups of canvas type 2 get none.
std::list<FrameWrapperPtr> sendDualDeviceBackupInfo_ex(const std::vector<COutputGroup*>& groups);
