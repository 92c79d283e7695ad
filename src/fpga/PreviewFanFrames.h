#pragma once
// Small services of the FPGA link: the frame naming the input the preview
// board's first output shows, and the fan duty written to the board's
// hardware-monitor files (under the data root in development mode, and only
// to files that exist). Runs on the caller's thread.

#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CBasicData;
class CDeviceSimulator;
class COutputGroup;
class IFrameOutput;

// Zero or one frame: the preview board of the tree and the double canvas of
// the first group of the device's list (the group list's all()).
std::list<FrameWrapperPtr> buildPreviewInfo_ex(const CDeviceSimulator& tree, const std::vector<COutputGroup*>& groups);
void sendPreviewInfo(IFrameOutput& output, const CDeviceSimulator& tree, const std::vector<COutputGroup*>& groups);
// Writes the duty of the device's fan speed (percent) to every pwm1 file
// that opens; failures are ignored.
void setFanPwm(const CBasicData& device);
