#pragma once
// Small services of the FPGA link: the frame naming the input the preview
// board's first output shows, and the fan duty written to the board's
// hardware-monitor files (under the data root in development mode, and only
// to files that exist). Runs on the caller's thread.

#include <list>

#include "core/frames/FrameWrapper.h"

class CBasicData;
class CDeviceSimulatorHelper;

// Zero or one frame.
std::list<FrameWrapperPtr> buildPreviewInfo_ex(const CDeviceSimulatorHelper& model);
void sendPreviewInfo(const CDeviceSimulatorHelper& model);
// Writes the duty of the device's fan speed (percent) to every pwm1 file
// that opens; failures are ignored.
void setFanPwm(const CBasicData& device);
